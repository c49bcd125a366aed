#include "control_host.h"

#include <cstdlib>

#include <helper/path_name.h>
#include <registry/registry.h>

namespace control_test {

using kelvor::ComPtr;
using kelvor::DispatchArgs;

std::vector<std::string> g_displayed;

namespace {
void CaptureDisplay(const kelvor::ControlErrorInfo& info) { g_displayed.push_back(info.description); }
}  // namespace

std::string BuiltModulePath() { return std::filesystem::absolute(KELVOR_OCX_PATH).string(); }

std::filesystem::path MakeTempFolder(const char* prefix) {
  const char* base = std::getenv("KELVOR_TEST_TMP");
  const std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  std::string pattern = (root / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// --- sink ----------------------------------------------------------------------------------

HRESULT Sink::GetTypeInfoCount(UINT* n) {
  *n = 0;
  return S_OK;
}
HRESULT Sink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return DISP_E_BADINDEX; }
HRESULT Sink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                     UINT*) {
  fired.push_back(id);
  if (id == DISPID_ERROREVENT && params && params->cArgs == 7) {
    // Reversed: rgvarg[6] is Number, [5] Description, [4] Scode, [0] CancelDisplay.
    VARIANTARG* a = params->rgvarg;
    errors.push_back({a[6].iVal, kelvor::BstrToUtf8(*a[5].pbstrVal), a[4].scode});
    *a[0].pboolVal = VARIANT_TRUE;
  }
  if (after) after(id);
  return S_OK;
}

void* Sink::OtherInterface(REFIID iid) {
  return iid == MEDIAFTLib::DIID__DMediaFileTypeEvents ? static_cast<IDispatch*>(this) : nullptr;
}

// --- host ----------------------------------------------------------------------------------

void ControlHost::SetUp() {
  registryDir_ = MakeTempFolder("control-registry");
  ASSERT_FALSE(registryDir_.empty());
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

void ControlHost::TearDown() {
  factory_.reset();
  if (module_) {
    EXPECT_EQ(canUnloadNow_(), S_OK) << "a control or lock outlived the test";
    FreeLibrary(module_);
  }
  kelvor::SetControlErrorDisplay(previousDisplay_);
  kelvor::registry::ResetStore();
  unsetenv("KELVOR_REGISTRY_DIR");
  std::error_code ignored;
  std::filesystem::remove_all(registryDir_, ignored);
}

ComPtr<IDispatch> ControlHost::Create() {
  ComPtr<IDispatch> control;
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IDispatch, control.put_void()), S_OK);
  return control;
}

ComPtr<IConnectionPoint> ControlHost::Connect(IDispatch* control, Sink* sink, DWORD* cookie) {
  ComPtr<IConnectionPointContainer> cpc;
  EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(cpc->FindConnectionPoint(MEDIAFTLib::DIID__DMediaFileTypeEvents, point.put()), S_OK);
  if (point) {
    EXPECT_EQ(point->Advise(sink->Identity(), cookie), S_OK);
  }
  return point;
}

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

std::string ControlHost::Text(IDispatch* control, DISPID id) {
  BSTR text = Get<VT_BSTR, BSTR>(control, id);
  std::string utf8 = kelvor::BstrToUtf8(text);
  SysFreeString(text);
  return utf8;
}

LONG ControlHost::Long(IDispatch* control, DISPID id) { return Get<VT_I4, LONG>(control, id); }

EXCEPINFO ControlHost::FailingCall(IDispatch* control, DISPID id, DispatchArgs& args, WORD flags) {
  EXCEPINFO excep{};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(kelvor::InvokeDispatch(control, id, flags, args, &result, &excep), DISP_E_EXCEPTION)
      << "member " << id;
  EXPECT_EQ(result.vt, VT_EMPTY);
  return excep;
}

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

}  // namespace control_test
