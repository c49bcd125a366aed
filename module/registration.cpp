// Self-registration: the two exports a registration tool calls, and the
// steps they run. Nothing is rolled back: a step that fails leaves what the
// steps before it wrote.
#include <cstring>
#include <new>
#include <string>

#include <framework/module_state.h>
#include <framework/object_factory.h>
#include <helper/registry_io.h>
#include <kernel/locale.h>
#include <kernel/text.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <registry/registry.h>

#include "module/factory.h"
#include "module/identity.h"
#include "resources/resource.h"

namespace {

// {81BC3FE1-A2EA-11D1-ADA6-00600805D9E2} "Orvane Media File"
constexpr CATID kCatidMediaFile = {0x81BC3FE1, 0xA2EA, 0x11D1, {0xAD, 0xA6, 0x00, 0x60, 0x08, 0x05, 0xD9, 0xE2}};
constexpr char16_t kCategoryDescription[] = u"Orvane Media File";

// Below this key each class handling media files has its own key, named by
// its CLSID string with no separator in between.
constexpr char kMftKeyPrefix[] = "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT\\";
constexpr char kFileExtensions[] = ".AVI;.QVZ";
// StringFromGUID2 needs 39 wide characters; the 8-bit copy holds 38 and its end.
constexpr int kGuidWideChars = 80;
constexpr std::size_t kGuidBytes = 40;

// The toolbox bitmap registration names; the module holds no such bitmap.
constexpr UINT kToolboxBitmapId = 1;

CATEGORYINFO MediaFileCategory() {
  CATEGORYINFO info{};
  info.catid = kCatidMediaFile;
  info.lcid = LOCALE_SYSTEM_DEFAULT;
  std::memcpy(info.szDescription, kCategoryDescription, sizeof kCategoryDescription);
  return info;
}

// The key of this class's media-file-type entries, as whole path text.
std::string MftKeyPath() {
  OLECHAR wide[kGuidWideChars] = {};
  (void)StringFromGUID2(MEDIAFTLib::CLSID_MediaFileType, wide, kGuidWideChars);
  std::string narrow = kelvor::Utf16ToUtf8(std::u16string_view(wide, kelvor_wcslen(wide)));
  if (narrow.size() > kGuidBytes - 1) narrow.resize(kGuidBytes - 1);
  return std::string(kMftKeyPrefix) + narrow;
}

// Registers the category when no known category has its CATID (whatever
// description or locale that one carries), then marks the class as
// implementing it.
BOOL RegisterMediaFileCategory(ICatInformation* pInfo, ICatRegister* pRegister, CATEGORYINFO& category) {
  kelvor::ComPtr<IEnumCATEGORYINFO> known;
  if (FAILED(pInfo->EnumCategories(GetUserDefaultLCID(), known.put())) || !known) return FALSE;
  bool found = false;
  CATEGORYINFO record{};
  ULONG fetched = 0;
  while (!found && known->Next(1, &record, &fetched) == S_OK)
    found = UuidEqual(&record.catid, &category.catid, nullptr) != FALSE;
  if (!found && FAILED(pRegister->RegisterCategories(1, &category))) return FALSE;
  CATID catid = category.catid;
  if (FAILED(pRegister->RegisterClassImplCategories(MEDIAFTLib::CLSID_MediaFileType, 1, &catid)))
    return FALSE;
  return TRUE;
}

BOOL RegisterMftEntries() {
  const std::string key = MftKeyPath();
  CRegistryIO registry(HKEY_LOCAL_MACHINE);
  if (registry.SetRegString(key + "\\FileExtensions", kFileExtensions) != ERROR_SUCCESS) return FALSE;
  if (registry.SetRegDWord(key + "\\MediaClass", MEDIAFTLib::MEDIA_CLASS_VIDEO) != ERROR_SUCCESS) return FALSE;
  return TRUE;
}

// Stops at the first removal that fails; the MFT key itself always stays.
BOOL UnregisterMftEntries() {
  const std::string key = MftKeyPath();
  CRegistryIO registry(HKEY_LOCAL_MACHINE);
  if (registry.DeleteValue(key + "\\FileExtensions") != ERROR_SUCCESS) return FALSE;
  if (registry.DeleteValue(key + "\\MediaClass") != ERROR_SUCCESS) return FALSE;
  if (registry.DeleteKey(key) != ERROR_SUCCESS) return FALSE;
  return TRUE;
}

// Steps 1 and 2 of both exports: the type library from the module's own
// resources, then the class; S_OK or the self-registration failure.
HRESULT RegisterLibraryAndClass() {
  if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), MEDIAFTLib::LIBID_MEDIAFTLib)) return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace

BOOL CMediaFileTypeCtrlFactory::UpdateRegistry(BOOL bRegister) {
  if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
  return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, IDS_MEDIAFILETYPE,
                                    kToolboxBitmapId, afxRegInsertable | afxRegApartmentThreading,
                                    kMediaFileTypeMiscStatus, MEDIAFTLib::LIBID_MEDIAFTLib,
                                    MEDIAFTLib::kVersionMajor, MEDIAFTLib::kVersionMinor);
}

#define KELVOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The first steps registration and unregistration share: the type library
// and the class registered, then the categories manager and its register
// interface. The failure's result as each step gives it.
HRESULT PrepareRegistration(kelvor::ComPtr<ICatInformation>* info, kelvor::ComPtr<ICatRegister>* reg) {
  if (const HRESULT hr = RegisterLibraryAndClass(); FAILED(hr)) return hr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                IID_ICatInformation, info->put_void());
  if (FAILED(hr)) return hr;
  return (*info)->QueryInterface(IID_ICatRegister, reg->put_void());
}

}  // namespace

// Registers the type library, the class, its component category and the
// media-file-type entries. S_OK, SELFREG_E_TYPELIB, SELFREG_E_CLASS, or the
// categories manager's failure as it came.
KELVOR_EXPORT HRESULT DllRegisterServer() try {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  kelvor::ComPtr<ICatInformation> info;
  kelvor::ComPtr<ICatRegister> reg;
  HRESULT hr = PrepareRegistration(&info, &reg);
  if (FAILED(hr)) return hr;

  HRESULT result = S_OK;
  CATEGORYINFO category = MediaFileCategory();
  if (!RegisterMediaFileCategory(info.get(), reg.get(), category)) result = SELFREG_E_CLASS;
  reg.reset();
  info.reset();

  if (!RegisterMftEntries()) result = SELFREG_E_CLASS;
  return result;
} catch (const std::bad_alloc&) {
  // Out of memory inside the module is this call's failure, never an
  // exception through the export.
  return E_OUTOFMEMORY;
}

// Removes the class from its category, the media-file-type entries, the
// type library and the class. It registers the library and the class first,
// so that their removal finds them. The category itself stays.
KELVOR_EXPORT HRESULT DllUnregisterServer() try {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  kelvor::ComPtr<ICatInformation> info;
  kelvor::ComPtr<ICatRegister> reg;
  HRESULT hr = PrepareRegistration(&info, &reg);
  if (FAILED(hr)) return hr;

  (void)UnregisterMftEntries();  // its answer does not change the result

  CATID catid = kCatidMediaFile;
  hr = reg->UnRegisterClassImplCategories(MEDIAFTLib::CLSID_MediaFileType, 1, &catid);
  reg.reset();
  info.reset();
  if (FAILED(hr)) return hr;

  if (!AfxOleUnregisterTypeLib(MEDIAFTLib::LIBID_MEDIAFTLib, MEDIAFTLib::kVersionMajor,
                               MEDIAFTLib::kVersionMinor, 0))
    return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
  return S_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the module is this call's failure, never an
  // exception through the export.
  return E_OUTOFMEMORY;
}
