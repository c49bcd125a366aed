// Connection points: an object's outgoing interfaces (events) and the sinks
// that hosts connect to them.
//
// Both classes are parts embedded in the object that fires the events (the
// owner): AddRef and Release go to the owner's controlling IUnknown, so a
// handed-out point keeps the owner alive and the owner destroys its parts.
// A connection point answers QueryInterface for IUnknown and
// IConnectionPoint itself; the container part forwards QueryInterface to the
// owner (it is the owner's own interface).
//
// Threads: apartment objects; call them on the owner's thread. Nothing is
// locked. Events are fired synchronously, so a sink may call Advise or
// Unadvise from inside its handler: firing goes over a snapshot that holds a
// reference to each sink, and skips a sink unadvised before its turn.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <ole/com_ptr.h>
#include <ole/hresult.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// Code run around every call that comes in from outside (a framework making
// its module's context current and restoring the caller's). enter returns a
// token that leave gets back; context is passed to both.
struct EntryGuard {
  void* (*enter)(void* context);
  void (*leave)(void* context, void* token);
  void* context;
};

// Most sinks one point keeps. A host connects one sink per event interface,
// a few at most; 1024 bounds the list a runaway host could grow.
inline constexpr std::size_t kMaxConnectionsPerPoint = 1024;

class ConnectionPoint final : public IConnectionPoint {
 public:
  // owner: the firing object's controlling IUnknown, not owned (the point is
  // a part of it). iid: the outgoing interface. A sink is connected through
  // its iid interface or, failing that, its IDispatch (dispinterface events
  // arrive through IDispatch::Invoke either way). guard (may be null; not
  // owned, must outlive the point) wraps every IConnectionPoint method.
  ConnectionPoint(IUnknown* owner, REFIID iid, const EntryGuard* guard = nullptr);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  // Releases every sink still connected.
  ~ConnectionPoint();

  // IUnknown (references are the owner's)
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* pIID) override;
  // The owner's IConnectionPointContainer, one reference for the caller.
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // Keeps a reference to the sink's interface until Unadvise. Cookies start
  // at 1 and are never reused. CONNECT_E_CANNOTCONNECT when the sink has
  // neither interface, CONNECT_E_ADVISELIMIT past kMaxConnectionsPerPoint.
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  HRESULT Unadvise(DWORD dwCookie) override;
  // An enumerator over the connections at this moment; each CONNECTDATA.pUnk
  // it hands out carries one reference for the caller.
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  const IID& Iid() const { return iid_; }
  std::size_t ConnectionCount() const { return sinks_.size(); }
  bool IsConnected(DWORD cookie) const;

  struct Sink {
    ComPtr<IUnknown> unk;  // the interface the sink was connected through
    DWORD cookie;
  };
  // The sinks connected now, each with its own reference.
  std::vector<Sink> Snapshot() const;

  // Calls fn(IDispatch*) for each sink connected when the call starts that
  // is still connected when its turn comes; fn may advise and unadvise.
  // Only for points of a dispinterface, whose sinks are IDispatch-shaped.
  template <class F>
  void ForEachDispatchSink(F&& fn) const {
    for (const Sink& s : Snapshot())
      if (IsConnected(s.cookie)) fn(static_cast<IDispatch*>(s.unk.get()));
  }

  // Drops every connection (the owner's shut-down).
  void DisconnectAll();

 private:
  IUnknown* owner_;
  IID iid_;
  const EntryGuard* guard_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
};

class ConnectionPointContainer final : public IConnectionPointContainer {
 public:
  // owner: the object's controlling IUnknown, not owned. guard as for
  // ConnectionPoint, around the two container methods.
  explicit ConnectionPointContainer(IUnknown* owner, const EntryGuard* guard = nullptr)
      : owner_(owner), guard_(guard) {}
  ConnectionPointContainer(const ConnectionPointContainer&) = delete;
  ConnectionPointContainer& operator=(const ConnectionPointContainer&) = delete;
  ~ConnectionPointContainer() = default;

  // Lists point (not owned; a part of the same owner, alive as long as it).
  void Add(ConnectionPoint* point) { points_.push_back(point); }
  // The listed point for iid, or nullptr (no reference added).
  ConnectionPoint* Find(REFIID iid) const;

  // IUnknown: the owner's
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  // IConnectionPointContainer: results carry one reference for the caller.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  // CONNECT_E_NOCONNECTION when the object has no point for riid.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

 private:
  IUnknown* owner_;
  const EntryGuard* guard_;
  std::vector<ConnectionPoint*> points_;
};

}  // namespace kelvor

#pragma GCC visibility pop
