// The headless backend: no native windows at all, so the core's windows are
// the whole truth and the native calls have nothing to mirror. Input comes
// from the injection calls, time from a hand-set clock, and paints and
// message boxes go to logs.

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include <user/dialog.h>

#include "backend.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

using headless::MessageBoxRecord;
using headless::ModalRecord;
using headless::PaintRecord;

// A common desktop size, so that code placing windows by the screen size
// sees ordinary numbers.
constexpr SIZE kScreenSize{1920, 1080};

// The buttons of a message box, left to right.
std::vector<int> ButtonsOf(UINT type) {
  // An unlisted type falls back to a single OK button, so the list is never empty and
  // ShowMessageBox may take front() without a check.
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

// Trims from the front after the push, so a full log loses its oldest record and keeps the new
// one. The logs are shared between threads, so callers hold m_mutex.
template <class T>
void Append(std::deque<T>& log, T record) {
  log.push_back(std::move(record));
  while (log.size() > headless::kMaxLogRecords) log.pop_front();
}

// Plays scripted input into modal dialogs and message boxes and records what happened. A dialog
// passes through BeginModal, which claims a line of actions, then repeated ModalIdle calls, which
// play one action each, then EndModal, which fills in the log entry. A message box does all of
// this in one ShowMessageBox call. The mutex is not recursive, so code that sends messages or runs
// handlers does so after releasing it.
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

  // The handler is copied under the lock but run after its release, so it can call the injection
  // functions or replace itself. The shared_ptr copy keeps the running function alive if
  // SetIdleHandler swaps it meanwhile. A true result makes the waiting loop look again; false lets
  // it block until something is posted.
  IdleResult Idle() override {
    std::shared_ptr<std::function<bool()>> handler;
    {
      std::lock_guard lock(m_mutex);
      handler = m_idle;
    }
    return handler && *handler && (*handler)() ? IdleResult::Retry : IdleResult::WaitForPost;
  }

  // The answer comes from the next queued line if there is one, otherwise from m_answer, and from
  // the default button when neither fits. A queued line is used up even if none of its actions
  // match, and m_answer is then not consulted.
  int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) override {
    std::lock_guard lock(m_mutex);
    const std::vector<int> buttons = ButtonsOf(type);
    const auto has = [&](int b) { return std::find(buttons.begin(), buttons.end(), b) != buttons.end(); };
    int answer = 0;
    if (!m_queue.empty()) {
      // The box's line of actions: the first that names one of its buttons answers.
      const std::vector<headless::DialogAction> line = std::move(m_queue.front());
      m_queue.pop_front();
      using Kind = headless::DialogAction::Kind;
      for (const headless::DialogAction& a : line) {
        int wanted = 0;
        if (a.kind == Kind::Ok) wanted = IDOK;
        else if (a.kind == Kind::Cancel) wanted = has(IDCANCEL) ? IDCANCEL : (buttons.size() == 1 ? buttons.front() : 0);
        else if (a.kind == Kind::Click) wanted = a.id;
        if (wanted && has(wanted)) {
          answer = wanted;
          break;
        }
        // An Ok or Cancel that fits no button is passed over silently; actions that name an id
        // leave a failure behind, and the search goes on.
        if (a.kind != Kind::Ok && a.kind != Kind::Cancel)
          AppendFailure(DescribeAction(a) + ": message box \"" + std::string(caption) + "\" has no " +
                        (a.kind == Kind::Click ? "button " : "control ") + std::to_string(a.id));
      }
    } else if (has(m_answer)) {
      answer = m_answer;
    }
    if (!answer) {
      // The default button's index sits in bits 8 to 11: MB_DEFBUTTON2 is 0x100 and gives index 1.
      // An index beyond the row picks the first button, so MB_DEFBUTTON3 on MB_YESNO gives index 2
      // and answers IDYES.
      const std::size_t def = (type & MB_DEFMASK) >> 8;
      answer = def < buttons.size() ? buttons[def] : buttons.front();
    }
    MessageBoxRecord record{owner, std::string(caption), std::string(text), type, answer};
    Append(m_boxes, record);
    ModalRecord entry;
    entry.box = std::move(record);
    Append(m_modal, std::pair{++m_modalSerial, std::move(entry)});
    return answer;
  }

  // Dialogs and message boxes draw from the same queue in the order they open. With no line
  // waiting, the session starts with no actions, and its first ModalIdle presses Cancel.
  void BeginModal(HWND dialog, int templateId) override {
    Session session;
    session.dialog = dialog;
    session.templateId = templateId;
    std::lock_guard lock(m_mutex);
    if (!m_queue.empty()) {
      session.actions = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // The dialog's place in the log is where it opened; it is filled in
    // when it closes.
    ModalRecord entry;
    entry.isDialog = true;
    entry.dialog.templateId = templateId;
    session.logSerial = ++m_modalSerial;
    Append(m_modal, std::pair{session.logSerial, std::move(entry)});
    m_sessions.push_back(std::move(session));
  }

  // Performs one step per call and returns Retry, so the modal loop can handle messages and notice
  // a closed dialog between steps. The action is copied out under the lock because playing it may
  // open a nested dialog, whose BeginModal needs the mutex and may move the sessions in memory.
  IdleResult ModalIdle(HWND dialog) override {
    headless::DialogAction action;
    int step = 0;
    {
      std::lock_guard lock(m_mutex);
      Session* s = SessionOf(dialog);
      if (!s) return IdleResult::WaitForPost;
      if (s->next < s->actions.size()) {
        action = s->actions[s->next++];
        step = 1;
      } else {
        // Cancel is tried once before the dialog is ended by force. With two actions, calls one
        // and two play them, call three sends IDCANCEL and call four calls EndDialog.
        step = s->cancelPressed ? 3 : 2;
        s->cancelPressed = true;
      }
    }
    if (step == 1) {
      Play(dialog, action);
    } else if (step == 2) {
      // Nothing left to do: as if the user pressed Cancel (Esc).
      (void)SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IDCANCEL), BN_CLICKED),
                         static_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    } else {
      // Cancel did not close it: end it, so that nothing waits.
      (void)EndDialog(dialog, IDCANCEL);
    }
    return IdleResult::Retry;
  }

  // Must run while the dialog and its children still exist, since the record is read from them.
  // That reading comes before the lock because fetching window text can send messages, and their
  // handlers may come back into this backend.
  void EndModal(HWND dialog, INT_PTR result) override {
    headless::DialogRecord record;
    record.templateId = DialogTemplateId(dialog);
    record.owner = GetWindow(dialog, GW_OWNER);
    record.caption = TextOf(dialog);
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      const int id = GetDlgCtrlID(c);
      // IDC_STATIC is shared by labels that nobody addresses, so it cannot identify an item in the
      // record.
      if (id == IDC_STATIC || !ControlShowsText(c)) continue;
      record.items.emplace_back(id, TextOf(c));
    }
    record.result = result;
    std::lock_guard lock(m_mutex);
    // Walks backwards so the innermost session for the handle is the one closed, as SessionOf
    // would find it. Forward iterators are used because erase does not accept reverse ones.
    for (auto it = m_sessions.end(); it != m_sessions.begin();) {
      --it;
      if (it->dialog != dialog) continue;
      record.templateId = it->templateId;
      // The entry BeginModal reserved, if the log still holds it.
      for (auto& [serial, entry] : m_modal) {
        if (serial != it->logSerial) continue;
        entry.dialog = std::move(record);
        break;
      }
      m_sessions.erase(it);
      break;
    }
  }

  void OnPaint(const PaintRecord& record) override {
    std::lock_guard lock(m_mutex);
    Append(m_paints, record);
  }

  // One open modal dialog and what it still has to play.
  struct Session {
    HWND dialog = 0;
    int templateId = 0;
    std::vector<headless::DialogAction> actions;
    // Index of the next action to play; equal to actions.size() once the line is used up.
    std::size_t next = 0;
    bool cancelPressed = false;
    // Serial of the m_modal entry reserved at opening. EndModal fills that entry, and TakeModalLog
    // stops before the lowest one still open.
    std::uint64_t logSerial = 0;
  };

  // Caller holds m_mutex and must drop the pointer before releasing it, because another BeginModal
  // may reallocate m_sessions. Returns null when the dialog has no session.
  Session* SessionOf(HWND dialog) {
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
      if (it->dialog == dialog) return &*it;
    return nullptr;
  }

  static std::string TextOf(HWND hwnd) {
    const int length = GetWindowTextLengthA(hwnd);
    // The extra byte holds the terminator that GetWindowTextA writes. The string is then cut to
    // the count actually copied, which may be smaller than the reported length.
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    const int copied = GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
  }

  static std::string DescribeAction(const headless::DialogAction& a) {
    using Kind = headless::DialogAction::Kind;
    switch (a.kind) {
      case Kind::Text: return "text " + std::to_string(a.id);
      case Kind::Click: return "click " + std::to_string(a.id);
      case Kind::Ok: return "ok";
      case Kind::Cancel: return "cancel";
      case Kind::Save: return "save " + std::to_string(a.id);
    }
    return "?";
  }

  // Caller holds m_mutex.
  void AppendFailure(std::string why) { Append(m_failures, std::move(why)); }

  // Takes m_mutex itself, so a caller already holding it must use AppendFailure instead.
  void Fail(const headless::DialogAction& a, HWND dialog, const std::string& why) {
    std::lock_guard lock(m_mutex);
    AppendFailure(DescribeAction(a) + ": dialog " + std::to_string(DialogTemplateId(dialog)) + " " + why);
  }

  // Plays one action on the dialog's thread, without the lock: what it
  // causes (a message box, another dialog) takes the queue in turn.
  void Play(HWND dialog, const headless::DialogAction& a) {
    using Kind = headless::DialogAction::Kind;
    // A dialog may handle IDOK or IDCANCEL without having such a button, so the command is sent
    // even when none is found, with a null handle. A disabled button swallows the press, as it
    // would for a user.
    const auto press = [dialog](int id) {
      const HWND button = GetDlgItem(dialog, id);
      if (button && !IsWindowEnabled(button)) return;
      (void)SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         static_cast<LPARAM>(button));
    };
    switch (a.kind) {
      case Kind::Ok:
        press(IDOK);
        return;
      case Kind::Cancel:
        press(IDCANCEL);
        return;
      default:
        break;
    }
    const HWND control = GetDlgItem(dialog, a.id);
    if (!control) {
      Fail(a, dialog, "has no control " + std::to_string(a.id));
      return;
    }
    if (a.kind == Kind::Text) {
      // Typing: the focus goes there, and only an edit box that takes
      // input changes (a read-only or disabled one keeps its text).
      (void)SetFocus(control);
      // Fifteen characters are enough for the names compared here; a longer class name is cut
      // short and still matches neither.
      char cls[16] = {};
      (void)GetClassNameA(control, cls, sizeof cls);
      const auto style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
      if (FoldName(cls) != "edit") {
        Fail(a, dialog, "control " + std::to_string(a.id) + " is not an edit box");
        return;
      }
      // A box that refuses input is not a failure, unlike a control of the wrong class. Otherwise
      // selecting 0 to -1 covers the whole text, so the value replaces the old content rather than
      // being inserted into it.
      if ((style & ES_READONLY) || !IsWindowEnabled(control)) return;
      (void)SendMessageA(control, EM_SETSEL, 0, static_cast<LPARAM>(-1));
      (void)SendMessageA(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(a.value.c_str()));
    } else if (a.kind == Kind::Click) {
      char cls[16] = {};
      (void)GetClassNameA(control, cls, sizeof cls);
      if (FoldName(cls) != "button") {
        Fail(a, dialog, "control " + std::to_string(a.id) + " is not a button");
        return;
      }
      (void)SendMessageA(control, BM_CLICK, 0, 0);
    } else if (a.kind == Kind::Save) {
      // Copied under the lock and called outside it, for the same reasons as in Idle. An empty
      // string from the handler means success; any other text is logged as the failure.
      std::shared_ptr<headless::DialogSaveHandler> handler;
      {
        std::lock_guard lock(m_mutex);
        handler = m_save;
      }
      const std::string why = handler && *handler ? (*handler)(control, a.value) : "no save handler";
      if (!why.empty()) Fail(a, dialog, why);
    }
  }

  // Atomic so that NowMs can read the time without taking m_mutex, even from code that already
  // holds it.
  std::atomic<DWORD> m_clock{0};
  std::mutex m_mutex;  // guards everything below
  std::deque<PaintRecord> m_paints;
  std::deque<MessageBoxRecord> m_boxes;
  int m_answer = IDOK;
  std::shared_ptr<std::function<bool()>> m_idle;
  // One inner vector for each modal still to come, box or dialog, handed over whole from the
  // front.
  std::deque<std::vector<headless::DialogAction>> m_queue;
  std::vector<Session> m_sessions;  // open modal dialogs, outermost first
  // Each entry with a serial, so a dialog finds the entry it reserved even
  // after older ones were dropped or taken.
  std::deque<std::pair<std::uint64_t, ModalRecord>> m_modal;
  std::uint64_t m_modalSerial = 0;
  std::deque<std::string> m_failures;
  std::shared_ptr<headless::DialogSaveHandler> m_save;
};

// Allocated once and never deleted, so the backend stays usable for code that still runs during
// static destruction.
HeadlessBackend& Instance() {
  static HeadlessBackend* backend = new HeadlessBackend;
  return *backend;
}

// The public functions below test this first, so under another backend they return zero or empty
// results and leave the headless state alone.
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
  // Unsigned addition wraps like a 32-bit tick count: 0xFFFFFFF0 advanced by 0x20 reads 0x10.
  if (detail::Active()) Instance().m_clock.fetch_add(ms);
}

DWORD Clock() { return detail::Active() ? Instance().m_clock.load() : 0; }

// The limit keeps a window that posts to itself in every handler from pumping forever; messages
// beyond it stay queued. WM_QUIT ends the pump early and is not counted.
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

// An empty function is stored as null, which Idle treats as no handler. A call already running
// finishes with its own copy.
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

// Applies to later boxes that find the queue empty. A box without this button answers with its
// default one.
void SetMessageBoxAnswer(int answer) {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_answer = answer;
}

// Windows go first because destroying them can run window procedures that post, paint or log; the
// clearing that follows removes those traces as well. The core's lock is released before m_mutex
// is taken, so the two are not nested here.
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
  b.m_queue.clear();
  // A dialog still open finds no entry to fill when it closes, and its record is dropped. The
  // serial counter keeps running, so a later entry cannot be mistaken for the lost one.
  b.m_modal.clear();
  b.m_failures.clear();
  b.m_save.reset();
}

// An empty vector still counts as a line and takes its turn: a message box then answers with its
// default button, and a dialog is cancelled.
void QueueDialogActions(std::vector<DialogAction> actions) {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_queue.push_back(std::move(actions));
}

std::size_t QueuedDialogLines() {
  if (!detail::Active()) return 0;
  std::lock_guard lock(Instance().m_mutex);
  return Instance().m_queue.size();
}

void ClearDialogQueue() {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_queue.clear();
}

void SetDialogSaveHandler(DialogSaveHandler handler) {
  if (!detail::Active()) return;
  std::lock_guard lock(Instance().m_mutex);
  Instance().m_save = handler ? std::make_shared<DialogSaveHandler>(std::move(handler)) : nullptr;
}

std::vector<ModalRecord> TakeModalLog() {
  if (!detail::Active()) return {};
  std::lock_guard lock(Instance().m_mutex);
  detail::HeadlessBackend& b = Instance();
  // From the entry of the outermost dialog still open on, entries stay:
  // that dialog is reported by the call it closes in.
  std::uint64_t firstOpen = UINT64_MAX;
  // With entries 4, 5 and 6 and dialog 5 open, only 4 is taken; 6 waits too, which keeps the log
  // in opening order. With no dialog open the bound stays at its maximum and everything is taken.
  for (const auto& session : b.m_sessions) firstOpen = std::min(firstOpen, session.logSerial);
  std::vector<ModalRecord> taken;
  while (!b.m_modal.empty() && b.m_modal.front().first < firstOpen) {
    taken.push_back(std::move(b.m_modal.front().second));
    b.m_modal.pop_front();
  }
  return taken;
}

// Copying and clearing happen under one lock, so a failure logged by another thread is either
// returned now or kept for the next call.
std::vector<std::string> TakeDialogFailures() {
  if (!detail::Active()) return {};
  std::lock_guard lock(Instance().m_mutex);
  std::vector<std::string> taken(Instance().m_failures.begin(), Instance().m_failures.end());
  Instance().m_failures.clear();
  return taken;
}

}  // namespace kelvor::user::headless
