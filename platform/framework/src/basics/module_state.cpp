// The per-thread current module record, the process default record, the
// handle accessors, the object counts and the resource chain.
#include <framework/module_state.h>

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <vector>

#include <kernel/module.h>
#include <kernel/resource.h>

#include "module_internal.h"

// A module's record is a static of the module that must stay usable while
// the module's other statics are destroyed, in any order: so it may hold
// nothing with a destructor.
static_assert(std::is_trivially_destructible_v<AFX_MODULE_STATE>);

namespace {

// The main program's record: current whenever no module's record is.
constinit AFX_MODULE_STATE g_processState{false};

// null means "the process default".
thread_local AFX_MODULE_STATE* t_currentState = nullptr;

std::mutex& ChainLock() {
  static std::mutex lock;
  return lock;
}
std::vector<HINSTANCE>& Chain() {
  // Modules join when they attach and leave when they detach, both while
  // this library is loaded (they depend on it), so an ordinary static does.
  static std::vector<HINSTANCE> chain;
  return chain;
}

}  // namespace

namespace kelvor::framework {

HINSTANCE EnsureModuleHandles(AFX_MODULE_STATE* state) {
  HINSTANCE instance = state->m_hCurrentInstanceHandle.load();
  if (instance == 0) {
    instance = state->m_bDLL ? ModuleFromAddress(state) : GetModuleHandleA(nullptr);
    HINSTANCE expected = 0;
    if (!state->m_hCurrentInstanceHandle.compare_exchange_strong(expected, instance))
      instance = expected;
  }
  HINSTANCE noResource = 0;
  if (instance != 0) state->m_hCurrentResourceHandle.compare_exchange_strong(noResource, instance);
  return instance;
}

void JoinResourceChain(HINSTANCE module) {
  if (module == 0) return;
  std::lock_guard<std::mutex> hold(ChainLock());
  auto& chain = Chain();
  if (std::find(chain.begin(), chain.end(), module) == chain.end()) chain.push_back(module);
}

void LeaveResourceChain(HINSTANCE module) {
  std::lock_guard<std::mutex> hold(ChainLock());
  auto& chain = Chain();
  chain.erase(std::remove(chain.begin(), chain.end(), module), chain.end());
}

bool DecrementIfPositive(std::atomic<LONG>& counter) {
  LONG value = counter.load();
  while (value > 0) {
    if (counter.compare_exchange_weak(value, value - 1)) return true;
  }
  return false;
}

}  // namespace kelvor::framework

using kelvor::framework::EnsureModuleHandles;

AFX_MODULE_STATE* AfxGetModuleState() {
  return t_currentState ? t_currentState : &g_processState;
}

AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state) {
  AFX_MODULE_STATE* previous = t_currentState;
  t_currentState = (state == &g_processState) ? nullptr : state;
  return previous;
}

AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) noexcept
    : m_pPrevModuleState(AfxSetModuleState(state)) {}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrevModuleState); }

HINSTANCE AfxGetInstanceHandle() { return EnsureModuleHandles(AfxGetModuleState()); }

HINSTANCE AfxGetResourceHandle() {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  EnsureModuleHandles(state);
  return state->m_hCurrentResourceHandle.load();
}

void AfxSetResourceHandle(HINSTANCE module) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  // Resolve the instance first, so a later lazy fill cannot overwrite this.
  EnsureModuleHandles(state);
  state->m_hCurrentResourceHandle.store(module);
}

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

LPCSTR AfxGetAppName() { return AfxGetModuleState()->m_lpszCurrentAppName; }

HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  const HINSTANCE instance = EnsureModuleHandles(state);
  const HINSTANCE resource = state->m_hCurrentResourceHandle.load();
  if (resource != 0 && FindResourceA(resource, name, type) != 0) return resource;
  if (instance != 0 && instance != resource && FindResourceA(instance, name, type) != 0)
    return instance;
  std::vector<HINSTANCE> chain;
  {
    // Searched on a copy: FindResourceA must not run under the chain's lock.
    std::lock_guard<std::mutex> hold(ChainLock());
    chain = Chain();
  }
  for (HINSTANCE module : chain) {
    if (module == resource || module == instance) continue;
    if (FindResourceA(module, name, type) != 0) return module;
  }
  return 0;
}

void AfxOleLockApp() { ++AfxGetModuleState()->m_nObjectCount; }

void AfxOleUnlockApp() {
  (void)kelvor::framework::DecrementIfPositive(AfxGetModuleState()->m_nObjectCount);
}

BOOL AfxOleCanExitApp() {
  const AFX_MODULE_STATE* state = AfxGetModuleState();
  return state->m_nObjectCount.load() == 0 && state->m_nLockCount.load() == 0;
}
