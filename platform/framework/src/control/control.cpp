// COleControl: identity, dispatch, events, errors, colours and persistence.
#include <framework/control.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <kernel/module.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>

namespace {

// Defaults of the stock colours: the system window and window-text colours.
constexpr OLE_COLOR kDefaultBackColor = 0x80000005u;
// The high byte 0x80 marks a system colour and the low bits are its index: TranslateColor turns
// this one, index 8, into black and the back colour, index 5, into white.
constexpr OLE_COLOR kDefaultForeColor = 0x80000008u;
// 100 x 50 pixels at 96 dots per inch, in HIMETRIC (2540 per inch).
constexpr SIZE kDefaultExtent = {2646, 1323};

// The system colours, by COLOR_* index, as the classic scheme has them.
// There is no display settings service to ask, so the table is fixed.
constexpr COLORREF kSystemColors[] = {
    RGB(212, 208, 200),  // 0 scroll bar
    RGB(58, 110, 165),   // 1 desktop
    RGB(10, 36, 106),    // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(212, 208, 200),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(212, 208, 200),  // 10 active border
    RGB(212, 208, 200),  // 11 inactive border
    RGB(128, 128, 128),  // 12 application workspace
    RGB(10, 36, 106),    // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(212, 208, 200),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(212, 208, 200),  // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(64, 64, 64),     // 21 3-D dark shadow
    RGB(212, 208, 200),  // 22 3-D light
    RGB(0, 0, 0),        // 23 tooltip text
    RGB(255, 255, 225),  // 24 tooltip background
    RGB(0, 0, 0),        // 25 unused
    RGB(0, 0, 128),      // 26 hot-tracked item
    RGB(166, 202, 240),  // 27 active caption gradient
    RGB(192, 192, 192),  // 28 inactive caption gradient
    RGB(49, 106, 197),   // 29 menu highlight
    RGB(236, 233, 216),  // 30 menu bar
};

// Either pointer in info may be null: a missing source prints as "control" and a missing
// description as nothing.
void WriteErrorToStderr(const kelvor::ControlErrorInfo& info) {
  std::fprintf(stderr, "%s: %s (error 0x%08X)\n", info.source && *info.source ? info.source : "control",
               info.description ? info.description : "", static_cast<unsigned>(info.scode));
}

void ShowErrorInMessageBox(const kelvor::ControlErrorInfo& info) {
  const char* caption = info.source && *info.source ? info.source : nullptr;
  // MessageBoxA returns 0 when it fails, whereas a closed box returns the button pressed.
  if (MessageBoxA(0, info.description ? info.description : "", caption, MB_OK | MB_ICONERROR) == 0) {
    // No window backend could show it; the text still reaches a person.
    WriteErrorToStderr(info);
  }
}

// The display in force.
std::atomic<kelvor::ControlErrorDisplay> g_errorDisplay{&ShowErrorInMessageBox};

}  // namespace

namespace kelvor {

// A linear search: the first entry with the id wins, and an unknown id or an empty table gives
// null.
const ControlEvent* EventTable::Find(DISPID id) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (DispidAt(i) == id) return &events_[i];
  return nullptr;
}

// Swaps the handler in one atomic step and returns the previous one, so a caller can put it back.
// Null selects the message box, so g_errorDisplay is never null and DisplayError can call it
// untested.
ControlErrorDisplay SetControlErrorDisplay(ControlErrorDisplay display) {
  return g_errorDisplay.exchange(display ? display : &ShowErrorInMessageBox);
}

}  // namespace kelvor

// --- construction -----------------------------------------------------------------------------

COleControl::COleControl()
    : m_pModuleState(AfxGetModuleState()),
      m_entryGuard{&EnterModule, &LeaveModule, m_pModuleState},
      m_container(Identity(), &m_entryGuard),
      m_clrBackColor(kDefaultBackColor),
      m_clrForeColor(kDefaultForeColor),
      m_sizeExtent(kDefaultExtent) {
  // Counts this control in its module, so AfxOleCanExitApp answers no while it lives; the
  // destructor counts it out.
  AfxOleLockApp();
}

COleControl::~COleControl() {
  // The last release may come while another module is current. AfxOleUnlockApp works on the
  // current record, so without this switch the wrong module's count would drop.
  AFX_MANAGE_STATE(m_pModuleState);
  if (const HWND hwnd = m_hWnd) {
    // The derived parts are gone: the window's last messages must not reach
    // them, so it is let go before it is destroyed.
    DetachWindow();
    (void)::DestroyWindow(hwnd);
  }
  m_pClientSite.reset();
  m_eventPoint.reset();  // releases the sinks still connected
  // Comes last, because once the count is zero the module may be reported as ready to unload.
  AfxOleUnlockApp();
}

// Returns the thread's previous record for LeaveModule to restore. Null is a normal value here and
// stands for the process default.
void* COleControl::EnterModule(void* state) {
  return AfxSetModuleState(static_cast<AFX_MODULE_STATE*>(state));
}

void COleControl::LeaveModule(void* /*state*/, void* previous) {
  AfxSetModuleState(static_cast<AFX_MODULE_STATE*>(previous));
}

// Keeps the two pointers without copying the ids, so they must outlive the control.
void COleControl::InitializeIIDs(const IID* piidPrimary, const IID* piidEvents) {
  m_piidPrimary = piidPrimary;
  m_piidEvents = piidEvents;
  // The connection point is made once, on the first call that names an event interface. Until then
  // FireEventArgs drops every event.
  if (piidEvents && !m_eventPoint) {
    m_eventPoint.emplace(Identity(), *piidEvents, &m_entryGuard);
    m_container.Add(&*m_eventPoint);
  }
}

// A static table, so the returned reference stays valid after the call.
const kelvor::DispatchTable& COleControl::GetDispatchTable() const {
  static constexpr kelvor::DispatchTable none;
  return none;
}

const kelvor::EventTable& COleControl::GetEventTable() const {
  static constexpr kelvor::EventTable none;
  return none;
}

// With FALSE here, GetTypeInfoCount reports 0 and GetTypeInfo answers DISP_E_BADINDEX.
BOOL COleControl::GetTypeLibID(GUID*, WORD*, WORD*) const { return FALSE; }
CLSID COleControl::GetControlClassID() const { return GUID_NULL; }
DWORD COleControl::GetMiscStatus() const { return 0; }
UINT COleControl::GetUserTypeNameID() const { return 0; }

// --- IUnknown ------------------------------------------------------------------------------------

HRESULT COleControl::QueryInterface(REFIID riid, void** ppv) {
  // Hosts call in with their own module current. This makes the control's module current until the
  // method returns, so resource look-ups and object counts go to the right record; the other entry
  // points do the same.
  AFX_MANAGE_STATE(m_pModuleState);
  return ComObject::QueryInterface(riid, ppv);
}

ULONG COleControl::AddRef() {
  AFX_MANAGE_STATE(m_pModuleState);
  return ComObject::AddRef();
}

ULONG COleControl::Release() {
  // The guard lives on the stack and outlasts the object the last Release deletes.
  AFX_MODULE_STATE* state = m_pModuleState;
  AFX_MANAGE_STATE(state);
  return ComObject::Release();
}

// Returns a bare pointer, with no reference added here, or null for an interface it does not know.
// The primary dispatch interface is recognised only after InitializeIIDs has named it.
void* COleControl::OtherInterface(REFIID iid) {
  if (m_piidPrimary && iid == *m_piidPrimary) return static_cast<IDispatch*>(this);
  if (iid == IID_IConnectionPointContainer)
    return static_cast<IConnectionPointContainer*>(&m_container);
  if (iid == IID_IOleObject) return static_cast<IOleObject*>(&m_xOleObject);
  // IOleInPlaceObject derives from IOleWindow, so one object answers for both ids.
  if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow)
    return static_cast<IOleInPlaceObject*>(&m_xInPlaceObject);
  return nullptr;
}

// --- IDispatch -----------------------------------------------------------------------------------

HRESULT COleControl::GetTypeInfoCount(UINT* pctinfo) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!pctinfo) return E_POINTER;
  GUID libid;
  WORD major = 0, minor = 0;
  *pctinfo = GetTypeLibID(&libid, &major, &minor) ? 1 : 0;
  return S_OK;
}

HRESULT COleControl::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!ppTInfo) return E_POINTER;
  *ppTInfo = nullptr;
  GUID libid;
  WORD major = 0, minor = 0;
  // A control has at most one type description, so only index 0 is valid.
  if (iTInfo != 0 || !GetTypeLibID(&libid, &major, &minor)) return DISP_E_BADINDEX;
  // The type library exists, but InitializeIIDs never said which interface to look up in it.
  if (!m_piidPrimary) return E_UNEXPECTED;
  kelvor::ComPtr<ITypeLib> lib;
  const HRESULT hr = LoadRegTypeLib(libid, major, minor, lcid, lib.put());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(*m_piidPrimary, ppTInfo);
}

HRESULT COleControl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                   DISPID* rgDispId) {
  AFX_MANAGE_STATE(m_pModuleState);
  // Automation reserves riid, which must be the null id.
  if (!(riid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  return GetDispatchTable().GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT COleControl::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                            DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                            UINT* puArgErr) {
  AFX_MANAGE_STATE(m_pModuleState);
  // A member may make the host drop its last reference; finish the call first.
  kelvor::ComPtr<IUnknown> keepAlive(Identity());
  // Makes the table call OnInvokeEnter and OnInvokeLeave with the member being invoked; `this`
  // travels as the untyped context that EnterMember and LeaveMember cast back.
  const kelvor::InvokeHook hook{&EnterMember, &LeaveMember, this};
  const HRESULT hr = GetDispatchTable().Invoke(static_cast<COleControl*>(this), dispIdMember, riid,
                                               wFlags, pDispParams, pVarResult, pExcepInfo,
                                               puArgErr, &hook);
  // Fills in the source only when the failing member left it empty, so one set through ThrowError
  // is kept. The string then belongs to the caller, as Automation requires for EXCEPINFO.
  if (hr == DISP_E_EXCEPTION && pExcepInfo && !pExcepInfo->bstrSource) {
    const CString source = ErrorSource();
    if (!source.IsEmpty()) pExcepInfo->bstrSource = kelvor::BstrFromUtf8(source.GetString());
  }
  return hr;
}

void COleControl::EnterMember(void* control, const kelvor::DispatchMember& member) {
  static_cast<COleControl*>(control)->OnInvokeEnter(member);
}
void COleControl::LeaveMember(void* control, const kelvor::DispatchMember& member) {
  static_cast<COleControl*>(control)->OnInvokeLeave(member);
}
// Does nothing in the base; a derived control can act here before each member runs, and in
// OnInvokeLeave afterwards.
void COleControl::OnInvokeEnter(const kelvor::DispatchMember&) {}
void COleControl::OnInvokeLeave(const kelvor::DispatchMember&) {}

// --- events -------------------------------------------------------------------------------------

void COleControl::FireEventArgs(DISPID id, kelvor::DispatchArgs& args) {
  // Without an event interface no sink can be connected.
  if (!m_eventPoint) return;
  // A sink may release the host's last reference to the control.
  kelvor::ComPtr<IUnknown> keepAlive(Identity());
  m_eventPoint->ForEachDispatchSink([&](IDispatch* sink) {
    // Event results are the sink's business; one failing sink stops no other.
    (void)kelvor::InvokeDispatch(sink, id, DISPATCH_METHOD, args);
  });
}

HRESULT COleControl::FireClick() { return FireEvent(DISPID_CLICK); }
HRESULT COleControl::FireDblClick() { return FireEvent(DISPID_DBLCLICK); }
// The key code is passed on as a pointer, so a sink can change it and the caller sees the new
// value once this returns. FireKeyPress and FireKeyUp do the same.
HRESULT COleControl::FireKeyDown(SHORT* pnChar, SHORT nShiftState) {
  return FireEvent(DISPID_KEYDOWN, pnChar, nShiftState);
}
HRESULT COleControl::FireKeyPress(SHORT* pnChar) { return FireEvent(DISPID_KEYPRESS, pnChar); }
HRESULT COleControl::FireKeyUp(SHORT* pnChar, SHORT nShiftState) {
  return FireEvent(DISPID_KEYUP, pnChar, nShiftState);
}
HRESULT COleControl::FireMouseDown(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x,
                                   OLE_YPOS_PIXELS y) {
  return FireEvent(DISPID_MOUSEDOWN, nButton, nShiftState, x, y);
}
HRESULT COleControl::FireMouseUp(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x,
                                 OLE_YPOS_PIXELS y) {
  return FireEvent(DISPID_MOUSEUP, nButton, nShiftState, x, y);
}
HRESULT COleControl::FireMouseMove(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x,
                                   OLE_YPOS_PIXELS y) {
  return FireEvent(DISPID_MOUSEMOVE, nButton, nShiftState, x, y);
}

// --- errors -------------------------------------------------------------------------------------

CString COleControl::ErrorSource() const {
  AFX_MANAGE_STATE(m_pModuleState);
  // The application name comes first; otherwise the module's file name without directory and last
  // extension serves: "/opt/grid.so" gives "grid".
  if (LPCSTR app = AfxGetAppName(); app && *app) return CString(app);
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(AfxGetInstanceHandle(), path, MAX_PATH) == 0) return CString();
  const char* base = std::strrchr(path, '/');
  std::string name = base ? base + 1 : path;
  // A dot in first place is part of the name, not the start of an extension, so ".ctl" stays
  // whole.
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return CString(name);
}

CString COleControl::ErrorHelpFile() const {
  AFX_MANAGE_STATE(m_pModuleState);
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(AfxGetInstanceHandle(), path, MAX_PATH) == 0) return CString();
  std::string file = path;
  const std::size_t slash = file.rfind('/');
  const std::size_t dot = file.rfind('.');
  // The dot counts only inside the file name and not as its first character. "/opt/ctl.so" becomes
  // "/opt/ctl.hlp", and "/opt/v1.2/ctl" keeps its directory and becomes "/opt/v1.2/ctl.hlp".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) file.resize(dot);
  return CString(file + ".hlp");
}

void COleControl::FireError(SCODE scode, LPCSTR lpszDescription, UINT nHelpID) {
  AFX_MANAGE_STATE(m_pModuleState);
  const CString source = ErrorSource();
  const CString helpFile = ErrorHelpFile();
  // Both by reference: a sink may replace the text and cancel the display.
  BSTR description = kelvor::BstrFromUtf8(lpszDescription ? lpszDescription : "");
  // Starts as false, so the error is displayed unless a sink sets it.
  VARIANT_BOOL cancelDisplay = VARIANT_FALSE;
  (void)FireEvent(DISPID_ERROREVENT, static_cast<SHORT>(SCODE_CODE(scode)), &description, scode,
                  static_cast<LPCSTR>(source), static_cast<LPCSTR>(helpFile),
                  static_cast<LONG>(nHelpID), &cancelDisplay);
  if (cancelDisplay == VARIANT_FALSE) {
    // Read after the event, so a text replaced by a sink is the one displayed.
    const std::string text = kelvor::BstrToUtf8(description);
    DisplayError(scode, text.c_str(), source, helpFile, nHelpID);
  }
  // Frees whichever string the variable holds now, the original or a sink's replacement.
  SysFreeString(description);
}

// Does not return. The temporary source and help file strings live until the exception object has
// been built from their pointers.
void COleControl::ThrowError(SCODE scode, LPCSTR lpszDescription, UINT nHelpID) {
  throw kelvor::AutomationException(scode, lpszDescription ? lpszDescription : "", nHelpID,
                                    ErrorSource().GetString(), ErrorHelpFile().GetString());
}

void COleControl::ThrowError(SCODE scode, UINT nDescriptionID, UINT nHelpID) {
  CString description;
  {
    // The text must come from the control's own module, whichever is current; the block restores
    // the caller's module before the throw.
    AFX_MANAGE_STATE(m_pModuleState);
    // A missing string does not hide the error: it is thrown with an empty description.
    if (!description.LoadString(nDescriptionID)) description.Empty();
  }
  ThrowError(scode, static_cast<LPCSTR>(description), nHelpID);
}

void COleControl::DisplayError(SCODE scode, LPCSTR lpszDescription, LPCSTR lpszSource,
                               LPCSTR lpszHelpFile, UINT nHelpID) {
  // The info holds bare pointers, in FireError's case to its local strings, so a handler that
  // needs the text after it returns must copy it.
  g_errorDisplay.load()(kelvor::ControlErrorInfo{scode, lpszDescription, lpszSource, lpszHelpFile, nHelpID});
}

// --- colours and invalidation ---------------------------------------------------------------------

void COleControl::SetBackColor(OLE_COLOR clr) {
  m_clrBackColor = clr;
  // Set even when the colour is the same as before. The new value is already stored, so
  // OnBackColorChanged sees it.
  SetModifiedFlag(TRUE);
  OnBackColorChanged();
}

void COleControl::SetForeColor(OLE_COLOR clr) {
  m_clrForeColor = clr;
  SetModifiedFlag(TRUE);
  OnForeColorChanged();
}

COLORREF COleControl::TranslateColor(OLE_COLOR clrColor, HPALETTE /*hpal*/) const {
  // The high byte tells the kind of colour, and each kind reads the remaining bits differently.
  switch (clrColor >> 24) {
    case 0x00:  // RGB
    case 0x02:  // palette-relative RGB
      return clrColor;
    case 0x01:  // palette index in the low word
      // Keeps the tag and the 16-bit index and clears the bits between: 0x01120003 becomes
      // 0x01000003.
      return clrColor & 0x0100FFFFu;
    case 0x80: {
      const std::size_t index = clrColor & 0x00FFFFFFu;
      // The table ends at index 30, so 0x8000001F, index 31, gives black instead of reading past
      // it.
      return index < std::size(kSystemColors) ? kSystemColors[index] : RGB(0, 0, 0);
    }
    default:
      return RGB(0, 0, 0);
  }
}

void COleControl::InvalidateControl(const RECT* lpRect, BOOL bErase) {
  // The request is recorded even without a window, so GetLastInvalidation can report it either
  // way.
  ++m_nInvalidateCount;
  m_bLastInvalidWhole = lpRect == nullptr;
  // A null rectangle means the whole control and is stored as zeros; m_bLastInvalidWhole tells it
  // from a real empty rectangle.
  m_rcLastInvalid = lpRect ? *lpRect : RECT{0, 0, 0, 0};
  m_bLastInvalidErase = bErase;
  if (m_hWnd) (void)InvalidateRect(m_hWnd, lpRect, bErase);
}

// Returns TRUE when the last request covered the whole control, in which case the rectangle holds
// only zeros. Either pointer may be null.
BOOL COleControl::GetLastInvalidation(RECT* pRect, BOOL* pbErase) const {
  if (pRect) *pRect = m_rcLastInvalid;
  if (pbErase) *pbErase = m_bLastInvalidErase;
  return m_bLastInvalidWhole;
}

DWORD COleControl::GetControlFlags() { return clipPaintDC; }
void COleControl::OnBackColorChanged() { InvalidateControl(); }
void COleControl::OnForeColorChanged() { InvalidateControl(); }

// --- persistence ----------------------------------------------------------------------------------

void COleControl::DoPropExchange(CPropExchange* pPX) {
  // One routine serves loading, saving and resetting, according to the mode of pPX. The defaults
  // equal the constructor's values, and the names are the keys of the stored properties, so
  // renaming one loses values saved earlier.
  PX_Color(pPX, "BackColor", m_clrBackColor, kDefaultBackColor);
  PX_Color(pPX, "ForeColor", m_clrForeColor, kDefaultForeColor);
  LONG cx = m_sizeExtent.cx, cy = m_sizeExtent.cy;
  PX_Long(pPX, "_ExtentX", cx, kDefaultExtent.cx);
  PX_Long(pPX, "_ExtentY", cy, kDefaultExtent.cy);
  m_sizeExtent = SIZE{cx, cy};
}

void COleControl::ExchangeState(CPropExchange* px) {
  // Remembered before the exchange, because DoPropExchange writes straight into the members; the
  // change handlers then run only for a colour that really differs.
  const OLE_COLOR back = m_clrBackColor, fore = m_clrForeColor;
  DoPropExchange(px);
  if (px->IsLoading()) {
    // Cached drawing objects follow the colours however they change.
    if (m_clrBackColor != back) OnBackColorChanged();
    if (m_clrForeColor != fore) OnForeColorChanged();
  }
}

void COleControl::OnResetState() {
  CPropExchange px(CPropExchange::modeReset);
  ExchangeState(&px);
  // Needed even if no colour changed, since the extent or a derived control's properties may have.
  InvalidateControl();
}

HRESULT COleControl::SaveToBytes(std::vector<BYTE>* bytes) {
  CPropExchange px(CPropExchange::modeSave);
  DoPropExchange(&px);
  // Checked before anything is written, so a failed exchange produces no block. Neither this nor
  // the rest of the method touches the modified flag; Save decides on that.
  if (px.HasFailed()) return E_FAIL;
  kelvor::PersistError error;
  if (!kelvor::WritePropertyBlock(px.GetProperties(), bytes, &error)) return E_FAIL;
  return S_OK;
}

HRESULT COleControl::GetClassID(CLSID* pClassID) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!pClassID) return E_POINTER;
  *pClassID = GetControlClassID();
  return S_OK;
}

HRESULT COleControl::IsDirty() {
  AFX_MANAGE_STATE(m_pModuleState);
  // S_OK means there are unsaved changes and S_FALSE means there are none.
  return m_bModified ? S_OK : S_FALSE;
}

HRESULT COleControl::Load(void* pMem, ULONG cbSize) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!pMem) return E_POINTER;
  // Only what a block can hold is looked at; a larger buffer is the host's slack.
  const std::size_t size = std::min<std::size_t>(cbSize, kelvor::kMaxPersistBytes);
  std::vector<kelvor::PersistedProperty> props;
  kelvor::PersistError error;
  if (!kelvor::ParsePropertyBlock(static_cast<const BYTE*>(pMem), size, &props, &error)) {
    OnResetState();  // no half-loaded state
    SetModifiedFlag(FALSE);
    return error.code;
  }
  CPropExchange px(CPropExchange::modeLoad, std::move(props));
  ExchangeState(&px);
  // Cleared after the exchange, because a change handler run by it may have set the flag.
  SetModifiedFlag(FALSE);
  InvalidateControl();
  return S_OK;
}

HRESULT COleControl::Save(void* pMem, BOOL fClearDirty, ULONG cbSize) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!pMem) return E_POINTER;
  std::vector<BYTE> bytes;
  if (const HRESULT hr = SaveToBytes(&bytes); FAILED(hr)) return hr;
  // Tested before the copy, so a buffer that is too small stays untouched and the control stays
  // modified.
  if (bytes.size() > cbSize) return STG_E_MEDIUMFULL;
  std::memcpy(pMem, bytes.data(), bytes.size());
  if (fClearDirty) SetModifiedFlag(FALSE);
  return S_OK;
}

HRESULT COleControl::GetSizeMax(ULONG* pCbSize) {
  AFX_MANAGE_STATE(m_pModuleState);
  if (!pCbSize) return E_POINTER;
  // Measures by really saving, so the size is exact for the current state but can be too small
  // once a property changes.
  std::vector<BYTE> bytes;
  if (const HRESULT hr = SaveToBytes(&bytes); FAILED(hr)) return hr;
  *pCbSize = static_cast<ULONG>(bytes.size());
  return S_OK;
}

HRESULT COleControl::InitNew() {
  AFX_MANAGE_STATE(m_pModuleState);
  OnResetState();
  // A control at its defaults has nothing to save, so it starts unmodified.
  SetModifiedFlag(FALSE);
  return S_OK;
}
