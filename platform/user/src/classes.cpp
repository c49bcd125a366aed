// Window classes: one process-wide list, looked up by folded name (or atom)
// and instance, with global classes found for any instance.

#include <algorithm>
#include <cstring>

#include "classes.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

// Keeps the process's window classes in State().classes and serves the calls that register, query
// and unregister them. Both register entry points reshape their struct into a Registration;
// Register validates it, refuses clashes, picks an atom and appends the class under State().mutex.
// Look-ups go through FindClassLocked, which needs that mutex held and prefers the asking
// instance's own class to a global one. Queries copy what they need under the lock and fill in
// successful results after releasing it. A class can be unregistered or dropped only while its
// windows count is zero.
bool IsAtomName(LPCSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

ATOM AtomOf(LPCSTR name) { return static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name)); }

// Length of a class name, bounded; kMaxClassNameLength + 1 when longer.
std::size_t BoundedLength(LPCSTR s) {
  std::size_t n = 0;
  while (n <= kMaxClassNameLength && s[n] != '\0') ++n;
  return n;
}

// An atom is compared by number alone, so key may be empty in that case; FindClassLocked leaves it
// so.
bool Matches(const WindowClass& c, LPCSTR name, const std::string& key) {
  if (IsAtomName(name)) return c.atom == AtomOf(name);
  return c.key == key;
}

// Returns the lowest atom that no listed class holds, so atoms of removed classes come back into
// use: with the first and third taken, the second is next. 0 means the range is full. The mutex
// must stay held until the new class is listed, or two classes could get the same atom.
ATOM FreeAtomLocked() {
  UserState& s = State();
  for (std::uint32_t a = kFirstClassAtom; a <= kLastClassAtom; ++a) {
    bool used = std::any_of(s.classes.begin(), s.classes.end(),
                            [a](const auto& c) { return c->atom == a; });
    if (!used) return static_cast<ATOM>(a);
  }
  return 0;
}

struct Registration {
  UINT style;
  WNDPROC proc;
  int clsExtra;
  int wndExtra;
  HINSTANCE instance;
  HICON icon;
  HICON iconSmall;
  HCURSOR cursor;
  HBRUSH background;
  LPCSTR menuName;
  LPCSTR className;
};

ATOM Register(const Registration& r) {
  // Registration needs a real string; only look-ups accept an atom in place of a name. A null name
  // also passes IsAtomName, as atom 0.
  if (!r.proc || !r.className || IsAtomName(r.className) || r.clsExtra < 0 ||
      r.clsExtra > kMaxExtraBytes || r.wndExtra < 0 || r.wndExtra > kMaxExtraBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t len = BoundedLength(r.className);
  // BoundedLength stops one past the limit, so an overlong name is recognised without scanning all
  // of it.
  if (len == 0 || len > kMaxClassNameLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name(r.className, len);
  std::string key = FoldName(name);
  const bool global = (r.style & CS_GLOBALCLASS) != 0;

  UserState& s = State();
  std::lock_guard lock(s.mutex);
  for (const auto& c : s.classes) {
    if (c->key != key) continue;
    // Names that fold alike can coexist only as non-global classes of different instances. If
    // instance 1 has one, instance 2 may add its own, but a global one is refused; once a global
    // one exists, every newcomer of that name is refused.
    if (global || (c->style & CS_GLOBALCLASS) || c->instance == r.instance) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  const ATOM atom = FreeAtomLocked();
  if (!atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = std::move(name);
  c->key = std::move(key);
  c->atom = atom;
  c->style = r.style;
  c->proc = r.proc;
  c->clsExtra = r.clsExtra;
  c->wndExtra = r.wndExtra;
  c->instance = r.instance;
  c->icon = r.icon;
  c->iconSmall = r.iconSmall;
  c->cursor = r.cursor;
  c->background = r.background;
  if (r.menuName) {
    if (IsAtomName(r.menuName)) {
      c->menuIsAtom = true;
      c->menuAtom = AtomOf(r.menuName);
    } else {
      c->menuName.assign(r.menuName, BoundedLength(r.menuName));
    }
  }
  s.classes.push_back(std::move(c));
  return atom;
}

}  // namespace

std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
  if (!name) return nullptr;
  std::string key;
  if (!IsAtomName(name)) {
    const std::size_t len = BoundedLength(name);
    if (len > kMaxClassNameLength) return nullptr;
    key = FoldName(std::string_view(name, len));
  }
  UserState& s = State();
  std::shared_ptr<WindowClass> global;
  for (const auto& c : s.classes) {
    if (!Matches(*c, name, key)) continue;
    // The instance's own class ends the search at once. A global one is only remembered, because
    // an own class may still follow later in the list.
    if (c->instance == instance) return c;
    if ((c->style & CS_GLOBALCLASS) && !global) global = c;
  }
  return global;
}

// The caller must hold State().mutex. Global classes go too when they have no windows, which is
// why EnsureControlClasses checks again for each dialog.
void DropUnusedClassesLocked() {
  auto& classes = State().classes;
  classes.erase(std::remove_if(classes.begin(), classes.end(),
                               [](const auto& c) { return c->windows == 0; }),
                classes.end());
}

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, 0, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName});
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register({wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, wc->hIconSm, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName});
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  // The look-up falls back to a global class, so instance need not be the one that registered it.
  std::shared_ptr<WindowClass> c = FindClassLocked(className, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(std::find(s.classes.begin(), s.classes.end(), c));
  return TRUE;
}

namespace {

// Copies the whole class under the lock, so the callers can read the fields afterwards even if
// another thread unregisters it.
bool ClassInfo(HINSTANCE instance, LPCSTR className, WindowClass& out) {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<WindowClass> c = FindClassLocked(className, instance);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  out = *c;
  return true;
}

}  // namespace

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* wc) {
  WindowClass c;
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ClassInfo(instance, className, c)) return FALSE;
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->cbClsExtra = c.clsExtra;
  wc->cbWndExtra = c.wndExtra;
  wc->hInstance = c.instance;
  wc->hIcon = c.icon;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->lpszMenuName = nullptr;  // the stored copy cannot be handed out
  // Hands back the caller's own pointer, which may be an atom, rather than the registered
  // spelling.
  wc->lpszClassName = className;
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* wc) {
  WindowClass c;
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ClassInfo(instance, className, c)) return FALSE;
  wc->cbSize = sizeof(WNDCLASSEXA);
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->cbClsExtra = c.clsExtra;
  wc->cbWndExtra = c.wndExtra;
  wc->hInstance = c.instance;
  wc->hIcon = c.icon;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->lpszMenuName = nullptr;
  wc->lpszClassName = className;
  wc->hIconSm = c.iconSmall;
  return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
      buffer[0] = '\0';
      return 0;
    }
    name = w->cls->name;
  }
  // One byte is kept for the terminator: "BUTTON" into a buffer of 4 gives "BUT", returns 3 and
  // sets ERROR_INSUFFICIENT_BUFFER.
  const std::size_t n = std::min(name.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  if (n < name.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(n);
}
