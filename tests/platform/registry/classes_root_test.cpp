// HKEY_CLASSES_ROOT: the merged view of both hives' Software\Classes.
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace regtest {
namespace {

// The helpers look into one hive directly, going around the merged view, so a test can tell where
// a write or a deletion made through HKEY_CLASSES_ROOT really landed.
class ClassesRoot : public RegistryTest {
 protected:
  // The string value as stored directly in one hive's Software\Classes.
  static std::string InHive(HKEY hive, const std::string& path, const char* name) {
    Key k;
    const std::string full = "Software\\Classes\\" + path;
    const LONG rc = RegOpenKeyExA(hive, full.c_str(), 0, KEY_READ, k.out());
    // Failures come back as text, in the same form the tests expect from GetString for a missing
    // value. A caller comparing with "written" thus gets a plain mismatch when the key itself is
    // absent.
    if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
    return GetString(k.get(), name);
  }
  static bool KeyInHive(HKEY hive, const std::string& path) {
    // A failure of whatever kind counts as absent. An empty path asks about Software\Classes
    // itself.
    Key k;
    const std::string full = "Software\\Classes\\" + path;
    return RegOpenKeyExA(hive, full.c_str(), 0, KEY_READ, k.out()) == ERROR_SUCCESS;
  }
};

// The view is opened while only the machine hive has the key, and the user's key is added
// afterwards, so the later reads also show that an open handle keeps following both hives.
TEST_F(ClassesRoot, ReadsPreferTheUserHive) {
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\.avi"));
  ASSERT_EQ(SetString(m.get(), nullptr, "machine.avi"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(m.get(), "Machine Only", "m"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(m.get(), "Both", "from machine"), ERROR_SUCCESS);

  Key view;
  // Opened in another letter case than the key was created with; the lookup ignores case in the
  // merged view as well.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".AVI", 0, KEY_READ, view.out()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(view.get(), nullptr), "machine.avi");

  // Created after view was opened. The handle is not reopened, so the changed answers below come
  // from looking at both hives at the time of the read.
  Key u(Create(HKEY_CURRENT_USER, "Software\\Classes\\.avi"));
  ASSERT_EQ(SetString(u.get(), nullptr, "user.avi"), ERROR_SUCCESS);
  // Spelled in lower case on purpose: it is the same value as the machine's "Both", and the name
  // list below can then show which hive's spelling is reported.
  ASSERT_EQ(SetString(u.get(), "both", "from user"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(view.get(), nullptr), "user.avi");
  EXPECT_EQ(GetString(view.get(), "Both"), "from user");
  EXPECT_EQ(GetString(view.get(), "Machine Only"), "m");
  // Merged without duplicates, the user's spelling winning.
  EXPECT_EQ(ValueNames(view.get()), (std::vector<std::string>{"", "both", "Machine Only"}));

  char buf[32];
  // In and out: the buffer size goes in and the length comes back. RegQueryValueA reads the
  // default value of the named sub-key, here the user's.
  LONG size = sizeof(buf);
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ".avi", buf, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "user.avi");
}

TEST_F(ClassesRoot, EnumerationMergesBothHives) {
  for (const char* p : {"CLSID", ".avi", "Zeta"})
    Key made(Create(HKEY_LOCAL_MACHINE, (std::string("Software\\Classes\\") + p).c_str()));
  for (const char* p : {"clsid", ".qvz", "Alpha"})
    Key made(Create(HKEY_CURRENT_USER, (std::string("Software\\Classes\\") + p).c_str()));
  // Six keys were created, but CLSID and clsid are one name, so five remain, with the user's
  // spelling kept. The order ignores case and runs across both hives: '.' sorts before the
  // letters, and clsid falls between Alpha and Zeta.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT),
            (std::vector<std::string>{".avi", ".qvz", "Alpha", "clsid", "Zeta"}));
  // The count has to agree with the enumeration: 5 merged names, not the 6 found by adding the two
  // hives.
  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &subKeys, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 5u);
}

// An existing key takes the write in the user hive if it is there, otherwise in the machine hive.
// A new key goes to the machine hive unless its parent exists only for the user.
TEST_F(ClassesRoot, WritesGoWhereTheKeyLives) {
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\MachineOnly"));
  Key u(Create(HKEY_CURRENT_USER, "Software\\Classes\\UserOnly"));
  Key bm(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Both"));
  Key bu(Create(HKEY_CURRENT_USER, "Software\\Classes\\Both"));

  // Each row names one path and expects its value in exactly one hive.
  struct Case {
    const char* path;
    bool inMachine;  // where the value written through the merged view lands
    bool inUser;
  };
  const Case cases[] = {
      {"MachineOnly", true, false},
      {"UserOnly", false, true},
      {"Both", false, true},
      {"Brand\\New", true, false},        // a new key: the machine hive
      {"UserOnly\\Child", false, true},   // under a user-only parent: the user's
      {"Both\\Child", true, false},       // parent in both: the machine hive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Opens the key if the merged view already has it and creates it otherwise, so the first three
    // rows test writing to existing keys and the last three test where new ones are placed.
    Key k(Create(HKEY_CLASSES_ROOT, c.path));
    ASSERT_EQ(SetString(k.get(), "v", "written"), ERROR_SUCCESS);
    // InHive returns error text when the key or value is missing there, so the comparison is
    // simply false and no separate existence check is needed.
    EXPECT_EQ(InHive(HKEY_LOCAL_MACHINE, c.path, "v") == "written", c.inMachine);
    EXPECT_EQ(InHive(HKEY_CURRENT_USER, c.path, "v") == "written", c.inUser);
  }
  // The merged root is Software\Classes, which both hives have by now.
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "RootValue", "r"), ERROR_SUCCESS);
  Key uc;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Classes", 0, KEY_READ, uc.out()),
            ERROR_SUCCESS);
  // The root follows the same rule as the "Both" row: it exists in both hives, so the user's takes
  // the write.
  EXPECT_EQ(GetString(uc.get(), "RootValue"), "r");
}

// With neither hive holding Software\Classes, the view must look empty instead of failing, and the
// first creation must build the path by itself.
TEST_F(ClassesRoot, WorksBeforeAnythingIsRegistered) {
  EXPECT_TRUE(SubKeys(HKEY_CLASSES_ROOT).empty());
  Key k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, k.out()), ERROR_FILE_NOT_FOUND);
  Key made(Create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_TRUE(KeyInHive(HKEY_LOCAL_MACHINE, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  // Checks the parent key, so not even part of the path may have been created in the user hive.
  EXPECT_FALSE(KeyInHive(HKEY_CURRENT_USER, "CLSID"));
}

// Counterpart of the root write in WritesGoWhereTheKeyLives: there the user hive had
// Software\Classes and took the value, while here neither has it and the machine hive does.
TEST_F(ClassesRoot, RootValueBeforeAnythingIsRegisteredGoesToTheMachine) {
  ASSERT_EQ(SetString(HKEY_CLASSES_ROOT, "RootValue", "r"), ERROR_SUCCESS);
  Key mc;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes", 0, KEY_READ, mc.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(mc.get(), "RootValue"), "r");
  // The write must not create Software\Classes for the user, as that would send later root writes
  // to the user hive.
  EXPECT_FALSE(KeyInHive(HKEY_CURRENT_USER, ""));
}

// One handle to the merged key stays open while the key disappears from first one hive and then
// the other.
TEST_F(ClassesRoot, DeletesAndDeletedHandles) {
  // Creating Sub also creates Shared in the machine hive. m is therefore a handle to Sub, and the
  // value set through it lives there, not on Shared.
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Shared\\Sub"));
  Key u(Create(HKEY_CURRENT_USER, "Software\\Classes\\Shared"));
  ASSERT_EQ(SetString(m.get(), "v", "machine"), ERROR_SUCCESS);
  Key view;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Shared", 0, KEY_ALL_ACCESS, view.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(view.get()), std::vector<std::string>{"Sub"});

  // A deletion acts on the hive that shows the key first: the user's, which
  // has no sub-keys of its own; then the machine's shows through.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Shared"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyInHive(HKEY_CURRENT_USER, "Shared"));
  EXPECT_EQ(SubKeys(view.get()), std::vector<std::string>{"Sub"});
  // What is left is the machine's Shared, and its sub-key blocks a plain deletion; removing it
  // takes the tree call.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Shared"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Shared"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyInHive(HKEY_LOCAL_MACHINE, "Shared"));

  // Gone from both hives: the merged handle says so.
  EXPECT_EQ(SetString(view.get(), "v", "x"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(view.get(), "v", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  // By path the key is simply not found. ERROR_KEY_DELETED is the answer for a handle that was
  // opened while the key still existed.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Shared"), ERROR_FILE_NOT_FOUND);
}

// Each deletion removes one layer: first the user's value, which uncovers the machine's, then that
// one, after which a third attempt finds nothing.
TEST_F(ClassesRoot, ValueDeletionTakesTheVisibleValue) {
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Ext"));
  Key u(Create(HKEY_CURRENT_USER, "Software\\Classes\\Ext"));
  ASSERT_EQ(SetString(m.get(), "v", "machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(u.get(), "v", "user"), ERROR_SUCCESS);
  Key view;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Ext", 0, KEY_ALL_ACCESS, view.out()),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(view.get(), "v"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(view.get(), "v"), "machine");
  ASSERT_EQ(RegDeleteValueA(view.get(), "v"), ERROR_SUCCESS);
  // 2 is ERROR_FILE_NOT_FOUND, put into text by GetString.
  EXPECT_EQ(GetString(view.get(), "v"), "error 2");
  EXPECT_EQ(RegDeleteValueA(view.get(), "v"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace regtest
