// COleControl's window: in-place activation through IOleObject and
// IOleInPlaceObject, the module's control window class, and the window
// procedure that paints through OnDraw and turns input into stock events.
#include <framework/control.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <kernel/resource.h>
#include <kernel/text.h>
#include <ole/automation.h>

namespace {

constexpr SHORT kLeftButton = 1;
constexpr SHORT kRightButton = 2;
constexpr SHORT kMiddleButton = 4;
constexpr SHORT kShiftMask = 1;
constexpr SHORT kCtrlMask = 2;
constexpr SHORT kAltMask = 4;

// The control that owns each live control window. Messages look the
// control up here instead of trusting a pointer stored in the window, so a
// window whose control is gone (or one made of the class by anybody else)
// reaches no control. Controls (and so their windows) live in modules that
// depend on this library, so an ordinary static outlives them.
std::mutex& WindowMapLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<HWND, COleControl*>& WindowMap() {
  static std::unordered_map<HWND, COleControl*> map;
  return map;
}

COleControl* FindControl(HWND hwnd) {
  std::lock_guard<std::mutex> hold(WindowMapLock());
  const auto& map = WindowMap();
  const auto it = map.find(hwnd);
  return it == map.end() ? nullptr : it->second;
}

// The control whose window CreateWindowExA is making on this thread; its
// WM_NCCREATE takes it.
thread_local COleControl* t_creatingControl = nullptr;

// The instances this library registered the control class for. The
// classes name a procedure of this library, so they go when it is unloaded
// (a host that links only the window layer may unload the framework with
// the last control module, and load it again elsewhere later).
class RegisteredClasses {
 public:
  void Add(HINSTANCE instance) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (std::find(m_instances.begin(), m_instances.end(), instance) == m_instances.end())
      m_instances.push_back(instance);
  }
  ~RegisteredClasses() {
    // A class with windows left stays (refused); those windows outlived
    // their controls, which only a thread ending without clean-up does.
    for (HINSTANCE instance : m_instances)
      (void)UnregisterClassA(COleControl::kWindowClassName, instance);
  }

 private:
  std::mutex m_lock;
  std::vector<HINSTANCE> m_instances;
};

RegisteredClasses& Registered() {
  static RegisteredClasses classes;
  return classes;
}

// Registers the control class for instance unless it is there already (a
// module's first control window, or the first after the class was dropped).
bool EnsureWindowClass(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSA existing{};
  if (GetClassInfoA(instance, COleControl::kWindowClassName, &existing)) {
    if (existing.lpfnWndProc == proc) return true;
    // Left by an earlier load of this library: its procedure is gone.
    if (!UnregisterClassA(COleControl::kWindowClassName, instance)) return false;
  }
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = COleControl::kWindowClassName;
  if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  Registered().Add(instance);
  return true;
}

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// A COM method's answer when its work threw: nothing may cross the interface.
template <class F>
HRESULT Contained(F&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const kelvor::AutomationException& e) {
    return FAILED(e.scode) ? e.scode : E_FAIL;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

SHORT MouseShift(WPARAM flags) {
  SHORT shift = 0;
  if (flags & MK_SHIFT) shift |= kShiftMask;
  if (flags & MK_CONTROL) shift |= kCtrlMask;
  if (GetKeyState(static_cast<int>(VK_MENU)) < 0) shift |= kAltMask;
  return shift;
}

SHORT KeyShift() {
  SHORT shift = 0;
  if (GetKeyState(static_cast<int>(VK_SHIFT)) < 0) shift |= kShiftMask;
  if (GetKeyState(static_cast<int>(VK_CONTROL)) < 0) shift |= kCtrlMask;
  if (GetKeyState(static_cast<int>(VK_MENU)) < 0) shift |= kAltMask;
  return shift;
}

SHORT HeldButtons(WPARAM flags) {
  SHORT buttons = 0;
  if (flags & MK_LBUTTON) buttons |= kLeftButton;
  if (flags & MK_RBUTTON) buttons |= kRightButton;
  if (flags & MK_MBUTTON) buttons |= kMiddleButton;
  return buttons;
}

UINT LowWord(LPARAM lParam) { return LOWORD(static_cast<std::uintptr_t>(lParam)); }
UINT HighWord(LPARAM lParam) { return HIWORD(static_cast<std::uintptr_t>(lParam)); }
LPARAM KeyLParam(UINT nRepCnt, UINT nFlags) {
  return MAKELPARAM(static_cast<WORD>(nRepCnt), static_cast<WORD>(nFlags));
}

}  // namespace

// --- activation ---------------------------------------------------------------------------------

HRESULT COleControl::ActivateInPlace(HWND hWndParent, const RECT* lpRect, BOOL bUIActivate) {
  if (!m_hWnd) {
    if (!hWndParent || !lpRect) return E_INVALIDARG;
    if (const HRESULT hr = CreateControlWindow(hWndParent, *lpRect); FAILED(hr)) return hr;
  } else {
    // An active control keeps its parent; a rectangle moves it.
    if (lpRect)
      (void)MoveWindow(m_hWnd, lpRect->left, lpRect->top, std::max(0, lpRect->right - lpRect->left),
                       std::max(0, lpRect->bottom - lpRect->top), TRUE);
    (void)ShowWindow(m_hWnd, SW_SHOWNA);
  }
  if (!m_hWnd) return E_UNEXPECTED;  // a handler of the window ended it
  if (bUIActivate && GetFocus() != m_hWnd) (void)SetFocus(m_hWnd);
  if (m_pClientSite) (void)m_pClientSite->ShowObject();
  return S_OK;
}

HRESULT COleControl::CreateControlWindow(HWND hWndParent, const RECT& rect) {
  CREATESTRUCTA cs{};
  cs.lpCreateParams = nullptr;
  cs.hInstance = AfxGetInstanceHandle();
  cs.hMenu = 0;
  cs.hwndParent = hWndParent;
  cs.cy = std::max(0, rect.bottom - rect.top);
  cs.cx = std::max(0, rect.right - rect.left);
  cs.y = rect.top;
  cs.x = rect.left;
  cs.style = static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  cs.lpszName = nullptr;
  cs.lpszClass = kWindowClassName;
  cs.dwExStyle = 0;
  if (!PreCreateWindow(cs)) return E_ABORT;
  if (!EnsureWindowClass(cs.hInstance, &COleControl::ControlWindowProc)) return LastErrorResult();

  HWND hwnd = 0;
  {
    // Restored however creation ends, for a control made while another's
    // window is being created.
    struct Creating {
      COleControl* outer;
      ~Creating() { t_creatingControl = outer; }
    } creating{std::exchange(t_creatingControl, this)};
    SetLastError(0);
    hwnd = CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                           cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance,
                           cs.lpCreateParams);
  }
  if (!hwnd) return LastErrorResult();
  if (m_hWnd != hwnd) {
    // Made of another class than the control's: not a window this control
    // can serve.
    (void)::DestroyWindow(hwnd);
    return E_FAIL;
  }
  return S_OK;
}

void COleControl::DestroyControlWindow() {
  if (m_hWnd) (void)::DestroyWindow(m_hWnd);
}

void COleControl::AttachWindow(HWND hwnd) {
  m_hWnd = hwnd;
  std::lock_guard<std::mutex> hold(WindowMapLock());
  WindowMap()[hwnd] = this;
}

void COleControl::DetachWindow() {
  if (!m_hWnd) return;
  {
    std::lock_guard<std::mutex> hold(WindowMapLock());
    WindowMap().erase(m_hWnd);
  }
  m_hWnd = 0;
  m_nButtonState = 0;
  m_nDblClickState = 0;
}

BOOL COleControl::OnEdit(MSG* /*lpMsg*/, HWND hWndParent, const RECT* lpRect) {
  return SUCCEEDED(ActivateInPlace(hWndParent, lpRect, TRUE)) ? TRUE : FALSE;
}

BOOL COleControl::OnProperties(MSG* /*lpMsg*/, HWND /*hWndParent*/, const RECT* /*lpRect*/) {
  // No property page exists in this system.
  return FALSE;
}

// --- the window procedure ---------------------------------------------------------------------------

LRESULT COleControl::ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  COleControl* control = nullptr;
  if (message == WM_NCCREATE) {
    control = std::exchange(t_creatingControl, nullptr);
    if (!control) return FALSE;  // a window of the class made without a control
    control->AttachWindow(hwnd);
  } else {
    control = FindControl(hwnd);
    if (!control) return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  AFX_MANAGE_STATE(control->m_pModuleState);
  // A handler may make the host drop its last reference; the message ends
  // first (the control's destruction then destroys the window).
  kelvor::ComPtr<IUnknown> keepAlive(control->Identity());
  LRESULT result = 0;
  try {
    result = control->WindowProc(message, wParam, lParam);
  } catch (const std::exception&) {
    // Automation exceptions included: the failure was the handler's to
    // report; the message ends and the window goes on.
    result = message == WM_CREATE ? -1 : 0;
    try {
      control->OnWindowException(message);
    } catch (const std::exception&) {
      // The hook must not throw; if it does, the window still goes on.
    }
  }
  if (message == WM_NCDESTROY) control->DetachWindow();
  return result;
}

LRESULT COleControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND hwnd = m_hWnd;
  switch (message) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<CREATESTRUCTA*>(lParam));
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_SIZE:
      OnSize(static_cast<UINT>(wParam), static_cast<int>(LowWord(lParam)),
             static_cast<int>(HighWord(lParam)));
      return 0;
    case WM_SHOWWINDOW:
      OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
      return 0;
    case WM_SETFOCUS:
      OnSetFocus(static_cast<HWND>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      ButtonDown(kLeftButton, wParam, lParam, false);
      return 0;
    case WM_LBUTTONDBLCLK:
      ButtonDown(kLeftButton, wParam, lParam, true);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:  // no stock event for it: an ordinary press
      ButtonDown(kRightButton, wParam, lParam, false);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      ButtonDown(kMiddleButton, wParam, lParam, false);
      return 0;
    case WM_LBUTTONUP:
      ButtonUp(kLeftButton, wParam, lParam);
      return 0;
    case WM_RBUTTONUP:
      ButtonUp(kRightButton, wParam, lParam);
      return 0;
    case WM_MBUTTONUP:
      ButtonUp(kMiddleButton, wParam, lParam);
      return 0;
    case WM_MOUSEMOVE:
      (void)FireMouseMove(HeldButtons(wParam), MouseShift(wParam), GET_X_LPARAM(lParam),
                          GET_Y_LPARAM(lParam));
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: {
      const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
      SHORT code = static_cast<SHORT>(wParam & 0xFFFF);
      if (down)
        (void)FireKeyDown(&code, KeyShift());
      else
        (void)FireKeyUp(&code, KeyShift());
      if (code == 0) return 0;  // a sink swallowed the key
      const UINT key = static_cast<USHORT>(code);
      if (message == WM_KEYDOWN) {
        OnKeyDown(key, LowWord(lParam), HighWord(lParam));
        return 0;
      }
      if (message == WM_KEYUP) {
        OnKeyUp(key, LowWord(lParam), HighWord(lParam));
        return 0;
      }
      return DefWindowProcA(hwnd, message, static_cast<WPARAM>(key), lParam);
    }
    case WM_CHAR: {
      SHORT ascii = static_cast<SHORT>(wParam & 0xFFFF);
      (void)FireKeyPress(&ascii);
      if (ascii != 0) OnChar(static_cast<USHORT>(ascii), LowWord(lParam), HighWord(lParam));
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Releases now go elsewhere: no press of ours can end in a click.
      if (static_cast<HWND>(lParam) != hwnd) {
        m_nButtonState = 0;
        m_nDblClickState = 0;
      }
      break;
    case WM_CANCELMODE:
      m_nButtonState = 0;
      m_nDblClickState = 0;
      break;
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
      // The control realises no palette of its own.
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

int COleControl::OnCreate(CREATESTRUCTA* lpCreateStruct) {
  return static_cast<int>(
      DefWindowProcA(m_hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(lpCreateStruct)));
}

void COleControl::OnSize(UINT nType, int cx, int cy) {
  (void)DefWindowProcA(m_hWnd, WM_SIZE, nType,
                       MAKELPARAM(static_cast<WORD>(cx), static_cast<WORD>(cy)));
}

void COleControl::OnShowWindow(BOOL bShow, UINT nStatus) {
  (void)DefWindowProcA(m_hWnd, WM_SHOWWINDOW, static_cast<WPARAM>(bShow), static_cast<LPARAM>(nStatus));
}

void COleControl::OnSetFocus(HWND hWndOld) {
  (void)DefWindowProcA(m_hWnd, WM_SETFOCUS, static_cast<WPARAM>(hWndOld), 0);
}

void COleControl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  (void)DefWindowProcA(m_hWnd, WM_KEYDOWN, nChar, KeyLParam(nRepCnt, nFlags));
}

void COleControl::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
  (void)DefWindowProcA(m_hWnd, WM_KEYUP, nChar, KeyLParam(nRepCnt, nFlags));
}

void COleControl::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  (void)DefWindowProcA(m_hWnd, WM_CHAR, nChar, KeyLParam(nRepCnt, nFlags));
}

void COleControl::OnWindowException(UINT /*message*/) {}

void COleControl::OnPaint() {
  const HWND hwnd = m_hWnd;
  PAINTSTRUCT ps{};
  const HDC hdc = BeginPaint(hwnd, &ps);
  // Ended on every way out: a paint handler that throws must not keep the DC.
  struct PaintEnd {
    HWND hwnd;
    const PAINTSTRUCT* ps;
    ~PaintEnd() { (void)EndPaint(hwnd, ps); }
  } end{hwnd, &ps};
  if (!hdc) return;
  RECT client{};
  (void)GetClientRect(hwnd, &client);
  DrawContent(hdc, client, ps.rcPaint, FALSE);
}

void COleControl::DrawContent(HDC hdc, const RECT& rcBounds, const RECT& rcInvalid, BOOL bOptimize) {
  struct Restore {
    BOOL& flag;
    BOOL previous;
    ~Restore() { flag = previous; }
  } restore{m_bOptimizedDraw, m_bOptimizedDraw};
  m_bOptimizedDraw = bOptimize && (GetControlFlags() & canOptimizeDraw) ? TRUE : FALSE;
  OnDraw(hdc, rcBounds, rcInvalid);
}

BOOL COleControl::PreCreateWindow(CREATESTRUCT& /*cs*/) { return TRUE; }
void COleControl::OnDraw(HDC, const RECT&, const RECT&) {}

void COleControl::ButtonDown(SHORT nButton, WPARAM wParam, LPARAM lParam, bool bDoubleClick) {
  const HWND hwnd = m_hWnd;
  // A click gives the control the keyboard.
  if (GetFocus() != hwnd) (void)SetFocus(hwnd);
  if (m_hWnd != hwnd) return;  // a focus handler ended the window
  if (m_nButtonState == 0) (void)SetCapture(hwnd);
  m_nButtonState = static_cast<SHORT>(m_nButtonState | nButton);
  if (bDoubleClick) {
    m_nDblClickState = static_cast<SHORT>(m_nDblClickState | nButton);
    (void)FireDblClick();
  } else {
    (void)FireMouseDown(nButton, MouseShift(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  }
}

void COleControl::ButtonUp(SHORT nButton, WPARAM wParam, LPARAM lParam) {
  if (!(m_nButtonState & nButton)) return;  // pressed elsewhere
  const bool wasDouble = (m_nDblClickState & nButton) != 0;
  m_nButtonState = static_cast<SHORT>(m_nButtonState & ~nButton);
  m_nDblClickState = static_cast<SHORT>(m_nDblClickState & ~nButton);
  const HWND hwnd = m_hWnd;
  if (m_nButtonState == 0 && GetCapture() == hwnd) (void)ReleaseCapture();
  const LONG x = GET_X_LPARAM(lParam);
  const LONG y = GET_Y_LPARAM(lParam);
  (void)FireMouseUp(nButton, MouseShift(wParam), x, y);
  if (nButton != kLeftButton || wasDouble) return;
  RECT client{};
  if (GetClientRect(hwnd, &client) && x >= client.left && x < client.right && y >= client.top &&
      y < client.bottom)
    (void)FireClick();
}

// --- IOleObject -----------------------------------------------------------------------------------

HRESULT COleControl::XOleObject::QueryInterface(REFIID riid, void** ppv) {
  return m_pOwner->QueryInterface(riid, ppv);
}
ULONG COleControl::XOleObject::AddRef() { return m_pOwner->AddRef(); }
ULONG COleControl::XOleObject::Release() { return m_pOwner->Release(); }

HRESULT COleControl::XOleObject::SetClientSite(IOleClientSite* pClientSite) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  m_pOwner->m_pClientSite = kelvor::ComPtr<IOleClientSite>(pClientSite);
  return S_OK;
}

HRESULT COleControl::XOleObject::GetClientSite(IOleClientSite** ppClientSite) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!ppClientSite) return E_POINTER;
  *ppClientSite = m_pOwner->m_pClientSite.get();
  if (*ppClientSite) (*ppClientSite)->AddRef();
  return S_OK;
}

HRESULT COleControl::XOleObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
  // The names title an object opened in a window of its own; a control
  // shows no title, so there is nothing to keep.
  return S_OK;
}

HRESULT COleControl::XOleObject::Close(DWORD dwSaveOption) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (dwSaveOption > OLECLOSE_PROMPTSAVE) return E_INVALIDARG;
  kelvor::ComPtr<IUnknown> keepAlive(m_pOwner->Identity());
  return Contained([&] {
    // There is no one to prompt: PROMPTSAVE saves as SAVEIFDIRTY does.
    if (dwSaveOption != OLECLOSE_NOSAVE && m_pOwner->IsModified() && m_pOwner->m_pClientSite) {
      const HRESULT hr = m_pOwner->m_pClientSite->SaveObject();
      if (FAILED(hr)) return hr;  // still active: the host may close without saving
    }
    m_pOwner->DestroyControlWindow();
    return S_OK;
  });
}

HRESULT COleControl::XOleObject::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;  // no data transfer objects here
}

HRESULT COleControl::XOleObject::GetClipboardData(DWORD, IDataObject** ppDataObject) {
  if (ppDataObject) *ppDataObject = nullptr;
  return E_NOTIMPL;  // no data transfer objects here
}

HRESULT COleControl::XOleObject::DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* /*pActiveSite*/,
                                        LONG /*lindex*/, HWND hwndParent, const RECT* lprcPosRect) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  kelvor::ComPtr<IUnknown> keepAlive(m_pOwner->Identity());
  COleControl* const c = m_pOwner;
  return Contained([&]() -> HRESULT {
    switch (iVerb) {
      case OLEIVERB_PRIMARY:
        return c->OnEdit(lpmsg, hwndParent, lprcPosRect) ? S_OK : E_FAIL;
      case OLEIVERB_SHOW:
      case OLEIVERB_INPLACEACTIVATE:
        return c->ActivateInPlace(hwndParent, lprcPosRect, FALSE);
      case OLEIVERB_UIACTIVATE:
        return c->ActivateInPlace(hwndParent, lprcPosRect, TRUE);
      case OLEIVERB_HIDE:
        if (c->m_hWnd) (void)ShowWindow(c->m_hWnd, SW_HIDE);
        return S_OK;
      case OLEIVERB_PROPERTIES:
        return c->OnProperties(lpmsg, hwndParent, lprcPosRect) ? S_OK : E_NOTIMPL;
      case OLEIVERB_OPEN:
        return E_NOTIMPL;  // a control is only ever edited in place
      default:
        break;
    }
    // An unknown positive verb does the primary one; unknown negative
    // verbs are not supported.
    if (iVerb < 0) return E_NOTIMPL;
    return c->OnEdit(lpmsg, hwndParent, lprcPosRect) ? OLEOBJ_S_INVALIDVERB : E_FAIL;
  });
}

HRESULT COleControl::XOleObject::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
  if (ppEnumOleVerb) *ppEnumOleVerb = nullptr;
  return E_NOTIMPL;  // no verb enumerators here; the verbs are the OLEIVERB_* ones
}

HRESULT COleControl::XOleObject::Update() {
  return S_OK;  // a control caches nothing from other objects: nothing to bring up to date
}

HRESULT COleControl::XOleObject::IsUpToDate() { return S_OK; }

HRESULT COleControl::XOleObject::GetUserClassID(CLSID* pClsid) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!pClsid) return E_POINTER;
  *pClsid = m_pOwner->GetControlClassID();
  return S_OK;
}

HRESULT COleControl::XOleObject::GetUserType(DWORD /*dwFormOfType*/, LPOLESTR* pszUserType) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!pszUserType) return E_POINTER;
  *pszUserType = nullptr;
  return Contained([&]() -> HRESULT {
    // One name serves every form. It is the module's own string, as the
    // class registration writes it, whatever language library is in use.
    const UINT id = m_pOwner->GetUserTypeNameID();
    LPCSTR stored = nullptr;
    const int length =
        id ? LoadStringA(AfxGetInstanceHandle(), id, reinterpret_cast<LPSTR>(&stored), 0) : 0;
    if (length <= 0 || !stored) return OLE_S_USEREG;
    const std::u16string text =
        kelvor::Utf8ToUtf16(std::string_view(stored, static_cast<std::size_t>(length)));
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    *pszUserType = out;
    return S_OK;
  });
}

HRESULT COleControl::XOleObject::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  if (psizel->cx < 0 || psizel->cy < 0) return E_INVALIDARG;
  const SIZE old = m_pOwner->GetExtent();
  if (old.cx != psizel->cx || old.cy != psizel->cy) {
    m_pOwner->SetExtent(*psizel);
    m_pOwner->SetModifiedFlag(TRUE);  // the extent is persisted
  }
  return S_OK;
}

HRESULT COleControl::XOleObject::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!psizel) return E_POINTER;
  *psizel = m_pOwner->GetExtent();
  return S_OK;
}

HRESULT COleControl::XOleObject::Advise(IAdviseSink*, DWORD* pdwConnection) {
  if (pdwConnection) *pdwConnection = 0;
  return OLE_E_ADVISENOTSUPPORTED;  // no view or data advises here
}

HRESULT COleControl::XOleObject::Unadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT COleControl::XOleObject::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
  if (ppenumAdvise) *ppenumAdvise = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT COleControl::XOleObject::GetMiscStatus(DWORD /*dwAspect*/, DWORD* pdwStatus) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!pdwStatus) return E_POINTER;
  *pdwStatus = m_pOwner->GetMiscStatus();
  return S_OK;
}

HRESULT COleControl::XOleObject::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;  // the control realises no palette of its own
}

// --- IOleInPlaceObject -------------------------------------------------------------------------------

HRESULT COleControl::XInPlaceObject::QueryInterface(REFIID riid, void** ppv) {
  return m_pOwner->QueryInterface(riid, ppv);
}
ULONG COleControl::XInPlaceObject::AddRef() { return m_pOwner->AddRef(); }
ULONG COleControl::XInPlaceObject::Release() { return m_pOwner->Release(); }

HRESULT COleControl::XInPlaceObject::GetWindow(HWND* phwnd) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!phwnd) return E_POINTER;
  *phwnd = m_pOwner->m_hWnd;
  return *phwnd ? S_OK : E_FAIL;
}

HRESULT COleControl::XInPlaceObject::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;  // there is no help mode
}

HRESULT COleControl::XInPlaceObject::InPlaceDeactivate() {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  kelvor::ComPtr<IUnknown> keepAlive(m_pOwner->Identity());
  return Contained([&] {
    m_pOwner->DestroyControlWindow();
    return S_OK;
  });
}

HRESULT COleControl::XInPlaceObject::UIDeactivate() {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  kelvor::ComPtr<IUnknown> keepAlive(m_pOwner->Identity());
  return Contained([&] {
    // The keyboard goes back to the container.
    const HWND hwnd = m_pOwner->m_hWnd;
    if (hwnd && GetFocus() == hwnd) (void)SetFocus(GetParent(hwnd));
    return S_OK;
  });
}

HRESULT COleControl::XInPlaceObject::SetObjectRects(const RECT* lprcPosRect,
                                                    const RECT* /*lprcClipRect*/) {
  AFX_MANAGE_STATE(m_pOwner->m_pModuleState);
  if (!lprcPosRect) return E_POINTER;
  if (!m_pOwner->m_hWnd) return OLE_E_NOT_INPLACEACTIVE;
  kelvor::ComPtr<IUnknown> keepAlive(m_pOwner->Identity());
  // The clipping rectangle would become a window region, which the window
  // layer does not model; the parent's client area clips the window anyway.
  const RECT& r = *lprcPosRect;
  return Contained([&] {
    return MoveWindow(m_pOwner->m_hWnd, r.left, r.top, std::max(0, r.right - r.left),
                      std::max(0, r.bottom - r.top), TRUE)
               ? S_OK
               : LastErrorResult();
  });
}

HRESULT COleControl::XInPlaceObject::ReactivateAndUndo() {
  return INPLACE_E_NOTUNDOABLE;  // the control keeps no undo state
}

// --- modal dialogs -----------------------------------------------------------------------------------

void COleControl::PreModalDialog(HWND /*hWndParent*/) {
  if (m_nModalDialogs++ > 0) return;
  const HWND frame = m_hWnd ? GetAncestor(m_hWnd, GA_ROOT) : 0;
  if (frame && frame != m_hWnd && IsWindowEnabled(frame)) {
    (void)EnableWindow(frame, FALSE);
    m_hWndModalDisabled = frame;
  }
}

void COleControl::PostModalDialog(HWND /*hWndParent*/) {
  if (m_nModalDialogs == 0 || --m_nModalDialogs > 0) return;
  const HWND frame = std::exchange(m_hWndModalDisabled, 0);
  if (frame && IsWindow(frame)) (void)EnableWindow(frame, TRUE);
}
