// The kernel tests' module: resources from testmod.rc, a DllMain-like entry
// and two exports. Built with hidden visibility and a version script, like
// the system's own modules. Plain C library calls only, so that nothing
// keeps the object loaded after its last FreeLibrary.
//
// KELVOR_TESTMOD_FAIL_ATTACH=1 makes the attach fail;
// KELVOR_TESTMOD_LOG=<file> makes attach and detach append a line there.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/module.h>
#include <kernel/resource.h>

#include "testmod_ids.h"

namespace {

const int kAnchor = 42;

void Log(const char* what, HINSTANCE instance) {
  const char* path = std::getenv("KELVOR_TESTMOD_LOG");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    // The handle the entry gets must be the one ModuleFromAddress gives, and
    // the module's own resources must already be there.
    char text[64] = "";
    int n = LoadStringA(instance, IDS_TYPE_NAME, text, sizeof text);
    std::fprintf(f, "%s same=%d string=%s\n", what, ModuleFromAddress(&kAnchor) == instance ? 1 : 0,
                 n > 0 ? text : "-");
    std::fclose(f);
  }
}

BOOL Entry(HINSTANCE instance, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    Log("attach", instance);
    const char* fail = std::getenv("KELVOR_TESTMOD_FAIL_ATTACH");
    return fail && std::strcmp(fail, "1") == 0 ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) Log("detach", instance);
  return TRUE;
}

struct EntryRegistration {
  EntryRegistration() { kelvor::RegisterModuleEntry(&kAnchor, Entry); }
  ~EntryRegistration() { kelvor::UnregisterModuleEntry(&kAnchor); }
  EntryRegistration(const EntryRegistration&) = delete;
  EntryRegistration& operator=(const EntryRegistration&) = delete;
};
const EntryRegistration kEntryRegistration;

}  // namespace

// Not in the version script: must stay invisible to GetProcAddress.
extern "C" __attribute__((visibility("default"))) int KelvorTestModuleHidden() { return 7; }

// An address inside the module's data.
extern "C" __attribute__((visibility("default"))) const void* KelvorTestModuleAddress() { return &kAnchor; }
