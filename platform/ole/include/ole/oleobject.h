// The embedding interfaces through which a host sites an embeddable control
// and activates it in place, inside a window of the host's own: the host
// hands the control a client site (IOleClientSite), asks IOleObject::DoVerb
// for in-place activation with a parent window and a rectangle, then moves
// it with IOleInPlaceObject::SetObjectRects and ends it with
// InPlaceDeactivate or IOleObject::Close.
//
// Only what this platform serves or a host needs is declared. Monikers,
// data transfer, view advises, verb enumeration and colour schemes have
// nothing behind them here; their types are named only so that IOleObject
// keeps its familiar shape, and the methods answer as each comment says.
//
// Ownership: interface pointers returned through out-parameters carry one
// reference for the caller; texts returned through out-parameters are task
// memory (CoTaskMemFree). Threads: apartment objects; call them on the
// thread that created the object, which also owns its windows.
#pragma once

#include <kernel/types.h>
#include <ole/interfaces.h>
#include <ole/object.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// A message of the window layer (user/winuser.h); DoVerb only passes it on.
struct MSG;

// Not modelled here: an object can take none of them, and none is handed out.
struct IOleContainer;
struct IDataObject;
struct IAdviseSink;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct LOGPALETTE;

// Sizes in HIMETRIC units (0.01 mm).
using SIZEL = SIZE;

// --- verbs ---------------------------------------------------------------------------------
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_PROPERTIES = -7;

// --- IOleObject::Close options -------------------------------------------------------------
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// --- aspects and user-type forms ---------------------------------------------------------------
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD USERCLASSTYPE_FULL = 1;
inline constexpr DWORD USERCLASSTYPE_SHORT = 2;
inline constexpr DWORD USERCLASSTYPE_APPNAME = 3;

// --- miscellaneous status bits (IOleObject::GetMiscStatus, registry MiscStatus) -----------------
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x00000001;
inline constexpr DWORD OLEMISC_ONLYICONIC = 0x00000002;
inline constexpr DWORD OLEMISC_INSERTNOTREPLACE = 0x00000004;
inline constexpr DWORD OLEMISC_STATIC = 0x00000008;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x00000010;
inline constexpr DWORD OLEMISC_CANLINKBYOLE1 = 0x00000020;
inline constexpr DWORD OLEMISC_ISLINKOBJECT = 0x00000040;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x00000080;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x00000100;
inline constexpr DWORD OLEMISC_RENDERINGISDEVICEINDEPENDENT = 0x00000200;
inline constexpr DWORD OLEMISC_INVISIBLEATRUNTIME = 0x00000400;
inline constexpr DWORD OLEMISC_ALWAYSRUN = 0x00000800;
inline constexpr DWORD OLEMISC_ACTSLIKEBUTTON = 0x00001000;
inline constexpr DWORD OLEMISC_ACTSLIKELABEL = 0x00002000;
inline constexpr DWORD OLEMISC_NOUIACTIVATE = 0x00004000;
inline constexpr DWORD OLEMISC_ALIGNABLE = 0x00008000;
inline constexpr DWORD OLEMISC_SIMPLEFRAME = 0x00010000;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x00020000;
inline constexpr DWORD OLEMISC_IMEMODE = 0x00040000;
inline constexpr DWORD OLEMISC_IGNOREACTIVATEWHENVISIBLE = 0x00080000;
inline constexpr DWORD OLEMISC_WANTSTOMENUMERGE = 0x00100000;
inline constexpr DWORD OLEMISC_SUPPORTSMULTILEVELUNDO = 0x00200000;

// --- results -------------------------------------------------------------------------------------
#define KELVOR_OLE_HR(x) static_cast<HRESULT>(x##u)
// Success: the caller should read the answer from the registry instead.
inline constexpr HRESULT OLE_S_USEREG = KELVOR_OLE_HR(0x00040000);
// Success: an unknown positive verb; the object did its primary verb.
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = KELVOR_OLE_HR(0x00040180);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = KELVOR_OLE_HR(0x80040003);
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = KELVOR_OLE_HR(0x80040010);
inline constexpr HRESULT DV_E_DVASPECT = KELVOR_OLE_HR(0x8004006B);
inline constexpr HRESULT INPLACE_E_NOTUNDOABLE = KELVOR_OLE_HR(0x800401A0);
#undef KELVOR_OLE_HR

// --- interfaces ------------------------------------------------------------------------------------

struct IOleWindow : IUnknown {
  // The object's window (0 and E_FAIL when it has none).
  virtual HRESULT GetWindow(HWND* phwnd) = 0;
  // Entering or leaving context-help mode.
  virtual HRESULT ContextSensitiveHelp(BOOL fEnterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

struct IOleInPlaceObject : IOleWindow {
  // Ends in-place activation: the object's window goes away.
  virtual HRESULT InPlaceDeactivate() = 0;
  // Ends UI activation (the object no longer holds the keyboard focus).
  virtual HRESULT UIDeactivate() = 0;
  // New position (client coordinates of the parent window) and clipping
  // rectangle of the active object.
  virtual HRESULT SetObjectRects(const RECT* lprcPosRect, const RECT* lprcClipRect) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

// Implemented by the host: the object's view of its place in the container.
// IOleClientSite::GetMoniker is left out: there are no monikers here.
struct IOleClientSite : IUnknown {
  // Asks the container to save the object (Close with OLECLOSE_SAVEIFDIRTY).
  virtual HRESULT SaveObject() = 0;
  // The container object; hosts here have none to give (E_NOINTERFACE, null).
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  // The object has become visible in place: scroll it into view if needed.
  virtual HRESULT ShowObject() = 0;
  // An object opened in a window of its own shows or hides it.
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  // The object wants another size or place.
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// Implemented by the embeddable object. Monikers (SetMoniker, GetMoniker)
// are left out: there are none here.
struct IOleObject : IUnknown {
  // The object keeps a reference to the site until another site or null is
  // set; a host breaks the cycle with SetClientSite(nullptr) before its
  // last Release.
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) = 0;
  // Back to the loaded state (no window); OLECLOSE_* says whether to save.
  virtual HRESULT Close(DWORD dwSaveOption) = 0;
  virtual HRESULT InitFromData(IDataObject* pDataObject, BOOL fCreation, DWORD dwReserved) = 0;
  virtual HRESULT GetClipboardData(DWORD dwReserved, IDataObject** ppDataObject) = 0;
  // Runs a verb (OLEIVERB_*). For in-place activation hwndParent is the
  // window to become the object's parent and lprcPosRect its place in the
  // parent's client coordinates. lpmsg (may be null) is the message that
  // caused the verb; pActiveSite the site asking; lindex 0.
  virtual HRESULT DoVerb(LONG iVerb, MSG* lpmsg, IOleClientSite* pActiveSite, LONG lindex,
                         HWND hwndParent, const RECT* lprcPosRect) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* pClsid) = 0;
  // The class's user-type name as task memory (CoTaskMemFree).
  virtual HRESULT GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) = 0;
  virtual HRESULT SetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT GetExtent(DWORD dwDrawAspect, SIZEL* psizel) = 0;
  virtual HRESULT Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
  virtual HRESULT Unadvise(DWORD dwConnection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
  // OLEMISC_* bits of the class.
  virtual HRESULT GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* pLogpal) = 0;

 protected:
  ~IOleObject() = default;
};

// --- interface identifiers (defined by the ole layer) ---------------------------------------
extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;

namespace kelvor {
KELVOR_INTERFACE_IDS(IOleWindow, &IID_IOleWindow);
KELVOR_INTERFACE_IDS(IOleInPlaceObject, &IID_IOleInPlaceObject, &IID_IOleWindow);
KELVOR_INTERFACE_IDS(IOleClientSite, &IID_IOleClientSite);
KELVOR_INTERFACE_IDS(IOleObject, &IID_IOleObject);
}  // namespace kelvor

#pragma GCC visibility pop
