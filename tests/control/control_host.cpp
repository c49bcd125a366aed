/*
 * Gives a control what a container would: a registry of its own, a loaded module with its class
 * factory, event sinks, calls by DISPID and, when asked for, a window to sit in.
 * ControlHost::SetUp redirects the registry before it loads the module, and the factory it fetches
 * serves Create for the rest of the test. PlacedControlHost adds the language, the runtime's
 * registration, a window and an activated control, each step relying on those before it. TearDown
 * gives up interface pointers first and the module after them, because a Release on an unloaded
 * module would jump into unmapped code.
 */
#include "control_host.h"

#include <dirent.h>

#include <cstdlib>

#include <avifile/avifile.h>
#include <helper/path_name.h>
#include <helper/registry_io.h>
#include <kernel/resource.h>
#include <ole/oleobject.h>
#include <registry/registry.h>
#include <user/headless.h>

namespace control_test {

using kelvor::ComPtr;
using kelvor::DispatchArgs;

// The display hook is a plain function with no fixture to write to, so the texts go to namespace
// scope. SetUp clears them, which keeps one test's messages out of the next.
std::vector<std::string> g_displayed;

namespace headless = kelvor::user::headless;

namespace {
constexpr const char* kHostClass = "KelvorTestHost";

void CaptureDisplay(const kelvor::ControlErrorInfo& info) { g_displayed.push_back(info.description); }

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
}  // namespace

std::string BuiltModulePath() { return std::filesystem::absolute(KELVOR_OCX_PATH).string(); }

// An empty path means mkdtemp failed, and callers test for it. create_directories throws instead
// when the root cannot be made.
std::filesystem::path MakeTempFolder(const char* prefix) {
  const char* base = std::getenv("KELVOR_TEST_TMP");
  const std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
  // and afterwards holds the real name.
  std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// The count includes the descriptor opendir itself holds. Each successful call adds the same one,
// so differences between two calls stay true.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (const dirent* entry = readdir(dir)) {
    // Drops "." and ".."; the remaining entries are named by descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Uses EXPECT and guards each step by hand, because the ASSERT macros return without a value and
// cannot be used in a function that returns a string. Code "ENU" leads to kelvoENU.so.
std::string LibraryText(const char* code, UINT id) {
  const std::filesystem::path path =
      std::filesystem::path(BuiltModulePath()).parent_path() / ("kelvo" + std::string(code) + ".so");
  const HMODULE library = LoadLibraryA(path.string().c_str());
  EXPECT_NE(library, 0u) << path;
  char text[1024] = {};
  // The text is copied into the local buffer, so the library can be freed before returning.
  // Anything beyond 1023 characters is cut off.
  const int length = library ? LoadStringA(library, id, text, sizeof text) : 0;
  EXPECT_GT(length, 0) << code << " string " << id;
  if (library) FreeLibrary(library);
  return text;
}

// Returns through `host` because ASSERT needs a void function. Such an ASSERT leaves only this
// helper, so callers must check HasFatalFailure before using the window.
void OpenHostWindow(int width, int height, HWND* host) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = kHostClass;
  ASSERT_NE(RegisterClassA(&wc), 0);
  *host = CreateWindowExA(0, kHostClass, "host", WS_POPUP | WS_VISIBLE, 0, 0, width, height, 0, 0,
                          0, nullptr);
  ASSERT_NE(*host, 0u);
  (void)headless::PumpMessages();
}

void ActivateInPlace(IDispatch* control, HWND host, const RECT& place, HWND* window) {
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, host, &place), S_OK);
  if (window) {
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(control->QueryInterface(IID_IOleInPlaceObject, inPlace.put_void()), S_OK);
    ASSERT_EQ(inPlace->GetWindow(window), S_OK);
    EXPECT_NE(*window, 0u);
  }
  (void)headless::PumpMessages();
}

// --- sinks ---------------------------------------------------------------------------------

HRESULT EventSink::GetTypeInfoCount(UINT* n) {
  *n = 0;
  return S_OK;
}
HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return DISP_E_BADINDEX; }
HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

// The flag is a by-reference argument: writing through pboolVal changes the variable of whoever
// fired the event, which is how the answer gets back. The argument count is checked before the
// array is indexed.
void EventSink::CancelErrorDisplay(DISPID id, DISPPARAMS* params) {
  // Reversed arguments: rgvarg[0] is CancelDisplay.
  if (id == DISPID_ERROREVENT && params && params->cArgs == 7) {
    *params->rgvarg[0].pboolVal = VARIANT_TRUE;
  }
}

// A dispinterface is called through IDispatch alone, so the sink's own IDispatch pointer serves
// for the events id. Any other id gets null.
void* EventSink::OtherInterface(REFIID iid) {
  return iid == MEDIAFTLib::DIID__DMediaFileTypeEvents ? static_cast<IDispatch*>(this) : nullptr;
}

// `after` runs last, so a host's handler already finds the current event in `fired` and `errors`,
// with the display cancelled. An Error event with other than seven arguments is listed in `fired`
// only.
HRESULT Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                     UINT*) {
  fired.push_back(id);
  if (id == DISPID_ERROREVENT && params && params->cArgs == 7) {
    // Reversed: rgvarg[6] is Number, [5] Description, [4] Scode.
    VARIANTARG* a = params->rgvarg;
    // Description comes by reference, hence the dereference, while Number and Scode come by value.
    // The text is converted to a string of its own, so the record does not depend on the event's
    // BSTR.
    errors.push_back({a[6].iVal, kelvor::BstrToUtf8(*a[5].pbstrVal), a[4].scode});
  }
  CancelErrorDisplay(id, params);
  if (after) after(id);
  return S_OK;
}

// --- host ----------------------------------------------------------------------------------

void ControlHost::SetUp() {
  registryDir_ = MakeTempFolder("control-registry");
  ASSERT_FALSE(registryDir_.empty());
  // Set in the environment, so the program that RegisterAviRuntime starts inherits it and writes
  // to the same folder.
  setenv("KELVOR_REGISTRY_DIR", registryDir_.c_str(), 1);
  kelvor::registry::ResetStore();
  g_displayed.clear();
  previousDisplay_ = kelvor::SetControlErrorDisplay(&CaptureDisplay);

  const std::string path = ModuleToLoad();
  module_ = LoadLibraryA(path.c_str());
  ASSERT_NE(module_, 0u) << path;
  getClassObject_ =
      reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
  canUnloadNow_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllCanUnloadNow"));
  ASSERT_TRUE(getClassObject_ && canUnloadNow_);
  ASSERT_EQ(getClassObject_(MEDIAFTLib::CLSID_MediaFileType, IID_IClassFactory,
                            factory_.put_void()),
            S_OK);
}

// The factory goes first because a held class object can keep DllCanUnloadNow from answering S_OK.
// googletest also runs TearDown after a SetUp that failed, hence the check of module_.
void ControlHost::TearDown() {
  factory_.reset();
  if (module_) {
    EXPECT_EQ(canUnloadNow_(), S_OK) << "a control or lock outlived the test";
    FreeLibrary(module_);
  }
  kelvor::SetControlErrorDisplay(previousDisplay_);
  kelvor::registry::ResetStore();
  unsetenv("KELVOR_REGISTRY_DIR");
  // With an error_code, remove_all reports a failed deletion there instead of throwing out of
  // TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(registryDir_, ignored);
}

ComPtr<IDispatch> ControlHost::Create() {
  ComPtr<IDispatch> control;
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IDispatch, control.put_void()), S_OK);
  return control;
}

// The caller keeps the returned point and the cookie, since Unadvise needs both. When no point is
// found, the cookie is left as it was.
ComPtr<IConnectionPoint> ControlHost::Connect(IDispatch* control, EventSink* sink, DWORD* cookie) {
  ComPtr<IConnectionPointContainer> cpc;
  EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(cpc->FindConnectionPoint(MEDIAFTLib::DIID__DMediaFileTypeEvents, point.put()), S_OK);
  if (point) {
    EXPECT_EQ(point->Advise(sink->Identity(), cookie), S_OK);
  }
  return point;
}

// Two results are kept apart: the HRESULT says whether the call was dispatched, and the SCODE in
// the VT_ERROR variant is the method's own outcome, which may be a failure the test wants to see.
SCODE ControlHost::Method(IDispatch* control, DISPID id, DispatchArgs& args) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  const HRESULT hr = kelvor::InvokeDispatch(control, id, DISPATCH_METHOD, args, &result, &excep);
  EXPECT_EQ(hr, S_OK) << "member " << id << ": " << kelvor::BstrToUtf8(excep.bstrDescription);
  kelvor::ClearExcepInfo(&excep);
  EXPECT_EQ(result.vt, VT_ERROR);
  return result.scode;
}

SCODE ControlHost::Method(IDispatch* control, DISPID id) {
  DispatchArgs none;
  return Method(control, id, none);
}

// The BSTR read through Get belongs to this function, so it is freed once converted.
std::string ControlHost::Text(IDispatch* control, DISPID id) {
  BSTR text = Get<VT_BSTR, BSTR>(control, id);
  std::string utf8 = kelvor::BstrToUtf8(text);
  SysFreeString(text);
  return utf8;
}

LONG ControlHost::Long(IDispatch* control, DISPID id) { return Get<VT_I4, LONG>(control, id); }

// The result starts as VT_EMPTY and must stay so: a call that raises an exception may not deliver
// a value too. Callers release the strings with ClearExcepInfo.
EXCEPINFO ControlHost::FailingCall(IDispatch* control, DISPID id, DispatchArgs& args, WORD flags) {
  EXCEPINFO excep{};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(kelvor::InvokeDispatch(control, id, flags, args, &result, &excep), DISP_E_EXCEPTION)
      << "member " << id;
  EXPECT_EQ(result.vt, VT_EMPTY);
  return excep;
}

// Builds an argument that claims to be a location but points nowhere: for VT_BSTR (8) the type is
// 0x4008 with a null pointer. The description is converted before ClearExcepInfo frees it.
std::string ControlHost::NullLocationDescription(IDispatch* control, DISPID id, VARTYPE vt) {
  VARIANT location;
  VariantInit(&location);
  location.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  location.byref = nullptr;
  DispatchArgs args;
  args.AddVariant(location);
  EXCEPINFO excep = FailingCall(control, id, args);
  EXPECT_EQ(excep.scode, Scode(MEDIAFTLib::MFT_NULL_PARAMETER_ERROR));
  std::string description = kelvor::BstrToUtf8(excep.bstrDescription);
  kelvor::ClearExcepInfo(&excep);
  return description;
}

std::string ControlHost::ModuleFolder() {
  char path[4096] = {};
  const DWORD length = GetModuleFileNameA(module_, path, sizeof path);
  EXPECT_GT(length, 0u);
  return CPathName(path).GetDriveAndPath(1);
}

void ControlHost::SetLanguage(const char* code) {
  ASSERT_EQ(CRegistryIO(HKEY_LOCAL_MACHINE).SetRegString(kLanguageValue, code), 0);
}

// std::system hands the line to a shell, so single quotes keep a program path with spaces in one
// piece. The store is reset afterwards because another process wrote the entries.
void ControlHost::RegisterAviRuntime(int runs) {
  const std::string command = std::string("'") + KELVOR_PROGRAM_PATH + "' register-runtime";
  for (int i = 0; i < runs; ++i) ASSERT_EQ(std::system(command.c_str()), 0) << "run " << i + 1;
  kelvor::registry::ResetStore();
  ASSERT_EQ(CRegistryIO(HKEY_CURRENT_USER).GetRegString(kHandlerValue, ""),
            kelvor::GuidToString(CLSID_KelvorAviReader));
}

// --- a control in place --------------------------------------------------------------------

void PlacedControlHost::SetUp() {
  ASSERT_TRUE(headless::IsActive());
  headless::Reset();
  ControlHost::SetUp();
  // A fatal failure inside the base SetUp returns only from there, so it has to be asked for here
  // before going on.
  if (HasFatalFailure()) return;
  SetLanguage("ENU");
  RegisterAviRuntime(placement_.registrations);
  // HasFatalFailure covers the whole test so far, so this one check also catches a failure in
  // SetLanguage.
  if (HasFatalFailure()) return;
  if (placement_.folderPrefix) {
    folder_ = MakeTempFolder(placement_.folderPrefix);
    ASSERT_FALSE(folder_.empty());
  }
  OpenHostWindow(200, 100, &host_);
  if (HasFatalFailure()) return;
  control_ = Create();
  ASSERT_TRUE(control_);
  ActivateInPlace(control_.get(), host_, placement_.place);
}

// The control must go before the base TearDown, which expects DllCanUnloadNow to answer S_OK and
// then frees the module.
void PlacedControlHost::TearDown() {
  control_.reset();
  ControlHost::TearDown();
  headless::Reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace control_test
