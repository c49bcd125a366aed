/*
 * Drives one in-process COM control as a client. Open loads the module, picks a class from its
 * type library and gets the class object; NewControl creates an instance from it and connects an
 * EventSink; GiveWindow or EmbedIn then activates that instance in a window. Events travel back
 * through the sink into the host's list, where they wait for TakeEvents. Teardown takes the window
 * first, then the connection, the control, the type information and last the module, because the
 * interface pointers lead into the module's code. Hosts share only the window class and its user
 * count, guarded by a mutex.
 */
#include "host.h"

#include <filesystem>
#include <mutex>

#include <kernel/locale.h>
#include <kernel/module.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/object.h>
#include <ole/typelib.h>
#include <registry/registry.h>
#include <user/headless.h>
#include <user/winuser.h>

#include "values.h"

namespace kelvor::host {

using kelvor::ComPtr;

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

// The HRESULT becomes the error's code and, unless it is S_OK, is added to the message in hex. A
// call that succeeds but hands back a null pointer therefore gives a message without a number.
kelvor::Error Failure(std::string operation, std::string message, HRESULT hr = S_OK) {
  kelvor::Error e;
  e.code = static_cast<DWORD>(hr);
  e.operation = std::move(operation);
  e.message = std::move(message);
  if (hr != S_OK) e.message += " (" + HexCode(hr) + ")";
  return e;
}

// An empty string stands for any failure: no type information, a refused lookup or no name. The
// BSTR belongs to the caller of GetNames, so it is freed once converted.
std::string FirstName(ITypeInfo* info, DISPID id) {
  BSTR name = nullptr;
  UINT count = 0;
  if (!info || FAILED(info->GetNames(id, &name, 1, &count)) || count == 0) return {};
  std::string s = kelvor::BstrToUtf8(name);
  SysFreeString(name);
  return s;
}

// The class of the host's own window, which the control's window goes into.
constexpr const char* kHostWindowClass = "KelvorHostWindow";

// Window classes belong to the process, so hosts on several threads share
// the host's class: registered by the first host that needs it, removed
// when the last lets go.
std::mutex g_hostClassLock;
// Counts hosts, not windows: a host takes one share at most, remembered in hostClassRegistered_,
// and returns it in its destructor. Read and changed only under g_hostClassLock.
int g_hostClassUsers = 0;

// Testing and registering under one lock keeps two threads from both seeing 0 and registering the
// name twice. With two hosts the count goes 0 to 1 (registers), then 1 to 2 (counts only). A
// failed registration leaves it at 0, so the next caller tries again.
bool AcquireHostClass() {
  std::lock_guard hold(g_hostClassLock);
  if (g_hostClassUsers == 0) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = kHostWindowClass;
    if (!RegisterClassA(&wc)) return false;
  }
  ++g_hostClassUsers;
  return true;
}

// Call once for each successful AcquireHostClass, after the host's own window is destroyed, since
// a class with live windows cannot be unregistered. An extra call would take the class from hosts
// still using it.
void ReleaseHostClass() {
  std::lock_guard hold(g_hostClassLock);
  if (--g_hostClassUsers == 0) UnregisterClassA(kHostWindowClass, 0);
}

// The host's place for an embedded control: it has no container to give and
// asks for nothing in return.
class ClientSite final : public kelvor::ComObject<IOleClientSite> {
 public:
  HRESULT SaveObject() override { return S_OK; }  // nothing of the control is kept
  // COM expects out pointers to be cleared on failure, so a control that ignores the result finds
  // null and not a stray value.
  HRESULT GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

}  // namespace

// The host's listener on the control's event interface: it answers
// IDispatch and the event interface's own identifier, and records every
// event with its arguments formatted at the time they were fired.
class EventSink final : public kelvor::ComObject<IDispatch> {
 public:
  // log and dropped point into the host and are not owned; Detach must run before the host's
  // fields are destroyed. info may be null, in which case events are recorded under their numbers.
  EventSink(const IID& source, ITypeInfo* info, std::vector<EventRecord>* log, std::size_t* dropped)
      : source_(source), info_(info), log_(log), dropped_(dropped) {}
  // Stops recording: the host is going away while the control may still
  // hold a reference to the sink.
  void Detach() {
    // The null log_ is what Invoke tests first, so events arriving later are accepted and
    // discarded.
    log_ = nullptr;
    dropped_ = nullptr;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = info_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0 || !info_) return DISP_E_BADINDEX;
    *out = info_.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!info_) return DISP_E_UNKNOWNNAME;
    return info_->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    if (!log_) return S_OK;
    // The bound applies to records still waiting: with 10000 in the list, the next event is only
    // counted. The earliest events are the ones kept.
    if (log_->size() >= kMaxEventsPerCall) {
      if (dropped_) ++*dropped_;
      return S_OK;
    }
    EventRecord record;
    record.name = FirstName(info_.get(), id);
    // An event the type information does not name is still recorded, id 5 as "5".
    if (record.name.empty()) record.name = std::to_string(id);
    // With cArgs 3, i takes the values 2, 1, 0, so rgvarg[2], the first declared argument, is
    // stored first. The test comes before the decrement, so cArgs 0 never enters the loop although
    // i is unsigned.
    if (params && params->rgvarg) {
      // Arguments arrive reversed; shown in declaration order.
      for (UINT i = params->cArgs; i-- > 0;) {
        record.plainArgs.push_back(PlainValue(params->rgvarg[i]));
        record.jsonArgs.push_back(JsonValue(params->rgvarg[i]));
      }
    }
    log_->push_back(std::move(record));
    return S_OK;
  }

 protected:
  // Connection points commonly query a sink for their own event interface during Advise; answering
  // only IDispatch would make those refuse it. The events still arrive through Invoke.
  void* OtherInterface(REFIID iid) override {
    return iid == source_ ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  IID source_;
  ComPtr<ITypeInfo> info_;
  std::vector<EventRecord>* log_;
  std::size_t* dropped_;
};

// The unique_ptr owns the half-built host from the start, so an early return runs ~Host, which
// cleans up what was acquired so far. warning may be null; a failed registration of the library is
// reported there and does not stop the opening.
kelvor::Expected<std::unique_ptr<Host>> Host::Open(const std::string& modulePath,
                                                    std::string* warning, bool registerLibrary) {
  // make_unique cannot reach the private constructor, hence the plain new.
  std::unique_ptr<Host> host(new Host());
  const std::string what = "load the control module " + modulePath;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(modulePath, ec))
    return Failure(what, "there is no such file");
  // Absolute: a bare file name would be searched for as the loader does,
  // and the library is registered under this path.
  const std::filesystem::path absolute = std::filesystem::absolute(modulePath, ec);
  if (ec) return Failure(what, "its folder cannot be told (" + ec.message() + ")");
  // Removes "." and ".." as text only: /a/./b/../Kelvor.ocx becomes /a/Kelvor.ocx. Symbolic links
  // are not resolved.
  host->modulePath_ = absolute.lexically_normal().string();

  host->module_ = LoadLibraryA(host->modulePath_.c_str());
  if (!host->module_) return Failure(what, "it cannot be loaded as a shared object");
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(host->module_, "DllGetClassObject"));
  if (!getClassObject) return Failure(what, "it does not export DllGetClassObject");

  // The module's own library: resource TYPELIB 1.
  const std::u16string path16 = kelvor::Utf8ToUtf16(host->modulePath_);
  // REGKIND_NONE loads the library without registering it, which leaves writing to the registry to
  // the step that checks registerLibrary.
  HRESULT hr = LoadTypeLibEx(path16.c_str(), REGKIND_NONE, host->library_.put());
  if (FAILED(hr)) return Failure(what, "it carries no type library", hr);
  ITypeLib* lib = host->library_.get();

  TLIBATTR* libAttr = nullptr;
  hr = lib->GetLibAttr(&libAttr);
  if (FAILED(hr) || !libAttr) return Failure(what, "its type library has no attributes", hr);
  // The values are copied out because libAttr is no longer valid after ReleaseTLibAttr.
  const GUID libid = libAttr->guid;
  const WORD major = libAttr->wMajorVerNum, minor = libAttr->wMinorVerNum;
  const LCID libLcid = libAttr->lcid;
  lib->ReleaseTLibAttr(libAttr);
  {
    // Only a probe: what counts is whether the lookup succeeds, and library_ stays the one in use.
    // With registerLibrary false the lookup is not even made.
    ComPtr<ITypeLib> registered;
    if (registerLibrary && FAILED(LoadRegTypeLib(libid, major, minor, libLcid, registered.put()))) {
      hr = RegisterTypeLib(lib, path16.c_str(), nullptr);
      if (FAILED(hr) && warning)
        *warning = "cannot register the type library of " + host->modulePath_ + " (" + HexCode(hr) +
                   "); type information comes from the module itself";
    }
  }

  // Has to come before the class object is requested, because it fills clsid_. The null asks for
  // the first creatable class.
  if (Status read = host->ReadClass(lib, nullptr, what); !read) return read.error();

  hr = getClassObject(host->clsid_, IID_IClassFactory, host->factory_.put_void());
  if (FAILED(hr) || !host->factory_)
    return Failure(what, "DllGetClassObject refuses the class " + host->className_ + " " +
                             kelvor::GuidToString(host->clsid_), hr);
  return host;
}

// Works in two passes: over the library to find the class, then over the interfaces that class
// lists. A missing default interface is an error, a missing event interface is not. Fields filled
// before a failure keep their values.
Status Host::ReadClass(ITypeLib* lib, const CLSID* wanted, const std::string& what) {
  HRESULT hr = S_OK;
  // The first creatable class (or the one wanted) with its default and
  // default source interfaces.
  ComPtr<ITypeInfo> coclass;
  const UINT count = lib->GetTypeInfoCount();
  // Entries that cannot be read are skipped, and the loop ends at the first match, so the
  // library's own order decides between several creatable classes.
  for (UINT i = 0; i < count && !coclass; ++i) {
    TYPEKIND kind{};
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
    ComPtr<ITypeInfo> info;
    if (FAILED(lib->GetTypeInfo(i, info.put())) || !info) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) continue;
    // A wanted class is matched by its identifier alone, whether or not it is flagged creatable.
    const bool creatable = wanted ? attr->guid == *wanted : (attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0;
    if (creatable) clsid_ = attr->guid;
    info->ReleaseTypeAttr(attr);
    if (creatable) coclass = info;
  }
  if (!coclass)
    return Failure(what, wanted ? "its type library does not declare the class " + kelvor::GuidToString(*wanted)
                                : "its type library declares no creatable class");
  className_ = TypeName(coclass.get());

  TYPEATTR* classAttr = nullptr;
  hr = coclass->GetTypeAttr(&classAttr);
  if (FAILED(hr) || !classAttr) return Failure(what, "its class has no attributes", hr);
  const WORD impls = classAttr->cImplTypes;
  coclass->ReleaseTypeAttr(classAttr);
  ComPtr<ITypeInfo> firstPlain, firstSource, defaultPlain, defaultSource;
  for (UINT i = 0; i < impls; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> info;
    if (FAILED(coclass->GetImplTypeFlags(i, &flags)) ||
        FAILED(coclass->GetRefTypeOfImplType(i, &ref)) ||
        FAILED(coclass->GetRefTypeInfo(ref, info.put())) || !info)
      continue;
    const bool source = (flags & IMPLTYPEFLAG_FSOURCE) != 0;
    const bool isDefault = (flags & IMPLTYPEFLAG_FDEFAULT) != 0;
    // Source interfaces are those the control calls, plain ones those it implements; each kind
    // keeps its first entry as a fallback. For plain A, plain B flagged default and source E
    // without the flag, the results are B and, through the fallback below, E.
    ComPtr<ITypeInfo>& first = source ? firstSource : firstPlain;
    ComPtr<ITypeInfo>& chosen = source ? defaultSource : defaultPlain;
    if (!first) first = info;
    if (isDefault && !chosen) chosen = info;
  }
  if (!defaultPlain) defaultPlain = firstPlain;
  if (!defaultSource) defaultSource = firstSource;
  if (!defaultPlain) return Failure(what, "its class " + className_ + " names no interface");
  auto guidOf = [](ITypeInfo* info, GUID* out) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)) || !attr) return false;
    *out = attr->guid;
    info->ReleaseTypeAttr(attr);
    return true;
  };
  if (!guidOf(defaultPlain.get(), &interfaceId_))
    return Failure(what, "its default interface has no attributes");
  libraryInterfaceInfo_ = defaultPlain;
  interfaceName_ = TypeName(defaultPlain.get());
  // If the attributes cannot be read, hasEvents_ stays false and NewControl skips the connection.
  if (defaultSource && guidOf(defaultSource.get(), &eventId_)) {
    hasEvents_ = true;
    eventInfo_ = defaultSource;
    eventInterfaceName_ = TypeName(defaultSource.get());
  }

  return std::monostate{};
}

// The resets are explicit because the members' own destructors run only after this body, when
// FreeLibrary may already have unmapped the code their Release calls need. CloseWindow comes
// before ReleaseHostClass so that no window of the class is left from this host.
Host::~Host() {
  CloseWindow();
  Disconnect();
  control_.reset();
  factory_.reset();
  memberInfo_.reset();
  eventInfo_.reset();
  libraryInterfaceInfo_.reset();
  library_.reset();
  if (hostClassRegistered_) ReleaseHostClass();
  if (module_) {
    // A module that still has objects stays loaded: unloading it under them
    // would leave their code unmapped.
    auto canUnload =
        reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    // A module without DllCanUnloadNow is unloaded without being asked.
    if (!canUnload || canUnload() == S_OK) FreeLibrary(module_);
  }
}

// Does nothing when no sink is connected. Unadvise asks the control to drop its reference; Detach
// covers a control that keeps one, since the sink then outlives the Release here and would
// otherwise write into a destroyed host.
void Host::Disconnect() {
  if (point_) {
    (void)point_->Unadvise(cookie_);
    point_.reset();
  }
  if (sink_) {
    sink_->Detach();
    sink_->Release();
    sink_ = nullptr;
  }
}

// The old control is gone before the new one is requested, so a failed creation leaves none. A
// refused Advise also returns an error, but with the new control already in place. Events not yet
// taken from the old control stay in the list.
Status Host::NewControl() {
  CloseWindow();
  Disconnect();
  control_.reset();
  ComPtr<IDispatch> control;
  HRESULT hr = factory_->CreateInstance(nullptr, IID_IDispatch, control.put_void());
  if (FAILED(hr) || !control)
    return Failure("create " + className_, "the class object refuses to create it", hr);
  control_ = control;

  // Done once per host: later controls come from the same class object, so the members and the
  // type information read from the first are kept for them.
  if (!membersRead_) {
    // Type information as a host sees it: the control's own, else the library's.
    ComPtr<ITypeInfo> fromControl;
    UINT count = 0;
    if (SUCCEEDED(control_->GetTypeInfoCount(&count)) && count > 0 &&
        SUCCEEDED(control_->GetTypeInfo(0, LOCALE_USER_DEFAULT, fromControl.put())) && fromControl) {
      memberInfo_ = fromControl;
      membersFromControl_ = true;
    } else {
      memberInfo_ = libraryInterfaceInfo_;
    }
    members_ = ReadMembers(memberInfo_.get());
    membersRead_ = true;
  }

  if (hasEvents_) {
    ComPtr<IConnectionPointContainer> container;
    // A control that offers no connection point for eventId_ is accepted and simply delivers no
    // events; only a refused Advise counts as a failure.
    if (SUCCEEDED(control_->QueryInterface(IID_IConnectionPointContainer, container.put_void())) &&
        container) {
      ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(container->FindConnectionPoint(eventId_, point.put())) && point) {
        auto* sink = new EventSink(eventId_, eventInfo_.get(), &events_, &droppedEvents_);
        DWORD cookie = 0;
        hr = point->Advise(sink->Identity(), &cookie);
        if (FAILED(hr)) {
          sink->Release();
          return Failure("connect to the events of " + className_, "Advise refuses the sink", hr);
        }
        // Set only after Advise has succeeded, so Disconnect never passes on a cookie that was not
        // issued. The sink's first reference moves to sink_ here.
        point_ = point;
        cookie_ = cookie;
        sink_ = sink;
      }
    }
  }
  return std::monostate{};
}

// The swap empties events_ without replacing the vector object, so the sink's pointer to it stays
// valid. The drop count is reset as well; read DroppedEvents before calling this.
std::vector<EventRecord> Host::TakeEvents() {
  std::vector<EventRecord> out;
  out.swap(events_);
  droppedEvents_ = 0;
  return out;
}

std::string Host::RegisteredProgId() const {
  // ProgIDs are short names; 1 KiB holds any that a registration writes.
  char value[1024] = {};
  LONG size = sizeof value;
  const std::string key = "CLSID\\" + kelvor::GuidToString(clsid_) + "\\ProgID";
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), value, &size) != ERROR_SUCCESS) return {};
  // Ends the string even if the stored value filled the buffer without a terminator.
  value[sizeof value - 1] = 0;
  return value;
}

void Host::PumpWindowMessages() {
  if (hostWindow_) (void)kelvor::user::headless::PumpMessages();
}

// Also runs after an Activate that failed midway, so it tests each pointer before use. The control
// is deactivated while its parent window still exists, and the window is destroyed last. A parent
// given to EmbedIn is only forgotten.
void Host::CloseWindow() {
  if (inPlace_)
    (void)inPlace_->InPlaceDeactivate();
  else if (oleObject_)
    (void)oleObject_->Close(OLECLOSE_NOSAVE);
  // The control holds the site until told otherwise: break the cycle.
  if (oleObject_) (void)oleObject_->SetClientSite(nullptr);
  inPlace_.reset();
  oleObject_.reset();
  site_.reset();
  if (hostWindow_ && ownsHostWindow_) {
    DestroyWindow(hostWindow_);
    (void)kelvor::user::headless::PumpMessages();
  }
  hostWindow_ = 0;
  ownsHostWindow_ = false;
}

Status Host::GiveWindow(long width, long height) {
  const char* what = "!window";
  if (!control_) return Failure(what, "there is no control");
  if (!kelvor::user::headless::IsActive())
    return Failure(what, "the process's window backend is not the headless one (KELVOR_WINDOW_BACKEND)");
  CloseWindow();

  // The share in the class is kept until the destructor, so later windows of this host reuse it.
  if (!hostClassRegistered_) {
    if (!AcquireHostClass()) return Failure(what, "cannot register the host's window class");
    hostClassRegistered_ = true;
  }
  // Asked before the window is created, so a control that cannot be embedded leaves no window
  // behind. Activate queries again for the pointer it keeps.
  ComPtr<IOleObject> ole;
  HRESULT hr = control_->QueryInterface(IID_IOleObject, ole.put_void());
  if (FAILED(hr) || !ole) return Failure(what, className_ + " cannot be embedded (no IOleObject)", hr);

  // The host window at the virtual screen's corner, without a frame, so
  // that the control's client coordinates are screen coordinates too.
  const HWND window = CreateWindowExA(0, kHostWindowClass, "kelvor", WS_POPUP | WS_VISIBLE, 0, 0,
                                      static_cast<int>(width), static_cast<int>(height), 0, 0, 0, nullptr);
  if (!window) return Failure(what, "cannot create the host window");
  auto embedded = Activate(what, window, RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
  // Must be set before the failure branch, because CloseWindow destroys the window only when this
  // flag is true.
  ownsHostWindow_ = true;
  if (!embedded) {
    CloseWindow();
    return embedded;
  }
  (void)kelvor::user::headless::PumpMessages();
  return std::monostate{};
}

// Needs a current control and no earlier window; both callers see to that first. On failure the
// fields stay partly filled, and the callers clear them with CloseWindow.
Status Host::Activate(const char* what, HWND parent, const RECT& place) {
  ComPtr<IOleObject> ole;
  HRESULT hr = control_->QueryInterface(IID_IOleObject, ole.put_void());
  if (FAILED(hr) || !ole) return Failure(what, className_ + " cannot be embedded (no IOleObject)", hr);
  hostWindow_ = parent;
  oleObject_ = ole;
  site_ = ComPtr<IOleClientSite>::Attach(new ClientSite());
  hr = oleObject_->SetClientSite(site_.get());
  if (FAILED(hr)) return Failure(what, "SetClientSite refuses the host's site", hr);
  hr = oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, parent, &place);
  if (FAILED(hr)) return Failure(what, "DoVerb refuses in-place activation", hr);
  (void)control_->QueryInterface(IID_IOleInPlaceObject, inPlace_.put_void());
  // The control may lack IOleInPlaceObject without failing the activation. inPlace_ is then null,
  // ControlWindow returns 0, and MoveControl and Click report an error.
  return std::monostate{};
}

Status Host::EmbedIn(HWND parent, const RECT& place) {
  const char* what = "embed the control";
  if (!control_) return Failure(what, "there is no control");
  CloseWindow();
  auto embedded = Activate(what, parent, place);
  // The CloseWindow before Activate has cleared ownsHostWindow_, so this cleanup leaves the
  // caller's window alone.
  if (!embedded) CloseWindow();
  return embedded;
}

HWND Host::ControlWindow() const {
  HWND window = 0;
  if (!inPlace_ || FAILED(inPlace_->GetWindow(&window))) return 0;
  return window;
}

Status Host::MoveControl(const RECT& place) {
  if (!inPlace_) return Failure("move the control", "the control is not in-place active");
  // One rectangle serves as both position and clip, so the control shows in its whole place.
  const HRESULT hr = inPlace_->SetObjectRects(&place, &place);
  if (FAILED(hr)) return Failure("move the control", "SetObjectRects refuses the place", hr);
  return std::monostate{};
}

Status Host::Click(long x, long y) {
  const char* what = "!click";
  HWND window = 0;
  if (!hostWindow_ || !inPlace_ || FAILED(inPlace_->GetWindow(&window)) || !window)
    return Failure(what, "the control has no window (give it one with !window W H)");
  POINT p{static_cast<LONG>(x), static_cast<LONG>(y)};
  // The click is injected in screen coordinates. For a control filling a GiveWindow window at the
  // corner, (10, 20) stays (10, 20); elsewhere the window's origin is added.
  if (!ClientToScreen(window, &p)) return Failure(what, "the control's window is gone");
  namespace headless = kelvor::user::headless;
  (void)headless::InjectMouse(p.x, p.y, headless::MouseAction::LeftDown);
  (void)headless::InjectMouse(p.x, p.y, headless::MouseAction::LeftUp);
  (void)headless::PumpMessages();
  // Events fired while the messages ran are now waiting for TakeEvents.
  return std::monostate{};
}

}  // namespace kelvor::host
