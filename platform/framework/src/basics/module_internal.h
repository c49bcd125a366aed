// Framework internals shared by the basics sources; not a public header.
#pragma once

#include <framework/module_state.h>

namespace kelvor::framework {

// Fills state's instance handle (and the resource handle, when unset) from
// the kernel if not known yet; returns the instance handle (0 when the
// kernel cannot name the module).
HINSTANCE EnsureModuleHandles(AFX_MODULE_STATE* state);

// The process-wide resource chain: modules loaded through LoadLibraryA whose
// app object initialised, in load order. Thread-safe.
void JoinResourceChain(HINSTANCE module);
void LeaveResourceChain(HINSTANCE module);

// Decrements counter unless it is 0; false when it was 0.
bool DecrementIfPositive(std::atomic<LONG>& counter);

}  // namespace kelvor::framework
