// Registering, finding and unregistering libraries in a fresh registry, the
// LoadRegTypeLib cache, and libraries held as TYPELIB resources of modules.
#include <atomic>
#include <thread>

#include "typelib_test_util.h"

namespace {

using namespace typelib_test;

// Checks type-library registration through the registry keys it leaves and through what later
// look-ups return. Most tests call RegisterControlLibrary and then read keys with Value and
// Exists, while others plant keys with Write to steer a look-up without a real registration. A
// path is stored under TypeLib, then the libid, major.minor, the locale and the system kind, and
// each interface key points back by libid and version. Later tests load libraries from a module's
// resources, where a numeric suffix on the path picks one.
constexpr GUID kLibid = {0xEA458521u, 0xDDEC, 0x11D1, {0xA8, 0x77, 0x00, 0xA0, 0xC9, 0x21, 0x4E, 0x4A}};
constexpr GUID kConstructsLibid = {0x6B0C1E2Au, 0x1C64, 0x4E7B, {0x9D, 0x59, 0x3A, 0x8F, 0x0B, 0x7C, 0x2D, 0x11}};
// The text form of kLibid; the two must change together.
const std::string kLibKey = "TypeLib\\{EA458521-DDEC-11D1-A877-00A0C9214E4A}";
const std::string kDispatchKey = "Interface\\{F8DDA823-665F-11D5-A9F9-00B0D0165D37}";
const std::string kEventsKey = "Interface\\{F8DDA825-665F-11D5-A9F9-00B0D0165D37}";

// canonical throws if the file does not exist and resolves symbolic links, so expected values are
// compared in that resolved form.
std::string Absolute(const std::string& path) { return std::filesystem::canonical(path).string(); }
// The HELPDIR expected when a library is registered without a help directory.
std::string Folder(const std::string& path) { return std::filesystem::path(Absolute(path)).parent_path().string(); }

class Registration : public RegistryTest {
 protected:
  // EXPECT is used because the fatal ASSERT macros only work in functions returning void. Callers
  // that drop the result release this reference at once, so their later checks rest on the
  // registry and not on a library held here.
  ComPtr<ITypeLib> RegisterControlLibrary() {
    ComPtr<ITypeLib> lib = LoadFile(KELVOR_MEDIAFT_TLB);
    const std::u16string path = Wide(Absolute(KELVOR_MEDIAFT_TLB));
    EXPECT_EQ(RegisterTypeLib(lib.get(), path.c_str(), nullptr), S_OK);
    return lib;
  }
};

TEST_F(Registration, WritesTheLibraryAndItsInterfaces) {
  RegisterControlLibrary();
  EXPECT_EQ(Value(kLibKey + "\\1.0"), "Kelvor ActiveX Control module");
  EXPECT_EQ(Value(kLibKey + "\\1.0\\FLAGS"), "2");
  EXPECT_EQ(Value(kLibKey + "\\1.0\\HELPDIR"), Folder(KELVOR_MEDIAFT_TLB));
  // The locale key is the hexadecimal id without prefix or padding: 0x409 becomes 409.
  EXPECT_EQ(Value(kLibKey + "\\1.0\\409\\win64"), Absolute(KELVOR_MEDIAFT_TLB));
  EXPECT_EQ(Value(kDispatchKey), "_DMediaFileType");
  EXPECT_EQ(Value(kDispatchKey + "\\TypeLib"), "{EA458521-DDEC-11D1-A877-00A0C9214E4A}");
  EXPECT_EQ(Value(kDispatchKey + "\\TypeLib", "Version"), "1.0");
  EXPECT_EQ(Value(kEventsKey), "_DMediaFileTypeEvents");
  EXPECT_EQ(Value(kEventsKey + "\\TypeLib", "Version"), "1.0");
  EXPECT_FALSE(Exists("Interface\\{EA458522-DDEC-11D1-A877-00A0C9214E4A}")) << "a coclass is no interface";
}

TEST_F(Registration, VersionsAndLocalesAreHexadecimal) {
  ComPtr<ITypeLib> lib = LoadFile(KELVOR_CONSTRUCTS_TLB);
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/opt/kelvor/constructs.tlb", u"/opt/help"), S_OK);
  // Major version 10 is written as a, so 10.1 becomes a.1. The same form is expected in the
  // interface's Version value below.
  const std::string key = "TypeLib\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D11}\\a.1";
  EXPECT_EQ(Value(key), "Kelvor \"constructs\" library");
  EXPECT_EQ(Value(key + "\\FLAGS"), "0");
  EXPECT_EQ(Value(key + "\\HELPDIR"), "/opt/help");
  EXPECT_EQ(Value(key + "\\0\\win64"), "/opt/kelvor/constructs.tlb");
  EXPECT_EQ(Value("Interface\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D13}\\TypeLib", "Version"), "a.1");
}

TEST_F(Registration, LoadRegTypeLibSharesOneObjectWhileHeld) {
  RegisterControlLibrary();
  ComPtr<ITypeLib> a, b, c;
  ASSERT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, a.put()), S_OK);
  ASSERT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, b.put()), S_OK);
  // A different locale id still has to lead to the same object, so sharing does not depend on the
  // id the caller passed.
  ASSERT_EQ(LoadRegTypeLib(kLibid, 1, 0, LOCALE_USER_DEFAULT, c.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(a->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibid);
  // The attributes go back to the library that handed them out, while a still holds it.
  a->ReleaseTLibAttr(attr);
  // Type infos keep their library (and its cache entry) alive.
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(a->GetTypeInfo(4, info.put()), S_OK);
  // From here on only info keeps the library alive. The final check compares with the library info
  // reports, not with the old address of a, which a new object could reuse.
  a.reset();
  b.reset();
  c.reset();
  ComPtr<ITypeLib> again;
  ASSERT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, again.put()), S_OK);
  ComPtr<ITypeLib> owner;
  ASSERT_EQ(info->GetContainingTypeLib(owner.put(), nullptr), S_OK);
  EXPECT_EQ(again.get(), owner.get());
}

TEST_F(Registration, CacheSurvivesConcurrentLoadsAndLastReleases) {
  // Threads keep dropping the last reference while others look the library
  // up: a look-up must never hand out a library that is being destroyed.
  RegisterControlLibrary();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Six threads make 40 loads each, 240 in all. lib is released at the end of every pass, which
  // destroys the library whenever no other thread holds it.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&failures] {
      for (int i = 0; i < 40; ++i) {
        ComPtr<ITypeLib> lib;
        // A failed load short-circuits the test, so an empty lib is never dereferenced.
        if (LoadRegTypeLib(kLibid, 1, 0, 0x409, lib.put()) != S_OK || lib->GetTypeInfoCount() != 7) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(Registration, UnregisteredLibrariesAreNotFound) {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
  BSTR path = nullptr;
  EXPECT_EQ(QueryPathOfRegTypeLib(kLibid, 1, 0, 0, &path), TYPE_E_LIBNOTREGISTERED);
  // A failed query must leave no string behind for the caller to free.
  EXPECT_EQ(path, nullptr);
  RegisterControlLibrary();
  // The requested minor is a minimum and the major must match exactly: 1.0 is registered, so
  // neither 1.1 nor 2.0 can be served.
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 1, 0x409, lib.put()), TYPE_E_LIBNOTREGISTERED) << "minor too high";
  EXPECT_EQ(LoadRegTypeLib(kLibid, 2, 0, 0x409, lib.put()), TYPE_E_LIBNOTREGISTERED) << "other major";
  EXPECT_EQ(LoadRegTypeLib(kConstructsLibid, 10, 1, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0, nullptr), E_INVALIDARG);
}

TEST_F(Registration, FindsTheHighestMinorAndFallsBackByLocale) {
  const std::string key = kLibKey;
  // These paths name no real files; the query is expected to return the registered text without
  // opening it.
  Write(key + "\\1.1\\0\\win64", nullptr, "/x/one-one");
  Write(key + "\\1.3\\0\\win64", nullptr, "/x/one-three");
  Write(key + "\\1.3\\7\\win64", nullptr, "/x/german");
  Write(key + "\\1.3\\407\\win64", nullptr, "/x/german-germany");
  Write(key + "\\1.3\\409\\win32", nullptr, "/x/32-bit only");
  Write(key + "\\2.0\\c07\\win64", nullptr, "/x/two-austria");
  // A key that is no version number must be passed over without upsetting the search.
  Write(key + "\\junk\\0\\win64", nullptr, "/x/junk");
  // The version is settled before the locale. Asking for 1.1 with 0x409 picks 1.3, where 409 has
  // only a win32 path and 9 is absent, so locale 0 answers and the 1.1 key is not used. For 0x807
  // the primary language is the low ten bits, 7, which matches the key 7.
  struct Case {
    WORD major, minor;
    LCID lcid;
    // Null marks a request that must not be found.
    const char* path;
  } cases[] = {
      {1, 0, 0, "/x/one-three"},           // the highest minor
      {1, 1, 0x409, "/x/one-three"},       // no win64 path for 409 or 9: locale 0
      {1, 3, 0x407, "/x/german-germany"},  // the locale itself
      {1, 3, 0x807, "/x/german"},          // its primary language
      {1, 2, 0, "/x/one-three"},
      {2, 0, 0x409, "/x/two-austria"},     // the only locale the version has
      {1, 4, 0, nullptr},
      {3, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    BSTR path = nullptr;
    const HRESULT hr = QueryPathOfRegTypeLib(kLibid, c.major, c.minor, c.lcid, &path);
    // The locale is printed in decimal, so 0x409 shows up as 1033.
    const std::string label = std::to_string(c.major) + "." + std::to_string(c.minor) + " lcid " + std::to_string(c.lcid);
    if (!c.path) {
      EXPECT_EQ(hr, TYPE_E_LIBNOTREGISTERED) << label;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << label;
    EXPECT_EQ(Take(path), c.path) << label;
  }
}

TEST_F(Registration, UnregisterRemovesExactlyWhatWasWritten) {
  RegisterControlLibrary();
  // Something of another library, and the same library's other locale.
  Write("Interface\\{11111111-2222-3333-4444-555555555555}", nullptr, "Other");
  Write("Interface\\{11111111-2222-3333-4444-555555555555}\\TypeLib", nullptr, "{EA458521-DDEC-11D1-A877-00A0C9214E4A}");
  // This interface names the same libid, so only its version, 2.0 against 1.0, protects it from
  // the removal below.
  Write("Interface\\{11111111-2222-3333-4444-555555555555}\\TypeLib", "Version", "2.0");
  Write(kLibKey + "\\1.0\\0\\win64", nullptr, Absolute(KELVOR_MEDIAFT_TLB));

  // Removal works per locale. Interfaces belong to the whole version, so they must outlast this
  // call and go only with the last locale.
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, SYS_WIN64), S_OK);
  EXPECT_FALSE(Exists(kLibKey + "\\1.0\\409"));
  EXPECT_TRUE(Exists(kLibKey + "\\1.0\\0\\win64")) << "the other locale stays";
  EXPECT_TRUE(Exists(kDispatchKey)) << "the version is still registered";

  // With locale 0 gone the version is empty, so the emptied parent keys and the library's
  // interfaces must disappear too, but not the shared Interface root.
  ASSERT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(Exists(kLibKey));
  EXPECT_FALSE(Exists(kDispatchKey));
  EXPECT_FALSE(Exists(kEventsKey));
  EXPECT_EQ(Value("Interface\\{11111111-2222-3333-4444-555555555555}"), "Other") << "another version's interface";
  EXPECT_TRUE(Exists("Interface"));

  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS) << "nothing left to remove";
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0x409, lib.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(Registration, UnregisterOfAnotherSystemKindLeavesTheLibrary) {
  RegisterControlLibrary();
  // Only a win64 path was registered, so there is nothing to remove for win32; a system kind
  // outside the enumeration is refused as a bad argument instead.
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_TRUE(Exists(kLibKey + "\\1.0\\409\\win64"));
  EXPECT_EQ(UnRegisterTypeLib(kLibid, 1, 0, 0x409, static_cast<SYSKIND>(42)), E_INVALIDARG);
}

TEST_F(Registration, StaleRegistrationsFailCleanly) {
  Write(kLibKey + "\\1.0\\0\\win64", nullptr, "/nonexistent/MediaFT.tlb");
  ComPtr<ITypeLib> lib;
  // A registered path that cannot be loaded gives a different error from a file that loads but is
  // not the library asked for, as tested next.
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0, lib.put()), TYPE_E_CANTLOADLIBRARY);
  // A path that holds another library.
  Write(kLibKey + "\\1.0\\0\\win64", nullptr, Absolute(KELVOR_CONSTRUCTS_TLB));
  EXPECT_EQ(LoadRegTypeLib(kLibid, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_FALSE(lib);
}

TEST_F(Registration, LoadTypeLibExRegistersTheAbsolutePath) {
  ComPtr<ITypeLib> lib;
  // The path is passed as the macro gives it, yet the registry must hold the canonical one.
  ASSERT_EQ(LoadTypeLibEx(Wide(KELVOR_MEDIAFT_TLB).c_str(), REGKIND_REGISTER, lib.put()), S_OK);
  EXPECT_EQ(Value(kLibKey + "\\1.0\\409\\win64"), Absolute(KELVOR_MEDIAFT_TLB));
  EXPECT_EQ(Value(kLibKey + "\\1.0\\HELPDIR"), Folder(KELVOR_MEDIAFT_TLB));
  ComPtr<ITypeLib> none;
  ASSERT_EQ(LoadTypeLibEx(Wide(KELVOR_CONSTRUCTS_TLB).c_str(), REGKIND_NONE, none.put()), S_OK);
  ASSERT_EQ(LoadTypeLib(Wide(KELVOR_CONSTRUCTS_TLB).c_str(), none.put()), S_OK);
  EXPECT_FALSE(Exists("TypeLib\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D11}")) << "plain loading writes nothing";
}

// --- libraries inside modules ------------------------------------------------------

TEST_F(Registration, LoadsTheTypelibResourcesOfAModule) {
  const std::string module = KELVOR_TYPELIB_MODULE;
  ComPtr<ITypeLib> first, second, missing;
  // Without a suffix the module yields its kLibid library; the suffix \2 selects the constructs
  // library. Numbers with no resource, zero and a non-numeric suffix must all fail to load.
  ASSERT_EQ(LoadTypeLib(Wide(module).c_str(), first.put()), S_OK);
  ASSERT_EQ(LoadTypeLib(Wide(module + "\\2").c_str(), second.put()), S_OK);
  EXPECT_EQ(LoadTypeLib(Wide(module + "\\3").c_str(), missing.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(Wide(module + "\\0").c_str(), missing.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(Wide(module + "\\x").c_str(), missing.put()), TYPE_E_CANTLOADLIBRARY);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(first->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibid);
  first->ReleaseTLibAttr(attr);
  ASSERT_EQ(second->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kConstructsLibid);
  second->ReleaseTLibAttr(attr);
  EXPECT_EQ(first->GetTypeInfoCount(), 7u);
}

TEST_F(Registration, RegisteredModuleResourcesLoadByLibid) {
  const std::string module = Absolute(KELVOR_TYPELIB_MODULE);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(Wide(module + "\\2").c_str(), REGKIND_REGISTER, lib.put()), S_OK);
  // The stored path keeps the resource suffix, since a later load by libid needs it to reach the
  // right library.
  EXPECT_EQ(Value("TypeLib\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D11}\\a.1\\0\\win64"), module + "\\2");
  // The suffix is not a path component here: the help directory is the module's folder, not the
  // module file itself.
  EXPECT_EQ(Value("TypeLib\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D11}\\a.1\\HELPDIR"), Folder(module));
  ComPtr<ITypeLib> byId;
  // Asks for minor 0 and locale 0x407 although only 10.1 with locale 0 is registered, so both
  // fallbacks run before the resource is loaded.
  ASSERT_EQ(LoadRegTypeLib(kConstructsLibid, 10, 0, 0x407, byId.put()), S_OK);
  EXPECT_EQ(byId->GetTypeInfoCount(), 7u);

  // The plain module path leads to the other library, so a look-up by kConstructsLibid belongs
  // before this step.
  ASSERT_EQ(RegisterTypeLib(lib.get(), Wide(module).c_str(), nullptr), S_OK) << "re-registering replaces the path";
  EXPECT_EQ(Value("TypeLib\\{6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D11}\\a.1\\0\\win64"), module);
}

}  // namespace
