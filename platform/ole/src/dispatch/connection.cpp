// Connection points, their container part and the two enumerators.
#include <algorithm>
#include <limits>
#include <new>

#include <ole/connection.h>
#include <ole/object.h>

namespace kelvor {

namespace {

// Enumerators share one immutable snapshot, so Clone is cheap and a clone
// keeps its own position.
template <class Item>
using SharedItems = std::shared_ptr<const std::vector<Item>>;

// Next/Skip arithmetic common to both enumerators.
struct Cursor {
  // Stays at or below the item count, because Take caps each step and Clone passes on a position
  // that is already capped. The subtraction in Take relies on this: the types are unsigned and
  // would wrap.
  std::size_t position = 0;
  // Moves forward by as much of wanted as is left and returns that amount. With 5 items and
  // position 3, a request for 4 returns 2 and leaves the position at 5; a further request returns
  // 0.
  std::size_t Take(std::size_t wanted, std::size_t total) {
    const std::size_t n = std::min(wanted, total - position);
    position += n;
    return n;
  }
};

class ConnectionEnumerator final : public ComObject<IEnumConnections> {
 public:
  // Clone passes its current position here; a fresh enumerator starts at 0.
  explicit ConnectionEnumerator(SharedItems<ConnectionPoint::Sink> items, std::size_t position = 0)
      : items_(std::move(items)) {
    cursor_.position = position;
  }

  HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) override {
    // Only a request for exactly one item may omit fetched, since S_OK or S_FALSE then tells the
    // whole story. A count of 0 without fetched is refused too.
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    const std::size_t start = cursor_.position;
    const std::size_t n = cursor_.Take(count, items_->size());
    for (std::size_t i = 0; i < n; ++i) {
      const ConnectionPoint::Sink& s = (*items_)[start + i];
      out[i].pUnk = s.unk.get();
      // The caller gets a reference of its own and must release it; the snapshot keeps its own
      // reference.
      out[i].pUnk->AddRef();
      out[i].dwCookie = s.cookie;
    }
    if (fetched) *fetched = static_cast<ULONG>(n);
    // A short read still delivers n items and reports S_FALSE. Entries of out from n onwards are
    // left as they were.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Skipping past the end stops at the end and returns S_FALSE; it doesn't restore the old
    // position.
    return cursor_.Take(count, items_->size()) == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    cursor_.position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnections** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The clone shares the item vector and copies just the position, so moving one enumerator
    // doesn't move the other.
    return QueryNewObject(new (std::nothrow) ConnectionEnumerator(items_, cursor_.position),
                          IID_IEnumConnections, reinterpret_cast<void**>(out));
  }

 private:
  SharedItems<ConnectionPoint::Sink> items_;
  Cursor cursor_;
};

// Holds a reference to each point, and so to their owner.
class PointList {
 public:
  explicit PointList(const std::vector<ConnectionPoint*>& points) {
    for (ConnectionPoint* p : points) {
      p->AddRef();
      points_.push_back(p);
    }
  }
  // A copy would hold the same pointers without references of its own, and its destructor would
  // release them a second time.
  PointList(const PointList&) = delete;
  PointList& operator=(const PointList&) = delete;
  ~PointList() {
    for (IConnectionPoint* p : points_) p->Release();
  }
  const std::vector<IConnectionPoint*>& items() const { return points_; }

 private:
  std::vector<IConnectionPoint*> points_;
};

// Walks a PointList shared with its clones. The references to the points are dropped when the last
// enumerator that shares the list goes away.
class PointEnumerator final : public ComObject<IEnumConnectionPoints> {
 public:
  explicit PointEnumerator(std::shared_ptr<const PointList> list, std::size_t position = 0)
      : list_(std::move(list)) {
    cursor_.position = position;
  }

  HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    // Same rule as in ConnectionEnumerator::Next: fetched may be null only when count is 1.
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    const std::size_t start = cursor_.position;
    const std::size_t n = cursor_.Take(count, list_->items().size());
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = list_->items()[start + i];
      // The list's reference ends with the list, so each returned point needs one for the caller.
      out[i]->AddRef();
    }
    if (fetched) *fetched = static_cast<ULONG>(n);
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    return cursor_.Take(count, list_->items().size()) == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    cursor_.position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return QueryNewObject(new (std::nothrow) PointEnumerator(list_, cursor_.position),
                          IID_IEnumConnectionPoints, reinterpret_cast<void**>(out));
  }

 private:
  std::shared_ptr<const PointList> list_;
  Cursor cursor_;
};

// Runs a guard's enter now and its leave on every way out.
class Entered {
 public:
  // A guard without an enter function is treated as no guard at all, so its leave isn't called
  // either. The guard is kept by pointer and must outlive this object.
  explicit Entered(const EntryGuard* guard)
      : guard_(guard && guard->enter ? guard : nullptr),
        token_(guard_ ? guard_->enter(guard_->context) : nullptr) {}
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  ~Entered() {
    // Hands back the token that enter returned, so leave can undo that particular entry.
    if (guard_ && guard_->leave) guard_->leave(guard_->context, token_);
  }

 private:
  const EntryGuard* guard_;
  void* token_;
};

}  // namespace

// --- ConnectionPoint ---------------------------------------------------------------------

ConnectionPoint::ConnectionPoint(IUnknown* owner, REFIID iid, const EntryGuard* guard)
    : owner_(owner), iid_(iid), guard_(guard) {}

ConnectionPoint::~ConnectionPoint() { DisconnectAll(); }

// Answers for the point's own two interfaces only and doesn't forward to the owner, although the
// reference count is the owner's.
HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The point has no count of its own. A client that holds the point therefore keeps the owner
// alive, and releasing the point may destroy the owner.
ULONG ConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID) {
  // Entered before the argument checks, so calls that fail on a null pointer also pass through the
  // guard.
  Entered entered(guard_);
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  Entered entered(guard_);
  if (!ppCPC) return E_POINTER;
  *ppCPC = nullptr;
  // The reference handed to the caller is the one the owner's QueryInterface takes.
  return owner_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

// Connects a sink and returns the cookie that Unadvise later needs. The cookie is zeroed first, so
// a failed call leaves 0, which Unadvise rejects.
HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  Entered entered(guard_);
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  if (sinks_.size() >= kMaxConnectionsPerPoint) return CONNECT_E_ADVISELIMIT;
  // Cookies are never reused; once they run out the point takes no more.
  if (nextCookie_ == std::numeric_limits<DWORD>::max()) return CONNECT_E_ADVISELIMIT;
  void* itf = nullptr;
  // The point's own interface is tried first, then IDispatch, so a sink that handles events only
  // through Invoke can connect. A success that yields a null pointer counts as a failure.
  if (FAILED(pUnkSink->QueryInterface(iid_, &itf)) || !itf) {
    itf = nullptr;
    if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, &itf)) || !itf)
      return CONNECT_E_CANNOTCONNECT;
  }
  // The query's reference becomes the connection's.
  sinks_.push_back(Sink{ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(itf)), nextCookie_});
  *pdwCookie = nextCookie_++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie) {
  // Declared before dropped and so destroyed after it: the sink's release still runs inside the
  // guard.
  Entered entered(guard_);
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [&](const Sink& s) { return s.cookie == dwCookie; });
  // Cookie 0 is refused even if an entry carried it.
  if (dwCookie == 0 || it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  // Released after the list no longer names it: the sink's destructor may
  // call back into this point.
  ComPtr<IUnknown> dropped = std::move(it->unk);
  sinks_.erase(it);
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  Entered entered(guard_);
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::shared_ptr<const std::vector<Sink>> items;
  try {
    // The enumerator gets a copy of the list, so later Advise and Unadvise calls don't disturb a
    // walk in progress. The copied entries also keep their sinks alive until the last enumerator
    // that shares them is gone.
    items = std::make_shared<const std::vector<Sink>>(Snapshot());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return QueryNewObject(new (std::nothrow) ConnectionEnumerator(std::move(items)),
                        IID_IEnumConnections, reinterpret_cast<void**>(ppEnum));
}

bool ConnectionPoint::IsConnected(DWORD cookie) const {
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [&](const Sink& s) { return s.cookie == cookie; });
}

std::vector<ConnectionPoint::Sink> ConnectionPoint::Snapshot() const { return sinks_; }

// Empties sinks_ before any sink is released, as the swapped entries die at the end of the
// function. A sink that calls back meanwhile finds an empty list.
void ConnectionPoint::DisconnectAll() {
  std::vector<Sink> dropped;
  dropped.swap(sinks_);
}

// --- ConnectionPointContainer -------------------------------------------------------------

ConnectionPoint* ConnectionPointContainer::Find(REFIID iid) const {
  // A linear search; if two points had the same interface id, the first would win.
  for (ConnectionPoint* p : points_)
    if (p->Iid() == iid) return p;
  return nullptr;
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  Entered entered(guard_);
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::shared_ptr<const PointList> list;
  try {
    // The list takes a reference to each point, which keeps the owner alive for as long as an
    // enumerator exists.
    list = std::make_shared<const PointList>(points_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return QueryNewObject(new (std::nothrow) PointEnumerator(std::move(list)),
                        IID_IEnumConnectionPoints, reinterpret_cast<void**>(ppEnum));
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  Entered entered(guard_);
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  ConnectionPoint* p = Find(riid);
  if (!p) return CONNECT_E_NOCONNECTION;
  // Find returns a borrowed pointer, so the caller's reference is added here.
  p->AddRef();
  *ppCP = p;
  return S_OK;
}

}  // namespace kelvor
