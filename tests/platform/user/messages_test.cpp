// Messages: sending and its nesting, the queue's order and limits, WM_QUIT,
// and what another thread may and may not do with a window.

#include <atomic>
#include <thread>

#include "user_test_support.h"

using namespace usertest;

namespace {

class Messages : public UserTest {};

TEST_F(Messages, SendIsSynchronousAndReentrant) {
  HWND top = Top(0, 0, 10, 10, 0);
  // Counts the nesting through return values: wParam 0 gives 1, and each level above adds 1 to the
  // inner result, so 9 gives 10. The sum only works if every inner send has finished before its
  // caller goes on. Other messages return nullopt and reach DefWindowProcA.
  g_hook = [](HWND hwnd, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    return wp == 0 ? 1 : 1 + SendMessageA(hwnd, WM_USER, wp - 1, 0);
  };
  EXPECT_EQ(SendMessageA(top, WM_USER, 9, 0), 10);
}

TEST_F(Messages, RunawayRecursionStopsAtTheSendDepthLimit) {
  HWND top = Top(0, 0, 10, 10, 0);
  int calls = 0;
  DWORD error = 0;
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    ++calls;
    // 0 is also an ordinary result, so the error code is what tells a refused send from an
    // answered one. It is cleared first so that an older code cannot be mistaken for this call's.
    SetLastError(0);
    const LRESULT r = SendMessageA(hwnd, WM_USER, 0, 0);
    if (r == 0 && GetLastError() == ERROR_STACK_OVERFLOW) error = ERROR_STACK_OVERFLOW;
    return r;
  };
  EXPECT_EQ(SendMessageA(top, WM_USER, 0, 0), 0);
  // The send from the test body makes call 1, so 512 procedure calls are nested when the next send
  // is refused. That send returns 0, which travels back up through every level.
  EXPECT_EQ(calls, 512);
  EXPECT_EQ(error, ERROR_STACK_OVERFLOW);
}

TEST_F(Messages, PostedBeforeQuitBeforeInputBeforePaint) {
  HWND top = Top(0, 0, 100, 100);
  Settle();
  // The sources are set up in roughly the reverse of the expected delivery: paint, mouse move,
  // quit, then posts. Arrival order therefore cannot explain the order the loop sees.
  ASSERT_TRUE(InvalidateRect(top, nullptr, FALSE));
  ASSERT_EQ(headless::InjectMouse(10, 10, headless::MouseAction::Move), top);
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageA(top, WM_USER, 1, 2));
  ASSERT_TRUE(PostMessageA(0, WM_APP, 0, 0));

  MSG m;
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  EXPECT_EQ(m.hwnd, top);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(m.hwnd, 0u) << "a thread message";
  // With no window there is no procedure to call, so dispatching yields 0.
  EXPECT_EQ(DispatchMessageA(&m), 0);
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  // WM_QUIT was taken by the previous call and is not repeated, so retrieval goes on with the
  // input that waited behind it.
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_MOUSEMOVE));
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  EXPECT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) << "WM_PAINT stays until the window is valid";
  ASSERT_TRUE(ValidateRect(top, nullptr));
  EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(Messages, FiltersByWindowAndRange) {
  HWND a = Top(0, 0, 10, 10, 0);
  HWND b = Top(0, 0, 10, 10, 0);
  HWND bChild = Child(b, 1, 0, 0, 5, 5, 0);
  ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessageA(bChild, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostMessageA(0, WM_USER + 3, 0, 0));
  MSG m;
  // PM_NOREMOVE leaves the message queued; the range filter further down finds it again.
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2)) << "a window filter takes its descendants too";
  // A filter of -1 takes only messages without a window, so it passes over the two older window
  // messages.
  ASSERT_TRUE(PeekMessageA(&m, static_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
  // WM_USER + 1 is older but outside the range, so it is skipped and stays queued. The next peek
  // finds nothing, because + 2 and + 3 are both gone by then.
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_USER + 2, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_FALSE(PeekMessageA(&m, 0, WM_USER + 2, WM_USER + 5, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(Messages, QueueIsBounded) {
  HWND top = Top(0, 0, 10, 10, 0);
  // The 20000 ceiling ends the loop even if no post is refused; the expected stop is at 10000.
  int posted = 0;
  while (posted < 20000 && PostMessageA(top, WM_USER, 0, 0)) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // The window is hidden, so no paint adds to the count: the result is the number of posted
  // messages dispatched.
  EXPECT_EQ(headless::PumpMessages(), 10000);
  EXPECT_TRUE(PostMessageA(top, WM_USER, 0, 0)) << "room again once dispatched";
}

TEST_F(Messages, PumpStopsAtQuitAndLeavesItPending) {
  HWND top = Top(0, 0, 10, 10, 0);
  ASSERT_TRUE(PostMessageA(top, WM_USER, 0, 0));
  PostQuitMessage(5);
  ASSERT_TRUE(PostMessageA(top, WM_USER, 0, 0));
  // The count leaves WM_QUIT out, and the pump does not consume it, so GetMessageA below still
  // returns 0 with exit code 5.
  EXPECT_EQ(headless::PumpMessages(), 2) << "posted messages come before WM_QUIT";
  MSG m;
  EXPECT_EQ(GetMessageA(&m, 0, 0, 0), 0);
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(Messages, PumpIsBoundedForAWindowThatNeverValidates) {
  HWND top = Top(0, 0, 10, 10);
  g_hook = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // The update region is never validated, so WM_PAINT is due again after every dispatch and only
    // the pump's own limit ends the call.
    if (m == WM_PAINT) return 0;  // forgets BeginPaint
    return std::nullopt;
  };
  EXPECT_EQ(headless::PumpMessages(), headless::kMaxPumpDispatches);
  // Without the hook, WM_PAINT reaches DefWindowProcA, which validates the window, so the second
  // pump can run dry.
  g_hook = nullptr;
  EXPECT_GE(headless::PumpMessages(), 1);
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
}

TEST_F(Messages, OtherThreadsMayPostButNotSendOrDestroy) {
  HWND top = Top(0, 0, 10, 10, 0);
  DWORD sendError = 0, destroyError = 0, moveError = 0;
  // Both start as TRUE so that the FALSE checked later must have come from the calls.
  BOOL destroyed = TRUE, moved = TRUE;
  std::thread t([&] {
    SetLastError(0);
    (void)SendMessageA(top, WM_USER, 0, 0);
    sendError = GetLastError();
    destroyed = DestroyWindow(top);
    destroyError = GetLastError();
    moved = MoveWindow(top, 1, 1, 1, 1, TRUE);
    moveError = GetLastError();
    // Reading a window from a foreign thread is allowed, and so is posting to it; sending, moving
    // and destroying are refused.
    EXPECT_TRUE(IsWindow(top));
    RECT r;
    EXPECT_TRUE(GetWindowRect(top, &r));
    EXPECT_TRUE(PostMessageA(top, WM_USER + 9, 0, 0));
  });
  MSG m;
  ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1) << "waits for the other thread's post";
  // The thread writes the captured locals without a lock, so they may be read only after the join.
  t.join();
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 9));
  EXPECT_EQ(sendError, ERROR_WINDOW_OF_OTHER_THREAD);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(destroyError, ERROR_WINDOW_OF_OTHER_THREAD);
  EXPECT_FALSE(moved);
  EXPECT_EQ(moveError, ERROR_WINDOW_OF_OTHER_THREAD);
  // The refused send never reached the window procedure.
  EXPECT_TRUE(CallsOf(top, WM_USER).empty());
}

TEST_F(Messages, IdleHandlerFeedsAWaitingLoop) {
  HWND top = Top(0, 0, 10, 10, 0);
  int idles = 0;
  // Runs when GetMessageA finds nothing to return. The first call supplies a post and the second a
  // quit, so the loop dispatches one message and then ends instead of waiting forever.
  headless::SetIdleHandler([&] {
    ++idles;
    if (idles == 1) return PostMessageA(top, WM_USER, 0, 0) != FALSE;
    PostQuitMessage(0);
    return true;
  });
  MSG m;
  int got = 0;
  // Comparing with > 0 ends the loop on WM_QUIT's 0 and on the error result -1 alike.
  while (GetMessageA(&m, 0, 0, 0) > 0) {
    (void)DispatchMessageA(&m);
    ++got;
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(idles, 2);
  EXPECT_EQ(CallsOf(top, WM_USER).size(), 1u);
}

TEST_F(Messages, DefaultProcedureAnswers) {
  HWND top = Top(0, 0, 10, 10, 0);
  EXPECT_EQ(DefWindowProcA(top, WM_NCHITTEST, 0, 0), HTCLIENT);
  EXPECT_EQ(DefWindowProcA(top, WM_SETCURSOR, top, 0), 0);
  EXPECT_EQ(DefWindowProcA(top, WM_QUERYNEWPALETTE, 0, 0), 0);
  EXPECT_EQ(DefWindowProcA(top, WM_USER + 77, 1, 2), 0);
  // A null previous procedure yields 0 instead of being called.
  EXPECT_EQ(CallWindowProcA(nullptr, top, WM_USER, 0, 0), 0);
  EXPECT_EQ(DefWindowProcA(top, WM_GETTEXT, 0, 0), 0) << "no buffer";
}

}  // namespace
