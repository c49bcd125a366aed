/*
 * Tests the COM runtime: apartment counts, task memory, class activation and the lookup between
 * ProgIDs and class ids. Registry-based tests start from an empty registry through FreshRegistry,
 * write the keys they need and then ask the runtime. Some state outlives a single test: the
 * built-in class registration, the count of objects made and any loaded server module. Tests that
 * load the test server therefore release their pointers and call CoFreeUnusedLibraries before they
 * check that the module is gone.
 */
#include <gtest/gtest.h>
#include <kernel/module.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/object.h>
#include <registry/registry.h>

#include <string>
#include <thread>

#include "registry_fixture.h"
#include "test_server.h"

namespace {

using kelvor::ComPtr;

// Runs on new threads, so the count starts at zero whatever the test thread has done before.
TEST(Apartment, CountsPerThreadAndRefusesAModeChange) {
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // The refused call adds nothing to the count, which stands at 2, so the two CoUninitialize
    // calls below bring it to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, 0), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: a new mode is accepted.
    EXPECT_EQ(CoInitializeEx(nullptr, 0), S_OK);
    CoUninitialize();
    CoUninitialize();  // unbalanced: ignored
    EXPECT_EQ(CoInitializeEx(nullptr, 0x80000000u), E_INVALIDARG);
  }).join();
  // Another thread has its own count.
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
}

// Covers the edges of the allocator: freeing null is accepted, a block of zero bytes is a real
// pointer that must be freed, and a request that is too large gives null.
TEST(TaskMemory, AllocatesAndRefusesHugeBlocks) {
  void* p = CoTaskMemAlloc(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 64);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  void* zero = CoTaskMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  CoTaskMemFree(zero);
  // Asks for 2^40 bytes. The shift is done in SIZE_T because shifting a plain int by 40 would be
  // undefined.
  EXPECT_EQ(CoTaskMemAlloc(SIZE_T{1} << 40), nullptr);
}

// A built-in class registered by a test.
constexpr CLSID kBuiltinClass = {0x3B0E55A2, 0x11AF, 0x4D0B, {0x8E, 0x61, 0x2C, 0x90, 0x7D, 0x5E, 0x14, 0x33}};
// Counts constructor runs, so a test can tell whether a refused activation still built an object.
int g_builtinMade = 0;
// Smallest useful class for activation: ComObject brings the IUnknown part, and GetClassID lets a
// caller verify which class it was given.
class BuiltinObject final : public kelvor::ComObject<IPersist> {
 public:
  BuiltinObject() { ++g_builtinMade; }
  HRESULT GetClassID(CLSID* c) override {
    *c = kBuiltinClass;
    return S_OK;
  }
};

class Activation : public FreshRegistry {
 protected:
  // Writes the server path as the default value of the class's InprocServer32 key, replacing any
  // earlier path. The size includes the terminator. A failed assertion leaves just this helper, so
  // the calling test would run on.
  static void RegisterServer(REFCLSID clsid, const std::string& path) {
    const std::string key = "CLSID\\" + kelvor::GuidToString(clsid) + "\\InprocServer32";
    ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, path.c_str(),
                           static_cast<DWORD>(path.size() + 1)),
              ERROR_SUCCESS);
  }
};

TEST_F(Activation, BuiltinClassIsCreatedWithoutTheRegistry) {
  kelvor::RegisterBuiltinClass(kBuiltinClass, kelvor::MakeClassFactory<BuiltinObject>);
  ComPtr<IPersist> persist;
  // No key for this class exists in the fresh registry, so success must come from the registration
  // above.
  ASSERT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, persist.put_void()),
            S_OK);
  CLSID c{};
  ASSERT_EQ(persist->GetClassID(&c), S_OK);
  EXPECT_TRUE(IsEqualGUID(c, kBuiltinClass));
  // Identity: IUnknown from either route is the same pointer.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(a->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  ComPtr<IDispatch> none;
  EXPECT_EQ(persist->QueryInterface(IID_IDispatch, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(none.get(), nullptr);

  // The standard categories manager is built in as well, served while the
  // runtime's registration of it stands, as it is found on Windows.
  ComPtr<ICatRegister> cats;
  // Unlike the class above, this one depends on its registry key: it is missing before
  // RegisterRuntimeClasses, available after it, and missing again once the key is deleted.
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, 7, IID_ICatRegister, cats.put_void()),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(kelvor::RegisterRuntimeClasses(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, 7, IID_ICatRegister, cats.put_void()),
            S_OK);
  cats.reset();
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + kelvor::GuidToString(CLSID_StdComponentCategoriesMgr)).c_str()),
            ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, 7, IID_ICatRegister, cats.put_void()),
            REGDB_E_CLASSNOTREG);
  // No aggregation, and only in-process classes exist.
  const int made = g_builtinMade;
  ComPtr<IUnknown> inner;
  EXPECT_EQ(CoCreateInstance(kBuiltinClass, persist.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(kBuiltinClass, persist.get(), CLSCTX_INPROC_SERVER, IID_IPersist, inner.put_void()),
            CLASS_E_NOAGGREGATION);
  // The unchanged count shows that aggregation was refused without constructing an object.
  EXPECT_EQ(g_builtinMade, made);
  // A class registered as built-in is not offered when the caller accepts just a local server.
  EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IPersist, inner.put_void()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, nullptr), E_POINTER);
}

// Follows the server module through its life. Objects and then a lock must keep it loaded across
// CoFreeUnusedLibraries; once both are gone the same call must unload it, and a later activation
// must load it again.
TEST_F(Activation, RegisteredInprocServerIsLoadedAndAsked) {
  RegisterServer(kTestServerClass, OLE_TEST_SERVER);
  {
    // The inner block ends the life of these pointers before the unload check that follows it.
    ComPtr<IPersist> object;
    ASSERT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, object.put_void()),
              S_OK);
    CLSID c{};
    ASSERT_EQ(object->GetClassID(&c), S_OK);
    EXPECT_TRUE(IsEqualGUID(c, kTestServerClass));
    EXPECT_NE(GetModuleHandleA(OLE_TEST_SERVER), 0u);

    // While an object lives the server stays.
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleA(OLE_TEST_SERVER), 0u);
    ComPtr<IPersist> again;
    ASSERT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_ALL, IID_IPersist, again.put_void()), S_OK);

    // The factory itself, and a lock on it, keep the server too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    // After the three resets below, no pointer into the server is left and this lock alone keeps
    // it loaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    ComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(object.get(), IID_IUnknown, aggregated.put_void()), CLASS_E_NOAGGREGATION);
    factory.reset();
    object.reset();
    again.reset();
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandleA(OLE_TEST_SERVER), 0u);
    // The lock was taken through a factory pointer that is already released. Unlocking through a
    // newly fetched one must work, so the lock belongs to the server and not to one pointer.
    ASSERT_EQ(CoGetClassObject(kTestServerClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  }
  // Nothing left: the server goes, and comes back when asked again.
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA(OLE_TEST_SERVER), 0u);
  ComPtr<IPersist> fresh;
  ASSERT_EQ(CoCreateInstance(kTestServerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, fresh.put_void()),
            S_OK);
  fresh.reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA(OLE_TEST_SERVER), 0u);
}

TEST_F(Activation, ServerRefusingTheClassPassesItsAnswerOn) {
  // The server knows only its own class.
  const CLSID other = {0x6D1C0A52, 0x3E2B, 0x4C7D, {0x9A, 0x10, 0x5B, 0x2E, 0x7F, 0x41, 0x08, 0xC3}};
  // The registry names a server that loads but does not implement this class. The caller must get
  // the server's own answer, not REGDB_E_CLASSNOTREG, which would mean that no registration was
  // found.
  RegisterServer(other, OLE_TEST_SERVER);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  CoFreeUnusedLibraries();
  // A server that handed out nothing must not stay loaded after the cleanup call.
  EXPECT_EQ(GetModuleHandleA(OLE_TEST_SERVER), 0u);
}

// Uses one class id and gets one step further each time: no key, a key without a server path, a
// path to no file, and a module that lacks the needed export. Each stage has its own error except
// the first two, which both mean not registered.
TEST_F(Activation, UnknownClassMissingModuleAndMissingExport) {
  const CLSID unknown = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoGetClassObject(unknown, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, object.put_void()),
            REGDB_E_CLASSNOTREG);

  // A class key without InprocServer32 is not registered for in-process use.
  const std::string bare = "CLSID\\" + kelvor::GuidToString(unknown);
  // The size 5 is the four letters of "name" and the terminator.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, bare.c_str(), REG_SZ, "name", 5), ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
            REGDB_E_CLASSNOTREG);

  // The path lies in the folder newly made for this test, so no such file can be there.
  RegisterServer(unknown, (dir_ / "no-such-server.so").string());
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
            CO_E_DLLNOTFOUND);

  RegisterServer(unknown, OLE_TEST_NOEXPORT);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()),
            CO_E_ERRORINDLL);
  // CoFreeUnusedLibraries has not been called here, so the failed activation must itself have let
  // go of the module.
  EXPECT_EQ(GetModuleHandleA(OLE_TEST_NOEXPORT), 0u);  // not kept loaded
  EXPECT_EQ(object.get(), nullptr);
}

}  // namespace

namespace {

// A fixture of its own gives these tests a separate suite name with the same empty registry.
class ProgIds : public FreshRegistry {};

TEST_F(ProgIds, NamesAndClassesFindEachOther) {
  const CLSID clsid = {0x1234ABCD, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
  const std::string clsidText = kelvor::GuidToString(clsid);
  // The link is stored twice, since each direction reads its own key: the name's CLSID subkey
  // holds the class id, and the class's ProgID subkey holds the name. The size is passed as 0, yet
  // the lookups below must find the whole string.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Maker.Thing.1\\CLSID", REG_SZ, clsidText.c_str(), 0), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, ("CLSID\\" + clsidText + "\\ProgID").c_str(), REG_SZ, "Maker.Thing.1", 0),
            ERROR_SUCCESS);
  // A key that a name with a '\' would reach if it were used as a path.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Maker.Thing.1\\Sub\\CLSID", REG_SZ, clsidText.c_str(), 0), ERROR_SUCCESS);

  CLSID found{};
  EXPECT_EQ(CLSIDFromProgID(u"maker.thing.1", &found), S_OK);  // names ignore case
  EXPECT_TRUE(IsEqualGUID(found, clsid));
  struct Case {
    const char16_t* name;
    HRESULT hr;
  };
  for (const Case& c : {Case{u"Maker.Other", CO_E_CLASSSTRING}, Case{u"", CO_E_CLASSSTRING},
                        Case{u"Maker.Thing.1\\Sub", CO_E_CLASSSTRING},
                        Case{u"A.Name.Longer.Than.Thirty.Nine.Characters", CO_E_CLASSSTRING}}) {
    // Refilled with a real class id before each call, so the zero value checked below proves that
    // a failed lookup clears its output.
    found = clsid;
    EXPECT_EQ(CLSIDFromProgID(c.name, &found), c.hr);
    EXPECT_TRUE(IsEqualGUID(found, CLSID{}));
  }
  // A null name is an invalid argument here, whereas CLSIDFromString reports null text as
  // CO_E_CLASSSTRING.
  EXPECT_EQ(CLSIDFromProgID(nullptr, &found), E_INVALIDARG);

  LPOLESTR name = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(clsid, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Maker.Thing.1");
  // The name is allocated for the caller, who must free it with CoTaskMemFree.
  CoTaskMemFree(name);
  // This class has no key in the fresh registry, so it has no name even if an earlier test
  // registered it as built-in. The pointer still holds the freed address before the call, so the
  // null checked next shows that failure resets it.
  EXPECT_EQ(ProgIDFromCLSID(kBuiltinClass, &name), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(name, nullptr);
}

}  // namespace
