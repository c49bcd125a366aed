// Module records inside one program: selection, handles, counts and class
// objects registered with a record.
#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <framework/module_state.h>
#include <framework/object_factory.h>
#include <kernel/module.h>
#include <ole/hresult.h>

// Checks which module record is current and how lock counts, resource handles and class factories
// belong to one record. A test builds a record, selects it with AFX_MANAGE_STATE and lets the end
// of the scope bring the previous one back. A factory is given its record when constructed, and
// the lookup and registry calls then work on whichever record is current. Declare a record before
// the guards and factories that point to it, so that they are destroyed first.
KELVOR_DEFINE_MODULE_STATE();

namespace {

TEST(ModuleState, GuardRestoresThePreviousRecordOnEveryWayOut) {
  AFX_MODULE_STATE* const outside = AfxGetModuleState();
  AFX_MODULE_STATE first{true};
  AFX_MODULE_STATE second{true};
  try {
    AFX_MANAGE_STATE(&first);
    ASSERT_EQ(AfxGetModuleState(), &first);
    {
      AFX_MANAGE_STATE(&second);
      ASSERT_EQ(AfxGetModuleState(), &second);
    }
    EXPECT_EQ(AfxGetModuleState(), &first);
    // The lambda gives this guard a scope of its own inside the try block. The exception therefore
    // unwinds two guards in turn, second's and then first's, before the last check looks for the
    // outside record.
    [&] {
      AFX_MANAGE_STATE(&second);
      throw std::runtime_error("leaves through an exception");
    }();
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(AfxGetModuleState(), outside);
}

TEST(ModuleState, CurrentRecordIsPerThread) {
  AFX_MODULE_STATE* const processDefault = AfxGetModuleState();
  AFX_MODULE_STATE mine{true};
  AFX_MANAGE_STATE(&mine);
  AFX_MODULE_STATE* seen = nullptr;
  // Joining before seen is read orders the two threads. The new thread has selected nothing, so it
  // gets the process default although this thread has a guard in force.
  std::thread([&] { seen = AfxGetModuleState(); }).join();
  EXPECT_EQ(seen, processDefault);
  EXPECT_EQ(AfxGetModuleState(), &mine);
}

TEST(ModuleState, HandlesAreTheModuleHoldingTheRecord) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // Static data lies inside the program's image, so its address leads to the program's own module
  // handle.
  static const int inThisProgram = 0;
  const HINSTANCE program = ModuleFromAddress(&inThisProgram);
  ASSERT_NE(program, 0u);
  EXPECT_EQ(AfxGetInstanceHandle(), program);
  EXPECT_EQ(AfxGetResourceHandle(), program);

  AfxSetResourceHandle(12345);
  EXPECT_EQ(AfxGetResourceHandle(), 12345u);
  EXPECT_EQ(AfxGetInstanceHandle(), program);
  {
    // Another record keeps its own resource handle.
    static AFX_MODULE_STATE other{true};
    // The record is static so that its address, too, lies in the program's image; a record on the
    // stack would belong to no module.
    AFX_MANAGE_STATE(&other);
    EXPECT_EQ(AfxGetResourceHandle(), program);
  }
  // The static record outlives this test, so 12345 would otherwise stay in place for later tests.
  AfxSetResourceHandle(program);
}

TEST(ModuleState, ObjectCountNeverGoesBelowZero) {
  AFX_MODULE_STATE record{true};
  AFX_MANAGE_STATE(&record);
  EXPECT_TRUE(AfxOleCanExitApp());
  AfxOleLockApp();
  AfxOleLockApp();
  EXPECT_FALSE(AfxOleCanExitApp());
  AfxOleUnlockApp();
  AfxOleUnlockApp();
  EXPECT_TRUE(AfxOleCanExitApp());
  AfxOleUnlockApp();  // unbalanced: refused
  AfxOleLockApp();
  // Tells a refused unlock from one that counted: from 0 the lock gives 1, while from -1 it would
  // give 0.
  EXPECT_EQ(record.m_nObjectCount.load(), 1);
  AfxOleUnlockApp();
}

// --- class objects on a record of the test's own -----------------------------

std::atomic<int> g_live{0};

// Reference-counted object that deletes itself on the last Release. The private destructor rules
// out local instances and a plain delete from outside, and g_live shows whether an instance was
// leaked.
class Counted final : public IUnknown {
 public:
  Counted() { ++g_live; }
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first because refs_ must not be read after delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Counted() { --g_live; }
  // Starts at one, the reference that belongs to whoever created the object.
  ULONG refs_ = 1;
};

constexpr CLSID kFirst = {0x11, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr CLSID kSecond = {0x12, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
constexpr CLSID kThird = {0x13, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// Logs the class of each UpdateRegistry call and gives a fixed answer, so a test can see the order
// and choose where the run fails. The log keeps addresses, not copies: read it while the factories
// are alive.
class RecordingFactory final : public COleObjectFactory {
 public:
  RecordingFactory(REFCLSID clsid, CreateProc creator, AFX_MODULE_STATE* record,
                   std::vector<const CLSID*>* log, BOOL answer)
      : COleObjectFactory(clsid, creator, FALSE, nullptr, record), log_(log), answer_(answer) {}
  BOOL UpdateRegistry(BOOL) override {
    log_->push_back(&m_clsid);
    return answer_;
  }

 private:
  std::vector<const CLSID*>* log_;
  BOOL answer_;
};

TEST(ObjectFactory, FactoriesJoinAndLeaveTheirRecord) {
  AFX_MODULE_STATE record{true};
  AFX_MANAGE_STATE(&record);
  COleObjectFactory first(kFirst, &COleObjectFactory::Creator<Counted>, FALSE, "P.First", &record);
  void* out = nullptr;
  {
    COleObjectFactory second(kSecond, &COleObjectFactory::Creator<Counted>, FALSE, nullptr, &record);
    ASSERT_EQ(AfxDllGetClassObject(kSecond, IID_IClassFactory, &out), S_OK);
    // The class object handed out is the factory itself, so the Release below gives back the
    // lookup's reference to a local object.
    EXPECT_EQ(out, static_cast<IClassFactory*>(&second));
    static_cast<IClassFactory*>(out)->Release();
  }
  // The end of the scope destroyed second, which took it off the record. The failed lookup also
  // clears out, which still held the old pointer.
  EXPECT_EQ(AfxDllGetClassObject(kSecond, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(AfxDllGetClassObject(kFirst, IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(AfxDllGetClassObject(kFirst, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(AfxDllGetClassObject(kFirst, IID_IDispatch, &out), E_NOINTERFACE);
  {
    // Another record does not see them.
    AFX_MODULE_STATE other{true};
    AFX_MANAGE_STATE(&other);
    EXPECT_EQ(AfxDllGetClassObject(kFirst, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  }
}

TEST(ObjectFactory, CreateInstanceReportsCreatorFailures) {
  AFX_MODULE_STATE record{true};
  struct Case {
    COleObjectFactory::CreateProc creator;
    HRESULT expected;
  };
  // A null result and bad_alloc both count as lack of memory; another exception becomes
  // E_UNEXPECTED. No exception may leave CreateInstance.
  const Case cases[] = {
      {&COleObjectFactory::Creator<Counted>, S_OK},
      {[]() -> IUnknown* { return nullptr; }, E_OUTOFMEMORY},
      {[]() -> IUnknown* { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {[]() -> IUnknown* { throw std::runtime_error("broken"); }, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    COleObjectFactory factory(kThird, c.creator, FALSE, nullptr, &record);
    IUnknown* object = nullptr;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
              c.expected);
    EXPECT_EQ(object != nullptr, c.expected == S_OK);
    if (object) object->Release();
    EXPECT_EQ(g_live.load(), 0);
  }
}

TEST(ObjectFactory, CreateInstanceRunsWithTheFactorysRecordCurrent) {
  // Static, because a lambda that converts to a plain function pointer cannot capture a local.
  static AFX_MODULE_STATE* seen = nullptr;
  AFX_MODULE_STATE record{true};
  COleObjectFactory factory(
      kThird, []() -> IUnknown* {
        seen = AfxGetModuleState();
        return COleObjectFactory::Creator<Counted>();
      },
      FALSE, nullptr, &record);
  IUnknown* object = nullptr;
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  object->Release();
  EXPECT_EQ(seen, &record);
  EXPECT_NE(AfxGetModuleState(), &record);
}

TEST(ObjectFactory, UpdateRegistryAllRunsInOrderAndStopsAtTheFirstFailure) {
  AFX_MODULE_STATE record{true};
  AFX_MANAGE_STATE(&record);
  std::vector<const CLSID*> log;
  EXPECT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));  // no factories: nothing fails
  RecordingFactory a(kFirst, nullptr, &record, &log, TRUE);
  RecordingFactory b(kSecond, nullptr, &record, &log, FALSE);
  RecordingFactory c(kThird, nullptr, &record, &log, TRUE);
  // The second factory answers FALSE, so the third is not asked and the log ends at two entries.
  EXPECT_FALSE(COleObjectFactory::UpdateRegistryAll(TRUE));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(*log[0], kFirst);
  EXPECT_EQ(*log[1], kSecond);

  COleObjectFactory plain(kFirst, nullptr, FALSE, nullptr, &record);
  EXPECT_FALSE(plain.UpdateRegistry(TRUE));  // the base registers nothing
}

}  // namespace
