/*
 * Keeps the window layer's single state object, the walks over the window tree, the per-thread
 * message queues and the gate that runs window procedures. The functions ending in Locked expect
 * the caller to hold State().mutex and never take it themselves, so they can call each other
 * freely. EnqueueLocked puts a message into one of the target queue's two deques and then wakes
 * that queue's thread. CallProc is the opposite case: it runs foreign code and must be entered
 * without the lock.
 */
#include "core.h"

#include <algorithm>

#include "backend.h"

namespace kelvor::user::detail {

namespace {

// Retires the thread's windows and queue when a thread that used this layer
// ends, as the system does with a thread's windows.
struct ThreadExitGuard {
  ~ThreadExitGuard() { RetireThreadWindows(std::this_thread::get_id()); }
};

// Counted per thread, so deep nesting on one thread does not use up another's allowance.
thread_local int t_sendDepth = 0;

}  // namespace

UserState& State() {
  static UserState* state = new UserState;
  return *state;
}

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Window* FindWindowLocked(HWND hwnd) {
  auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

Window* FindOwnWindowLocked(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (w && w->thread != std::this_thread::get_id()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return nullptr;
  }
  return w;
}

ThreadQueue& MyQueueLocked() {
  // Built on a thread's first call here, so its destructor runs when that thread ends. A thread
  // that never asks for its queue gets no guard.
  static thread_local ThreadExitGuard guard;
  (void)guard;
  UserState& s = State();
  const auto id = std::this_thread::get_id();
  auto it = s.threads.find(id);
  if (it == s.threads.end()) {
    auto q = std::make_unique<ThreadQueue>();
    q->id = id;
    it = s.threads.emplace(id, std::move(q)).first;
  }
  return *it->second;
}

ThreadQueue* QueueOfLocked(std::thread::id id) {
  UserState& s = State();
  auto it = s.threads.find(id);
  return it == s.threads.end() ? nullptr : it->second.get();
}

POINT ScreenOriginLocked(const Window& w) {
  // Each rect is relative to its parent, so the offsets add up: a child at (10, 5) in a top-level
  // window at (100, 50) starts at (110, 55).
  POINT p{w.rect.left, w.rect.top};
  HWND parent = w.parent;
  while (parent) {
    auto* pw = static_cast<Window*>(HandleLookup(parent, HandleKind::Window));
    if (!pw) break;
    p.x += pw->rect.left;
    p.y += pw->rect.top;
    parent = pw->parent;
  }
  return p;
}

bool VisibleChainLocked(const Window& w) {
  const Window* cur = &w;
  for (;;) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!cur->parent) return true;
    cur = static_cast<Window*>(HandleLookup(cur->parent, HandleKind::Window));
    // A parent handle that no longer resolves counts as hidden.
    if (!cur) return false;
  }
}

bool EnabledChainLocked(const Window& w) {
  const Window* cur = &w;
  for (;;) {
    if (cur->style & WS_DISABLED) return false;
    if (!cur->parent) return true;
    cur = static_cast<Window*>(HandleLookup(cur->parent, HandleKind::Window));
    if (!cur) return false;
  }
}

bool IsSelfOrDescendantLocked(HWND ancestor, HWND hwnd) {
  while (hwnd) {
    if (hwnd == ancestor) return true;
    auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
    if (!w) return false;
    hwnd = w->parent;
  }
  return false;
}

std::vector<HWND>& SiblingsLocked(const Window& w) {
  if (w.parent) {
    auto* pw = static_cast<Window*>(HandleLookup(w.parent, HandleKind::Window));
    if (pw) return pw->children;
  }
  return State().topLevel;
}

void WakeThreadLocked(std::thread::id thread) {
  if (ThreadQueue* q = QueueOfLocked(thread)) q->wake.notify_all();
  if (Backend* b = ActiveBackend()) b->WakeThread(thread);
}

bool EnqueueLocked(ThreadQueue& queue, QueuedMessage&& message, bool front) {
  // Both deques share one limit: with 9990 posted and 10 input messages the next one of either
  // kind is refused.
  if (queue.posted.size() + queue.input.size() >= kMaxQueuedMessages) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  auto& target = message.isInput ? queue.input : queue.posted;
  if (front)
    target.push_front(std::move(message));
  else
    target.push_back(std::move(message));
  WakeThreadLocked(queue.id);
  return true;
}

void CollectDescendantsLocked(HWND hwnd, std::vector<HWND>& out) {
  auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
  if (!w) return;
  for (HWND c : w->children) {
    out.push_back(c);
    CollectDescendantsLocked(c, out);
  }
}

LRESULT CallProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  if (t_sendDepth >= kMaxSendDepth) {
    SetLastError(ERROR_STACK_OVERFLOW);
    return 0;
  }
  ++t_sendDepth;
  // The decrement sits in a destructor so that the depth is restored even when the procedure
  // leaves by an exception.
  struct Leave {
    ~Leave() { --t_sendDepth; }
  } leave;
  return proc(hwnd, message, wParam, lParam);
}

DWORD Now() {
  Backend* b = ActiveBackend();
  return b ? b->NowMs() : 0;
}

}  // namespace kelvor::user::detail
