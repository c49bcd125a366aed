// COleControl: the base of an embeddable control. A control class derives
// from it, declares its automation members and its events in two constant
// tables, and gets reference counting, IDispatch over the member table (the
// rules are in ole/dispatch.h), a connection point for its event interface,
// type information from its registered type library, persistence through
// IPersistMemory, the stock colours and events, the error primitives
// FireError and ThrowError, and a window of its own inside a host window
// through in-place activation (IOleObject, IOleInPlaceObject).
//
// Declaring a control (one line per member and per event):
//
//   class CMyCtrl : public COleControl {
//    public:
//     CMyCtrl() { InitializeIIDs(&IID_DMy, &IID_DMyEvents); }
//     SCODE Load(LPCSTR pPathname, LONG frame);
//     SCODE GetCount(LONG* pCount);
//     void AboutBox();
//    protected:
//     KELVOR_DECLARE_CONTROL_TABLES();
//   };
//
//   using Members = kelvor::ControlMembers;
//   constexpr kelvor::DispatchMember kMyMembers[] = {
//       Members::Method<&CMyCtrl::Load, VT_ERROR, VT_BSTR, VT_I4>("Load", "pPathname, Frame"),
//       Members::PropertyGet<&CMyCtrl::GetCount, VT_ERROR, VT_BYREF | VT_I4>("Count", "pCount"),
//       Members::Method<&CMyCtrl::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
//   };
//   constexpr kelvor::ControlEvent kMyEvents[] = {
//       kelvor::Event<VT_BSTR, VT_I4>("Progress", "FileName, Percent"),  // DISPID 1
//       kelvor::StockEvent::Click(),                                     // -600
//       kelvor::StockEvent::Error(),                                     // -608
//   };
//   KELVOR_IMPLEMENT_CONTROL_TABLES(CMyCtrl, kMyMembers, kMyEvents);
//
// Members and events without WithId take their 1-based position in their
// table as DISPID. Tables are checked when the module is built.
//
// Module context: the constructor remembers the module record current when
// the control is made (a class factory makes it with its module current)
// and counts the object there (AfxOleLockApp; the destructor unlocks). Every
// call that comes from outside (QueryInterface, AddRef, Release, IDispatch,
// IPersistMemory, IOleObject, IOleInPlaceObject, the connection point and its
// container, the window's messages) runs with that record current and
// restores the caller's on every way out.
//
// Windows: a host in-place activates the control with IOleObject::DoVerb
// (OLEIVERB_INPLACEACTIVATE, its window as parent, a rectangle in that
// window's client coordinates). The control fills a CREATESTRUCTA, lets
// PreCreateWindow see and change it (FALSE cancels), and creates a child
// window of the module's control class. Every message of that window runs
// with the control's module record current and a reference held on the
// control; WM_PAINT calls OnDraw, input fires the stock events the event
// table lists, and an exception escaping a handler ends that message only
// (OnWindowException is told). IOleInPlaceObject::SetObjectRects moves the
// window, InPlaceDeactivate and IOleObject::Close destroy it, and so does
// the control's destruction.
//
// Threads: apartment-threaded. A control, its events, its persistence and
// its window are used on the thread that created it; nothing is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <framework/afxstr.h>
#include <framework/module_state.h>
#include <framework/prop_exchange.h>
#include <ole/com_ptr.h>
#include <ole/connection.h>
#include <ole/dispatch.h>
#include <ole/object.h>
#include <ole/oleobject.h>
#include <user/winuser.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// --- standard DISPIDs ---------------------------------------------------------------------
inline constexpr DISPID DISPID_BACKCOLOR = -501;
inline constexpr DISPID DISPID_FORECOLOR = -513;
inline constexpr DISPID DISPID_CLICK = -600;
inline constexpr DISPID DISPID_DBLCLICK = -601;
inline constexpr DISPID DISPID_KEYDOWN = -602;
inline constexpr DISPID DISPID_KEYPRESS = -603;
inline constexpr DISPID DISPID_KEYUP = -604;
inline constexpr DISPID DISPID_MOUSEDOWN = -605;
inline constexpr DISPID DISPID_MOUSEMOVE = -606;
inline constexpr DISPID DISPID_MOUSEUP = -607;
inline constexpr DISPID DISPID_ERROREVENT = -608;
inline constexpr DISPID DISPID_READYSTATECHANGE = -609;

namespace kelvor {

// --- event tables ------------------------------------------------------------------------

// One event of a control's event interface.
struct ControlEvent {
  DISPID dispid;             // kDispidFromOrder: the position in the table
  const char* name;
  const VARTYPE* paramTypes;  // paramCount entries, declaration order
  unsigned paramCount;
  const char* paramNames;    // comma-separated

  constexpr ControlEvent WithId(DISPID id) const {
    ControlEvent e = *this;
    e.dispid = id;
    return e;
  }
};

// An event declared with its parameters' VARTYPEs (by-reference ones as
// VT_BYREF|x) and names.
template <VARTYPE... Params>
consteval ControlEvent Event(const char* name, const char* paramNames = "") {
  dispatch_detail::CheckParams<sizeof...(Params)>(paramNames);
  return {kDispidFromOrder, name, dispatch_detail::TypeList<Params...>::kTypes,
          sizeof...(Params), paramNames};
}

// The stock events with their standard DISPIDs and parameters. A control
// fires one only when its event table lists it.
struct StockEvent {
  static consteval ControlEvent Click() { return Event<>("Click").WithId(DISPID_CLICK); }
  static consteval ControlEvent DblClick() { return Event<>("DblClick").WithId(DISPID_DBLCLICK); }
  static consteval ControlEvent KeyDown() {
    return Event<VT_BYREF | VT_I2, VT_I2>("KeyDown", "KeyCode, Shift").WithId(DISPID_KEYDOWN);
  }
  static consteval ControlEvent KeyPress() {
    return Event<VT_BYREF | VT_I2>("KeyPress", "KeyAscii").WithId(DISPID_KEYPRESS);
  }
  static consteval ControlEvent KeyUp() {
    return Event<VT_BYREF | VT_I2, VT_I2>("KeyUp", "KeyCode, Shift").WithId(DISPID_KEYUP);
  }
  static consteval ControlEvent MouseDown() {
    return Event<VT_I2, VT_I2, VT_I4, VT_I4>("MouseDown", "Button, Shift, x, y")
        .WithId(DISPID_MOUSEDOWN);
  }
  static consteval ControlEvent MouseMove() {
    return Event<VT_I2, VT_I2, VT_I4, VT_I4>("MouseMove", "Button, Shift, x, y")
        .WithId(DISPID_MOUSEMOVE);
  }
  static consteval ControlEvent MouseUp() {
    return Event<VT_I2, VT_I2, VT_I4, VT_I4>("MouseUp", "Button, Shift, x, y")
        .WithId(DISPID_MOUSEUP);
  }
  static consteval ControlEvent Error() {
    return Event<VT_I2, VT_BYREF | VT_BSTR, VT_ERROR, VT_BSTR, VT_BSTR, VT_I4,
                 VT_BYREF | VT_BOOL>(
               "Error", "Number, Description, Scode, Source, HelpFile, HelpContext, CancelDisplay")
        .WithId(DISPID_ERROREVENT);
  }
  static consteval ControlEvent ReadyStateChange() {
    return Event<>("ReadyStateChange").WithId(DISPID_READYSTATECHANGE);
  }
};

// A view of a constant event table.
class EventTable {
 public:
  constexpr EventTable() = default;
  template <std::size_t N>
  constexpr EventTable(const ControlEvent (&events)[N]) : events_(events), count_(N) {}

  constexpr std::size_t size() const { return count_; }
  constexpr const ControlEvent& operator[](std::size_t i) const { return events_[i]; }
  constexpr DISPID DispidAt(std::size_t index) const {
    const DISPID own = events_[index].dispid;
    return own == kDispidFromOrder ? static_cast<DISPID>(index + 1) : own;
  }
  // The event with this DISPID, or nullptr (the entry stays the table's).
  const ControlEvent* Find(DISPID id) const;

  // Compile-time check: names present, DISPIDs unique.
  consteval bool Valid() const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (!events_[i].name || !*events_[i].name) return false;
      for (std::size_t j = 0; j < i; ++j)
        if (DispidAt(i) == DispidAt(j)) return false;
    }
    return true;
  }

 private:
  const ControlEvent* events_ = nullptr;
  std::size_t count_ = 0;
};

// --- the standard error display ----------------------------------------------------------

// What a control shows when an Error event it fired was not cancelled.
struct ControlErrorInfo {
  SCODE scode;
  const char* description;  // UTF-8, possibly changed by the sink
  const char* source;
  const char* helpFile;
  DWORD helpContext;
};
using ControlErrorDisplay = void (*)(const ControlErrorInfo& info);
// Replaces the process's standard error display and returns the one in
// force before. The default (also restored by null) shows a message box
// without owner: MessageBoxA(0, description, source, MB_OK | MB_ICONERROR),
// which the headless window backend records; only when no window backend
// can show it does the text go to stderr as one line. Any thread.
ControlErrorDisplay SetControlErrorDisplay(ControlErrorDisplay display);

}  // namespace kelvor

class COleControl;

namespace kelvor {
// Entry makers for a control's member table: member functions of any class
// derived from COleControl.
using ControlMembers = DispatchEntries<COleControl>;
}  // namespace kelvor

// Declares, inside a control class, the two accessors its tables answer.
#define KELVOR_DECLARE_CONTROL_TABLES()                                     \
  const ::kelvor::DispatchTable& GetDispatchTable() const override;       \
  const ::kelvor::EventTable& GetEventTable() const override;             \
  static_assert(true, "KELVOR_DECLARE_CONTROL_TABLES needs a semicolon")

// Defines them over two constant arrays, checking both tables at build time.
#define KELVOR_IMPLEMENT_CONTROL_TABLES(Class, members, events)                          \
  static_assert(::kelvor::DispatchTable(members).Valid(),                                \
                #Class ": a DISPID or a member name is used twice in the member table"); \
  static_assert(::kelvor::EventTable(events).Valid(),                                    \
                #Class ": a DISPID is used twice in the event table");                   \
  const ::kelvor::DispatchTable& Class::GetDispatchTable() const {                       \
    static constexpr ::kelvor::DispatchTable table{members};                             \
    return table;                                                                        \
  }                                                                                      \
  const ::kelvor::EventTable& Class::GetEventTable() const {                             \
    static constexpr ::kelvor::EventTable table{events};                                 \
    return table;                                                                        \
  }                                                                                      \
  static_assert(true, "KELVOR_IMPLEMENT_CONTROL_TABLES needs a semicolon")

class COleControl : public kelvor::ComObject<IDispatch, IPersistMemory> {
 public:
  // The window class of control windows, registered once for each module
  // (its instance handle) when its first control window is made.
  static constexpr const char* kWindowClassName = "KelvorControlWindow";

  // Activation and drawing flags of GetControlFlags.
  enum ControlFlags : DWORD {
    fastBeginPaint = 0x0001,
    clipPaintDC = 0x0002,
    pointerInactive = 0x0004,
    noFlickerActivate = 0x0008,
    windowlessActivate = 0x0010,
    canOptimizeDraw = 0x0020,
  };

  // Starts with one reference (the creator's), the stock colours at their
  // defaults (BackColor the system window colour 0x80000005, ForeColor the
  // window-text colour 0x80000008), the default extent, not modified, and
  // counts itself in the current module record.
  COleControl();
  // Destroys a window still there, then drops the client site and the sinks.
  ~COleControl() override;

  // The control's IUnknown (no reference added); what a class factory hands out.
  IUnknown* GetControllingUnknown() { return Identity(); }
  // The module record remembered at construction (not owned).
  AFX_MODULE_STATE* GetModuleState() const { return m_pModuleState; }

  // --- IUnknown: with the control's module current -----------------------------------------
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // --- IDispatch -------------------------------------------------------------------------
  // 1 when GetTypeLibID names a library, else 0.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  // Index 0 only: the primary dispatch interface's ITypeInfo from the
  // registered library (LoadRegTypeLib with GetTypeLibID's LIBID and
  // version, then GetTypeInfoOfGuid), one reference for the caller.
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                        DISPID* rgDispId) override;
  // The member table's Invoke, with OnInvokeEnter/OnInvokeLeave around the
  // member. Exception information without a source gets the control's (the
  // app or module name).
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // --- IPersist / IPersistMemory -----------------------------------------------------------
  // GetControlClassID's answer.
  HRESULT GetClassID(CLSID* pClassID) override;
  // S_OK when modified since the last save that cleared the flag, else S_FALSE.
  HRESULT IsDirty() override;
  // Reads a block written by Save (layout in framework/prop_exchange.h) and
  // runs DoPropExchange in load mode. A bad block is refused with the
  // STG_E_* code of its fault and the control reset to its defaults.
  HRESULT Load(void* pMem, ULONG cbSize) override;
  // Writes the state (DoPropExchange in save mode) into pMem; STG_E_MEDIUMFULL
  // when cbSize is too small (GetSizeMax tells the size).
  HRESULT Save(void* pMem, BOOL fClearDirty, ULONG cbSize) override;
  HRESULT GetSizeMax(ULONG* pCbSize) override;
  // OnResetState.
  HRESULT InitNew() override;

  // --- identity and tables -------------------------------------------------------------------
  // The control's primary dispatch and event interfaces; the pointers must
  // outlive the control (statics). Makes the connection point for events.
  // Called once, from the derived constructor.
  void InitializeIIDs(const IID* piidPrimary, const IID* piidEvents);
  const IID* GetPrimaryIID() const { return m_piidPrimary; }
  const IID* GetEventIID() const { return m_piidEvents; }
  // The derived class's tables (KELVOR_DECLARE_CONTROL_TABLES); the base has none.
  virtual const kelvor::DispatchTable& GetDispatchTable() const;
  virtual const kelvor::EventTable& GetEventTable() const;
  // The type library describing the control: FALSE (the base) for none.
  virtual BOOL GetTypeLibID(GUID* pLibID, WORD* pwVerMajor, WORD* pwVerMinor) const;
  // The class identifier that IPersist reports (base: GUID_NULL).
  virtual CLSID GetControlClassID() const;
  // For registration: the OLEMISC status bits and the string id of the
  // user type name (base: 0 and 0).
  virtual DWORD GetMiscStatus() const;
  virtual UINT GetUserTypeNameID() const;

  // --- events ------------------------------------------------------------------------------
  // Fires event id to every connected sink, synchronously, arguments in
  // declaration order (the sinks receive them reversed, as Invoke expects);
  // pointers are passed by reference and may be changed by the sinks. Each
  // argument is converted to the type the event table declares. S_OK when
  // fired (to any number of sinks; their results are ignored), S_FALSE when
  // the event table does not list id (nothing fired), E_INVALIDARG when the
  // arguments do not fit the declaration (a bug; nothing fired),
  // E_OUTOFMEMORY when they cannot be copied (nothing fired).
  template <class... Args>
  HRESULT FireEvent(DISPID id, Args&&... args) {
    const kelvor::ControlEvent* event = GetEventTable().Find(id);
    if (!event) return S_FALSE;
    if (event->paramCount != sizeof...(Args)) return E_INVALIDARG;
    kelvor::DispatchArgs list;
    unsigned index = 0;
    HRESULT hr = S_OK;
    (
        [&](auto&& arg) {
          if (FAILED(hr)) return;
          VARIANT v = kelvor::NaturalVariant(std::forward<decltype(arg)>(arg));
          hr = list.AddConverted(event->paramTypes[index++], v);
          VariantClear(&v);
        }(std::forward<Args>(args)),
        ...);
    (void)index;  // unused for an event without parameters
    if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_INVALIDARG;
    FireEventArgs(id, list);
    return S_OK;
  }
  // Fires with a prepared argument list.
  void FireEventArgs(DISPID id, kelvor::DispatchArgs& args);

  // The stock events (standard DISPIDs and parameters, see StockEvent);
  // results as FireEvent, S_FALSE when the event table does not list them.
  HRESULT FireClick();
  HRESULT FireDblClick();
  HRESULT FireKeyDown(SHORT* pnChar, SHORT nShiftState);
  HRESULT FireKeyPress(SHORT* pnChar);
  HRESULT FireKeyUp(SHORT* pnChar, SHORT nShiftState);
  HRESULT FireMouseDown(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);
  HRESULT FireMouseUp(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);
  HRESULT FireMouseMove(SHORT nButton, SHORT nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y);

  // --- errors ------------------------------------------------------------------------------
  // Fires the stock Error event: Number the low 16 bits of scode,
  // Description (by reference; a sink may replace it), Scode, Source (the
  // app name, else the module's file name without extension), HelpFile (the
  // module's path with extension ".hlp"), HelpContext nHelpID, CancelDisplay
  // (by reference, starting false). Unless a sink set CancelDisplay,
  // DisplayError shows the (possibly changed) description.
  void FireError(SCODE scode, LPCSTR lpszDescription, UINT nHelpID = 0);
  // Fails the automation call in progress: throws kelvor::AutomationException
  // with scode, the description, nHelpID as help context, and the source and
  // help file as FireError names them. Only valid inside a member called
  // through Invoke (which turns it into DISP_E_EXCEPTION).
  [[noreturn]] void ThrowError(SCODE scode, LPCSTR lpszDescription = nullptr, UINT nHelpID = 0);
  // The description is string resource nDescriptionID of the current
  // resource handle (empty when missing).
  [[noreturn]] void ThrowError(SCODE scode, UINT nDescriptionID, UINT nHelpID = 0);
  // The standard error display (base: the process's, see SetControlErrorDisplay).
  virtual void DisplayError(SCODE scode, LPCSTR lpszDescription, LPCSTR lpszSource,
                            LPCSTR lpszHelpFile, UINT nHelpID);

  // --- stock colours -------------------------------------------------------------------------
  OLE_COLOR GetBackColor() const { return m_clrBackColor; }
  // Stores the colour, marks the control modified and calls OnBackColorChanged.
  void SetBackColor(OLE_COLOR clr);
  OLE_COLOR GetForeColor() const { return m_clrForeColor; }
  void SetForeColor(OLE_COLOR clr);
  // OLE_COLOR to COLORREF: 0x00bbggrr as it is; 0x800000nn the system
  // colour nn from the platform's fixed table (0 for an index past it);
  // 0x01000000 | index a palette-index COLORREF (kept as such: the palette is
  // applied when drawing; hpal is accepted and unused, the drawing layer
  // having no palettes);
  // 0x02bbggrr (palette-relative RGB) as it is; anything else black.
  COLORREF TranslateColor(OLE_COLOR clrColor, HPALETTE hpal = 0) const;
  // Members for a control's table exposing the stock properties.
  static consteval kelvor::DispatchMember StockBackColorMember();
  static consteval kelvor::DispatchMember StockForeColorMember();

  // --- state -------------------------------------------------------------------------------------
  void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }
  BOOL IsModified() const { return m_bModified; }
  // Extent in HIMETRIC (persisted as _ExtentX/_ExtentY). Default 100 x 50
  // pixels at 96 dots per inch: 2646 x 1323.
  SIZE GetExtent() const { return m_sizeExtent; }
  void SetExtent(SIZE himetric) { m_sizeExtent = himetric; }

  // Asks for a repaint of lpRect (client coordinates; null: the whole
  // control), erasing first when bErase: InvalidateRect on the control's
  // window while it has one. Every request is also counted and remembered,
  // window or not.
  void InvalidateControl(const RECT* lpRect = nullptr, BOOL bErase = TRUE);
  int GetInvalidateCount() const { return m_nInvalidateCount; }
  // The last request: whole control (TRUE) or *pRect, and its erase flag.
  BOOL GetLastInvalidation(RECT* pRect, BOOL* pbErase) const;

  // --- modal dialogs ---------------------------------------------------------------------------
  // Around a modal dialog the control shows (an information dialog, a
  // message box of its own): while one is up the host's window that holds
  // the control (its top-level window, when the control is in place) is
  // disabled, so the host takes no input meant for it, and enabled again by
  // the matching PostModalDialog if it was enabled before. Pairs nest.
  // hWndParent names the dialog's owner (0: none), which the dialog itself
  // disables. Owning thread only.
  void PreModalDialog(HWND hWndParent = 0);
  void PostModalDialog(HWND hWndParent = 0);
  // Modal dialogs between PreModalDialog and PostModalDialog now.
  int GetModalDialogCount() const { return m_nModalDialogs; }

  // --- the window ------------------------------------------------------------------------------
  // The control's window while it is active in place, else 0. The window is
  // the control's; a host ends it through InPlaceDeactivate or Close.
  HWND GetSafeHwnd() const { return m_hWnd; }
  // Paints through OnDraw. bOptimize: the container draws several controls
  // in a row into hdc and does not need the device context restored after
  // each; granted only when GetControlFlags asks for canOptimizeDraw.
  // Window paints never grant it.
  void DrawContent(HDC hdc, const RECT& rcBounds, const RECT& rcInvalid, BOOL bOptimize = FALSE);
  // TRUE while OnDraw runs for a drawing that granted optimized drawing: the
  // control may then leave its pen and brush selected in the DC.
  BOOL IsOptimizedDraw() const { return m_bOptimizedDraw; }

  // --- overridables ----------------------------------------------------------------------------
  // Base: clipPaintDC.
  virtual DWORD GetControlFlags();
  // Called with the control's module current just before its window is
  // made, with the parameters CreateWindowExA will get: class
  // kWindowClassName of the module's instance, style WS_CHILD | WS_VISIBLE |
  // WS_CLIPSIBLINGS, the parent and the rectangle of the activation, no
  // name, no id, no extended style, no creation parameter. Changes to them
  // hold (the class must stay the control class); FALSE cancels the
  // activation. Base: TRUE.
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  // Paints the control into hDC: rcBounds is the control's rectangle in the
  // DC (for a window paint its client area), rcInvalid the part that needs
  // painting. Base: nothing.
  virtual void OnDraw(HDC hDC, const RECT& rcBounds, const RECT& rcInvalid);
  // Exchanges the persistent state. Base: BackColor, ForeColor (defaults
  // above), _ExtentX, _ExtentY.
  virtual void DoPropExchange(CPropExchange* pPX);
  // Gives the state its defaults: DoPropExchange in reset mode, then a repaint.
  virtual void OnResetState();
  // After a change of the stock colours. Base: InvalidateControl().
  virtual void OnBackColorChanged();
  virtual void OnForeColorChanged();
  // Around each member that Invoke runs: after the dispatcher accepted the
  // call (so not for unknown members, wrong counts or types, or a put on a
  // get-only property), and on every way out of the member, an automation
  // exception included. Must not throw. Base: nothing.
  virtual void OnInvokeEnter(const kelvor::DispatchMember& member);
  virtual void OnInvokeLeave(const kelvor::DispatchMember& member);

  // --- verbs and the window's messages --------------------------------------------------------
  // The primary verb. Base: in-place activation in hWndParent at *lpRect
  // with the keyboard focus (lpMsg unused); FALSE when that failed.
  virtual BOOL OnEdit(MSG* lpMsg, HWND hWndParent, const RECT* lpRect);
  // The properties verb. Base: FALSE, since there is no property page to
  // show; DoVerb then answers E_NOTIMPL, as for any verb the object lacks.
  virtual BOOL OnProperties(MSG* lpMsg, HWND hWndParent, const RECT* lpRect);
  // Every message of the control's window, on its thread, with the
  // control's module current and a reference held. An override handles
  // what it wants and passes the rest on to the base, which calls the
  // handlers below, fires the stock events and gives everything else to
  // DefWindowProcA. Input handling, for the events the event table lists:
  //   - a button press (left, right, middle) takes the focus and the
  //     capture and fires MouseDown(Button 1/2/4, Shift, x, y) in client
  //     pixels; its release fires MouseUp, and a left release inside the
  //     client area after a left press fires Click;
  //   - a left double press (WM_LBUTTONDBLCLK) fires DblClick instead of
  //     MouseDown, and its release fires MouseUp but no Click (the order
  //     MouseDown, MouseUp, Click, DblClick, MouseUp);
  //   - a move fires MouseMove with the buttons held as Button;
  //   - WM_KEYDOWN/WM_SYSKEYDOWN fire KeyDown(&KeyCode, Shift) and
  //     WM_KEYUP/WM_SYSKEYUP KeyUp, WM_CHAR fires KeyPress(&KeyAscii); the
  //     code the sinks leave goes on to OnKeyDown/OnKeyUp/OnChar (the system
  //     keys to DefWindowProcA), and 0 ends the message there.
  // Shift is 1 for Shift, 2 for Ctrl and 4 for Alt, as held.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_CREATE: 0 to go on, -1 to fail the window's creation. Base: the
  // default window procedure's answer (0).
  virtual int OnCreate(CREATESTRUCTA* lpCreateStruct);
  // WM_SIZE, WM_SHOWWINDOW, WM_SETFOCUS. Base: the default window procedure.
  virtual void OnSize(UINT nType, int cx, int cy);
  virtual void OnShowWindow(BOOL bShow, UINT nStatus);
  virtual void OnSetFocus(HWND hWndOld);
  // A key or character the sinks left standing (nRepCnt and nFlags are the
  // low and high words of the message's lParam). Base: the default window
  // procedure.
  virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  virtual void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
  virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  // An exception (an automation exception or another of the C++ library)
  // escaped the handling of message: that message ended there (0, or -1
  // for WM_CREATE) and the window goes on. A control that keeps an in-call
  // mark clears it here, since the call the exception was meant to fail
  // goes on. Must not throw. Base: nothing.
  virtual void OnWindowException(UINT message);

 protected:
  void* OtherInterface(REFIID iid) override;

 private:
  // IOleObject and IOleInPlaceObject as parts of the control: references
  // and QueryInterface are the control's, and every method runs with the
  // control's module current.
  class XOleObject final : public IOleObject {
   public:
    explicit XOleObject(COleControl* owner) : m_pOwner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetClientSite(IOleClientSite* pClientSite) override;
    HRESULT GetClientSite(IOleClientSite** ppClientSite) override;
    HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override;
    HRESULT Close(DWORD dwSaveOption) override;
    HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) override;
    HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) override;
    HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                   HWND hwndParent, const RECT* lprcPosRect) override;
    HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    HRESULT Update() override;
    HRESULT IsUpToDate() override;
    HRESULT GetUserClassID(CLSID* pClsid) override;
    HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) override;
    HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    HRESULT Unadvise(DWORD dwConnection) override;
    HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    HRESULT SetColorScheme(LOGPALETTE* pLogpal) override;

   private:
    COleControl* m_pOwner;
  };

  class XInPlaceObject final : public IOleInPlaceObject {
   public:
    explicit XInPlaceObject(COleControl* owner) : m_pOwner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetWindow(HWND* phwnd) override;
    HRESULT ContextSensitiveHelp(BOOL fEnterMode) override;
    HRESULT InPlaceDeactivate() override;
    HRESULT UIDeactivate() override;
    HRESULT SetObjectRects(const RECT* lprcPosRect, const RECT* lprcClipRect) override;
    HRESULT ReactivateAndUndo() override;

   private:
    COleControl* m_pOwner;
  };

  // In-place activation: makes the window (or moves and shows the one
  // there) and, with bUIActivate, gives it the focus.
  HRESULT ActivateInPlace(HWND hWndParent, const RECT* lpRect, BOOL bUIActivate);
  HRESULT CreateControlWindow(HWND hWndParent, const RECT& rect);
  // Destroys the window, if any (InPlaceDeactivate, Close).
  void DestroyControlWindow();
  void AttachWindow(HWND hwnd);
  void DetachWindow();
  static LRESULT ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnPaint();
  void ButtonDown(SHORT nButton, WPARAM wParam, LPARAM lParam, bool bDoubleClick);
  void ButtonUp(SHORT nButton, WPARAM wParam, LPARAM lParam);
  // Exchange and afterwards tell the colour-change notifications.
  void ExchangeState(CPropExchange* px);
  HRESULT SaveToBytes(std::vector<BYTE>* bytes);
  CString ErrorSource() const;
  CString ErrorHelpFile() const;

  static void EnterMember(void* control, const kelvor::DispatchMember& member);
  static void LeaveMember(void* control, const kelvor::DispatchMember& member);
  static void* EnterModule(void* state);
  static void LeaveModule(void* state, void* previous);

  AFX_MODULE_STATE* m_pModuleState;
  kelvor::EntryGuard m_entryGuard;
  const IID* m_piidPrimary = nullptr;
  const IID* m_piidEvents = nullptr;
  std::optional<kelvor::ConnectionPoint> m_eventPoint;
  kelvor::ConnectionPointContainer m_container;

  OLE_COLOR m_clrBackColor;
  OLE_COLOR m_clrForeColor;
  SIZE m_sizeExtent;
  BOOL m_bModified = FALSE;

  int m_nInvalidateCount = 0;
  BOOL m_bLastInvalidWhole = TRUE;
  RECT m_rcLastInvalid = {0, 0, 0, 0};
  BOOL m_bLastInvalidErase = TRUE;

  XOleObject m_xOleObject{this};
  XInPlaceObject m_xInPlaceObject{this};
  kelvor::ComPtr<IOleClientSite> m_pClientSite;
  HWND m_hWnd = 0;
  // Buttons pressed over the window (1 left, 2 right, 4 middle) and those
  // of them pressed as the second press of a double click.
  SHORT m_nButtonState = 0;
  SHORT m_nDblClickState = 0;
  BOOL m_bOptimizedDraw = FALSE;
  int m_nModalDialogs = 0;
  HWND m_hWndModalDisabled = 0;  // the host window PreModalDialog disabled
};

consteval kelvor::DispatchMember COleControl::StockBackColorMember() {
  return kelvor::ControlMembers::Property<&COleControl::GetBackColor, &COleControl::SetBackColor,
                                          VT_UI4>("BackColor")
      .WithId(DISPID_BACKCOLOR);
}
consteval kelvor::DispatchMember COleControl::StockForeColorMember() {
  return kelvor::ControlMembers::Property<&COleControl::GetForeColor, &COleControl::SetForeColor,
                                          VT_UI4>("ForeColor")
      .WithId(DISPID_FORECOLOR);
}

#pragma GCC visibility pop
