// The window layer's state: classes, windows, per-thread queues, focus,
// capture and key state, all behind one lock.
//
// Lock rule: State().mutex guards everything here. Nothing that can run
// foreign code (a window procedure, a surface provider, a backend's native
// calls, an idle handler) is ever called with it held; code copies what it
// needs, unlocks, calls, and looks the window up again afterwards, since
// the procedure may have destroyed it. Window objects are only deleted on
// their owning thread with the lock held, so a Window* is good until the
// lock is dropped and never beyond.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <kernel/handles.h>
#include <user/headless.h>
#include <user/paint_seam.h>
#include <user/winuser.h>

namespace kelvor::user::detail {

// Windows' own limit on the length of a class name.
inline constexpr std::size_t kMaxClassNameLength = 256;
// Far above what classes use (dialogs take 30 bytes) while bounding what a
// bogus registration makes every window allocate.
inline constexpr int kMaxExtraBytes = 4096;
// Window titles and labels are short; this only stops a runaway string
// from being copied into every query.
inline constexpr std::size_t kMaxWindowTextLength = std::size_t{1} << 20;
// Windows' default per-thread posted-message limit; a loop that posts
// without ever dispatching fails instead of eating memory.
inline constexpr std::size_t kMaxQueuedMessages = 10000;
// Deep enough for any real chain of nested sends (tens), shallow enough to
// stop a procedure that sends to itself before the stack runs out, also
// under the sanitizers' larger frames.
inline constexpr int kMaxSendDepth = 512;
// Windows nest a few levels (host, control, dialog items); the bound keeps
// coordinate sums far inside 32 bits (64 * 32767) and recursion shallow.
inline constexpr int kMaxNestingDepth = 64;
// Mouse messages carry 16-bit signed coordinates, so nothing can address
// beyond these.
inline constexpr LONG kMinCoordinate = -32768;
inline constexpr LONG kMaxCoordinate = 32767;
inline constexpr LONG kMaxExtent = 32767;
// Class atoms come from the range Windows uses for registered classes.
inline constexpr ATOM kFirstClassAtom = 0xC000;
inline constexpr ATOM kLastClassAtom = 0xFFFF;
// Where CW_USEDEFAULT puts a top-level window, and its size.
inline constexpr LONG kDefaultTopLevelX = 32;
inline constexpr LONG kDefaultTopLevelY = 32;
inline constexpr LONG kDefaultTopLevelWidth = 640;
inline constexpr LONG kDefaultTopLevelHeight = 480;

struct WindowClass {
  std::string name;
  std::string key;  // name folded to ASCII lower case
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = 0;
  HICON icon = 0;
  HICON iconSmall = 0;
  HCURSOR cursor = 0;
  HBRUSH background = 0;
  std::string menuName;
  bool menuIsAtom = false;
  WORD menuAtom = 0;
  int windows = 0;
};

enum class Life { Creating, Alive, Destroying };

struct Window {
  HWND hwnd = 0;
  std::thread::id thread;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = 0;              // set for WS_CHILD windows
  HWND owner = 0;               // top-level windows with an owner
  std::vector<HWND> children;   // z-order, top first
  RECT rect{};                  // parent's client coordinates, or the screen's
  std::string text;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = 0;
  std::vector<BYTE> extra;
  Life life = Life::Creating;
  bool native = false;          // the backend mirrors it
  // Update region, kept as its bounding rectangle.
  bool hasUpdate = false;
  RECT update{};
  bool erasePending = false;
};

using KeyState = std::array<BYTE, 256>;

struct QueuedMessage {
  MSG msg{};
  bool isInput = false;
  KeyState keys{};        // key state once this input happened
  char32_t ch = 0;        // the character a key-down translates to (0: layout's)
};

struct ThreadQueue {
  std::thread::id id;
  std::deque<QueuedMessage> posted;
  std::deque<QueuedMessage> input;
  bool quitPending = false;
  int quitCode = 0;
  HWND focus = 0;
  KeyState keys{};        // as of the last input message removed
  // The last key-down removed, for TranslateMessage.
  bool hasLastKey = false;
  MSG lastKey{};
  char32_t lastKeyChar = 0;
  LONG lastTime = 0;
  DWORD lastPos = 0;
  std::condition_variable wake;
};

struct ClickMemory {
  bool valid = false;
  UINT button = 0;  // the DOWN message
  HWND hwnd = 0;
  DWORD time = 0;
  POINT pt{};
};

struct OutstandingDc {
  HWND hwnd = 0;
  SurfaceProvider* issuer = nullptr;  // nullptr: a minimal DC of ours
  RECT clip{};
};

struct UserState {
  std::mutex mutex;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<HWND> topLevel;  // z-order, top first
  std::unordered_map<std::thread::id, std::unique_ptr<ThreadQueue>> threads;
  KeyState asyncKeys{};
  POINT cursor{};
  ClickMemory lastClick;
  HWND capture = 0;
  std::thread::id keyboardThread;
  UINT doubleClickTime = kDefaultDoubleClickTimeMs;
  SurfaceProvider* provider = nullptr;
  std::unordered_map<HDC, OutstandingDc> dcs;
};

// The one instance; never destroyed, since thread-exit clean-up may run
// after static destructors.
UserState& State();

// Locked helpers (caller holds State().mutex).
// The live window, or nullptr with ERROR_INVALID_WINDOW_HANDLE.
Window* FindWindowLocked(HWND hwnd);
// As FindWindowLocked, and also ERROR_WINDOW_OF_OTHER_THREAD (nullptr)
// when the caller is not the owning thread.
Window* FindOwnWindowLocked(HWND hwnd);
// The calling thread's queue, made on first use.
ThreadQueue& MyQueueLocked();
ThreadQueue* QueueOfLocked(std::thread::id id);
// Top-left of the window's client area on the screen.
POINT ScreenOriginLocked(const Window& w);
// WS_VISIBLE on w and all its ancestors.
bool VisibleChainLocked(const Window& w);
// Enabled: w and no ancestor disabled.
bool EnabledChainLocked(const Window& w);
// hwnd is ancestor or hwnd itself.
bool IsSelfOrDescendantLocked(HWND ancestor, HWND hwnd);
// Siblings of w: its parent's children or the top-level list.
std::vector<HWND>& SiblingsLocked(const Window& w);
// Wakes the owning thread of hwnd's loop (posted message, new paint).
void WakeThreadLocked(std::thread::id thread);
// Queues msg for its window's thread; false with the last error set.
bool EnqueueLocked(ThreadQueue& queue, QueuedMessage&& message, bool front = false);
// Pre-order list of hwnd's descendants (not hwnd).
void CollectDescendantsLocked(HWND hwnd, std::vector<HWND>& out);

// Unlocked helpers.
// Runs a window procedure, counting the send depth of the calling thread.
LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Clock of the active backend (0 without one).
DWORD Now();

// Painting (paint.cpp), locked.
void InvalidateLocked(Window& w, const RECT* rect, bool erase);
void ValidateLocked(Window& w, const RECT* rect);
// Releases the DCs still out for hwnd (destruction); returns the ones a
// provider issued so they can be released without the lock.
void TakeDcsOfLocked(HWND hwnd, std::vector<std::pair<HDC, SurfaceProvider*>>& out);
// Releases a DC taken by TakeDcsOfLocked, without the lock.
void ReleaseTakenDc(HDC hdc, SurfaceProvider* issuer);
// A visible window of thread that needs painting and matches the message
// filter (0: any; else it or its descendants), parents before children;
// 0 when none.
HWND FindPaintWindowLocked(std::thread::id thread, HWND filter);
// What the surface provider's surface of hwnd holds (see
// SurfaceProvider::CopyWindowPixels); false without one. Unlocked.
bool CopyWindowPixels(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels);
// The default WM_ERASEBKGND: TRUE when the window's class has a background
// brush (handed to the surface provider to fill, when one issued hdc).
BOOL FillClassBackground(HWND hwnd, HDC hdc);

// Positions (window.cpp).
BOOL SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The deepest visible window under a screen point, descending only into
// enabled children; 0 when none. The result itself may be disabled (a
// disabled top-level window).
HWND HitTestLocked(POINT screen);

// Input (input.cpp).
HWND DeliverMouse(POINT screen, headless::MouseAction action, UINT modifiers);
HWND DeliverKey(UINT vk, bool down, char32_t ch);
// Moves focus away when hwnd's subtree loses it (hide, destroy); sends
// WM_KILLFOCUS. newFocus is where it goes (0 or an ancestor).
void DropFocusFrom(HWND hwnd, HWND newFocus);
// Takes the capture from hwnd's subtree, sending WM_CAPTURECHANGED.
void DropCaptureFrom(HWND hwnd);
// Forgets focus, capture, key state, cursor and last click (Reset).
void ResetInputLocked();

// Window retirement (window.cpp): the calling thread's windows, silently.
void RetireThreadWindows(std::thread::id thread);
// Destroys every top-level window of the calling thread (Reset).
void DestroyThreadWindows();
// Unregisters every class without windows (Reset).
void DropUnusedClassesLocked();

// Copies text into buffer (size bytes, size > 0): at most size-1 bytes,
// cut back to a whole UTF-8 sequence, terminated. Returns the bytes copied.
std::size_t CopyTextOut(const std::string& text, char* buffer, std::size_t size);

// Fold to ASCII lower case for class names.
std::string FoldName(std::string_view name);

}  // namespace kelvor::user::detail
