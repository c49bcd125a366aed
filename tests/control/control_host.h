// The host side shared by the control's tests: a fresh registry, the
// module loaded with LoadLibraryA, its class object, controls from it, and
// calls by DISPID the way a container makes them.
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

namespace control_test {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllSimpleFn = HRESULT (*)();

constexpr SCODE Scode(LONG code) { return static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code)); }

// The module as the build made it, in the bin folder.
std::string BuiltModulePath();
// A fresh folder below the tests' temporary folder; the caller removes it.
std::filesystem::path MakeTempFolder(const char* prefix);

// Records every event it is sent; Error events with their arguments, each
// cancelled so nothing is displayed.
class Sink final : public kelvor::ComObject<IDispatch> {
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

  HRESULT GetTypeInfoCount(UINT* n) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override;

 protected:
  void* OtherInterface(REFIID iid) override;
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
  kelvor::ComPtr<IConnectionPoint> Connect(IDispatch* control, Sink* sink, DWORD* cookie);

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

  std::filesystem::path registryDir_;
  HMODULE module_ = 0;
  DllGetClassObjectFn getClassObject_ = nullptr;
  DllSimpleFn canUnloadNow_ = nullptr;
  kelvor::ComPtr<IClassFactory> factory_;
  kelvor::ControlErrorDisplay previousDisplay_ = nullptr;
};

}  // namespace control_test
