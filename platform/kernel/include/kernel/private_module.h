// A layer's private module: a shared object of the layer's own that holds
// the code needing a heavy library (libavcodec, FLTK, FreeType), mapped
// only when something first needs that code, so a process that never does
// (a thumbnail of raw video, a script) does not pay for loading it. The
// module exports one function, which answers a table of its entry points.
#pragma once

#include <string>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// Loads fileName from the folder of the shared object that holds anchor
// (the calling layer's own address, so an installed or moved tree finds
// its modules beside its layers), else by the plain name as the dynamic
// loader searches, then calls its exported `const void* entry()` and
// returns what that answers. Null when neither load works or the entry is
// missing, *why (when given) then saying what the loader said. The module
// stays loaded for the process. Thread-safe; the caller loads once (its
// own std::call_once). Not a fault point: the libraries' start-up
// allocates, and is nothing the layers handle.
[[nodiscard]] const void* LoadPrivateModule(const void* anchor, const char* fileName, const char* entry,
                                            std::string* why);

// LoadPrivateModule for a module whose entry answers a Table, a struct
// whose first member is `std::size_t size`, set to its own sizeof: a module
// of another build of the layer (another table) is refused as well, *why
// then saying so.
template <class Table>
[[nodiscard]] const Table* LoadPrivateModuleTable(const void* anchor, const char* fileName, const char* entry,
                                                  std::string* why) {
  const auto* table = static_cast<const Table*>(LoadPrivateModule(anchor, fileName, entry, why));
  if (table && table->size != sizeof(Table)) {
    if (why) *why = std::string(fileName) + " is of another build of this layer";
    return nullptr;
  }
  return table;
}

}  // namespace kelvor

#pragma GCC visibility pop
