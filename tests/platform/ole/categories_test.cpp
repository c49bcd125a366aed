/*
 * Exercises the component category manager through two interfaces of one object: ICatRegister
 * writes categories and class memberships, and ICatInformation reads them back. Some tests also
 * look at the registry keys directly, or plant a value there, to pin down the stored layout. The
 * fixture has to register the runtime classes before it can create the manager. Enumerate drains a
 * category enumerator into a vector, which most of the checks then inspect.
 */
#include <gtest/gtest.h>
#include <kernel/locale.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <registry/registry.h>

#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

using kelvor::ComPtr;

// The tests also spell this id and kControl as text inside registry paths, so a changed value has
// to be changed there too.
constexpr CATID kMediaFile = {0x81BC3FE1, 0xA2EA, 0x11D1, {0xAD, 0xA6, 0x00, 0x60, 0x08, 0x05, 0xD9, 0xE2}};
constexpr CATID kOther = {0x40FC6ED4, 0x2438, 0x11CF, {0xA3, 0xDB, 0x08, 0x00, 0x36, 0xF1, 0x25, 0x02}};
constexpr CLSID kControl = {0xEA458522, 0xDDEC, 0x11D1, {0xA8, 0x77, 0x00, 0xA0, 0xC9, 0x21, 0x4E, 0x4A}};

CATEGORYINFO Info(REFGUID catid, LCID lcid, const std::u16string& text) {
  CATEGORYINFO info{};
  info.catid = catid;
  info.lcid = lcid;
  // copy writes no terminator. The zeroed struct supplies it, and stopping at 127 units keeps the
  // last place of the description free; longer text is cut.
  text.copy(info.szDescription, 127);
  return info;
}

struct Found {
  CATID catid;
  LCID lcid;
  std::u16string description;
};

// All records of EnumCategories(lcid), fetched one at a time as a caller
// looking for one category does.
std::vector<Found> Enumerate(ICatInformation* info, LCID lcid) {
  std::vector<Found> found;
  ComPtr<IEnumCATEGORYINFO> e;
  // An ASSERT can't be used in a function that returns a value, so a failure is recorded here and
  // the null check below ends the function.
  EXPECT_EQ(info->EnumCategories(lcid, e.put()), S_OK);
  if (!e) return found;
  CATEGORYINFO record;
  ULONG fetched = 0;
  HRESULT hr;
  while ((hr = e->Next(1, &record, &fetched)) == S_OK) {
    EXPECT_EQ(fetched, 1u);
    found.push_back({record.catid, record.lcid, record.szDescription});
  }
  // The loop ends on any result other than S_OK. This check makes sure it was the regular end of
  // the list and not an error that cut it short.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(fetched, 0u);
  return found;
}

class Categories : public FreshRegistry {
 protected:
  // The order matters: the base fixture comes first, then the class registration, which
  // CoCreateInstance relies on to find the manager. The second interface is asked from the first,
  // so both refer to the same object.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(kelvor::RegisterRuntimeClasses(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                               info_.put_void()),
              S_OK);
    ASSERT_EQ(info_.As(IID_ICatRegister, &reg_), S_OK);
  }
  void TearDown() override {
    // As members, the pointers would otherwise live on until the fixture is destroyed, which is
    // after the base's TearDown has run.
    reg_.reset();
    info_.reset();
    FreshRegistry::TearDown();
  }
  // Reads a text value below HKEY_CLASSES_ROOT. A missing key and a missing value come back as
  // different marker texts, so a failed comparison shows which one it was.
  std::string Query(const std::string& path, const char* value) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[512];
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(data) : "<no value>";
  }
  // Tells whether the key can be opened for reading; any failure to open counts as absent.
  static bool KeyExists(const std::string& path) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  ComPtr<ICatInformation> info_;
  ComPtr<ICatRegister> reg_;
};

TEST_F(Categories, RegisteringTwiceLeavesOneCategory) {
  CATEGORYINFO record = Info(kMediaFile, LOCALE_SYSTEM_DEFAULT, u"Orvane Media File");
  ASSERT_EQ(reg_->RegisterCategories(1, &record), S_OK);
  ASSERT_EQ(reg_->RegisterCategories(1, &record), S_OK);
  const std::vector<Found> found = Enumerate(info_.get(), 0x0409);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(found[0].catid, kMediaFile));
  EXPECT_EQ(found[0].description, u"Orvane Media File");
  EXPECT_EQ(found[0].lcid, LOCALE_SYSTEM_DEFAULT);  // fell back to the locale that has one
  // A description is stored under its locale id in hex without leading zeros:
  // LOCALE_SYSTEM_DEFAULT is 0x0800, hence "800".
  EXPECT_EQ(Query("Component Categories\\{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}", "800"), "Orvane Media File");
}

TEST_F(Categories, EachLocaleFindsItsOwnDescriptionOrAFallback) {
  CATEGORYINFO records[] = {
      Info(kMediaFile, 0x0407, u"Orvane Mediendatei"),
      Info(kMediaFile, 0x0409, u"Orvane Media File"),
      Info(kOther, 0x0407, u"Steuerelemente"),
  };
  ASSERT_EQ(reg_->RegisterCategories(3, records), S_OK);
  auto descriptionOf = [](const std::vector<Found>& all, REFGUID catid) {
    for (const Found& f : all)
      if (IsEqualGUID(f.catid, catid)) return f.description;
    // Built as a u16string because both returns of the lambda must have the same type for its
    // return type to be deduced.
    return std::u16string(u"<missing>");
  };
  const std::vector<Found> german = Enumerate(info_.get(), 0x0407);
  // Three records were registered but they name two categories; an enumeration yields one entry
  // per category, not one per locale.
  ASSERT_EQ(german.size(), 2u);
  EXPECT_EQ(descriptionOf(german, kMediaFile), u"Orvane Mediendatei");
  EXPECT_EQ(descriptionOf(german, kOther), u"Steuerelemente");
  const std::vector<Found> english = Enumerate(info_.get(), 0x0409);
  EXPECT_EQ(descriptionOf(english, kMediaFile), u"Orvane Media File");
  EXPECT_EQ(descriptionOf(english, kOther), u"Steuerelemente");  // the only one it has
  // Swiss German takes the German text of its primary language.
  EXPECT_EQ(descriptionOf(Enumerate(info_.get(), 0x0807), kMediaFile), u"Orvane Mediendatei");

  // The returned text belongs to the caller, who frees it with CoTaskMemFree. The pointer is not
  // cleared after that, so the null check at the end shows that the failing call itself resets it.
  LPWSTR text = nullptr;
  ASSERT_EQ(info_->GetCategoryDesc(kMediaFile, 0x0409, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Orvane Media File");
  CoTaskMemFree(text);
  const CATID missing = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(info_->GetCategoryDesc(missing, 0x0409, &text), CAT_E_CATIDNOEXIST);
  EXPECT_EQ(text, nullptr);
}

TEST_F(Categories, ExistingCategoryWithAnotherDescriptionIsFound) {
  // Registered earlier by someone else, in another words and locale.
  const std::string key = "Component Categories\\" + kelvor::GuidToString(kMediaFile);
  // Writes to the registry without the manager: this call creates the category key, and the
  // description is then added under "409" as a value.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, "", 1), ERROR_SUCCESS);
  HKEY k = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  const char other[] = "Orvane media files (old name)";
  // sizeof counts the terminating NUL, which belongs to the stored data of a REG_SZ value.
  ASSERT_EQ(RegSetValueExA(k, "409", 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other), ERROR_SUCCESS);
  RegCloseKey(k);
  // Whatever the user's default locale is, the single description must be found, by a direct match
  // or by falling back.
  const std::vector<Found> found = Enumerate(info_.get(), GetUserDefaultLCID());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(found[0].catid, kMediaFile));
  EXPECT_EQ(found[0].description, u"Orvane media files (old name)");
}

TEST_F(Categories, EnumeratorStepsSkipsResetsAndClones) {
  CATEGORYINFO records[] = {Info(kMediaFile, 0x409, u"A"), Info(kOther, 0x409, u"B")};
  ASSERT_EQ(reg_->RegisterCategories(2, records), S_OK);
  ComPtr<IEnumCATEGORYINFO> e;
  ASSERT_EQ(info_->EnumCategories(0x409, e.put()), S_OK);
  CATEGORYINFO out[3];
  // A start value that no call here would return, so the count of 2 must have been written by
  // Next.
  ULONG fetched = 99;
  // Asking for three of two records still delivers both; S_FALSE says only that fewer came than
  // were asked for.
  EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(e->Next(2, out, nullptr), E_INVALIDARG);  // more than one needs a count back
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumCATEGORYINFO> clone;
  // The clone takes over the position after the skipped record. Both then read the second record
  // independently, which leaves e at its end, so the last Skip has nothing to pass.
  ASSERT_EQ(e->Clone(clone.put()), S_OK);
  EXPECT_EQ(clone->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(e->Next(1, out + 1, &fetched), S_OK);  // the clone moved on its own
  EXPECT_TRUE(IsEqualGUID(out[0].catid, out[1].catid));
  EXPECT_EQ(e->Skip(1), S_FALSE);
}

TEST_F(Categories, ClassImplementedCategoriesAddAndRemove) {
  CATEGORYINFO record = Info(kMediaFile, LOCALE_SYSTEM_DEFAULT, u"Orvane Media File");
  ASSERT_EQ(reg_->RegisterCategories(1, &record), S_OK);
  CATID both[] = {kMediaFile, kOther};
  // kOther was never registered as a category, yet a class may be listed under it. That is why the
  // enumeration of categories near the end finds just one.
  ASSERT_EQ(reg_->RegisterClassImplCategories(kControl, 2, both), S_OK);
  ASSERT_EQ(reg_->RegisterClassImplCategories(kControl, 1, both), S_OK);  // again: no duplicate
  const std::string impl = "CLSID\\{EA458522-DDEC-11D1-A877-00A0C9214E4A}\\Implemented Categories";
  EXPECT_TRUE(KeyExists(impl + "\\{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}"));

  // Reads the class's categories anew on each call, so it reflects the registrations made in
  // between. Next may omit the count here because it asks for a single item.
  auto implemented = [&] {
    std::vector<GUID> ids;
    ComPtr<IEnumGUID> e;
    EXPECT_EQ(info_->EnumImplCategoriesOfClass(kControl, e.put()), S_OK);
    GUID g;
    while (e && e->Next(1, &g, nullptr) == S_OK) ids.push_back(g);
    return ids;
  };
  EXPECT_EQ(implemented().size(), 2u);

  CATID one[] = {kMediaFile};
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(kControl, 1, one), S_OK);
  const std::vector<GUID> left = implemented();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(left[0], kOther));
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(kControl, 1, one), S_OK);  // already gone: fine
  CATID other[] = {kOther};
  ASSERT_EQ(reg_->UnRegisterClassImplCategories(kControl, 1, other), S_OK);
  EXPECT_TRUE(implemented().empty());
  // Removing the last membership also removes the parent key, so no empty "Implemented Categories"
  // is left under the class.
  EXPECT_FALSE(KeyExists(impl));
  // The category itself stays.
  EXPECT_EQ(Enumerate(info_.get(), 0x409).size(), 1u);

  ASSERT_EQ(reg_->UnRegisterCategories(1, one), S_OK);
  EXPECT_TRUE(Enumerate(info_.get(), 0x409).empty());
  // A count of 1 promises a record, so a null array is refused with an error.
  EXPECT_EQ(reg_->RegisterCategories(1, nullptr), E_POINTER);
}

TEST_F(Categories, NoCategoriesAtAllIsAnEmptyList) {
  EXPECT_TRUE(Enumerate(info_.get(), 0x409).empty());
  ComPtr<IEnumGUID> e;
  // A class without any registration is not an error: the call succeeds with a usable enumerator,
  // whose first Next reports the end.
  ASSERT_EQ(info_->EnumImplCategoriesOfClass(kControl, e.put()), S_OK);
  GUID g;
  EXPECT_EQ(e->Next(1, &g, nullptr), S_FALSE);
}

}  // namespace
