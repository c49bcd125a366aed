// The host side of a control module: loads the module as any host would
// (LoadLibraryA, DllGetClassObject), finds the class to create from the
// module's own type library, creates controls, listens to their events
// through a connection point, and gives a control a window of the headless
// backend through in-place activation. Single-threaded: everything here
// runs on the thread that opened the host, which is the controls' apartment
// and owns their windows.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <kernel/expected.h>
#include <ole/com_ptr.h>
#include <ole/interfaces.h>
#include <ole/oleobject.h>

#include "typeinfo.h"

namespace kelvor::host {

using Status = kelvor::Expected<std::monostate>;

// One event as a sink received it, already formatted for both output forms
// (its by-reference arguments read at the time it was fired).
struct EventRecord {
  std::string name;
  std::vector<std::string> plainArgs;
  std::vector<std::string> jsonArgs;
};

// A control firing in a loop must not grow the host without bound; no real
// call fires more than a handful of events.
inline constexpr std::size_t kMaxEventsPerCall = 10000;

class EventSink;

class Host {
 public:
  // Loads modulePath and reads its type library: the first creatable
  // coclass, its default interface and default source interface. The
  // library is registered (RegisterTypeLib, into the current registry
  // store) when LoadRegTypeLib cannot find it, so that the control can
  // answer GetTypeInfo; *warning receives why that failed, if it did.
  // The host belongs to the caller and must outlive every value it hands out.
  // With registerLibrary false nothing is registered (a command that must
  // not write); the control's GetTypeInfo then answers from what is there.
  [[nodiscard]] static kelvor::Expected<std::unique_ptr<Host>> Open(const std::string& modulePath,
                                                                     std::string* warning,
                                                                     bool registerLibrary = true);
  // Creates through the registry alone, as a host that knows only a class
  // does: the class object from CoGetClassObject (the runtime loads the
  // module that InprocServer32 names), the type information from the
  // library that the class's TypeLib and Version keys name. A class that is
  // not registered, or registered to a module that no longer exists, gives
  // an error saying so. The host belongs to the caller.
  [[nodiscard]] static kelvor::Expected<std::unique_ptr<Host>> OpenRegistered(const CLSID& clsid);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Replaces the current control (disconnected and released first) by a
  // new one from the module's class object, with the event sink connected.
  [[nodiscard]] Status NewControl();

  // The current control (owned by the host; null before NewControl).
  IDispatch* Control() const { return control_.get(); }
  // The members of the control's dispatch interface, from the control's
  // own type information when it gives it, else from the module's library.
  const std::vector<MemberShape>& Members() const { return members_; }
  // The type information the members come from, and the event interface's.
  ITypeInfo* MemberInfo() const { return memberInfo_.get(); }
  ITypeInfo* EventInfo() const { return eventInfo_.get(); }
  bool MembersFromControl() const { return membersFromControl_; }

  // Events fired since the last call, oldest first; the host forgets them.
  std::vector<EventRecord> TakeEvents();
  // How many events were dropped since the last TakeEvents (past the bound).
  std::size_t DroppedEvents() const { return droppedEvents_; }

  // Identity of the class, from the library and the registry.
  const std::string& ModulePath() const { return modulePath_; }
  const std::string& ClassName() const { return className_; }
  const CLSID& ClassId() const { return clsid_; }
  const IID& InterfaceId() const { return interfaceId_; }
  // The event interface's identifier; GUID_NULL when the class has none.
  const IID& EventInterfaceId() const { return eventId_; }
  const std::string& InterfaceName() const { return interfaceName_; }
  const std::string& EventInterfaceName() const { return eventInterfaceName_; }
  // HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID, empty when not registered.
  std::string RegisteredProgId() const;

  // Gives the current control a window of width x height pixels in the
  // headless window backend: a top-level host window of that size, and the
  // control in-place activated to fill it (IOleObject::DoVerb with a client
  // site of the host's). A window given before goes first. The messages
  // that follow (the first paint) have run when it returns.
  [[nodiscard]] Status GiveWindow(long width, long height);
  // A left click at (x, y) of the control's window: press and release
  // injected into the headless backend, then the messages run.
  [[nodiscard]] Status Click(long x, long y);
  // Runs the window messages waiting (paints, input) while the control has
  // a window; nothing otherwise.
  void PumpWindowMessages();

  // In-place activates the current control in the caller's window parent
  // (any backend), at place in parent's client area. The window stays the
  // caller's; a window given before goes first.
  [[nodiscard]] Status EmbedIn(HWND parent, const RECT& place);
  // The control's own window while it is in-place active, else 0.
  HWND ControlWindow() const;
  // Moves the in-place active control to place (IOleInPlaceObject::SetObjectRects).
  [[nodiscard]] Status MoveControl(const RECT& place);

 private:
  Host() = default;
  // Reads the class (the first creatable one, or *wanted) and its default
  // and default source interfaces from lib into the host's fields.
  [[nodiscard]] Status ReadClass(ITypeLib* lib, const CLSID* wanted, const std::string& what);
  void Disconnect();
  // Ends in-place activation and destroys the host window, if there is one
  // and it is the host's own.
  void CloseWindow();
  // In-place activation in parent (which becomes hostWindow_).
  Status Activate(const char* what, HWND parent, const RECT& place);

  std::string modulePath_;
  HMODULE module_ = 0;
  kelvor::ComPtr<ITypeLib> library_;
  kelvor::ComPtr<IClassFactory> factory_;
  CLSID clsid_{};
  IID interfaceId_{};
  IID eventId_{};
  bool hasEvents_ = false;
  std::string className_, interfaceName_, eventInterfaceName_;
  kelvor::ComPtr<ITypeInfo> libraryInterfaceInfo_;
  kelvor::ComPtr<ITypeInfo> memberInfo_;
  kelvor::ComPtr<ITypeInfo> eventInfo_;
  bool membersFromControl_ = false;
  bool membersRead_ = false;
  std::vector<MemberShape> members_;

  kelvor::ComPtr<IDispatch> control_;
  kelvor::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  EventSink* sink_ = nullptr;  // one reference, held while connected

  // While the control has a window: the host's window, the control's
  // embedding interfaces and the host's client site.
  HWND hostWindow_ = 0;
  bool ownsHostWindow_ = false;  // made by GiveWindow, not given by EmbedIn's caller
  bool hostClassRegistered_ = false;
  kelvor::ComPtr<IOleObject> oleObject_;
  kelvor::ComPtr<IOleInPlaceObject> inPlace_;  // when the control offers it
  kelvor::ComPtr<IOleClientSite> site_;
  std::vector<EventRecord> events_;
  std::size_t droppedEvents_ = 0;
};

}  // namespace kelvor::host
