#include <cstring>

#include "backend.h"
#include "core.h"

using namespace kelvor::user::detail;

namespace {

// Message texts are a few lines; this bounds the copy a bogus pointer to a
// huge string would make.
constexpr std::size_t kMaxMessageBoxText = std::size_t{64} << 10;

std::string_view Bounded(LPCSTR s) { return s ? std::string_view(s, strnlen(s, kMaxMessageBoxText)) : std::string_view{}; }

}  // namespace

int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  if (hwnd) {
    std::lock_guard lock(State().mutex);
    if (!FindWindowLocked(hwnd)) return 0;
  }
  if ((type & MB_TYPEMASK) > MB_CANCELTRYCONTINUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Backend* b = ActiveBackend();
  if (!b) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  return b->ShowMessageBox(hwnd, Bounded(text), caption ? Bounded(caption) : std::string_view("Error"), type);
}
