// Test modules loaded through the kernel: start-up and shut-down, each
// module's own record, class objects and the unload answer.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <framework/app.h>
#include <framework/object_factory.h>
#include <kernel/errors.h>
#include <kernel/module.h>
#include <ole/com_ptr.h>
#include <ole/hresult.h>
#include <registry/registry.h>

#include "fwb_probe.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using NoArgFn = HRESULT (*)();
using StateFn = AFX_MODULE_STATE* (*)();

// Owns one module handle and frees it on destruction; copying is deleted because two owners would
// free it twice. Pointers obtained from a module must be released before it is unloaded, since
// their code lives inside it. Declaring them after the Loaded object ensures that, as locals are
// destroyed in reverse order.
class Loaded {
 public:
  explicit Loaded(const char* path) : h_(LoadLibraryA(path)) {}
  ~Loaded() { Free(); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  // Clearing the handle turns a later call into a no-op, so a test can unload early and the
  // destructor still runs correctly.
  void Free() {
    if (h_) FreeLibrary(h_);
    h_ = 0;
  }
  HMODULE handle() const { return h_; }
  // F must match the export's real signature, since the cast checks nothing.
  template <class F>
  F Proc(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(h_, name));
  }
  // The result code goes out through hr so that a test can tell why the returned pointer is empty.
  kelvor::ComPtr<IClassFactory> Factory(REFCLSID clsid, HRESULT* hr) const {
    kelvor::ComPtr<IClassFactory> f;
    *hr = Proc<GetClassObjectFn>("DllGetClassObject")(clsid, IID_IClassFactory, f.put_void());
    return f;
  }
  HRESULT CanUnloadNow() const { return Proc<NoArgFn>("DllCanUnloadNow")(); }

 private:
  HMODULE h_;
};

class ModuleLoadTest : public ::testing::Test {
 protected:
  // Drops events left over from an earlier test, so the lists compared below hold this test's
  // events alone.
  void SetUp() override { (void)FwbTakeEvents(); }
};

TEST_F(ModuleLoadTest, EachModuleSeesItsOwnInstanceHandleAndClasses) {
  Loaded a(FWB_MODULE_A);
  Loaded b(FWB_MODULE_B);
  ASSERT_NE(a.handle(), 0u);
  ASSERT_NE(b.handle(), 0u);
  ASSERT_NE(a.handle(), b.handle());
  EXPECT_EQ(FwbTakeEvents(), (std::vector<std::string>{"A:init", "B:init"}));

  struct Case {
    const Loaded& module;
    const CLSID& own;
    const CLSID& other;
  };
  // The two cases mirror each other: each module must serve its own class and refuse the one the
  // other module serves, though both are loaded at once.
  for (const Case& c : {Case{a, kFwbClass[0], kFwbClass[1]}, Case{b, kFwbClass[1], kFwbClass[0]}}) {
    // Starts as a failure, so S_OK can only come from the call itself.
    HRESULT hr = E_FAIL;
    kelvor::ComPtr<IClassFactory> factory = c.module.Factory(c.own, &hr);
    ASSERT_EQ(hr, S_OK);
    kelvor::ComPtr<IClassFactory> none = c.module.Factory(c.other, &hr);
    EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(none);

    kelvor::ComPtr<IFwbProbe> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFwbProbe, object.put_void()), S_OK);
    // The request came from the test program, yet the constructor saw the module's handle, so the
    // module's own state was current while the object was built.
    EXPECT_EQ(object->ConstructedIn(), c.module.handle());

    // Makes the module's state current until the end of this loop pass. The next pass and the
    // check after the loop therefore run with the caller's state again.
    AFX_MANAGE_STATE(c.module.Proc<StateFn>("FwbModuleState")());
    EXPECT_EQ(AfxGetInstanceHandle(), c.module.handle());
    EXPECT_EQ(AfxGetResourceHandle(), c.module.handle());
  }
  // The caller's record is untouched by all of that.
  EXPECT_EQ(AfxGetModuleState()->m_bDLL, false);

  // Only A's events may appear, as B is still loaded. ExitInstance comes before the application
  // object's destructor.
  a.Free();
  EXPECT_EQ(FwbTakeEvents(), (std::vector<std::string>{"A:exit", "A:destroyed"}));
}

TEST_F(ModuleLoadTest, InitInstanceFalseFailsTheLoad) {
  // Clears any earlier error, so the code read below belongs to this load.
  SetLastError(0);
  Loaded failing(FWB_MODULE_FAILING);
  EXPECT_EQ(failing.handle(), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  // ExitInstance ran, and the module was unloaded again.
  EXPECT_EQ(FwbTakeEvents(), (std::vector<std::string>{"F:init", "F:exit", "F:destroyed"}));
}

TEST_F(ModuleLoadTest, ReloadRunsStartUpAgain) {
  {
    // The closing brace unloads the module, so the load after it has to go through start-up from
    // the beginning.
    Loaded a(FWB_MODULE_A);
    ASSERT_NE(a.handle(), 0u);
  }
  Loaded again(FWB_MODULE_A);
  ASSERT_NE(again.handle(), 0u);
  EXPECT_EQ(FwbTakeEvents(),
            (std::vector<std::string>{"A:init", "A:exit", "A:destroyed", "A:init"}));
}

TEST_F(ModuleLoadTest, CanUnloadNowWaitsForObjectsAndLocks) {
  Loaded a(FWB_MODULE_A);
  ASSERT_NE(a.handle(), 0u);
  HRESULT hr = E_FAIL;
  kelvor::ComPtr<IClassFactory> factory = a.Factory(kFwbClass[0], &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(a.CanUnloadNow(), S_OK);  // holding the class object alone does not count

  {
    kelvor::ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
    EXPECT_EQ(a.CanUnloadNow(), S_FALSE);
    // The copy shares the same object and adds a reference. Resetting the first pointer therefore
    // destroys nothing, and the module stays in use until second goes out of scope.
    kelvor::ComPtr<IUnknown> second = object;
    object.reset();
    EXPECT_EQ(a.CanUnloadNow(), S_FALSE);
  }
  // Released with the test's own record current: still counted out of the
  // module, not out of the caller.
  EXPECT_EQ(a.CanUnloadNow(), S_OK);
  // The test program's own count is still at zero, so the release was not charged to it.
  EXPECT_TRUE(AfxOleCanExitApp());

  // Server locks count separately from objects: one lock with no object alive is enough to hold
  // the module.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(a.CanUnloadNow(), S_FALSE);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(a.CanUnloadNow(), S_OK);
  // An unlock without a matching lock is refused, and the check after it shows that the count did
  // not move.
  EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
  EXPECT_EQ(a.CanUnloadNow(), S_OK);

  // Refused requests leave no object behind.
  void* p = reinterpret_cast<void*>(1);
  // The factory merely serves as some non-null outer object here. p starts as a non-null value, so
  // finding it null afterwards shows that the failing call cleared it.
  EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(a.CanUnloadNow(), S_OK);
}

// Tests for the key alone, which suits keys such as Control and Insertable that are checked for
// presence and not for a value.
bool ClassesKeyExists(const std::string& key) {
  HKEY h = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// A null value name reads the key's default value. The result is empty when the key or value is
// missing, the type is not REG_SZ, or the data does not fit in 1024 bytes.
std::optional<std::string> ReadClassesValue(const std::string& key, const char* value = nullptr) {
  HKEY h = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return std::nullopt;
  char data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  const LONG r = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(h);
  // The size check also protects the subtraction below, because size is unsigned and 0 - 1 would
  // wrap.
  if (r != ERROR_SUCCESS || type != REG_SZ || size == 0) return std::nullopt;
  // The stored size includes the terminating NUL: "1.0" takes 4 bytes and yields 3 characters.
  return std::string(data, size - 1);
}

TEST_F(ModuleLoadTest, RegistersAndRemovesTheControlClass) {
  const char* base = std::getenv("KELVOR_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(root);
  // mkdtemp replaces the X's in place, so from there on pattern holds the name of the directory it
  // created.
  std::string pattern = (root / "fwb-registry-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Points the registry at the new directory before the store is reset, so the keys written below
  // go to a place of this test's own.
  setenv("KELVOR_REGISTRY_DIR", pattern.c_str(), 1);
  kelvor::registry::ResetStore();

  Loaded a(FWB_MODULE_A);
  ASSERT_NE(a.handle(), 0u);
  // The module's path is looked up through its handle, because registration is expected to store
  // that same text.
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(a.handle(), path, MAX_PATH), 0u);
  ASSERT_EQ(a.Proc<NoArgFn>("DllRegisterServer")(), S_OK);

  const std::string key = "CLSID\\{5A1E0100-7C3B-4F21-9A10-000000000100}";
  EXPECT_EQ(ReadClassesValue(key), "Fwb Probe A");  // string 1 of the module itself
  EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32"), std::string(path));
  EXPECT_EQ(ReadClassesValue(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(ReadClassesValue(key + "\\ProgID"), "Fwb.ProbeA.1");
  EXPECT_EQ(ReadClassesValue(key + "\\MiscStatus\\1"), "655761");
  EXPECT_EQ(ReadClassesValue(key + "\\TypeLib"), "{5A1E0200-7C3B-4F21-9A10-000000000200}");
  EXPECT_EQ(ReadClassesValue(key + "\\Version"), "1.0");
  EXPECT_EQ(ReadClassesValue(key + "\\ToolboxBitmap32"), std::string(path) + ", 1");
  EXPECT_TRUE(ClassesKeyExists(key + "\\Control"));
  EXPECT_TRUE(ClassesKeyExists(key + "\\Insertable"));
  EXPECT_EQ(ReadClassesValue("Fwb.ProbeA.1"), "Fwb Probe A");
  EXPECT_EQ(ReadClassesValue("Fwb.ProbeA.1\\CLSID"), "{5A1E0100-7C3B-4F21-9A10-000000000100}");

  // Both the CLSID key and the ProgID key have to go, although each still has subkeys.
  ASSERT_EQ(a.Proc<NoArgFn>("DllUnregisterServer")(), S_OK);
  EXPECT_FALSE(ClassesKeyExists(key));
  EXPECT_FALSE(ClassesKeyExists("Fwb.ProbeA.1"));
  // Removing what is gone already is no failure.
  EXPECT_EQ(a.Proc<NoArgFn>("DllUnregisterServer")(), S_OK);

  // The type library the module carries as resource "TYPELIB" 1.
  const std::string lib = "TypeLib\\{5A1E0200-7C3B-4F21-9A10-000000000200}\\1.0";
  EXPECT_FALSE(AfxOleRegisterTypeLib(a.handle(), kFwbClass[0]));  // not the library it holds
  ASSERT_TRUE(AfxOleRegisterTypeLib(a.handle(), kFwbLibid));
  EXPECT_EQ(ReadClassesValue(lib), "Fwb test library");
  EXPECT_EQ(ReadClassesValue(lib + "\\0\\win64"), std::string(path));
  // Version 1, 0 and language 0 select the "1.0" key and the "0" level under it that were checked
  // above. Unlike DllUnregisterServer, a second removal of the library reports failure.
  EXPECT_TRUE(AfxOleUnregisterTypeLib(kFwbLibid, 1, 0, 0));
  EXPECT_FALSE(ClassesKeyExists(lib));
  EXPECT_FALSE(AfxOleUnregisterTypeLib(kFwbLibid, 1, 0, 0));
  Loaded b(FWB_MODULE_B);
  EXPECT_FALSE(AfxOleRegisterTypeLib(b.handle(), kFwbLibid));  // holds no library

  kelvor::registry::ResetStore();
  std::filesystem::remove_all(pattern);
}

}  // namespace
