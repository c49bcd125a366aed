// kelvor register / unregister: a module's self-registration, run as a
// registration tool runs it (the module's DllRegisterServer or
// DllUnregisterServer), with the result and its meaning printed.
#pragma once

#include <string>
#include <vector>

#include <kernel/types.h>

namespace kelvor::host {

// args: [MODULE] (defaultModule when absent). Prints
// "DllRegisterServer PATH -> 0xHRESULT "meaning"" on standard output; exit
// status 0 when the export succeeded, 1 when it failed or the module cannot
// be loaded (message on standard error), 2 for misuse.
int RegisterCommand(const std::vector<std::string>& args, const std::string& defaultModule, bool unregister);

// What a self-registration result means, for people: its name and a short
// explanation ("SELFREG_E_CLASS: ...").
std::string RegistrationResultText(HRESULT hr);

}  // namespace kelvor::host
