// The host side shared by the control's tests: a fresh registry, the
// module loaded with LoadLibraryA, its class object, controls from it, and
// calls by DISPID the way a container makes them; a host window of its own,
// in-place activation in it, and the AVI runtime registered as setup
// registers it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <framework/control.h>
#include <kernel/module.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/object.h>
#include <user/winuser.h>

namespace control_test {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllSimpleFn = HRESULT (*)();

constexpr SCODE Scode(LONG code) { return static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code)); }

// The module as the build made it, in the bin folder.
std::string BuiltModulePath();
// A fresh folder below the tests' temporary folder; the caller removes it.
std::filesystem::path MakeTempFolder(const char* prefix);

// Open descriptors of this process (entries of /proc/self/fd), -1 when they
// cannot be listed: equal counts before and after a call show it left no
// file open.
int OpenDescriptorCount();

// Text `id` of the language library kelvo<code>.so beside the built module;
// empty, with a failure, when the library or the text is missing.
std::string LibraryText(const char* code, UINT id);
inline std::string EnglishText(UINT id) { return LibraryText("ENU", id); }

// Where the installer records the suite's language (HKEY_LOCAL_MACHINE).
constexpr const char* kLanguageValue = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2\\Language";
// Where the control looks up the AVI handler (through the HKEY_CLASSES_ROOT view).
constexpr const char* kHandlerValue = "\\HKEY_CLASSES_ROOT\\AVIFile\\Extensions\\AVI\\";

// A visible host window of the given size in the calling thread's headless
// session, its messages all DefWindowProcA's; messages pumped. A fatal
// failure when it cannot be made; the session owns it (headless::Reset ends
// it).
void OpenHostWindow(int width, int height, HWND* host);
// In-place activation of `control` in `host` at `place`, messages pumped;
// the control's window in *window when asked for.
void ActivateInPlace(IDispatch* control, HWND host, const RECT& place, HWND* window = nullptr);

// What every sink on the control's events shares: no type information, no
// names, reached as the events interface. Subclasses record the events.
class EventSink : public kelvor::ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;

 protected:
  // Sets an Error event's CancelDisplay so the control displays nothing;
  // any other event is left alone.
  static void CancelErrorDisplay(DISPID id, DISPPARAMS* params);
  void* OtherInterface(REFIID iid) override;
};

// Records every event it is sent; Error events with their arguments, each
// cancelled so nothing is displayed.
class Sink final : public EventSink {
 public:
  struct Error {
    SHORT number;
    std::string description;
    SCODE scode;
  };
  std::vector<DISPID> fired;
  std::vector<Error> errors;
  // Runs after an event is recorded (its DISPID): the host's own handling.
  std::function<void(DISPID)> after;

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override;
};

// What the standard error display was asked to show.
extern std::vector<std::string> g_displayed;

class ControlHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The module file this host loads (base: the built one).
  virtual std::string ModuleToLoad() { return BuiltModulePath(); }

  kelvor::ComPtr<IDispatch> Create();
  kelvor::ComPtr<IConnectionPoint> Connect(IDispatch* control, EventSink* sink, DWORD* cookie);

  // A method's SCODE result (VT_ERROR); the call itself must succeed.
  SCODE Method(IDispatch* control, DISPID id, kelvor::DispatchArgs& args);
  SCODE Method(IDispatch* control, DISPID id);

  // A property read through its by-reference location; the value on success.
  template <VARTYPE VT, class T>
  T Get(IDispatch* control, DISPID id) {
    T value{};
    kelvor::DispatchArgs args;
    args.Add<VT_BYREF | VT>(&value);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(kelvor::InvokeDispatch(control, id, DISPATCH_PROPERTYGET, args, &result), S_OK)
        << "property " << id;
    EXPECT_EQ(result.vt, VT_ERROR);
    EXPECT_EQ(result.scode, S_OK);
    return value;
  }
  std::string Text(IDispatch* control, DISPID id);
  LONG Long(IDispatch* control, DISPID id);

  // The automation exception a call fails with (its BSTRs the caller's).
  EXCEPINFO FailingCall(IDispatch* control, DISPID id, kelvor::DispatchArgs& args,
                        WORD flags = DISPATCH_PROPERTYGET);
  // The description of the exception a read with a null location fails with.
  std::string NullLocationDescription(IDispatch* control, DISPID id, VARTYPE vt);

  // The folder the module reports itself in, without a trailing separator.
  std::string ModuleFolder();

  // The suite's language as the installer records it, in this test's registry.
  void SetLanguage(const char* code);
  // The runtime's registration as setup makes it: the kelvor program run
  // `runs` times in this test's registry (the environment names it), the
  // store reopened, and the AVI handler then named ours.
  void RegisterAviRuntime(int runs = 1);

  std::filesystem::path registryDir_;
  HMODULE module_ = 0;
  DllGetClassObjectFn getClassObject_ = nullptr;
  DllSimpleFn canUnloadNow_ = nullptr;
  kelvor::ComPtr<IClassFactory> factory_;
  kelvor::ControlErrorDisplay previousDisplay_ = nullptr;
};

// What a suite's placed control varies.
struct Placement {
  // Where the control sits in the host window.
  RECT place{0, 0, 64, 48};
  // A folder for the test's files, made fresh with this prefix and removed
  // after; none when null.
  const char* folderPrefix = nullptr;
  // Runs of the runtime's registration: a second shows it is idempotent.
  int registrations = 1;
};

// One control in place in a host window of a fresh headless session, with
// the language set to ENU (so texts exist) and the AVI runtime registered
// in the test's own registry.
class PlacedControlHost : public ControlHost {
 protected:
  explicit PlacedControlHost(Placement placement = {}) : placement_(placement) {}
  void SetUp() override;
  void TearDown() override;

  const Placement placement_;
  std::filesystem::path folder_;
  HWND host_ = 0;
  kelvor::ComPtr<IDispatch> control_;
};

}  // namespace control_test
