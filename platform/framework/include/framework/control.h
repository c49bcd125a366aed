// COleControl: the base of an embeddable control. A control class derives
// from it, declares its automation members and its events in two constant
// tables, and gets reference counting, IDispatch over the member table (the
// rules are in ole/dispatch.h), a connection point for its event interface,
// type information from its registered type library, persistence through
// IPersistMemory, the stock colours and events, and the error primitives
// FireError and ThrowError.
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
// IPersistMemory, the connection point and its container) runs with that
// record current and restores the caller's on every way out.
//
// Threads: apartment-threaded. A control, its events and its persistence are
// used on the thread that created it; nothing is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <framework/afxstr.h>
#include <framework/module_state.h>
#include <framework/prop_exchange.h>
#include <ole/connection.h>
#include <ole/dispatch.h>
#include <ole/object.h>

// --- window seams ----------------------------------------------------------------------

// Creation parameters of a control window, handed to PreCreateWindow before
// the window is made (the window layer fills them).
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTA;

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
// Replaces the process's standard error display (null restores the default,
// one line on stderr) and returns the one in force before. A window layer
// installs a message box here. Any thread.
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
  // arguments do not fit the declaration (a bug; nothing fired).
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
    if (FAILED(hr)) return E_INVALIDARG;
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
  // applied when drawing; hpal is accepted for the drawing layer to come);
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

  // Asks for a repaint of lpRect (null: the whole control). Until the window
  // layer exists the request is only counted and remembered (the seam the
  // window layer replaces).
  void InvalidateControl(const RECT* lpRect = nullptr, BOOL bErase = TRUE);
  int GetInvalidateCount() const { return m_nInvalidateCount; }
  // The last request: whole control (TRUE) or *pRect, and its erase flag.
  BOOL GetLastInvalidation(RECT* pRect, BOOL* pbErase) const;

  // --- overridables ----------------------------------------------------------------------------
  // Base: clipPaintDC.
  virtual DWORD GetControlFlags();
  // Called before the control's window is made; FALSE stops it. Base: TRUE.
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  // Paints the control. Base: nothing.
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

 protected:
  void* OtherInterface(REFIID iid) override;

 private:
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
