// Strings, formats and icons from the current record's resource handle, and
// the resource chain, against test modules carrying string tables.
#include <string>

#include <gtest/gtest.h>

#include <framework/afxstr.h>
#include <framework/module_state.h>
#include <framework/picture_holder.h>
#include <kernel/module.h>
#include <kernel/resource.h>

namespace {

using StateFn = AFX_MODULE_STATE* (*)();

// Loads two test modules and checks string loading, format insertion, resource search and icon
// pictures against them. SetUp calls an export of module A to get its record, and a test that
// needs A's resources makes that record current first. The record belongs to A, so stateA_ may be
// used only while A is loaded. TearDown skips zero handles, so a test that frees a module itself
// must also zero its field.
class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = LoadLibraryA(FWB_MODULE_A);
    b_ = LoadLibraryA(FWB_MODULE_B);
    ASSERT_NE(a_, 0u);
    ASSERT_NE(b_, 0u);
    stateA_ = reinterpret_cast<StateFn>(GetProcAddress(a_, "FwbModuleState"))();
  }
  void TearDown() override {
    if (b_) FreeLibrary(b_);
    if (a_) FreeLibrary(a_);
  }
  HMODULE a_ = 0;
  HMODULE b_ = 0;
  AFX_MODULE_STATE* stateA_ = nullptr;
};

TEST_F(ResourcesTest, LoadStringReadsTheCurrentResourceHandle) {
  AFX_MANAGE_STATE(stateA_);
  CString s("stale");
  EXPECT_TRUE(s.LoadString(231));
  EXPECT_EQ(s, "Cannot rename to %1.");
  // A failed load empties the string, so the text from the load before it does not linger.
  EXPECT_FALSE(s.LoadString(9999));
  EXPECT_EQ(s, "");

  // A language library replaces the module's own strings entirely.
  AfxSetResourceHandle(b_);
  EXPECT_FALSE(s.LoadString(231));
  EXPECT_TRUE(s.LoadString(300));
  EXPECT_EQ(s, "only in B");
  // The handle was changed in A's record, which the guard does not undo, so it is put back by
  // hand.
  AfxSetResourceHandle(a_);
}

TEST_F(ResourcesTest, ProgramWithoutResourcesLoadsNothing) {
  CString s("stale");
  // No guard here: the program's own record is current, and its module has no strings.
  EXPECT_FALSE(s.LoadString(1));
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(ResourcesTest, FormatStringsInsertIntoResourceFormats) {
  AFX_MANAGE_STATE(stateA_);
  CString out;
  // The inserted text is not read as a format again, so its "%s" comes out unchanged.
  EXPECT_TRUE(AfxFormatString1(out, 231, "%s.avi"));
  EXPECT_EQ(out, "Cannot rename to %s.avi.");
  EXPECT_TRUE(AfxFormatString2(out, 240, "one", "two"));
  // Inserts are chosen by number, not by position, so this format can put the second one first.
  EXPECT_EQ(out, "two before one");
  EXPECT_TRUE(AfxFormatString1(out, 241, "5"));
  EXPECT_EQ(out, "5 of 100%");
  EXPECT_FALSE(AfxFormatString1(out, 9999, "x"));
  EXPECT_EQ(out, "");
}

TEST_F(ResourcesTest, FindResourceHandleSearchesTheChain) {
  // The program's record is current and has no match, so the search goes on to the loaded modules.
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(300), RT_STRING), b_);
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(231), RT_STRING), a_);
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(9999), RT_STRING), 0u);
  {
    AFX_MANAGE_STATE(stateA_);
    // Both modules have string 1: the current module's comes first.
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(1), RT_STRING), a_);
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(300), RT_STRING), b_);
  }
  FreeLibrary(b_);
  // Zeroed so that TearDown does not free the module a second time.
  b_ = 0;
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEA(300), RT_STRING), 0u);
}

TEST_F(ResourcesTest, PictureHolderFromIconResources) {
  AFX_MANAGE_STATE(stateA_);
  CPictureHolder holder;
  EXPECT_EQ(holder.GetType(), PICTYPE_UNINITIALIZED);
  EXPECT_EQ(holder.GetPictureDispatch(), nullptr);

  ASSERT_TRUE(holder.CreateFromIcon(207u));
  EXPECT_EQ(holder.GetType(), PICTYPE_ICON);
  IPictureDisp* disp = holder.GetPictureDispatch();
  ASSERT_NE(disp, nullptr);

  // Another holder may take the same picture over its dispatch interface.
  CPictureHolder other;
  EXPECT_TRUE(other.SetPictureDispatch(disp));
  // GetPictureDispatch gave the caller a reference, returned here. The check after it shows that
  // other holds one of its own.
  disp->Release();
  EXPECT_EQ(other.GetType(), PICTYPE_ICON);

  EXPECT_FALSE(holder.CreateFromIcon(208u));  // no such icon: the old picture is gone too
  EXPECT_FALSE(holder.HasPicture());
  EXPECT_EQ(holder.GetPictureDispatch(), nullptr);
  EXPECT_EQ(other.GetType(), PICTYPE_ICON);

  EXPECT_TRUE(holder.CreateEmpty());
  // An empty picture is a state of its own, distinct from the PICTYPE_UNINITIALIZED of a new
  // holder.
  EXPECT_EQ(holder.GetType(), PICTYPE_NONE);
}

TEST_F(ResourcesTest, PictureHolderOwnsTheIconOnlyWhenTold) {
  for (BOOL transfer : {FALSE, TRUE}) {
    const HICON icon = LoadIconA(a_, MAKEINTRESOURCEA(207));
    ASSERT_NE(icon, 0u);
    {
      CPictureHolder holder;
      ASSERT_TRUE(holder.CreateFromIcon(icon, transfer));
    }
    IconPixels pixels{};
    // Reading the pixels tells whether the handle is still valid after the holder has gone.
    // Without transfer the icon survives and the test must destroy it; with transfer the holder
    // has done so.
    EXPECT_EQ(GetIconPixels(icon, &pixels), transfer ? FALSE : TRUE) << transfer;
    if (!transfer) {
      EXPECT_TRUE(DestroyIcon(icon));
    }
  }
  CPictureHolder holder;
  EXPECT_FALSE(holder.CreateFromIcon(HICON{0}, FALSE));
}

}  // namespace
