// App objects and the load/unload entry that runs them.
#include <framework/app.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <kernel/module.h>

#include "module_internal.h"

namespace {

std::mutex& AppsLock() {
  static std::mutex lock;
  return lock;
}
// Every live app object of the process. An app registers from its own
// constructor, so this list is built before the app is and, in the reverse
// order of destruction, outlives it: apps may leave it from their static
// destructors. Destroyed normally so repeated module loads leak nothing.
std::vector<CWinApp*>& Apps() {
  static std::vector<CWinApp*> apps;
  return apps;
}

// The app of the module instance: the one whose record lies inside it.
CWinApp* FindApp(HINSTANCE instance) {
  std::lock_guard<std::mutex> hold(AppsLock());
  for (CWinApp* app : Apps()) {
    AFX_MODULE_STATE* state = app->m_pModuleState;
    if (state->m_bDLL && ModuleFromAddress(state) == instance) return app;
  }
  return nullptr;
}

BOOL Attach(CWinApp* app, HINSTANCE instance) {
  AFX_MANAGE_STATE(app->m_pModuleState);
  if (!AfxWinInit(instance, 0, "", 0)) {
    AfxWinTerm();
    return FALSE;
  }
  BOOL started = FALSE;
  try {
    started = app->InitInstance();
  } catch (...) {
    started = FALSE;
  }
  if (!started) {
    try {
      (void)app->ExitInstance();
    } catch (...) {
      // The load fails either way; the exception cannot cross the kernel.
    }
    AfxWinTerm();
    return FALSE;
  }
  kelvor::framework::JoinResourceChain(instance);
  return TRUE;
}

void Detach(CWinApp* app, HINSTANCE instance) {
  AFX_MODULE_STATE* state = app->m_pModuleState;
  AFX_MANAGE_STATE(state);
  if (!state->m_bInitialized.load()) return;
  try {
    (void)app->ExitInstance();
  } catch (...) {
    // Unloading goes on; the exception cannot cross the kernel.
  }
  AfxWinTerm();
  kelvor::framework::LeaveResourceChain(instance);
}

BOOL ModuleEntry(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
  CWinApp* app = FindApp(instance);
  if (reason == DLL_PROCESS_ATTACH) return app ? Attach(app, instance) : FALSE;
  if (reason == DLL_PROCESS_DETACH && app) Detach(app, instance);
  return TRUE;
}

}  // namespace

CWinApp::CWinApp(LPCSTR lpszAppName, AFX_MODULE_STATE* moduleState)
    : m_pszAppName(lpszAppName), m_pModuleState(moduleState ? moduleState : AfxGetModuleState()) {
  m_pModuleState->m_pCurrentWinApp = this;
  m_pModuleState->m_lpszCurrentAppName = lpszAppName;
  {
    std::lock_guard<std::mutex> hold(AppsLock());
    Apps().push_back(this);
  }
  kelvor::RegisterModuleEntry(this, &ModuleEntry);
}

CWinApp::~CWinApp() {
  kelvor::UnregisterModuleEntry(this);
  {
    std::lock_guard<std::mutex> hold(AppsLock());
    auto& apps = Apps();
    apps.erase(std::remove(apps.begin(), apps.end(), this), apps.end());
  }
  if (m_pModuleState->m_pCurrentWinApp == this) {
    m_pModuleState->m_pCurrentWinApp = nullptr;
    m_pModuleState->m_lpszCurrentAppName = nullptr;
  }
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

COleControlModule::COleControlModule(LPCSTR lpszAppName, AFX_MODULE_STATE* moduleState)
    : CWinApp(lpszAppName, moduleState) {}

BOOL COleControlModule::InitInstance() { return CWinApp::InitInstance(); }

int COleControlModule::ExitInstance() { return CWinApp::ExitInstance(); }

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPCSTR lpCmdLine, int nCmdShow) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  CWinApp* app = state->m_pCurrentWinApp;
  if (app == nullptr || hInstance == 0 || state->m_bInitialized.load()) return FALSE;
  // The loader's handle is authoritative; a resource handle that still
  // follows the instance follows it to the new value.
  const HINSTANCE previous = state->m_hCurrentInstanceHandle.exchange(hInstance);
  HINSTANCE resource = state->m_hCurrentResourceHandle.load();
  if (resource == 0 || resource == previous)
    state->m_hCurrentResourceHandle.compare_exchange_strong(resource, hInstance);
  app->m_hInstance = hInstance;
  app->m_lpCmdLine = lpCmdLine ? lpCmdLine : "";
  app->m_nCmdShow = nCmdShow;
  state->m_lpszCurrentAppName = app->m_pszAppName;
  state->m_bInitialized.store(true);
  return TRUE;
}

void AfxWinTerm() { AfxGetModuleState()->m_bInitialized.store(false); }
