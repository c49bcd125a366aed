// The headless backend: no native windows at all, so the core's windows are
// the whole truth and the native calls have nothing to mirror. Input comes
// from the injection calls, time from a hand-set clock, and paints and
// message boxes go to logs.

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "backend.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

using headless::MessageBoxRecord;
using headless::PaintRecord;

// A common desktop size, so that code placing windows by the screen size
// sees ordinary numbers.
constexpr SIZE kScreenSize{1920, 1080};

// The buttons of a message box, left to right.
std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
  }
}

template <class T>
void Append(std::deque<T>& log, T record) {
  log.push_back(std::move(record));
  while (log.size() > headless::kMaxLogRecords) log.pop_front();
}

class HeadlessBackend final : public Backend {
 public:
  const char* Name() const override { return "headless"; }

  bool CreateNativeWindow(HWND, HWND, const RECT&, DWORD, std::string_view) override { return true; }
  void DestroyNativeWindow(HWND) override {}
  void MoveNativeWindow(HWND, const RECT&) override {}
  void ReparentNativeWindow(HWND, HWND, const RECT&) override {}
  void ShowNativeWindow(HWND, bool) override {}
  void SetNativeTitle(HWND, std::string_view) override {}
  void InvalidateNative(HWND, const RECT&) override {}
  // Waiting loops block on their queue's condition, which posting signals.
  void WakeThread(std::thread::id) override {}
  void Poll() override {}

  DWORD NowMs() override { return m_clock.load(); }
  SIZE ScreenSize() override { return kScreenSize; }

  IdleResult Idle() override {
    std::shared_ptr<std::function<bool()>> handler;
    {
      std::lock_guard lock(m_mutex);
      handler = m_idle;
    }
    return handler && *handler && (*handler)() ? IdleResult::Retry : IdleResult::WaitForPost;
  }

  int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) override {
    std::lock_guard lock(m_mutex);
    const std::vector<int> buttons = ButtonsOf(type);
    int answer = m_answer;
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
      const std::size_t def = (type & MB_DEFMASK) >> 8;
      answer = def < buttons.size() ? buttons[def] : buttons.front();
    }
    Append(m_boxes, MessageBoxRecord{owner, std::string(caption), std::string(text), type, answer});
    return answer;
  }

  void OnPaint(const PaintRecord& record) override {
    std::lock_guard lock(m_mutex);
    Append(m_paints, record);
  }

  std::atomic<DWORD> m_clock{0};
  std::mutex m_mutex;  // guards everything below
  std::deque<PaintRecord> m_paints;
  std::deque<MessageBoxRecord> m_boxes;
  int m_answer = IDOK;
  std::shared_ptr<std::function<bool()>> m_idle;
};

HeadlessBackend& Instance() {
  static HeadlessBackend* backend = new HeadlessBackend;
  return *backend;
}

bool Active() { return ActiveBackend() == &Instance(); }

}  // namespace

Backend* HeadlessInstance() { return &Instance(); }

}  // namespace kelvor::user::detail

namespace kelvor::user::headless {

using detail::Instance;

BOOL IsActive() { return detail::Active() ? TRUE : FALSE; }

HWND InjectMouse(LONG x, LONG y, MouseAction action, UINT modifiers) {
  if (!detail::Active()) return 0;
  return detail::DeliverMouse(POINT{x, y}, action, modifiers);
}

HWND InjectKey(UINT vk, bool down, char32_t ch) {
  if (!detail::Active()) return 0;
  return detail::DeliverKey(vk, down, ch);
}

void SetClock(DWORD ms) {
  if (detail::Active()) Instance().m_clock.store(ms);
}

void AdvanceClock(DWORD ms) {
  if (detail::Active()) Instance().m_clock.fetch_add(ms);
}

DWORD Clock() { return detail::Active() ? Instance().m_clock.load() : 0; }

int PumpMessages() {
  if (!detail::Active()) return 0;
  int dispatched = 0;
  MSG msg;
  while (dispatched < kMaxPumpDispatches && PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // stays pending for the caller's own loop
      break;
    }
    (void)TranslateMessage(&msg);
    (void)DispatchMessageA(&msg);
    ++dispatched;
  }
  return dispatched;
}

void SetIdleHandler(std::function<bool()> handler) {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_idle = handler ? std::make_shared<std::function<bool()>>(std::move(handler)) : nullptr;
}

std::vector<PaintRecord> PaintLog() {
  if (!detail::Active()) return {};
  std::lock_guard lock(Instance().m_mutex);
  return {Instance().m_paints.begin(), Instance().m_paints.end()};
}

void ClearPaintLog() {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_paints.clear();
}

std::vector<MessageBoxRecord> MessageBoxLog() {
  if (!detail::Active()) return {};
  std::lock_guard lock(Instance().m_mutex);
  return {Instance().m_boxes.begin(), Instance().m_boxes.end()};
}

void ClearMessageBoxLog() {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_boxes.clear();
}

void SetMessageBoxAnswer(int answer) {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_answer = answer;
}

void Reset() {
  if (!detail::Active()) return;
  detail::DestroyThreadWindows();
  {
    std::lock_guard lock(detail::State().mutex);
    detail::ThreadQueue& q = detail::MyQueueLocked();
    q.posted.clear();
    q.input.clear();
    q.quitPending = false;
    q.quitCode = 0;
    detail::ResetInputLocked();
    detail::DropUnusedClassesLocked();
  }
  detail::HeadlessBackend& b = Instance();
  b.m_clock.store(0);
  std::lock_guard lock(b.m_mutex);
  b.m_paints.clear();
  b.m_boxes.clear();
  b.m_answer = IDOK;
  b.m_idle.reset();
}

}  // namespace kelvor::user::headless
