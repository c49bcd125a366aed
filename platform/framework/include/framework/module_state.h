// The module context: one record per shared object ("module") built on the
// framework, saying which module a call works for — its instance handle, the
// handle its resources are loaded from, its app object, its class objects and
// its object and lock counts.
//
// Each module defines its own record once, in one of its sources:
//     KELVOR_DEFINE_MODULE_STATE()
// which also defines that module's hidden AfxGetStaticModuleState(). Every
// entry from outside (exports, interface methods, window hooks) first makes
// the record current with AFX_MANAGE_STATE(AfxGetStaticModuleState()); the
// framework's look-ups (AfxGetResourceHandle, CString::LoadString, ...) then
// refer to that module. The current record is per thread; the record itself
// is shared by all threads of the process.
#pragma once

#include <atomic>
#include <mutex>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CWinApp;
class COleObjectFactory;

struct AFX_MODULE_STATE {
  // dllState true: a module's own record, whose instance handle is the shared
  // object holding the record. false: the process's default record, whose
  // instance handle is the main program. constexpr so a module's record is
  // ready before any of the module's static constructors runs.
  constexpr explicit AFX_MODULE_STATE(bool dllState) noexcept : m_bDLL(dllState) {}
  AFX_MODULE_STATE(const AFX_MODULE_STATE&) = delete;
  AFX_MODULE_STATE& operator=(const AFX_MODULE_STATE&) = delete;

  // Filled lazily (the module's load through LoadLibraryA, or the first
  // AfxGetInstanceHandle / AfxGetResourceHandle / AfxSetResourceHandle /
  // AfxFindResourceHandle with the record current); 0 until then. Read them
  // through those functions rather than directly.
  std::atomic<HINSTANCE> m_hCurrentInstanceHandle{0};
  // Where strings, dialogs and icons come from; starts equal to the instance
  // handle, changed by AfxSetResourceHandle (a language library).
  std::atomic<HINSTANCE> m_hCurrentResourceHandle{0};
  CWinApp* m_pCurrentWinApp = nullptr;      // the module's app object, or null
  LPCSTR m_lpszCurrentAppName = nullptr;    // the app's m_pszAppName (may be null)
  // The module's class objects in construction order, linked through the
  // factories (COleObjectFactory::GetNextFactory).
  // Guarded by m_factoryLock.
  COleObjectFactory* m_pFactoryList = nullptr;
  std::mutex m_factoryLock;
  // Live objects (AfxOleLockApp/AfxOleUnlockApp) and server locks
  // (IClassFactory::LockServer) of the module; never negative.
  std::atomic<LONG> m_nObjectCount{0};
  std::atomic<LONG> m_nLockCount{0};
  // Set by AfxWinInit, cleared by AfxWinTerm.
  std::atomic<bool> m_bInitialized{false};
  const bool m_bDLL;
};

// The calling thread's current record, or the process's default record when
// none is current. Never null; the record is not owned by the caller.
AFX_MODULE_STATE* AfxGetModuleState();
// Makes state current on the calling thread (null: back to the process
// default) and returns the previous current record (null when it was the
// default). Prefer AFX_MANAGE_STATE, which restores on every way out.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state);

// The calling module's own record: defined by KELVOR_DEFINE_MODULE_STATE()
// in that module, hidden so that every shared object resolves it to its own.
// A link error naming this function means the module lacks that macro.
__attribute__((visibility("hidden"))) AFX_MODULE_STATE* AfxGetStaticModuleState();

#define KELVOR_DEFINE_MODULE_STATE()                                      \
  namespace {                                                             \
  constinit AFX_MODULE_STATE kelvorStaticModuleState_{true};              \
  }                                                                       \
  __attribute__((visibility("hidden"))) AFX_MODULE_STATE*                 \
  AfxGetStaticModuleState() {                                             \
    return &kelvorStaticModuleState_;                                     \
  }                                                                       \
  static_assert(true, "KELVOR_DEFINE_MODULE_STATE needs a semicolon")

// Scoped selection of a module record: makes state current on this thread
// for the guard's lifetime and restores the previous one when the guard goes
// out of scope, exceptions included. Thread: the constructing thread only.
class AFX_MAINTAIN_STATE2 {
 public:
  explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) noexcept;
  ~AFX_MAINTAIN_STATE2();
  AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
  AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

 private:
  AFX_MODULE_STATE* m_pPrevModuleState;
};
// Each guard gets a name of its own, so nested guards shadow nothing.
#define KELVOR_STATE_GUARD_NAME2(n) kelvorManageStateGuard_##n
#define KELVOR_STATE_GUARD_NAME(n) KELVOR_STATE_GUARD_NAME2(n)
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 KELVOR_STATE_GUARD_NAME(__COUNTER__)(p)

// Handles of the current record (filled lazily, see above); 0 only when the
// kernel cannot name the module. Handles are not owned by the caller.
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Makes module the current record's resource handle (the caller keeps
// ownership of the module; the framework never frees it).
void AfxSetResourceHandle(HINSTANCE module);
// The current record's app object, or null. Not owned by the caller.
CWinApp* AfxGetApp();
// The current record's app name, or null.
LPCSTR AfxGetAppName();

// The first module holding resource (name, type): the current resource
// handle, then the current instance handle, then every framework module
// loaded through LoadLibraryA in load order. 0 when none has it.
HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type);

// Object count of the current record: a framework object's constructor
// locks, its destructor unlocks (call them with the object's module current).
// Unlocking at 0 is refused (stays 0). Any thread.
void AfxOleLockApp();
void AfxOleUnlockApp();
// TRUE when the current record has no live objects and no server locks.
BOOL AfxOleCanExitApp();

#pragma GCC visibility pop
