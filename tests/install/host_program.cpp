// A host built against the installed headers and libraries alone (through
// pkg-config kelvor): it creates the control from the module's class object
// (host_program MODULE), or through the registry by its ProgID as hosts that
// know only the name do (host_program --progid PROGID), and checks that the
// DISPIDs of the installed header are the control's. Compiled and run by the
// install tests.
#include <cstdio>
#include <string>

#include <kernel/locale.h>
#include <kernel/module.h>
#include <kernel/text.h>
#include <mediaft.h>
#include <ole/automation.h>

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "host: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool byProgId = argc == 3 && std::string(argv[1]) == "--progid";
  if (argc != 2 && !byProgId) {
    std::fputs("usage: host_program MODULE | --progid PROGID\n", stderr);
    return 2;
  }
  (void)CoInitialize(nullptr);
  IDispatch* control = nullptr;
  HRESULT hr = S_OK;
  if (byProgId) {
    const std::u16string progId = kelvor::Utf8ToUtf16(argv[2]);
    CLSID clsid{};
    hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
    if (clsid != MEDIAFTLib::CLSID_MediaFileType) return Fail("the ProgID's class", E_FAIL);
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control));
    if (FAILED(hr) || !control) return Fail("CoCreateInstance", hr);
  } else {
    const HMODULE module = LoadLibraryA(argv[1]);
    if (!module) return Fail("LoadLibraryA", E_FAIL);
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) return Fail("GetProcAddress", E_FAIL);
    IClassFactory* factory = nullptr;
    hr = getClassObject(MEDIAFTLib::CLSID_MediaFileType, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) return Fail("DllGetClassObject", hr);
    hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&control));
    factory->Release();
    if (FAILED(hr) || !control) return Fail("CreateInstance", hr);
  }

  struct Member {
    const char* name;
    DISPID id;
  } members[] = {{"Load", MEDIAFTLib::dispid::_DMediaFileType::Load},
                 {"GetDib", MEDIAFTLib::dispid::_DMediaFileType::GetDib},
                 {"IsValidBitsPerPixel", MEDIAFTLib::dispid::_DMediaFileType::IsValidBitsPerPixel}};
  for (const Member& m : members) {
    std::u16string name = kelvor::Utf8ToUtf16(m.name);
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return Fail(m.name, hr);
    std::printf("%s = %ld%s\n", m.name, static_cast<long>(id), id == m.id ? "" : " (the header says otherwise)");
  }

  // IsValidBitsPerPixel(8, &valid) through Invoke, arguments in reverse.
  VARIANT_BOOL valid = 0;
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BYREF | VT_BOOL;
  args[0].pboolVal = &valid;
  VariantInit(&args[1]);
  args[1].vt = VT_I2;
  args[1].iVal = 8;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  hr = control->Invoke(MEDIAFTLib::dispid::_DMediaFileType::IsValidBitsPerPixel, GUID_NULL, LOCALE_USER_DEFAULT,
                       DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  if (FAILED(hr)) return Fail("Invoke", hr);
  std::printf("IsValidBitsPerPixel(8) = %d\n", static_cast<int>(valid));
  VariantClear(&result);
  control->Release();
  CoUninitialize();
  return 0;
}
