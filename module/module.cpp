// The module Kelvor.ocx: its context record, the class object of
// MediaFileType, the module object and the four exports. Nothing else is
// exported (hidden visibility and the version script exports.map).
#include <new>

#include <framework/app.h>
#include <framework/module_state.h>
#include <framework/object_factory.h>
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"
#include "module/factory.h"
#include "module/identity.h"

KELVOR_DEFINE_MODULE_STATE();

CMediaFileTypeCtrlFactory::CMediaFileTypeCtrlFactory()
    : COleObjectFactory(MEDIAFTLib::CLSID_MediaFileType, &COleObjectFactory::Creator<CMediaFileTypeCtrl>, TRUE,
                        kMediaFileTypeProgId) {}

namespace {

class CMediaFileTypeModule : public COleControlModule {
 public:
  CMediaFileTypeModule() : COleControlModule(nullptr) {}
  BOOL InitInstance() override { return COleControlModule::InitInstance(); }
  int ExitInstance() override { return COleControlModule::ExitInstance(); }
};

// Constructed in this order after the context record: the class object,
// then the module object.
CMediaFileTypeCtrlFactory g_factory;
CMediaFileTypeModule g_module;

}  // namespace

#define KELVOR_EXPORT extern "C" __attribute__((visibility("default")))

// S_OK when no control of this module lives and no host holds a lock.
KELVOR_EXPORT HRESULT DllCanUnloadNow() try {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
} catch (const std::bad_alloc&) {
  // Out of memory inside the module is this call's failure, never an
  // exception through the export.
  return S_FALSE;
}

// The class object of MediaFileType (one reference for the caller);
// CLASS_E_CLASSNOTAVAILABLE for any other class.
KELVOR_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) try {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(rclsid, riid, ppv);
} catch (const std::bad_alloc&) {
  // Out of memory inside the module is this call's failure, never an
  // exception through the export.
  return E_OUTOFMEMORY;
}

// DllRegisterServer and DllUnregisterServer: module/registration.cpp.
