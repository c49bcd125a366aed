// Fault build only: SQLite's memory and file calls through the fault counter.
#pragma once

#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION
namespace kelvor::registry {
// Installs the shims once per process, before any database opens.
void InstallFaultShims();
}  // namespace kelvor::registry
#endif
