// The library's start count and the release of its objects.
#include <avifile/avifile.h>

#include <limits>
#include <mutex>

#include <kernel/errors.h>

namespace {

// One count per process, shared by every module that starts the library.
std::mutex g_startLock;
LONG g_starts = 0;

}  // namespace

void AVIFileInit() {
  std::lock_guard lock(g_startLock);
  // Each start belongs to a live object, so memory runs out long before the
  // count would; saturate rather than wrap should a caller loop on it.
  if (g_starts == std::numeric_limits<LONG>::max()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  ++g_starts;
}

void AVIFileExit() {
  std::lock_guard lock(g_startLock);
  if (g_starts == 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return;
  }
  --g_starts;
}

ULONG AVIFileRelease(PAVIFILE pfile) { return pfile ? pfile->Release() : 0; }

ULONG AVIStreamRelease(PAVISTREAM pavi) { return pavi ? pavi->Release() : 0; }

namespace kelvor {

LONG AVIFileStartCount() {
  std::lock_guard lock(g_startLock);
  return g_starts;
}

}  // namespace kelvor
