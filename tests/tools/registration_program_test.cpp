// kelvor register / unregister and creating the control through the
// registry (run --progid, --clsid), run as people and setup scripts run
// them, each in the test's own registry store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvor_process.h"

namespace kelvor_tool_test {
namespace {

// The expected REGEDIT4 text, with @BIN@ standing for the build's bin folder.
std::string Expected(const char* name) {
  std::string text = ReadFile(fs::path(KELVOR_EXPECTED_DIR) / name);
  const std::string bin = fs::absolute(KELVOR_OCX_PATH).lexically_normal().parent_path().string();
  for (std::size_t at; (at = text.find("@BIN@")) != std::string::npos;) text.replace(at, 5, bin);
  return text;
}

class KelvorRegistration : public KelvorProcess {
 protected:
  // What a registration tool leaves: every class key, then the control's
  // media-file-type entries.
  std::string Registered() {
    const Outcome classes = Kelvor({"reg", "export", "HKCR"});
    const Outcome mft = Kelvor({"reg", "export", "HKLM\\SOFTWARE\\Orvane"});
    EXPECT_EQ(classes.status, 0) << classes.err;
    EXPECT_EQ(mft.status, 0) << mft.err;
    return classes.out + mft.out.substr(mft.out.find('\n') + 1);
  }
};

TEST_F(KelvorRegistration, RegisterWritesTheExpectedKeysAndUnregisterRemovesThem) {
  ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  const std::string module = fs::absolute(KELVOR_OCX_PATH).lexically_normal().string();
  Outcome o = Kelvor({"register", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "DllRegisterServer \"" + module + "\" -> 0x00000000 \"S_OK: done\"\n");
  EXPECT_EQ(Registered(), Expected("registered.reg"));

  o = Kelvor({"unregister", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "DllUnregisterServer \"" + module + "\" -> 0x00000000 \"S_OK: done\"\n");
  EXPECT_EQ(Registered(), Expected("unregistered.reg"));
}

TEST_F(KelvorRegistration, FailuresArePrintedWithTheirMeaning) {
  // No runtime registration: the categories manager cannot be created.
  Outcome o = Kelvor({"register", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("-> 0x80040154 \"REGDB_E_CLASSNOTREG: "), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("kelvor register-runtime registers it"), std::string::npos) << o.err;

  EXPECT_EQ(Kelvor({"register", (dir_ / "missing.ocx").string()}).status, 1);
  WriteFile(dir_ / "not-a-module.ocx", "text");
  o = Kelvor({"register", (dir_ / "not-a-module.ocx").string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot be loaded"), std::string::npos) << o.err;
  EXPECT_EQ(Kelvor({"unregister", "a.ocx", "b.ocx"}).status, 2);
}

TEST_F(KelvorRegistration, TheDemoRunsOnTheClassCreatedByItsProgId) {
  ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  ASSERT_EQ(Kelvor({"register", KELVOR_OCX_PATH}).status, 0);
  // From the project's root, where the script finds the shipped sample.
  const Outcome byPath = Kelvor({"run", KELVOR_DEMO_SCRIPT, "--module", KELVOR_OCX_PATH}, "", KELVOR_SOURCE_DIR);
  const Outcome byProgId = Kelvor({"run", "--progid", "Kelvor.MediaFileTypeCtrl.1", KELVOR_DEMO_SCRIPT}, "",
                                  KELVOR_SOURCE_DIR);
  ASSERT_EQ(byProgId.status, 0) << byProgId.err;
  EXPECT_NE(byProgId.out.find("  progid = \"Kelvor.MediaFileTypeCtrl.1\"\n"), std::string::npos) << byProgId.out;
  EXPECT_NE(byProgId.out.find("Load -> 0\n"), std::string::npos) << byProgId.out;
  EXPECT_EQ(byProgId.out, byPath.out);

  const Outcome byClsid =
      Kelvor({"call", "--clsid", "{EA458522-DDEC-11D1-A877-00A0C9214E4A}", "MediaClass", "?"});
  EXPECT_EQ(byClsid.status, 0) << byClsid.err;
  EXPECT_EQ(byClsid.out, "MediaClass -> 0\n  piClass = 1\n");
}

TEST_F(KelvorRegistration, CreatingWhatIsNotThereSaysWhy) {
  ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  Outcome o = Kelvor({"run", "--progid", "Kelvor.MediaFileTypeCtrl.1"}, "MediaClass ?\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("no class is registered under that name"), std::string::npos) << o.err;
  EXPECT_EQ(Kelvor({"run", "--clsid", "{not-a-clsid}"}, "").status, 1);
  EXPECT_EQ(Kelvor({"run", "--progid", "A.B", "--module", KELVOR_OCX_PATH}, "").status, 2);

  // Registered from a copy that is then deleted: the registration names a
  // module that no longer exists.
  const fs::path copy = dir_ / "gone" / "Kelvor.ocx";
  fs::create_directories(copy.parent_path());
  fs::copy_file(KELVOR_OCX_PATH, copy);
  ASSERT_EQ(Kelvor({"register", copy.string()}).status, 0);
  fs::remove(copy);
  o = Kelvor({"run", "--progid", "Kelvor.MediaFileTypeCtrl.1"}, "MediaClass ?\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("registered to the module " + copy.string() + ", which no longer exists"), std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace kelvor_tool_test

namespace kelvor_tool_test {
namespace {

TEST_F(KelvorRegistration, AStoreLeftByEndedProcessesIsWholeInItsFilesAndItsExport) {
  ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  ASSERT_EQ(Kelvor({"register", KELVOR_OCX_PATH}).status, 0);
  const Outcome before = Kelvor({"reg", "export", "HKEY_LOCAL_MACHINE", (dir_ / "machine.reg").string()});
  ASSERT_EQ(before.status, 0) << before.err;

  // The processes have ended: their logs were checkpointed, so the database
  // files alone (a backup of the .db files) hold every change.
  for (const char* log : {"machine.db-wal", "machine.db-shm", "user.db-wal", "user.db-shm"}) fs::remove(registry_ / log);
  Outcome o = Kelvor({"reg", "get", "HKCR\\Kelvor.MediaFileTypeCtrl.1\\CLSID", "@"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("{EA458522-DDEC-11D1-A877-00A0C9214E4A}"), std::string::npos) << o.out;

  // The whole root's export restores the registration into an empty store.
  fs::remove_all(registry_);
  fs::create_directories(registry_);
  o = Kelvor({"reg", "import", (dir_ / "machine.reg").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const Outcome after = Kelvor({"reg", "export", "HKEY_LOCAL_MACHINE"});
  EXPECT_EQ(after.out, ReadFile(dir_ / "machine.reg"));
  o = Kelvor({"call", "--progid", "Kelvor.MediaFileTypeCtrl.1", "MediaClass", "?"});
  EXPECT_EQ(o.status, 0) << o.err;
}

}  // namespace
}  // namespace kelvor_tool_test
