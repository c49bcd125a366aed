// Windows: creation and destruction sequences, classes, the tree, geometry,
// fields and subclassing, and what a handle that is not a window gets.

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <kernel/handles.h>

#include "user_test_support.h"

using namespace usertest;

namespace {

using Seq = std::vector<std::pair<HWND, UINT>>;

class Creation : public UserTest {};

TEST_F(Creation, TopLevelGetsCreateSizeMoveThenShow) {
  HWND top = Top(100, 50, 300, 200);
  // These arrive before CreateWindowExA returns; no pump has run, so there is no WM_PAINT among
  // them. The last three come from showing the window, which happens after the creation messages.
  EXPECT_EQ(MessagesOf(top),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                               WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  auto size = CallsOf(top, WM_SIZE);
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(size[0].wParam, SIZE_RESTORED);
  // The popup has no frame, so the client size equals the 300 by 200 asked for: width in the low
  // word, height in the high word.
  EXPECT_EQ(size[0].lParam, MAKELPARAM(300, 200));
  EXPECT_EQ(CallsOf(top, WM_MOVE)[0].lParam, MAKELPARAM(100, 50));
  EXPECT_EQ(CallsOf(top, WM_SHOWWINDOW)[0].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_TRUE(IsWindowVisible(top));
  char title[16];
  // The result counts characters without the terminator: 3 for "top".
  EXPECT_EQ(GetWindowTextA(top, title, sizeof title), 3);
  EXPECT_STREQ(title, "top");
}

TEST_F(Creation, CreateStructCarriesTheArgumentsAndStyleIsNotYetVisible) {
  int param = 7;
  CREATESTRUCTA seen{};
  LONG styleDuringCreate = 0;
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    if (m == WM_CREATE) {
      // For WM_CREATE, lParam points to the CREATESTRUCTA. It is copied out so that its fields can
      // be compared once the call has returned.
      seen = *reinterpret_cast<CREATESTRUCTA*>(lp);
      styleDuringCreate = GetWindowLongA(hwnd, GWL_STYLE);
    }
    return std::nullopt;
  };
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordProc;
  // Classes are looked up per instance, so the CreateWindowExA below has to pass the same 0x99 to
  // find this one.
  wc.hInstance = 0x99;
  wc.lpszClassName = "KvOfModule";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND top = CreateWindowExA(WS_EX_TOOLWINDOW, "KvOfModule", "T", WS_POPUP | WS_VISIBLE, 1, 2, 3, 4, 0,
                             0, 0x99, &param);
  ASSERT_NE(top, 0u);
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.hInstance, 0x99u);
  EXPECT_EQ(seen.x, 1);
  EXPECT_EQ(seen.y, 2);
  EXPECT_EQ(seen.cx, 3);
  EXPECT_EQ(seen.cy, 4);
  EXPECT_EQ(static_cast<DWORD>(seen.style), WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(seen.dwExStyle, WS_EX_TOOLWINDOW);
  EXPECT_STREQ(seen.lpszName, "T");
  EXPECT_FALSE(styleDuringCreate & WS_VISIBLE) << "WS_VISIBLE is applied by the ShowWindow after creation";
  EXPECT_TRUE(GetWindowLongA(top, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(GetWindowLongPtrA(top, GWLP_HINSTANCE), 0x99);
}

TEST_F(Creation, ChildNotifiesItsAncestorsUnlessAskedNotTo) {
  HWND top = Top(0, 0, 100, 100);
  HWND mid = Child(top, 1, 0, 0, 50, 50);
  // Creating mid already sent WM_PARENTNOTIFY to top; clearing leaves only what leaf causes.
  g_calls.clear();
  HWND leaf = Child(mid, 7, 0, 0, 10, 10);
  auto notes = Sequence({WM_PARENTNOTIFY});
  // The notice climbs from the nearest ancestor upwards: mid first, then top.
  EXPECT_EQ(notes, (Seq{{mid, WM_PARENTNOTIFY}, {top, WM_PARENTNOTIFY}}));
  for (const Call& c : g_calls)
    if (c.message == WM_PARENTNOTIFY) {
      // Both ancestors get the same values: the event in the low word, the new child's id 7 in the
      // high word, and leaf as lParam. The id is leaf's even at top, which is not its direct
      // parent.
      EXPECT_EQ(c.wParam, MAKEWPARAM(WM_CREATE, 7));
      EXPECT_EQ(c.lParam, static_cast<LPARAM>(leaf));
    }
  g_calls.clear();
  HWND quiet = CreateWindowExA(WS_EX_NOPARENTNOTIFY, kPlain, "", WS_CHILD, 0, 0, 1, 1, mid,
                               static_cast<HMENU>(8), 0, nullptr);
  ASSERT_NE(quiet, 0u);
  EXPECT_TRUE(Sequence({WM_PARENTNOTIFY}).empty());
}

TEST_F(Creation, MinusOneFromCreateFailsAndDestroysTheWindow) {
  // CreateWindowExA returns 0 on this path, so the handle has to be caught inside the procedure.
  HWND created = 0;
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CREATE) {
      created = hwnd;
      return -1;
    }
    return std::nullopt;
  };
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, kPlain, "x", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  ASSERT_NE(created, 0u);
  // WM_NCCREATE had succeeded, so the window is taken down with both destroy messages. No size,
  // move or show message appears, because -1 stops creation before them.
  EXPECT_EQ(MessagesOf(created), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(created));
  g_hook = nullptr;
  // Unregistering fails while a window of the class exists, which makes it a check that nothing
  // was left behind.
  EXPECT_TRUE(UnregisterClassA(kPlain, 0)) << "the failed window must not keep its class in use";
}

TEST_F(Creation, FalseFromNcCreateFailsWithoutDestroyMessage) {
  HWND created = 0;
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_NCCREATE) {
      created = hwnd;
      return FALSE;
    }
    return std::nullopt;
  };
  EXPECT_EQ(CreateWindowExA(0, kPlain, "x", WS_POPUP, 0, 0, 10, 10, 0, 0, 0, nullptr), 0u);
  // WM_DESTROY pairs with WM_CREATE, which was never sent; only the first message's counterpart
  // follows.
  EXPECT_EQ(MessagesOf(created), (std::vector<UINT>{WM_NCCREATE, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(created));
}

TEST_F(Creation, RefusedArguments) {
  SetLastError(0);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // A child needs a parent and none is given. The code expected here differs from the previous
  // one, so it cannot be left over from the call above.
  EXPECT_EQ(CreateWindowExA(0, kPlain, "", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
  EXPECT_TRUE(g_calls.empty()) << "nothing is sent for a window that was never made";
}

TEST_F(Creation, DefaultsAndClamps) {
  // The default position and size are not fixed by the test; it asks only that the window has some
  // area.
  HWND top = CreateWindowExA(0, kPlain, "", WS_OVERLAPPED, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, 0, 0, 0, nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(top, &r));
  EXPECT_GT(r.right - r.left, 0);
  EXPECT_GT(r.bottom - r.top, 0);
  ASSERT_TRUE(MoveWindow(top, -100000, 5, 1 << 30, -7, FALSE));
  ASSERT_TRUE(GetWindowRect(top, &r));
  // The x of -100000 is raised to -32768, the width of 1 << 30 is cut to 32767 and the height of
  // -7 becomes 0. The right edge is therefore -1, and the bottom equals the top, 5.
  EXPECT_EQ(r, (RECT{-32768, 5, -32768 + 32767, 5}));
}

class Destruction : public UserTest {};

TEST_F(Destruction, DestroyGoesDownThenNcDestroyComesUpLast) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 1, 0, 0, 50, 50);
  HWND grand = Child(child, 2, 0, 0, 10, 10);
  HWND sibling = Child(top, 3, 60, 0, 10, 10);
  // Starts false, so the check fails if WM_NCDESTROY never reaches top.
  bool aliveInNcDestroy = false;
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_NCDESTROY && hwnd == top) aliveInNcDestroy = IsWindow(top) && !IsWindow(child);
    return std::nullopt;
  };
  // Drops the records of creation, so that the sequence below holds destruction only.
  Settle();
  ASSERT_TRUE(DestroyWindow(top));
  // WM_DESTROY visits a window before its children, while WM_NCDESTROY visits the children first.
  // So grand is second to last of its branch in neither list: it follows child on the way down and
  // precedes it on the way up.
  EXPECT_EQ(Sequence({WM_DESTROY, WM_NCDESTROY}),
            (Seq{{top, WM_DESTROY}, {child, WM_DESTROY}, {grand, WM_DESTROY}, {sibling, WM_DESTROY},
                 {grand, WM_NCDESTROY}, {child, WM_NCDESTROY}, {sibling, WM_NCDESTROY}, {top, WM_NCDESTROY}}));
  EXPECT_TRUE(aliveInNcDestroy) << "children are gone before the parent's WM_NCDESTROY";
  for (HWND h : {top, child, grand, sibling}) EXPECT_FALSE(IsWindow(h));
  // A visible window is hidden first.
  auto first = MessagesOf(top);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], static_cast<UINT>(WM_WINDOWPOSCHANGING));
}

TEST_F(Destruction, ChildDestroyNotifiesParentAndStaleHandleIsRefused) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 4, 0, 0, 50, 50);
  Settle();
  ASSERT_TRUE(DestroyWindow(child));
  auto notes = CallsOf(top, WM_PARENTNOTIFY);
  ASSERT_EQ(notes.size(), 1u);
  // Same layout as at creation: the event in the low word, the id 4 of the dying child in the high
  // word.
  EXPECT_EQ(notes[0].wParam, MAKEWPARAM(WM_DESTROY, 4));
  EXPECT_EQ(GetWindow(top, GW_CHILD), 0u);

  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(child));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_EQ(SendMessageA(child, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Same parent, id and geometry, yet a different handle. A caller still holding the old value
  // gets an error instead of reaching the new window.
  HWND again = Child(top, 4, 0, 0, 50, 50);
  EXPECT_NE(again, child) << "a retired handle does not come back at once";
}

TEST_F(Destruction, ReentrantDestroyDuringDestroyIsHarmless) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 1, 0, 0, 50, 50);
  // Each procedure destroys the other window: top's WM_DESTROY destroys child, and child's
  // WM_DESTROY calls back for top, whose destruction is already running. Both inner calls must
  // report success.
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY && hwnd == top) {
      EXPECT_TRUE(DestroyWindow(child));
    }
    if (m == WM_DESTROY && hwnd == child) {
      EXPECT_TRUE(DestroyWindow(top));
    }
    return std::nullopt;
  };
  Settle();
  ASSERT_TRUE(DestroyWindow(top));
  // One WM_NCDESTROY per window shows that the nested calls did not tear either of them down
  // twice.
  EXPECT_EQ(CallsOf(child, WM_NCDESTROY).size(), 1u);
  EXPECT_EQ(CallsOf(top, WM_NCDESTROY).size(), 1u);
}

TEST_F(Destruction, OwnedWindowsGoFirstAndCloseDestroys) {
  HWND owner = Top(0, 0, 100, 100);
  // For a popup the parent argument names an owner, not a parent. GetParent still returns it, and
  // GW_OWNER is the query that tells the relation.
  HWND owned = CreateWindowExA(0, kPlain, "", WS_POPUP, 0, 0, 10, 10, owner, 0, 0, nullptr);
  ASSERT_NE(owned, 0u);
  EXPECT_EQ(GetParent(owned), owner);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  Settle();
  // The hook is empty, so WM_CLOSE goes to DefWindowProcA, which destroys the window and, before
  // it, the one it owns.
  EXPECT_EQ(SendMessageA(owner, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(Sequence({WM_NCDESTROY}), (Seq{{owned, WM_NCDESTROY}, {owner, WM_NCDESTROY}}));
}

TEST_F(Destruction, AWindowOfAnEndedThreadIsRetired) {
  HWND made = 0;
  // RecordProc appends to the shared g_calls from this thread. The main thread is waiting in
  // join() meanwhile, so the two do not touch it at once.
  std::thread t([&] { made = CreateWindowExA(0, kPlain, "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr); });
  t.join();
  ASSERT_NE(made, 0u);
  // Nobody destroyed the window; the end of the thread that created it did.
  EXPECT_FALSE(IsWindow(made));
}

class Classes : public UserTest {};

TEST_F(Classes, NamesAreUniquePerInstanceAndCaseBlind) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordProc;
  // Differs from kPlain, which SetUp registered for instance 0, only in its letter case.
  wc.lpszClassName = "KVPLAIN";
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  wc.hInstance = 0x42;
  const ATOM atom = RegisterClassA(&wc);
  ASSERT_NE(atom, 0) << "another instance may use the same name";
  // The atom stands in for the class name. The instance must still be 0x42, the one the class was
  // registered for.
  HWND byAtom = CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0x42, nullptr);
  ASSERT_NE(byAtom, 0u);
  char name[32];
  // Returns the spelling used at registration, seven characters, not that of the other class whose
  // name differs only in case.
  EXPECT_EQ(GetClassNameA(byAtom, name, sizeof name), 7);
  EXPECT_STREQ(name, "KVPLAIN");

  SetLastError(0);
  // Lower case finds the class as well. The same call fails while byAtom exists, succeeds once it
  // is destroyed, and then fails because the class is gone.
  EXPECT_FALSE(UnregisterClassA("kvplain", 0x42));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  ASSERT_TRUE(DestroyWindow(byAtom));
  EXPECT_TRUE(UnregisterClassA("kvplain", 0x42));
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassA("kvplain", 0x42));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(Classes, GlobalClassServesEveryInstanceAndInfoReadsBack) {
  WNDCLASSEXA wc{};
  // RegisterClassExA checks this size; BadRegistrationsAreRefused shows a wrong one being turned
  // down.
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = RecordProc;
  wc.cbWndExtra = 8;
  wc.hInstance = 0x10;
  wc.lpszClassName = "KvGlobal";
  ASSERT_NE(RegisterClassExA(&wc), 0);
  // Registered by instance 0x10 and used by 0x77: CS_GLOBALCLASS drops the match on the instance.
  EXPECT_NE(CreateWindowExA(0, "kvglobal", "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0x77, nullptr), 0u);
  WNDCLASSA info{};
  ASSERT_TRUE(GetClassInfoA(0x55, "KvGlobal", &info));
  EXPECT_EQ(info.style, CS_GLOBALCLASS | CS_DBLCLKS);
  EXPECT_EQ(info.lpfnWndProc, &RecordProc);
  EXPECT_EQ(info.cbWndExtra, 8);
}

TEST_F(Classes, BadRegistrationsAreRefused) {
  WNDCLASSA wc{};
  // With a name but no window procedure, the class is refused.
  wc.lpszClassName = "KvNoProc";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  wc.lpfnWndProc = RecordProc;
  // More extra bytes than a class may ask for; the negative count below is refused as well.
  wc.cbWndExtra = 1 << 20;
  EXPECT_EQ(RegisterClassA(&wc), 0);
  wc.cbWndExtra = -1;
  EXPECT_EQ(RegisterClassA(&wc), 0);
  // The bad value is put back to a valid one before the next try, so each refusal has a single
  // cause.
  wc.cbWndExtra = 0;
  std::string longName(300, 'x');
  wc.lpszClassName = longName.c_str();
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  WNDCLASSEXA ex{};
  // One byte short of the real structure. The other fields are valid, so the size alone causes the
  // refusal.
  ex.cbSize = sizeof ex - 1;
  ex.lpfnWndProc = RecordProc;
  ex.lpszClassName = "KvBadSize";
  EXPECT_EQ(RegisterClassExA(&ex), 0);
  EXPECT_EQ(RegisterClassA(nullptr), 0);
}

class Tree : public UserTest {};

// Appends each window to the vector passed through lp. It returns FALSE, which stops the
// enumeration, once 100 handles are stored. BogusCalls passes 0 for lp, so there the enumeration
// must refuse the handle before this procedure runs.
BOOL CollectProc(HWND hwnd, LPARAM lp) {
  auto* out = reinterpret_cast<std::vector<HWND>*>(lp);
  out->push_back(hwnd);
  return out->size() < 100;
}

TEST_F(Tree, ChildrenInCreationOrderAndEnumerationDepthFirst) {
  HWND top = Top(0, 0, 200, 200);
  HWND a = Child(top, 10, 0, 0, 10, 10);
  HWND a1 = Child(a, 11, 0, 0, 5, 5);
  HWND b = Child(top, 20, 20, 0, 10, 10);
  // A new child goes behind its siblings, so GW_CHILD gives the one created first.
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDPREV), a);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), 0u);
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), b);
  EXPECT_EQ(GetDlgItem(top, 20), b);
  EXPECT_EQ(GetDlgItem(top, 11), 0u) << "only direct children";
  EXPECT_EQ(GetDlgCtrlID(a1), 11);
  EXPECT_EQ(GetParent(a1), a);
  EXPECT_EQ(GetAncestor(a1, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, a1));
  EXPECT_FALSE(IsChild(a, b));

  std::vector<HWND> seen;
  EXPECT_TRUE(EnumChildWindows(top, CollectProc, reinterpret_cast<LPARAM>(&seen)));
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1, b}));

  // Moves b to the front of its siblings. The two flags make the call ignore the zero position and
  // size, so only the order changes.
  ASSERT_TRUE(SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  // The second argument names the sibling to be placed behind, so b goes back after a.
  ASSERT_TRUE(SetWindowPos(b, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  SetLastError(0);
  EXPECT_FALSE(SetWindowPos(b, a1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) << "a1 is no sibling of b";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Tree, EnumerationSkipsWindowsDestroyedMeanwhile) {
  HWND top = Top(0, 0, 200, 200);
  HWND a = Child(top, 1, 0, 0, 10, 10);
  HWND b = Child(top, 2, 0, 0, 10, 10);
  // The callback is a plain function pointer and cannot capture, so its state travels through
  // lParam.
  struct Ctx {
    HWND kill;
    std::vector<HWND> seen;
  } ctx{b, {}};
  auto proc = [](HWND hwnd, LPARAM lp) -> BOOL {
    auto* c = reinterpret_cast<Ctx*>(lp);
    c->seen.push_back(hwnd);
    if (c->kill) {
      (void)DestroyWindow(c->kill);
      // Cleared so that a further callback would not try to destroy the same window again.
      c->kill = 0;
    }
    return TRUE;
  };
  EXPECT_TRUE(EnumChildWindows(top, proc, reinterpret_cast<LPARAM>(&ctx)));
  // b existed when the enumeration began and was destroyed from the callback for a, so it is
  // passed over.
  EXPECT_EQ(ctx.seen, (std::vector<HWND>{a}));
}

TEST_F(Tree, SetParentMovesBetweenParentsAndRefusesCycles) {
  HWND top = Top(0, 0, 200, 200);
  HWND other = Top(300, 0, 200, 200);
  HWND a = Child(top, 1, 10, 10, 10, 10);
  HWND a1 = Child(a, 2, 0, 0, 5, 5);
  // Returns the former parent.
  EXPECT_EQ(SetParent(a, other), top);
  EXPECT_EQ(GetParent(a), other);
  EXPECT_EQ(GetWindow(top, GW_CHILD), 0u);
  RECT r;
  ASSERT_TRUE(GetWindowRect(a, &r));
  // The offset (10, 10) is kept but now counts from other, whose origin is (300, 0), so the window
  // moves on the screen.
  EXPECT_EQ(r, (RECT{310, 10, 320, 20}));
  SetLastError(0);
  // a1 lies below a, so this would close a loop in the tree. The refusal leaves the parent set
  // before in place.
  EXPECT_EQ(SetParent(a, a1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetParent(a), other);
}

TEST_F(Tree, NestingIsBounded) {
  HWND parent = Top(0, 0, 10, 10);
  int depth = 0;
  // Each new window becomes the parent of the next. The bound of 200 ends the loop even if nothing
  // is refused, and the check after it would then fail.
  for (; depth < 200; ++depth) {
    HWND c = CreateWindowExA(0, kPlain, "", WS_CHILD, 0, 0, 1, 1, parent, 0, 0, nullptr);
    if (!c) break;
    parent = c;
  }
  EXPECT_LT(depth, 200);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

class Geometry : public UserTest {};

TEST_F(Geometry, ChildCoordinatesAreRelativeToTheParentClient) {
  HWND top = Top(100, 50, 300, 200);
  HWND child = Child(top, 1, 10, 20, 30, 40);
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The parent's origin (100, 50) plus the offset (10, 20) gives (110, 70); adding the size 30 by
  // 40 gives (140, 110).
  EXPECT_EQ(r, (RECT{110, 70, 140, 110}));
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_EQ(r, (RECT{0, 0, 30, 40}));
  POINT p{1, 2};
  // Goes through the screen: (110, 70) plus (1, 2) is (111, 72), and taking off top's (100, 50)
  // leaves (11, 22).
  ASSERT_TRUE(ClientToScreen(child, &p));
  EXPECT_EQ(p.x, 111);
  EXPECT_EQ(p.y, 72);
  ASSERT_TRUE(ScreenToClient(top, &p));
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 22);
  POINT pts[2] = {{0, 0}, {5, 5}};
  // The return value is the shift that was applied, x in the low word and y in the high word. Each
  // point in the array moves by it, so (5, 5) becomes (15, 25).
  EXPECT_EQ(MapWindowPoints(child, top, pts, 2), MAKELONG(10, 20));
  EXPECT_EQ(pts[1].x, 15);
  EXPECT_EQ(pts[1].y, 25);
  POINT q{0, 0};
  // The casts to WORD cut the negative shifts to 16 bits, so the sign of -10 does not spill into
  // the half that holds y.
  EXPECT_EQ(MapWindowPoints(top, child, &q, 1), MAKELONG(static_cast<WORD>(-10), static_cast<WORD>(-20)));
  EXPECT_EQ(q.x, -10);
  // The child covers 110 to 140 by 70 to 110 on the screen, so the first point is inside it. The
  // second hits only top, and the third lies outside both.
  EXPECT_EQ(WindowFromPoint(POINT{115, 75}), child);
  EXPECT_EQ(WindowFromPoint(POINT{105, 55}), top);
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), 0u);
}

TEST_F(Geometry, MoveSendsPositionMessagesThatCanBeChanged) {
  HWND top = Top(0, 0, 100, 100);
  Settle();
  ASSERT_TRUE(MoveWindow(top, 5, 6, 70, 80, TRUE));
  // WM_MOVE precedes WM_SIZE here, the reverse of the order at creation.
  EXPECT_EQ(MessagesOf(top),
            (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
  EXPECT_EQ(CallsOf(top, WM_SIZE)[0].lParam, MAKELPARAM(70, 80));

  g_calls.clear();
  // SWP_NOSIZE makes the call ignore the zero width and height, and no WM_SIZE follows.
  ASSERT_TRUE(SetWindowPos(top, 0, 9, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}));

  g_hook = [](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    // The structure is edited in place, and the move uses what is in it after the message returns.
    // The width becomes 33 instead of 50, while the height stays as asked.
    if (m == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(lp)->cx = 33;
    return std::nullopt;
  };
  ASSERT_TRUE(MoveWindow(top, 0, 0, 50, 50, TRUE));
  RECT r;
  ASSERT_TRUE(GetWindowRect(top, &r));
  EXPECT_EQ(r, (RECT{0, 0, 33, 50}));
}

TEST_F(Geometry, ShowAndEnableReportTheirFormerState) {
  HWND top = Top(0, 0, 100, 100, 0);
  EXPECT_FALSE(IsWindowVisible(top));
  HWND child = Child(top, 1, 0, 0, 10, 10);
  EXPECT_FALSE(IsWindowVisible(child)) << "a visible child of a hidden parent is not visible";
  // The result is the former visibility, so FALSE for the window that was hidden; the repeat below
  // returns TRUE and changes nothing.
  EXPECT_FALSE(ShowWindow(top, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(child));
  g_calls.clear();
  EXPECT_TRUE(ShowWindow(top, SW_SHOW));
  EXPECT_TRUE(MessagesOf(top).empty()) << "no change, no messages";
  // Returns whether the window was disabled before, not whether the call worked: FALSE now, TRUE
  // when it is enabled again.
  EXPECT_FALSE(EnableWindow(child, FALSE));
  EXPECT_EQ(MessagesOf(child), (std::vector<UINT>{WM_CANCELMODE, WM_ENABLE}));
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_TRUE(EnableWindow(child, TRUE));
  EXPECT_TRUE(IsWindowEnabled(child));
}

class Fields : public UserTest {};

// The procedure that SubclassProc replaced. It is a global because a window procedure is a plain
// function with no place for state of its own.
LRESULT g_oldProc = 0;
LRESULT SubclassProc(HWND hwnd, UINT m, WPARAM wp, LPARAM lp) {
  // Answers this one message without forwarding it, so RecordProc does not see it and g_calls
  // stays empty.
  if (m == WM_USER + 1) return 4242;
  return CallWindowProcA(reinterpret_cast<WNDPROC>(g_oldProc), hwnd, m, wp, lp);
}

TEST_F(Fields, SubclassingThroughWndProc) {
  HWND top = Top(0, 0, 10, 10);
  Settle();
  // The call returns the procedure it replaces, and SubclassProc depends on that value to forward
  // messages.
  g_oldProc = SetWindowLongPtrA(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
  EXPECT_EQ(g_oldProc, reinterpret_cast<LONG_PTR>(&RecordProc));
  EXPECT_EQ(GetWindowLongPtrA(top, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&SubclassProc));
  g_calls.clear();
  EXPECT_EQ(SendMessageA(top, WM_USER + 1, 0, 0), 4242);
  EXPECT_TRUE(g_calls.empty()) << "the subclass answered alone";
  EXPECT_EQ(SendMessageA(top, WM_USER + 2, 0, 0), 0);
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_USER + 2})) << "forwarded to the old procedure";
  ASSERT_TRUE(PostMessageA(top, WM_USER + 1, 0, 0));
  g_calls.clear();
  EXPECT_EQ(headless::PumpMessages(), 1);
  EXPECT_TRUE(g_calls.empty()) << "dispatch goes through the subclass too";

  SetLastError(0);
  // A null procedure is refused and the current one stays, as the next exchange shows by returning
  // SubclassProc.
  EXPECT_EQ(SetWindowLongPtrA(top, GWLP_WNDPROC, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetWindowLongPtrA(top, GWLP_WNDPROC, g_oldProc), reinterpret_cast<LONG_PTR>(&SubclassProc));
  SetLastError(0);
  EXPECT_EQ(GetWindowLongA(top, GWLP_WNDPROC), 0) << "a LONG cannot hold a procedure";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
}

TEST_F(Fields, UserDataIdAndExtraBytes) {
  HWND top = Top(0, 0, 10, 10, 0, kExtra);
  // Setters return the former value, so 0 here is the field's initial content. The pattern fills
  // all 8 bytes, so a cut to 32 bits would show.
  EXPECT_EQ(SetWindowLongPtrA(top, GWLP_USERDATA, 0x1122334455667788), 0);
  EXPECT_EQ(GetWindowLongPtrA(top, GWLP_USERDATA), 0x1122334455667788);
  EXPECT_EQ(SetWindowLongPtrA(top, GWLP_ID, 77), 0);
  EXPECT_EQ(GetDlgCtrlID(top), 77);
  // kExtra has 16 extra bytes, and an 8-byte value at offset 8 fills the last of them.
  EXPECT_EQ(SetWindowLongPtrA(top, 8, -5), 0);
  EXPECT_EQ(GetWindowLongPtrA(top, 8), -5);
  // -5 is 0xFFFFFFFFFFFFFFFB. Stored low byte first at offset 8, it has its upper four bytes, all
  // 0xFF, at offset 12, which read as a LONG give -1.
  EXPECT_EQ(SetWindowLongA(top, 12, 9), -1) << "the high half of the -5 written above";
  EXPECT_EQ(GetWindowLongA(top, 12), 9);
  // An 8-byte read must end within 16 bytes: 9 + 8 is 17, and 16 and 1000 start beyond the end.
  // -100 is not the index of a field.
  for (int bad : {9, 16, -100, 1000}) {
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(top, bad), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << bad;
  }
  SetLastError(0);
  // A LONG takes four bytes, so 12 is the last offset that fits; 13 + 4 is 17.
  EXPECT_EQ(SetWindowLongA(top, 13, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
}

TEST_F(Fields, StyleChangesAreAnnouncedAndMayBeAdjusted) {
  HWND top = Top(0, 0, 10, 10, 0);
  g_hook = [](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    // wParam carries the index, which is negative for GWL_STYLE, so it is cast back to int before
    // comparing. The hook then adds WS_TABSTOP to the proposed style, which is stored together
    // with the caller's bits.
    if (m == WM_STYLECHANGING && static_cast<int>(wp) == GWL_STYLE)
      reinterpret_cast<STYLESTRUCT*>(lp)->styleNew |= WS_TABSTOP;
    return std::nullopt;
  };
  g_calls.clear();
  const LONG old = SetWindowLongA(top, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
  // The result is the style before the change, without the bit the hook added.
  EXPECT_EQ(static_cast<DWORD>(old), WS_POPUP);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(top, GWL_STYLE)), WS_POPUP | WS_BORDER | WS_TABSTOP);
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
}

TEST_F(Fields, TextRoundTripsAndTruncatesOnCharacterBoundaries) {
  HWND top = Top(0, 0, 10, 10, 0);
  // The literal is split before the e because a hex escape takes as many hex digits as follow, and
  // e is one of them.
  ASSERT_TRUE(SetWindowTextA(top, "Gr\xC3\xBC\xC3\x9F" "e"));  // "Grüße"
  // Lengths count bytes: G, r, two for each of the two accented letters, and e make 7.
  EXPECT_EQ(GetWindowTextLengthA(top), 7);
  char buf[8];
  // 8 is the exact fit: seven bytes and the terminator.
  EXPECT_EQ(GetWindowTextA(top, buf, 8), 7);
  EXPECT_STREQ(buf, "Gr\xC3\xBC\xC3\x9F" "e");
  // A size of 4 leaves three bytes for text. The third would be the first half of a two-byte
  // character, so the copy stops after two.
  EXPECT_EQ(GetWindowTextA(top, buf, 4), 2) << "never half a character";
  EXPECT_STREQ(buf, "Gr");
  // There is room for the terminator only.
  EXPECT_EQ(GetWindowTextA(top, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  // A text this long is refused, and the former one stays in place, as the unchanged length shows.
  std::string huge((1 << 20) + 1, 'x');
  EXPECT_FALSE(SetWindowTextA(top, huge.c_str()));
  EXPECT_EQ(GetWindowTextLengthA(top), 7);
  // Another thread reads the stored text directly.
  std::string fromThread;
  std::thread t([&] {
    char b[16];
    // The inner call runs before assign copies, so b is already filled when it is read. The owning
    // thread sits in join() and handles no messages, so the read must finish without its help.
    fromThread.assign(b, static_cast<std::size_t>(GetWindowTextA(top, b, sizeof b)));
  });
  t.join();
  EXPECT_EQ(fromThread, "Gr\xC3\xBC\xC3\x9F" "e");
}

// --- handles that are not windows ---------------------------------------------------------------

struct BogusCall {
  const char* name;
  // The 1400 is the value of ERROR_INVALID_WINDOW_HANDLE. The IsWindow row checks the return value
  // alone.
  std::function<bool(HWND)> failsWith1400;  // true when the call failed and set the error
};

// Reads the last error, so it has to run right after the call under test; the && in each row
// ensures that order.
bool Err() { return GetLastError() == ERROR_INVALID_WINDOW_HANDLE; }

const std::vector<BogusCall>& BogusCalls() {
  // Built on the first call and shared afterwards. Some rows also check the output: GetWindowTextA
  // must empty a buffer that held "abc", and BeginPaint must set ps.hdc to 0. A bad filter gives
  // -1 from GetMessageA, since 0 would mean WM_QUIT.
  static const std::vector<BogusCall> calls = {
      {"IsWindow", [](HWND h) { return !IsWindow(h); }},
      {"DestroyWindow", [](HWND h) { return !DestroyWindow(h) && Err(); }},
      {"GetParent", [](HWND h) { return GetParent(h) == 0 && Err(); }},
      {"SetParent", [](HWND h) { return SetParent(h, 0) == 0 && Err(); }},
      {"GetWindow", [](HWND h) { return GetWindow(h, GW_CHILD) == 0 && Err(); }},
      {"GetDlgItem", [](HWND h) { return GetDlgItem(h, 1) == 0 && Err(); }},
      {"EnumChildWindows", [](HWND h) { return !EnumChildWindows(h, CollectProc, 0) && Err(); }},
      {"ShowWindow", [](HWND h) { return !ShowWindow(h, SW_SHOW) && Err(); }},
      {"EnableWindow", [](HWND h) { return !EnableWindow(h, TRUE) && Err(); }},
      {"IsWindowVisible", [](HWND h) { return !IsWindowVisible(h) && Err(); }},
      {"MoveWindow", [](HWND h) { return !MoveWindow(h, 0, 0, 1, 1, TRUE) && Err(); }},
      {"SetWindowPos", [](HWND h) { return !SetWindowPos(h, 0, 0, 0, 1, 1, 0) && Err(); }},
      {"GetClientRect", [](HWND h) { RECT r; return !GetClientRect(h, &r) && Err(); }},
      {"GetWindowRect", [](HWND h) { RECT r; return !GetWindowRect(h, &r) && Err(); }},
      {"ClientToScreen", [](HWND h) { POINT p{}; return !ClientToScreen(h, &p) && Err(); }},
      {"MapWindowPoints", [](HWND h) { POINT p{}; return MapWindowPoints(h, 0, &p, 1) == 0 && Err(); }},
      {"SetWindowTextA", [](HWND h) { return !SetWindowTextA(h, "x") && Err(); }},
      {"GetWindowTextA", [](HWND h) { char b[4] = "abc"; return GetWindowTextA(h, b, 4) == 0 && b[0] == 0 && Err(); }},
      {"GetWindowLongPtrA", [](HWND h) { return GetWindowLongPtrA(h, GWL_STYLE) == 0 && Err(); }},
      {"SetWindowLongPtrA", [](HWND h) { return SetWindowLongPtrA(h, GWLP_USERDATA, 1) == 0 && Err(); }},
      {"GetClassNameA", [](HWND h) { char b[8]; return GetClassNameA(h, b, 8) == 0 && Err(); }},
      {"SendMessageA", [](HWND h) { return SendMessageA(h, WM_USER, 0, 0) == 0 && Err(); }},
      {"PostMessageA", [](HWND h) { return !PostMessageA(h, WM_USER, 0, 0) && Err(); }},
      {"DispatchMessageA", [](HWND h) { MSG m{h, WM_USER, 0, 0, 0, {}}; return DispatchMessageA(&m) == 0 && Err(); }},
      {"GetMessageA filter", [](HWND h) { MSG m; return GetMessageA(&m, h, 0, 0) == -1 && Err(); }},
      {"PeekMessageA filter", [](HWND h) { MSG m; return !PeekMessageA(&m, h, 0, 0, PM_REMOVE) && Err(); }},
      {"InvalidateRect", [](HWND h) { return !InvalidateRect(h, nullptr, TRUE) && Err(); }},
      {"ValidateRect", [](HWND h) { return !ValidateRect(h, nullptr) && Err(); }},
      {"GetUpdateRect", [](HWND h) { RECT r; return !GetUpdateRect(h, &r, FALSE) && Err(); }},
      {"UpdateWindow", [](HWND h) { return !UpdateWindow(h) && Err(); }},
      {"BeginPaint", [](HWND h) { PAINTSTRUCT ps; return BeginPaint(h, &ps) == 0 && ps.hdc == 0 && Err(); }},
      {"GetDC", [](HWND h) { return GetDC(h) == 0 && Err(); }},
      {"SetFocus", [](HWND h) { return SetFocus(h) == 0 && Err(); }},
      {"SetCapture", [](HWND h) { return SetCapture(h) == 0 && Err(); }},
      {"MessageBoxA owner", [](HWND h) { return MessageBoxA(h, "t", "c", MB_OK) == 0 && Err(); }},
      {"CreateWindowExA parent",
       [](HWND h) { return CreateWindowExA(0, kPlain, "", WS_CHILD, 0, 0, 1, 1, h, 0, 0, nullptr) == 0 && Err(); }},
  };
  return calls;
}

TEST_F(Fields, EveryCallRefusesHandlesThatAreNotWindows) {
  // Gives the icon handle something to point to; its address is compared at the end to show that
  // the entry survived.
  static int object;
  const HANDLE otherKind = kelvor::HandleAllocate(kelvor::HandleKind::Icon, &object);
  ASSERT_NE(otherKind, 0u);
  HWND destroyed = Top(0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(destroyed));
  // Two numbers that were not obtained from any call, a live handle of another kind, and a window
  // handle that is no longer valid.
  const HWND bogus[] = {0x12345u, 0x7FFFFFFFu, otherKind, destroyed};
  for (HWND h : bogus)
    for (const BogusCall& c : BogusCalls()) {
      // Cleared for every call, since the error left by the row before would otherwise satisfy
      // Err().
      SetLastError(0);
      EXPECT_TRUE(c.failsWith1400(h)) << c.name << " with 0x" << std::hex << h;
    }
  EXPECT_EQ(kelvor::HandleLookup(otherKind, kelvor::HandleKind::Icon), &object)
      << "refusing a handle of another kind leaves it alone";
  (void)kelvor::HandleRelease(otherKind, kelvor::HandleKind::Icon);
}

// The backend is chosen once per process, so this runs in a fresh one.
TEST(UserBackendChoice, AnUnknownBackendMakesNoWindows) {
  // The threadsafe style runs the test binary anew for the child, so no backend has been chosen
  // when the variable is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations inside the child would not reach the parent, so the checks are folded into
  // ok and reported as the exit code. No fixture runs here, so kPlain is not registered; the error
  // must still be ERROR_NOT_SUPPORTED rather than a missing class.
  EXPECT_EXIT(
      {
        setenv("KELVOR_WINDOW_BACKEND", "no-such-backend", 1);
        bool ok = kelvor::user::WindowBackendName() == nullptr && !headless::IsActive();
        SetLastError(0);
        ok = ok && CreateWindowExA(0, kPlain, "", WS_POPUP, 0, 0, 1, 1, 0, 0, 0, nullptr) == 0 &&
             GetLastError() == ERROR_NOT_SUPPORTED;
        SetLastError(0);
        ok = ok && MessageBoxA(0, "t", "c", MB_OK) == 0 && GetLastError() == ERROR_NOT_SUPPORTED;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
