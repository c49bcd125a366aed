// What the store does with files it cannot or may not write: a store that
// does not exist yet, a read-only one, the machine-wide hive beneath
// HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT; and what its files hold when a
// process lets go of them (the log checkpointed, a whole-root export that
// restores the store).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "registry_fixture.h"

namespace regtest {
namespace {

namespace fs = std::filesystem;

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class Layers : public RegistryTest {
 protected:
  void TearDown() override {
    unsetenv("KELVOR_SYSTEM_REGISTRY_DIR");
    unsetenv("KELVOR_REGISTRY_SCOPE");
    RegistryTest::TearDown();
  }
  // Runs body with the registry pointed at the machine-wide hive itself.
  template <class Body>
  void AsInstaller(Body body) {
    setenv("KELVOR_REGISTRY_SCOPE", "system", 1);
    kelvor::registry::ResetStore();
    body();
    kelvor::registry::ResetStore();
    unsetenv("KELVOR_REGISTRY_SCOPE");
  }
};

TEST_F(Layers, ReadingAStoreThatDoesNotExistCreatesNothing) {
  const std::string missing = dir_ + "/not/yet";
  setenv("KELVOR_REGISTRY_DIR", missing.c_str(), 1);
  Key k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, k.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, k.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(SubKeys(HKEY_CURRENT_USER).empty());
  std::string text;
  EXPECT_EQ(kelvor::registry::ExportText("HKEY_CURRENT_USER", &text), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(dir_ + "/not"));

  // A class registered through HKEY_CLASSES_ROOT makes the machine hive
  // only; the first change of the user's own makes theirs, and later reads
  // see it.
  Key cls(Create(HKEY_CLASSES_ROOT, "CLSID\\{1}"));
  EXPECT_TRUE(fs::exists(missing + "/machine.db"));
  EXPECT_FALSE(fs::exists(missing + "/user.db"));
  Key made(Create(HKEY_CURRENT_USER, "Software\\First"));
  ASSERT_EQ(SetString(made.get(), "v", "x"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(missing + "/user.db"));
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), std::vector<std::string>{"Software"});
}

TEST_F(Layers, AReadOnlyStoreIsReadAndRefusesChanges) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  {
    Key k(Create(HKEY_CURRENT_USER, "Software\\Kept"));
    ASSERT_EQ(SetString(k.get(), "v", "kept"), ERROR_SUCCESS);
  }
  kelvor::registry::ResetStore();
  ASSERT_EQ(chmod((dir_ + "/user.db").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  Key k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kept", 0, KEY_READ, k.out()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k.get(), "v"), "kept");
  HKEY created = 0;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_NE(kelvor::registry::LastErrorDetail().find("read-only"), std::string::npos)
      << kelvor::registry::LastErrorDetail();
  k.Close();
  kelvor::registry::ResetStore();
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
}

TEST_F(Layers, TheMachineWideHiveShowsBeneathEveryUsersOwn) {
  const std::string system = dir_ + "/system";
  setenv("KELVOR_SYSTEM_REGISTRY_DIR", system.c_str(), 1);
  AsInstaller([] {
    Key cls(Create(HKEY_CLASSES_ROOT, "Maker.Thing.1\\CLSID"));
    ASSERT_EQ(SetString(cls.get(), nullptr, "{1}"), ERROR_SUCCESS);
    Key mft(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT\\{1}"));
    ASSERT_EQ(SetString(mft.get(), "FileExtensions", ".AVI"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(mft.get(), "MediaClass", 1), ERROR_SUCCESS);
  });
  // Written for readers without write access: a rollback journal (no log
  // or index file beside it), readable by everyone.
  EXPECT_TRUE(fs::exists(system + "/machine.db"));
  EXPECT_FALSE(fs::exists(system + "/machine.db-wal"));
  EXPECT_FALSE(fs::exists(system + "/machine.db-shm"));
  struct stat st{};
  ASSERT_EQ(stat(system.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(dir_ + "/machine.db"));

  // A user with a store of their own sees both.
  Key user(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT\\{2}"));
  Key cls;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Maker.Thing.1\\CLSID", 0, KEY_READ, cls.out()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(cls.get(), nullptr), "{1}");
  Key mft;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT", 0, KEY_READ, mft.out()), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(mft.get()), (std::vector<std::string>{"{1}", "{2}"}));

  // Changes land in the user's hives, over the machine-wide values; what
  // only the machine-wide hive holds cannot be removed from here.
  Key one;
  ASSERT_EQ(RegOpenKeyExA(mft.get(), "{1}", 0, KEY_ALL_ACCESS, one.out()), ERROR_SUCCESS);
  ASSERT_EQ(SetString(one.get(), "FileExtensions", ".AVI;.QVZ"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(one.get(), "FileExtensions"), ".AVI;.QVZ");
  EXPECT_EQ(RegDeleteValueA(one.get(), "MediaClass"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Maker.Thing.1"), ERROR_ACCESS_DENIED);
  // Removing the user's own value uncovers the machine-wide one again.
  ASSERT_EQ(RegDeleteValueA(one.get(), "FileExtensions"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(one.get(), "FileExtensions"), ".AVI");
  one.Close();
  mft.Close();

  // A store kept to itself (KELVOR_REGISTRY_DIR alone) does not see it.
  unsetenv("KELVOR_SYSTEM_REGISTRY_DIR");
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Maker.Thing.1", 0, KEY_READ, cls.out()), ERROR_FILE_NOT_FOUND);
}

TEST_F(Layers, LettingGoOfAHiveLeavesEverythingInItsDatabaseFile) {
  // 4 MiB of values in 64 changes: the log is checkpointed as it grows, so
  // it stays far smaller than what was written.
  const std::string chunk(64 * 1024, 'r');
  {
    Key k(Create(HKEY_CURRENT_USER, "Software\\Bulk"));
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(SetString(k.get(), ("v" + std::to_string(i)).c_str(), chunk), ERROR_SUCCESS);
    EXPECT_LT(SizeOf(dir_ + "/user.db-wal"), 1u << 20);
  }
  kelvor::registry::ResetStore();  // what a process ending does
  EXPECT_GT(SizeOf(dir_ + "/user.db"), 4u << 20);

  // The database file alone, without its log, is the whole registry.
  const std::string copy = MakeTempDir("registry-copy");
  fs::copy_file(dir_ + "/user.db", copy + "/user.db");
  setenv("KELVOR_REGISTRY_DIR", copy.c_str(), 1);
  Key k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bulk", 0, KEY_READ, k.out()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k.get(), "v63"), chunk);
  EXPECT_EQ(ValueNames(k.get()).size(), 64u);
  k.Close();
  kelvor::registry::ResetStore();
  RemoveTree(copy);
}

TEST_F(Layers, AWholeRootExportRestoresTheStore) {
  {
    Key a(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT\\{1}"));
    ASSERT_EQ(SetString(a.get(), "FileExtensions", ".AVI;.QVZ"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(a.get(), "MediaClass", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetString(a.get(), "Path", "%TEMP%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 0xFF, '\n'};
    ASSERT_EQ(RegSetValueExA(a.get(), "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(SetString(a.get(), "Lines", "one\ntwo \"quoted\" \\ back"), ERROR_SUCCESS);
    Key c(Create(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Empty"));
    Key u(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Übersicht"));
    ASSERT_EQ(SetString(u.get(), nullptr, "default"), ERROR_SUCCESS);
  }
  std::string machine, user;
  ASSERT_EQ(kelvor::registry::ExportText("HKEY_LOCAL_MACHINE", &machine), ERROR_SUCCESS);
  ASSERT_EQ(kelvor::registry::ExportText("HKEY_CURRENT_USER", &user), ERROR_SUCCESS);

  const std::string fresh = MakeTempDir("registry-restored");
  setenv("KELVOR_REGISTRY_DIR", fresh.c_str(), 1);
  ASSERT_EQ(kelvor::registry::ImportText(machine), ERROR_SUCCESS);
  ASSERT_EQ(kelvor::registry::ImportText(user), ERROR_SUCCESS);
  std::string machineAgain, userAgain;
  ASSERT_EQ(kelvor::registry::ExportText("HKEY_LOCAL_MACHINE", &machineAgain), ERROR_SUCCESS);
  ASSERT_EQ(kelvor::registry::ExportText("HKEY_CURRENT_USER", &userAgain), ERROR_SUCCESS);
  EXPECT_EQ(machineAgain, machine);
  EXPECT_EQ(userAgain, user);
  kelvor::registry::ResetStore();
  RemoveTree(fresh);
}

}  // namespace
}  // namespace regtest
