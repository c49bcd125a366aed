// Connection points: advise, unadvise, enumeration, the container part, and
// firing while sinks come and go from inside their handlers.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/connection.h>
#include <ole/dispatch.h>
#include <ole/object.h>

namespace {

using kelvor::ComPtr;

// Connects sinks to a connection point and watches references, cookies and events. Source owns the
// point and the container that lists it, Sink records the values it receives, and Mute offers
// nothing the point could connect to. Tests advise a sink through its Identity(), and Fire walks
// the connected sinks and invokes each with one LONG. Sink::onPing runs inside that call, so a
// test can change the connections while the walk is under way.
constexpr IID kEventsIid = {0x1234ABCD, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Differs from kEventsIid in the first field only, so a lookup that ignored that field would find
// the wrong point.
constexpr IID kOtherIid = {0x1234ABCE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr DISPID kPing = 1;

// The firing object: one point for kEventsIid, listed in its container part.
class Source final : public kelvor::ComObject<IPersist> {
 public:
  // point and container are members, already constructed when this body runs, so the address can
  // be registered here.
  Source() { container.Add(&point); }
  HRESULT GetClassID(CLSID* id) override {
    *id = GUID_NULL;
    return S_OK;
  }
  // Fires Ping(n) to every sink.
  void Fire(LONG n) {
    // The arguments are built anew for each sink. The result of a call is dropped, so a sink that
    // returns an error does not keep the later ones from being called.
    point.ForEachDispatchSink([&](IDispatch* sink) {
      kelvor::DispatchArgs args;
      args.Add<VT_I4>(n);
      (void)kelvor::InvokeDispatch(sink, kPing, DISPATCH_METHOD, args);
    });
  }
  ULONG Refs() {
    // The pair leaves the count as it was, and Release reports it.
    AddRef();
    return Release();
  }

  // Both parts live inside Source and are given its identity as owner. References to them keep the
  // whole Source alive, which the container test counts.
  kelvor::ConnectionPoint point{Identity(), kEventsIid};
  kelvor::ConnectionPointContainer container{Identity()};

 protected:
  void* OtherInterface(REFIID iid) override {
    if (iid == IID_IConnectionPointContainer)
      return static_cast<IConnectionPointContainer*>(&container);
    return nullptr;
  }
};

// An event sink that answers kEventsIid (or only IDispatch) and records
// what it received; onPing runs inside the handler.
class Sink final : public kelvor::ComObject<IDispatch> {
 public:
  explicit Sink(bool answersEventsIid = true) : answersEventsIid_(answersEventsIid) {}
  std::vector<LONG> received;
  std::function<void()> onPing;
  ULONG Refs() {
    AddRef();
    return Release();
  }

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    // The count is checked before rgvarg[0] is read. Fire sends exactly one VT_I4, which is why
    // lVal holds the value.
    if (id != kPing || p->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    // Stored before onPing runs, so the event counts as received even if the handler disconnects
    // this sink.
    received.push_back(p->rgvarg[0].lVal);
    if (onPing) onPing();
    return S_OK;
  }

 protected:
  void* OtherInterface(REFIID iid) override {
    // The events interface has no methods of its own here; its identifier yields the plain
    // IDispatch pointer. When the flag is false the answer is null and the point has to fall back
    // to IDispatch.
    return answersEventsIid_ && iid == kEventsIid ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  bool answersEventsIid_;
};

// Answers neither the events interface nor IDispatch.
class Mute final : public kelvor::ComObject<IPersist> {
 public:
  HRESULT GetClassID(CLSID* id) override {
    *id = GUID_NULL;
    return S_OK;
  }
};

// Takes over the reference a new object starts with. Adding another would keep the object alive
// after its last ComPtr.
template <class T>
ComPtr<T> Adopt(T* p) {
  return ComPtr<T>::Attach(p);
}

TEST(ConnectionPoint, AdviseHandsOutFreshCookiesAndHoldsTheSink) {
  auto source = Adopt(new Source());
  auto a = Adopt(new Sink());
  auto b = Adopt(new Sink(false));  // connected through IDispatch
  const ULONG before = a->Refs();
  DWORD ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(source->point.Advise(a->Identity(), &ca), S_OK);
  EXPECT_EQ(a->Refs(), before + 1);
  ASSERT_EQ(source->point.Advise(b->Identity(), &cb), S_OK);
  EXPECT_NE(ca, 0u);
  EXPECT_NE(ca, cb);

  ASSERT_EQ(source->point.Unadvise(ca), S_OK);
  EXPECT_EQ(a->Refs(), before);
  EXPECT_EQ(source->point.Unadvise(ca), CONNECT_E_NOCONNECTION);
  // Zero is not a valid cookie, and cb + 100 in the next check was not handed out.
  EXPECT_EQ(source->point.Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(source->point.Unadvise(cb + 100), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(source->point.Advise(a->Identity(), &cc), S_OK);
  EXPECT_NE(cc, ca);  // never reused
  EXPECT_NE(cc, cb);

  auto mute = Adopt(new Mute());
  // Starts at 77 so that the zero below proves a failed Advise clears the cookie.
  DWORD cm = 77;
  EXPECT_EQ(source->point.Advise(mute->Identity(), &cm), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cm, 0u);
  // The second connection of a and the one of b remain; the refused Mute added none.
  EXPECT_EQ(source->point.ConnectionCount(), 2u);

  // The owner's end releases what is still connected.
  source.reset();
  EXPECT_EQ(a->Refs(), before);
}

TEST(ConnectionPoint, EnumConnectionsWalksASnapshot) {
  auto source = Adopt(new Source());
  auto a = Adopt(new Sink());
  auto b = Adopt(new Sink());
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(source->point.Advise(a->Identity(), &ca), S_OK);
  ASSERT_EQ(source->point.Advise(b->Identity(), &cb), S_OK);

  ComPtr<IEnumConnections> e;
  ASSERT_EQ(source->point.EnumConnections(e.put()), S_OK);
  ASSERT_EQ(source->point.Unadvise(ca), S_OK);  // the enumerator still lists it

  CONNECTDATA cd[3] = {};
  ULONG fetched = 0;
  // Without a place for the count only a single item may be requested. The refusal consumes
  // nothing, as the next call still gets both entries.
  EXPECT_EQ(e->Next(3, cd, nullptr), E_POINTER);
  EXPECT_EQ(e->Next(3, cd, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(cd[0].dwCookie, ca);
  EXPECT_EQ(cd[1].dwCookie, cb);
  EXPECT_EQ(cd[1].pUnk, static_cast<IUnknown*>(static_cast<IDispatch*>(b.get())));
  // Each fetched entry carries a reference that the caller has to release.
  for (ULONG i = 0; i < fetched; ++i) cd[i].pUnk->Release();

  ASSERT_EQ(e->Reset(), S_OK);
  // Steps past ca, so the clone made next starts at cb. The original then has one entry left and
  // cannot skip five.
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumConnections> clone;
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  ASSERT_EQ(clone->Next(1, cd, nullptr), S_OK);  // the clone kept its own place
  EXPECT_EQ(cd[0].dwCookie, cb);
  cd[0].pUnk->Release();
  EXPECT_EQ(clone->Next(1, cd, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST(ConnectionPointContainer, FindsAndEnumeratesItsPoints) {
  auto source = Adopt(new Source());
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(source->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);

  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(cpc->FindConnectionPoint(kOtherIid, cp.put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(cp);
  ASSERT_EQ(cpc->FindConnectionPoint(kEventsIid, cp.put()), S_OK);
  IID iid{};
  ASSERT_EQ(cp->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, kEventsIid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
  // The point leads back to the same interface pointer that the search started from.
  EXPECT_EQ(back.get(), cpc.get());

  ComPtr<IEnumConnectionPoints> e;
  ASSERT_EQ(cpc->EnumConnectionPoints(e.put()), S_OK);
  IConnectionPoint* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], cp.get());
  got[0]->Release();

  // Every handed-out part keeps the owner alive.
  Source* raw = source.get();
  // Taken while e, back, cpc and cp are all held. Letting go of the first three must lower the
  // count by exactly 3, so each of them held one reference on the Source.
  const ULONG held = raw->Refs();
  e.reset();
  back.reset();
  cpc.reset();
  EXPECT_EQ(raw->Refs(), held - 3);
  cp.reset();
  source.reset();
}

TEST(ConnectionPoint, SinksMayUnadviseWhileAnEventIsFired) {
  auto source = Adopt(new Source());
  auto first = Adopt(new Sink());
  auto second = Adopt(new Sink());
  auto third = Adopt(new Sink());
  DWORD c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(source->point.Advise(first->Identity(), &c1), S_OK);
  ASSERT_EQ(source->point.Advise(second->Identity(), &c2), S_OK);
  ASSERT_EQ(source->point.Advise(third->Identity(), &c3), S_OK);

  // The first leaves and takes the second with it before its turn.
  first->onPing = [&] {
    // The walk has already begun when both are removed. second must be skipped although it was
    // connected at the start, and third must still be reached.
    EXPECT_EQ(source->point.Unadvise(c1), S_OK);
    EXPECT_EQ(source->point.Unadvise(c2), S_OK);
  };
  source->Fire(1);
  EXPECT_EQ(first->received, std::vector<LONG>{1});
  EXPECT_TRUE(second->received.empty());
  EXPECT_EQ(third->received, std::vector<LONG>{1});

  // The last host reference to a sink goes while it is being called: it
  // lives until its handler has returned.
  Sink* raw = third.get();
  raw->onPing = [&] {
    EXPECT_EQ(source->point.Unadvise(c3), S_OK);
    // With the connection and this reference both gone, only the walk's own hold keeps the sink
    // alive until Invoke returns.
    third.reset();
    raw->received.push_back(-1);  // still alive here
  };
  source->Fire(2);
  EXPECT_EQ(source->point.ConnectionCount(), 0u);

  // A sink added during a fire gets the next event, not this one.
  auto late = Adopt(new Sink());
  auto host = Adopt(new Sink());
  DWORD ch = 0, cl = 0;
  ASSERT_EQ(source->point.Advise(host->Identity(), &ch), S_OK);
  host->onPing = [&] {
    // Connects late once only; otherwise the second fire would advise it again.
    if (cl == 0) {
      EXPECT_EQ(source->point.Advise(late->Identity(), &cl), S_OK);
    }
  };
  source->Fire(3);
  EXPECT_TRUE(late->received.empty());
  source->Fire(4);
  EXPECT_EQ(late->received, std::vector<LONG>{4});
}

}  // namespace
