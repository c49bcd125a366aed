// The module Kelvor.ocx: its context record, the class object of
// MediaFileType, the module object and the four exports. Nothing else is
// exported (hidden visibility and the version script exports.map).
#include <framework/app.h>
#include <framework/module_state.h>
#include <framework/object_factory.h>
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"
#include "module/identity.h"

KELVOR_DEFINE_MODULE_STATE();

namespace {

// Makes a new CMediaFileTypeCtrl for every instance request.
class CMediaFileTypeCtrlFactory : public COleObjectFactory {
 public:
  CMediaFileTypeCtrlFactory()
      : COleObjectFactory(MEDIAFTLib::CLSID_MediaFileType,
                          &COleObjectFactory::Creator<CMediaFileTypeCtrl>, TRUE,
                          kMediaFileTypeProgId) {}
  // The class's registry entries come with self-registration; until then
  // the base's answer (nothing written) stands.
};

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
KELVOR_EXPORT HRESULT DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
}

// The class object of MediaFileType (one reference for the caller);
// CLASS_E_CLASSNOTAVAILABLE for any other class.
KELVOR_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(rclsid, riid, ppv);
}

// Self-registration arrives in its own step; until then both answer
// E_NOTIMPL and write nothing.
KELVOR_EXPORT HRESULT DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return E_NOTIMPL;
}

KELVOR_EXPORT HRESULT DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return E_NOTIMPL;
}
