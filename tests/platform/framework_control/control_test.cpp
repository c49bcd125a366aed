// COleControl in process: colours, events against the event table, the
// module context of every entry, and persistence of good and hostile blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <framework/control.h>
#include <framework/module_state.h>
#include <framework/prop_exchange.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/object.h>

namespace {

using kelvor::ComPtr;

// Defines a small control with member and event tables and drives it as a host would. The fixture
// builds it with g_unitModule current and runs the tests under the program's record, so a record
// noted inside a call shows whether the control switched. Calls go in through dispatch and the
// persistence interface; events go out to a sink that must be advised first. Saved state passes
// through DoPropExchange, and the last tests use the exchange and the block format directly.
constexpr IID kUnitDispatchIid = {0x51A0C001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kUnitEventsIid = {0x51A0C002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnitClsid = {0x51A0C003, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A record standing for a control module's own, made current while the
// control is built as a class factory would.
constinit AFX_MODULE_STATE g_unitModule{true};

// The public fields are notes left by the hooks for the tests to read. The overrides of the colour
// and exchange hooks still call the base, so its own behaviour stays under test.
class CUnitCtrl : public COleControl {
 public:
  CUnitCtrl() { InitializeIIDs(&kUnitDispatchIid, &kUnitEventsIid); }

  // The module record current while member code runs.
  AFX_MODULE_STATE* seenInMember = nullptr;
  AFX_MODULE_STATE* seenInExchange = nullptr;
  int backChanges = 0;
  int foreChanges = 0;
  LONG level = 7;
  DWORD version = 0;

  SCODE Probe() {
    seenInMember = AfxGetModuleState();
    return S_OK;
  }
  // Text parameters and results may be the framework's string class.
  CString Shout(const CString& text) {
    // Works on a copy because MakeUpper changes the string in place and the argument is const.
    CString loud = text;
    return loud.MakeUpper() + "!";
  }

  using COleControl::FireEvent;

 protected:
  KELVOR_DECLARE_CONTROL_TABLES();
  CLSID GetControlClassID() const override { return kUnitClsid; }
  void OnBackColorChanged() override {
    ++backChanges;
    COleControl::OnBackColorChanged();
  }
  void OnForeColorChanged() override {
    ++foreChanges;
    COleControl::OnForeColorChanged();
  }
  void DoPropExchange(CPropExchange* pPX) override {
    seenInExchange = AfxGetModuleState();
    // Exchanged ahead of the properties, so the stored version is known by the time they are read.
    pPX->ExchangeVersion(version, 0x00020001);
    // The 7 is what a load falls back to when the block has no usable "Level"; the member's
    // initial value matches it.
    PX_Long(pPX, "Level", level, 7);
    // The stock colours are exchanged by the base. Without this call BackColor would be neither
    // saved nor loaded.
    COleControl::DoPropExchange(pPX);
  }
};

// Order matters: a member without a standard DISPID is called by its place in the table, Probe as
// 1 and Shout as 3. The stock colour fills place 2 but is reached as DISPID_BACKCOLOR. A new entry
// in front would shift the numbers the tests use.
constexpr kelvor::DispatchMember kUnitMembers[] = {
    kelvor::ControlMembers::Method<&CUnitCtrl::Probe, VT_ERROR>("Probe"),
    COleControl::StockBackColorMember(),
    kelvor::ControlMembers::Method<&CUnitCtrl::Shout, VT_BSTR, VT_BSTR>("Shout", "text"),
};
// Progress is fired as event 1, while the stock events keep their standard DISPIDs. Click and
// KeyPress are left out on purpose, so that firing them can be seen to do nothing.
constexpr kelvor::ControlEvent kUnitEvents[] = {
    kelvor::Event<VT_BSTR, VT_I4, VT_BYREF | VT_BOOL>("Progress", "Name, Percent, Cancel"),
    kelvor::StockEvent::KeyDown(),
    kelvor::StockEvent::MouseDown(),
};
KELVOR_IMPLEMENT_CONTROL_TABLES(CUnitCtrl, kUnitMembers, kUnitEvents);

// Records the DISPID and the argument types of each event, and the module
// record current while the control asked it for its event interface.
class RecordingSink final : public kelvor::ComObject<IDispatch> {
 public:
  struct Call {
    DISPID id;
    std::vector<VARTYPE> types;  // as received: reversed
  };
  std::vector<Call> calls;
  AFX_MODULE_STATE* seenInAdvise = nullptr;
  // Written back through the by-reference key argument of KeyDown.
  SHORT keyReply = 0;

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    Call c{id, {}};
    for (UINT i = 0; i < p->cArgs; ++i) c.types.push_back(p->rgvarg[i].vt);
    // Arguments arrive last first. KeyDown passes the key and then the shift state, so the key
    // pointer is at index 1 and the shift state at 0.
    if (id == DISPID_KEYDOWN) *p->rgvarg[1].piVal = keyReply;
    calls.push_back(c);
    return S_OK;
  }

 protected:
  void* OtherInterface(REFIID iid) override {
    if (iid == kUnitEventsIid) {
      // Advise asks the sink for the event interface, which makes this the place to see the record
      // current during that outgoing call.
      seenInAdvise = AfxGetModuleState();
      return static_cast<IDispatch*>(this);
    }
    return nullptr;
  }
};

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    // The guard covers just the construction, when the control takes the current record as its
    // own. Afterwards the program's record is current again.
    AFX_MANAGE_STATE(&g_unitModule);
    ctrl = new CUnitCtrl();
  }
  // The control is reference counted, so the fixture gives up the reference it got from new
  // instead of deleting it.
  ~ControlTest() override { ctrl->Release(); }

  CUnitCtrl* ctrl;
};

TEST_F(ControlTest, StockColoursStartAtTheSystemColoursAndNotify) {
  EXPECT_EQ(ctrl->GetBackColor(), 0x80000005u);
  EXPECT_EQ(ctrl->GetForeColor(), 0x80000008u);
  EXPECT_EQ(ctrl->GetControlFlags(), static_cast<DWORD>(COleControl::clipPaintDC));
  CREATESTRUCT cs{};
  EXPECT_TRUE(ctrl->PreCreateWindow(cs));
  EXPECT_FALSE(ctrl->IsModified());

  // A later count is compared with this one, so the check does not depend on how many repaints
  // came before.
  const int before = ctrl->GetInvalidateCount();
  ctrl->SetBackColor(RGB(1, 2, 3));
  EXPECT_EQ(ctrl->GetBackColor(), RGB(1, 2, 3));
  EXPECT_EQ(ctrl->backChanges, 1);
  EXPECT_EQ(ctrl->foreChanges, 0);
  EXPECT_TRUE(ctrl->IsModified());
  // The base notification repaints the whole control, erasing it.
  EXPECT_EQ(ctrl->GetInvalidateCount(), before + 1);
  RECT r{};
  BOOL erase = FALSE;
  // TRUE means the whole control was invalidated. For the partial case below the answer is FALSE
  // and r receives the rectangle.
  EXPECT_TRUE(ctrl->GetLastInvalidation(&r, &erase));
  EXPECT_TRUE(erase);
  ctrl->SetForeColor(RGB(4, 5, 6));
  EXPECT_EQ(ctrl->foreChanges, 1);

  const RECT part{1, 2, 30, 40};
  ctrl->InvalidateControl(&part, FALSE);
  EXPECT_FALSE(ctrl->GetLastInvalidation(&r, &erase));
  EXPECT_EQ(r.right, 30);
  EXPECT_FALSE(erase);
}

TEST_F(ControlTest, TranslateColorReadsEachKindOfColour) {
  struct Case {
    OLE_COLOR in;
    COLORREF out;
  };
  // The top byte selects the kind. With 0x80 the low part is an index into the system colours:
  // 0x8000000F is entry 15, the button face. 0x00, 0x01 and 0x02 pass through unchanged, and what
  // fits no kind becomes black.
  const Case cases[] = {
      {0x00336699u, 0x00336699u},          // RGB as it is
      {0x80000005u, RGB(255, 255, 255)},   // window
      {0x80000008u, RGB(0, 0, 0)},         // window text
      {0x8000000Fu, RGB(212, 208, 200)},   // button face
      {0x80000018u, RGB(255, 255, 225)},   // tooltip background
      {0x8000001Fu, RGB(0, 0, 0)},         // past the table
      {0x01000007u, 0x01000007u},          // palette index
      {0x02102030u, 0x02102030u},          // palette-relative RGB
      {0x40FFFFFFu, RGB(0, 0, 0)},         // not a colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ctrl->TranslateColor(c.in), c.out);
  }
}

TEST_F(ControlTest, EveryEntryRunsWithTheControlsModuleCurrent) {
  EXPECT_EQ(ctrl->GetModuleState(), &g_unitModule);
  AFX_MODULE_STATE* host = AfxGetModuleState();
  // If both records were the same, the checks below would pass even without a switch.
  ASSERT_NE(host, &g_unitModule);

  kelvor::DispatchArgs none;
  // 1 is Probe's place in the member table.
  ASSERT_EQ(kelvor::InvokeDispatch(ctrl, 1, DISPATCH_METHOD, none), S_OK);
  EXPECT_EQ(ctrl->seenInMember, &g_unitModule);
  EXPECT_EQ(AfxGetModuleState(), host);

  ComPtr<IPersistMemory> persist;
  ASSERT_EQ(ctrl->QueryInterface(IID_IPersistMemory, persist.put_void()), S_OK);
  ULONG size = 0;
  // Measuring the size runs the property exchange, so this reaches DoPropExchange without saving
  // anything.
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(ctrl->seenInExchange, &g_unitModule);
  EXPECT_EQ(AfxGetModuleState(), host);

  // Attach takes over the reference the new object starts with, so no extra Release is needed.
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink());
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(ctrl->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(cpc->FindConnectionPoint(kUnitEventsIid, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  EXPECT_EQ(sink->seenInAdvise, &g_unitModule);
  EXPECT_EQ(AfxGetModuleState(), host);
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

TEST_F(ControlTest, StockPropertiesAndStringClassMembersThroughDispatch) {
  kelvor::DispatchArgs put;
  put.Add<VT_I4>(LONG{0x00102030});  // coerced to the property's VT_UI4
  ASSERT_EQ(kelvor::InvokeDispatch(ctrl, DISPID_BACKCOLOR, DISPATCH_PROPERTYPUT, put), S_OK);
  EXPECT_EQ(ctrl->GetBackColor(), 0x00102030u);
  EXPECT_EQ(ctrl->backChanges, 1);

  kelvor::DispatchArgs args;
  args.Add<VT_BSTR>("quiet");
  VARIANT result;
  VariantInit(&result);
  // Shout is the third member. The BSTR argument becomes a CString on the way in, and the CString
  // result becomes a BSTR on the way out.
  ASSERT_EQ(kelvor::InvokeDispatch(ctrl, 3, DISPATCH_METHOD, args, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(kelvor::BstrToUtf8(result.bstrVal), "QUIET!");
  // The caller owns the returned string, and this frees it.
  VariantClear(&result);
}

TEST_F(ControlTest, InterfacesShareOneIdentity) {
  ComPtr<IUnknown> a, b, c;
  ComPtr<IDispatch> primary;
  ComPtr<IPersist> persist;
  ASSERT_EQ(ctrl->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(ctrl->QueryInterface(kUnitDispatchIid, primary.put_void()), S_OK);
  ASSERT_EQ(ctrl->QueryInterface(IID_IPersist, persist.put_void()), S_OK);
  ASSERT_EQ(primary->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, c.put_void()), S_OK);
  // COM requires that asking any interface of one object for IUnknown gives the same pointer;
  // clients compare those pointers to recognise the object.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  ComPtr<IUnknown> none;
  // The event interface is one the control calls, not one it implements. It is found through a
  // connection point, so QueryInterface refuses it.
  EXPECT_EQ(ctrl->QueryInterface(kUnitEventsIid, none.put_void()), E_NOINTERFACE);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kUnitClsid);
  // Starts at 5 so that the zero below must have been written by the call.
  UINT count = 5;
  ASSERT_EQ(ctrl->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);  // no library named
}

TEST_F(ControlTest, EventsFollowTheEventTable) {
  auto sink = ComPtr<RecordingSink>::Attach(new RecordingSink());
  ComPtr<IConnectionPointContainer> cpc;
  ASSERT_EQ(ctrl->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(cpc->FindConnectionPoint(kUnitEventsIid, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);

  VARIANT_BOOL cancel = VARIANT_FALSE;
  EXPECT_EQ(ctrl->FireEvent(1, "clip.avi", LONG{100}, &cancel), S_OK);
  // Not listed: nothing goes out.
  EXPECT_EQ(ctrl->FireClick(), S_FALSE);
  EXPECT_EQ(ctrl->FireKeyPress(nullptr), S_FALSE);
  // Wrong count, a pointer to the wrong type: refused, nothing goes out.
  EXPECT_EQ(ctrl->FireEvent(1, "clip.avi", LONG{100}), E_INVALIDARG);
  LONG notABool = 0;
  // A pointer to LONG does not match the table's VT_BYREF | VT_BOOL, although the number of
  // arguments is right.
  EXPECT_EQ(ctrl->FireEvent(1, "clip.avi", LONG{100}, &notABool), E_INVALIDARG);
  // Listed stock events with their standard DISPIDs; by-reference values
  // written by the sink come back.
  sink->keyReply = 65;
  SHORT key = 13;
  EXPECT_EQ(ctrl->FireKeyDown(&key, 1), S_OK);
  // The sink wrote its reply of 65 through the pointer, replacing the 13 that was sent.
  EXPECT_EQ(key, 65);
  EXPECT_EQ(ctrl->FireMouseDown(1, 0, 10, 20), S_OK);

  // Only Progress, KeyDown and MouseDown arrived; the two unlisted events and the two refused
  // calls left no entry.
  ASSERT_EQ(sink->calls.size(), 3u);
  EXPECT_EQ(sink->calls[0].id, 1);
  EXPECT_EQ(sink->calls[0].types,
            (std::vector<VARTYPE>{VT_BYREF | VT_BOOL, VT_I4, VT_BSTR}));  // reversed
  EXPECT_EQ(sink->calls[1].id, DISPID_KEYDOWN);
  EXPECT_EQ(sink->calls[1].types, (std::vector<VARTYPE>{VT_I2, VT_BYREF | VT_I2}));
  EXPECT_EQ(sink->calls[2].id, DISPID_MOUSEDOWN);
  // In calling order these are button, shift, x and y; reversed, the two VT_I4 coordinates come
  // first.
  EXPECT_EQ(sink->calls[2].types, (std::vector<VARTYPE>{VT_I4, VT_I4, VT_I2, VT_I2}));
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

// Global because the display hook is a plain function and has no other way to reach a test's data.
std::vector<std::string> g_shown;
void Capture(const kelvor::ControlErrorInfo& info) {
  g_shown.push_back(std::string(info.source) + "|" + info.description);
}

TEST_F(ControlTest, AnErrorNoSinkCancelsIsShownByTheDisplayHook) {
  g_shown.clear();
  const kelvor::ControlErrorDisplay previous = kelvor::SetControlErrorDisplay(&Capture);
  // No sink is connected, so nothing can cancel the error and it goes on to the hook.
  ctrl->FireError(static_cast<SCODE>(0x800203F3u), "no picture", 0);
  // Put back before the first ASSERT, which could leave the test early with Capture still
  // installed.
  kelvor::SetControlErrorDisplay(previous);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_NE(g_shown[0].find("|no picture"), std::string::npos);
  // rfind with position 0 returns 0 only when the text starts with "|", which would mean an empty
  // source.
  EXPECT_NE(g_shown[0].rfind("|", 0), 0u);  // a source is named
}

// --- persistence --------------------------------------------------------------------------

std::vector<BYTE> Block(std::vector<BYTE> records, std::uint16_t count, std::uint16_t version = 1,
                        std::uint32_t length = UINT32_MAX) {
  // UINT32_MAX stands for the true size of the records. A test passes another value to make the
  // header disagree with the data.
  if (length == UINT32_MAX) length = static_cast<std::uint32_t>(records.size());
  // The header takes 12 bytes: four of magic, two of version, two for the record count and four
  // for the length, low byte first. The length leaves out the header, so one 11-byte record gives
  // length 11 and a block of 23 bytes.
  std::vector<BYTE> b = {'K', 'V', 'P', 'X', BYTE(version), BYTE(version >> 8), BYTE(count),
                         BYTE(count >> 8), BYTE(length), BYTE(length >> 8), BYTE(length >> 16),
                         BYTE(length >> 24)};
  for (BYTE byte : records) b.push_back(byte);
  return b;
}

std::vector<BYTE> LongRecord(const std::string& name, std::uint32_t v) {
  // A record is a type byte, a name length byte, the name and the value, low byte first. "Level"
  // with 3 becomes 1, 5, the five letters, then 3, 0, 0, 0: 11 bytes. The single length byte
  // limits a name to 255 characters.
  std::vector<BYTE> r = {1, BYTE(name.size())};
  for (char c : name) r.push_back(static_cast<BYTE>(c));
  for (int i = 0; i < 4; ++i) r.push_back(BYTE(v >> (8 * i)));
  return r;
}

std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(ControlTest, SavedStateLoadsIntoAnotherControl) {
  ctrl->SetBackColor(0x00112233u);
  ctrl->level = 99;
  ComPtr<IPersistMemory> persist;
  ASSERT_EQ(ctrl->QueryInterface(IID_IPersistMemory, persist.put_void()), S_OK);
  ULONG size = 0;
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  std::vector<BYTE> block(size);
  // FALSE asks Save to leave the dirty flag alone, which the next line checks.
  ASSERT_EQ(persist->Save(block.data(), FALSE, size), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);  // not cleared

  CUnitCtrl* other = new CUnitCtrl();
  // The full size is passed on. Bytes after the last record are refused, so this also shows that
  // the size reported earlier was exact for this control.
  ASSERT_EQ(other->Load(block.data(), size), S_OK);
  EXPECT_EQ(other->GetBackColor(), 0x00112233u);
  EXPECT_EQ(other->level, 99);
  EXPECT_EQ(other->version, 0x00020001u);
  EXPECT_EQ(other->backChanges, 1);  // told, so cached brushes follow
  // The loaded block holds the default foreground colour, so there is no change to report for it.
  EXPECT_EQ(other->foreChanges, 0);
  EXPECT_EQ(other->IsDirty(), S_FALSE);

  // Properties another version did not save take their defaults; unknown
  // ones are skipped; a property stored with another type is a default too.
  const std::vector<BYTE> older = Block(
      Join({LongRecord("_Version", 0x00010000), LongRecord("Gone", 5),
            {2, 9, 'B', 'a', 'c', 'k', 'C', 'o', 'l', 'o', 'r', 1}}),
      3);
  // Set away from 7 so that the 7 found after the load must come from the default and not from an
  // earlier value.
  other->level = 1;
  // BackColor is stored here as a boolean, type 2, and so counts as not saved. The cast is needed
  // because Load takes a pointer to non-const bytes.
  ASSERT_EQ(other->Load(const_cast<BYTE*>(older.data()), static_cast<ULONG>(older.size())), S_OK);
  EXPECT_EQ(other->version, 0x00010000u);
  EXPECT_EQ(other->level, 7);
  EXPECT_EQ(other->GetBackColor(), 0x80000005u);
  other->Release();
}

TEST_F(ControlTest, HostileBlocksAreRefusedAndLeaveTheDefaults) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT expected;
  };
  // A valid record, so that the cases built on it fail for the one thing they change.
  const std::vector<BYTE> good = LongRecord("Level", 3);
  // Sizes stored in a block are checked against what follows them. The text case claims 0x7FFFFFFF
  // bytes with one present, and the name case claims 60 with one present. The last case shows that
  // names differing just in case count as the same.
  const Case cases[] = {
      {"shorter than the header", {'K', 'V', 'P'}, STG_E_INVALIDHEADER},
      {"wrong magic", Block(good, 1, 1) /* patched below */, STG_E_INVALIDHEADER},
      {"unknown format version", Block(good, 1, 2), STG_E_OLDFORMAT},
      {"records longer than the block", Block(good, 1, 1, 4000), STG_E_DOCFILECORRUPT},
      {"more records than stored", Block(good, 2), STG_E_DOCFILECORRUPT},
      {"too many records", Block(good, 300), STG_E_DOCFILECORRUPT},
      {"bytes after the last record", Block(Join({good, {0}}), 1), STG_E_DOCFILECORRUPT},
      {"unknown type", Block({9, 1, 'x', 0, 0, 0, 0}, 1), STG_E_DOCFILECORRUPT},
      {"empty name", Block({1, 0, 0, 0, 0, 0}, 1), STG_E_DOCFILECORRUPT},
      {"name past the end", Block({1, 60, 'x'}, 1), STG_E_DOCFILECORRUPT},
      {"boolean neither 0 nor 1", Block({2, 1, 'b', 7}, 1), STG_E_DOCFILECORRUPT},
      {"text longer than the block", Block({3, 1, 's', 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 1),
       STG_E_DOCFILECORRUPT},
      {"the same name twice", Block(Join({good, LongRecord("LEVEL", 4)}), 2), STG_E_DOCFILECORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bytes = c.bytes;
    // Block always writes the right magic, so this case is spoiled here, in the copy made for the
    // round.
    if (std::string(c.what) == "wrong magic") bytes[0] = 'X';
    // Both values are moved off their defaults in each round. Finding the defaults afterwards
    // shows that a refused block resets the control, and that a valid record inside it, such as
    // Level 3, is not applied.
    ctrl->SetBackColor(0x00445566u);
    ctrl->level = 50;
    EXPECT_EQ(ctrl->Load(bytes.data(), static_cast<ULONG>(bytes.size())), c.expected);
    EXPECT_EQ(ctrl->GetBackColor(), 0x80000005u);
    EXPECT_EQ(ctrl->level, 7);
  }
  EXPECT_EQ(ctrl->Load(nullptr, 10), E_POINTER);
}

TEST(PropExchange, VersionAndDefaultsByMode) {
  CPropExchange save(CPropExchange::modeSave);
  DWORD loaded = 0x00010000;
  // With FALSE the version already in loaded is written, 0x00010000, and not the current
  // 0x00020000.
  save.ExchangeVersion(loaded, 0x00020000, FALSE);  // keeps the loaded version
  LONG n = 5;
  EXPECT_TRUE(PX_Long(&save, "N", n));
  EXPECT_FALSE(PX_Long(&save, "n", n));  // names are case-insensitive: taken
  EXPECT_TRUE(save.HasFailed());
  // The version is stored as a property too, so it and "N" make two; the refused duplicate was not
  // added.
  ASSERT_EQ(save.GetProperties().size(), 2u);
  EXPECT_EQ(save.GetProperties()[0].number, 0x00010000u);

  CPropExchange load(CPropExchange::modeLoad, save.GetProperties());
  DWORD version = 0;
  EXPECT_TRUE(load.ExchangeVersion(version, 0x00020000));
  EXPECT_EQ(version, 0x00010000u);
  CString text = "kept";
  // Without a default the variable stays as it was; the overload below assigns its default. Both
  // return FALSE because nothing was loaded.
  EXPECT_FALSE(PX_String(&load, "Missing", text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(PX_String(&load, "Missing", text, CString("default")));
  EXPECT_EQ(text, "default");
  BOOL flag = TRUE;
  EXPECT_FALSE(PX_Bool(&load, "N", flag, FALSE));  // stored as a number, not a bool
  EXPECT_FALSE(flag);

  CPropExchange reset(CPropExchange::modeReset);
  // Reset counts as loading, since values flow into the variables, but they come from the defaults
  // instead of a block.
  EXPECT_TRUE(reset.IsLoading());
  version = 7;
  reset.ExchangeVersion(version, 0x00030000);
  // With nothing stored to read, the version becomes the current one.
  EXPECT_EQ(version, 0x00030000u);
  OLE_COLOR colour = 1;
  EXPECT_TRUE(PX_Color(&reset, "C", colour, 0x80000008u));
  EXPECT_EQ(colour, 0x80000008u);
}

TEST(PropertyBlock, WriteThenParseRoundTripsEveryType) {
  std::vector<kelvor::PersistedProperty> props(3);
  props[0].name = "L";
  // All bits set, so losing or sign-extending one of the four bytes would show. No type is
  // assigned, because a new property starts as a number.
  props[0].number = 0xFFFFFFFFu;
  props[1].name = "B";
  props[1].type = kelvor::PersistedProperty::Type::Bool;
  props[1].number = 1;
  props[2].name = "S";
  props[2].type = kelvor::PersistedProperty::Type::String;
  // The text has letters that take more than one byte in UTF-8, so a length counted in characters
  // would cut it short.
  props[2].text = "Grüße";
  std::vector<BYTE> bytes;
  kelvor::PersistError error;
  ASSERT_TRUE(kelvor::WritePropertyBlock(props, &bytes, &error)) << error.what;
  std::vector<kelvor::PersistedProperty> back;
  ASSERT_TRUE(kelvor::ParsePropertyBlock(bytes.data(), bytes.size(), &back, &error)) << error.what;
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].number, 0xFFFFFFFFu);
  EXPECT_EQ(back[1].number, 1u);
  EXPECT_EQ(back[2].text, "Grüße");

  // Every cut of a good block is refused, never read past.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(kelvor::ParsePropertyBlock(bytes.data(), cut, &back, &error));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(error.what.empty());
  }
}

}  // namespace
