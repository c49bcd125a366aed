// Self-registration through the module's two exports, as a registration
// tool calls them, in the test's own registry: what stays after each step
// when something is already there, missing, or cannot be created.
#include <gtest/gtest.h>

#include <string>

#include <helper/registry_io.h>
#include <kernel/locale.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <registry/registry.h>

#include "control_host.h"

namespace control_test {
namespace {

using kelvor::ComPtr;

// Used in two forms: as the CATID compared with enumerated records, and as text inside the
// registry paths below, so both kinds of check follow this one value.
constexpr CATID kMediaFile = {0x81BC3FE1, 0xA2EA, 0x11D1, {0xAD, 0xA6, 0x00, 0x60, 0x08, 0x05, 0xD9, 0xE2}};
const std::string kClassKey = "CLSID\\" + kelvor::GuidToString(MEDIAFTLib::CLSID_MediaFileType);
const std::string kLibraryKey = "TypeLib\\" + kelvor::GuidToString(MEDIAFTLib::LIBID_MEDIAFTLib);
const std::string kCategoryKey = "Component Categories\\" + kelvor::GuidToString(kMediaFile);
// The root's name is part of this path, with a leading backslash, because it is read through
// CRegistryIO. Calls that take the root as a separate HKEY need the path without that prefix.
const std::string kMftKey =
    "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT\\" + kelvor::GuidToString(MEDIAFTLib::CLSID_MediaFileType);

// Any failure to open counts as absent, not only a missing key, so a false result alone doesn't
// tell why.
bool ClassesKeyExists(const std::string& path) {
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  (void)RegCloseKey(key);
  return true;
}

// Values of a key: how many, for "nothing else was added".
DWORD ValueCount(HKEY root, const std::string& path) {
  HKEY key = 0;
  // A key that cannot be opened gives 0, the same as a key without values. A check against a
  // nonzero count therefore also proves that the key exists.
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  (void)RegCloseKey(key);
  return values;
}

// Looks up both exports afresh for each test and stops the test if either is missing, so test
// bodies call the two pointers without checking them.
class SelfRegistration : public ControlHost {
 protected:
  void SetUp() override {
    ControlHost::SetUp();
    // A fatal assertion in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a module_ that may not be loaded.
    if (HasFatalFailure()) return;
    // By the end of SetUp the component categories manager has to be creatable: CategoryRecords
    // and two of the tests use it, and the last test expects to find its CLSID key to delete.
    ASSERT_EQ(kelvor::RegisterRuntimeClasses(), S_OK);
    register_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllUnregisterServer"));
    ASSERT_NE(register_, nullptr);
    ASSERT_NE(unregister_, nullptr);
  }

  // Records of the media-file category that EnumCategories lists.
  int CategoryRecords() {
    ComPtr<ICatInformation> info;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                               info.put_void()),
              S_OK);
    // -1 can't equal any expected count, so a missing manager is not mistaken for zero records.
    if (!info) return -1;
    ComPtr<IEnumCATEGORYINFO> e;
    EXPECT_EQ(info->EnumCategories(GetUserDefaultLCID(), e.put()), S_OK);
    int found = 0;
    CATEGORYINFO record{};
    // Records are fetched one at a time; at the end Next returns S_FALSE, which ends the loop. A
    // null enumerator skips it and gives 0.
    ULONG fetched = 0;
    while (e && e->Next(1, &record, &fetched) == S_OK) found += record.catid == kMediaFile ? 1 : 0;
    return found;
  }
  std::string Mft(const char* value) {
    // The default text tells an absent value from an empty one. A DWORD comes back as decimal
    // text, so MediaClass 1 reads as "1".
    return CRegistryIO(HKEY_LOCAL_MACHINE).GetRegString(kMftKey + "\\" + value, "(missing)");
  }

  DllSimpleFn register_ = nullptr;
  DllSimpleFn unregister_ = nullptr;
};

TEST_F(SelfRegistration, TwiceLeavesOneCategoryAndTheSameEntries) {
  ASSERT_EQ(register_(), S_OK);
  // The second call runs with everything already in place, and the checks that follow would show a
  // duplicate category, description or entry.
  ASSERT_EQ(register_(), S_OK);
  EXPECT_EQ(CategoryRecords(), 1);
  EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, kCategoryKey), 1u);
  // A description is stored as a value named after its locale id in hex without leading zeros, as
  // 0x0407 becomes "407" in a later test.
  EXPECT_EQ(CRegistryIO(HKEY_CLASSES_ROOT).GetRegString(kCategoryKey + "\\800", ""), "Orvane Media File");
  EXPECT_TRUE(ClassesKeyExists(kClassKey + "\\Implemented Categories\\" + kelvor::GuidToString(kMediaFile)));
  EXPECT_EQ(Mft("FileExtensions"), ".AVI;.QVZ");
  EXPECT_EQ(Mft("MediaClass"), "1");
  // The two values are FileExtensions and MediaClass, so a third would mean that registration
  // wrote something more.
  EXPECT_EQ(ValueCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT\\" + kelvor::GuidToString(MEDIAFTLib::CLSID_MediaFileType)),
            2u);

  // Unregistering removes the class, the library and the entries; the
  // category and the MFT key above the class's stay.
  ASSERT_EQ(unregister_(), S_OK);
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
  EXPECT_FALSE(ClassesKeyExists(kLibraryKey));
  EXPECT_FALSE(ClassesKeyExists("Kelvor.MediaFileTypeCtrl.1"));
  EXPECT_FALSE(ClassesKeyExists("Interface\\" + kelvor::GuidToString(MEDIAFTLib::DIID__DMediaFileType)));
  EXPECT_EQ(CategoryRecords(), 1);
  EXPECT_EQ(Mft("FileExtensions"), "(missing)");
  HKEY key = 0;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT", 0, KEY_READ, &key), ERROR_SUCCESS);
  (void)RegCloseKey(key);
  // Cuts the 20 characters of "\HKEY_LOCAL_MACHINE\" off the front, leaving "SOFTWARE\Orvane\MFT\"
  // and the class's GUID, relative to the root passed here.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMftKey.substr(std::string("\\HKEY_LOCAL_MACHINE\\").size()).c_str(), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST_F(SelfRegistration, UnregisteringWhatWasNeverRegisteredStopsAtTheMissingExtensions) {
  // Only MediaClass is there: the removal stops at the missing
  // FileExtensions, leaving MediaClass and the key, and the result is still S_OK.
  ASSERT_EQ(CRegistryIO(HKEY_LOCAL_MACHINE).SetRegDWord(kMftKey + "\\MediaClass", 1), 0);
  EXPECT_EQ(unregister_(), S_OK);
  EXPECT_EQ(Mft("MediaClass"), "1");
  // The library and the class were registered first, then removed again.
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
  EXPECT_FALSE(ClassesKeyExists(kLibraryKey));
  // Unregistering registers the library and class on its way but not the category, so no category
  // key appears here. In the first test it remains because register_ had made it.
  EXPECT_FALSE(ClassesKeyExists(kCategoryKey));
}

TEST_F(SelfRegistration, ACategoryKnownByAnotherDescriptionIsNotRegisteredAgain) {
  ComPtr<ICatRegister> reg;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                             reg.put_void()),
            S_OK);
  CATEGORYINFO other{};
  other.catid = kMediaFile;
  other.lcid = 0x0407;
  // copy writes no terminator. The zeroed structure supplies it, and the limit of 127 keeps the
  // last of the 128 characters free for it.
  std::u16string(u"Medien anderer Art").copy(other.szDescription, 127);
  ASSERT_EQ(reg->RegisterCategories(1, &other), S_OK);
  reg.reset();

  ASSERT_EQ(register_(), S_OK);
  // Still one value: the category was recognised by its CATID, whatever the locale or wording of
  // its description. Registering it again under another locale would have made this 2.
  EXPECT_EQ(ValueCount(HKEY_CLASSES_ROOT, kCategoryKey), 1u);
  EXPECT_EQ(CRegistryIO(HKEY_CLASSES_ROOT).GetRegString(kCategoryKey + "\\407", ""), "Medien anderer Art");
  // Skipping the category's own registration must not skip marking the class as implementing it.
  EXPECT_TRUE(ClassesKeyExists(kClassKey + "\\Implemented Categories\\" + kelvor::GuidToString(kMediaFile)));
}

TEST_F(SelfRegistration, WithoutACategoriesManagerTheLibraryAndClassStayAndNoEntriesAreWritten) {
  // With its CLSID key gone, creating the manager fails with REGDB_E_CLASSNOTREG, the result both
  // exports are expected to hand back unchanged.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + kelvor::GuidToString(CLSID_StdComponentCategoriesMgr)).c_str()),
            ERROR_SUCCESS);
  EXPECT_EQ(register_(), REGDB_E_CLASSNOTREG);
  // What is present and what is absent shows the order of registration: library and class come
  // before the category step, the MFT entries after it. Nothing is rolled back when that step
  // fails.
  EXPECT_TRUE(ClassesKeyExists(kLibraryKey + "\\1.0"));
  EXPECT_TRUE(ClassesKeyExists(kClassKey + "\\InprocServer32"));
  EXPECT_FALSE(ClassesKeyExists(kCategoryKey));
  EXPECT_EQ(Mft("FileExtensions"), "(missing)");
  EXPECT_EQ(Mft("MediaClass"), "(missing)");

  // Unregistration fails the same way, before removing anything.
  EXPECT_EQ(unregister_(), REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(ClassesKeyExists(kClassKey + "\\InprocServer32"));
}

}  // namespace
}  // namespace control_test
