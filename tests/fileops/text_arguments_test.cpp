// A null text (a null BSTR) as a host passes it to every member that takes
// a text: each answers as its own rules say, none crashes, and what the
// control held is kept where the member fails before touching it.
#include "fileops_host.h"

namespace {

using namespace fileops_test;
using namespace MEDIAFTLib;

constexpr LPCSTR kNull = nullptr;

TEST_F(FileOpsHost, NullTextsAreHandledByEachMemberThatTakesOne) {
  const std::string clip = WriteClip("clip.avi");
  ASSERT_EQ(Load(clip), S_OK);

  // GetFileInfo: no path is a null argument, and the loaded file stays.
  {
    DispatchArgs args;
    args.Add<VT_BSTR>(kNull);
    const Failure f = Failed(ids::GetFileInfo, args);
    EXPECT_EQ(f.scode, Scode(MFT_NULL_PARAMETER_ERROR));
    EXPECT_EQ(f.description, Message(IDS_ERR_NULL_PARAMETER));
    EXPECT_EQ(Property(ids::Pathname), clip);
    EXPECT_EQ(Long(control_.get(), ids::FrameCount), 3);
  }
  // SaveDib is not supported, whatever its path.
  {
    DispatchArgs args;
    args.Add<VT_I4>(LONG{0}).Add<VT_BSTR>(kNull).Add<VT_I4>(LONG{0}).Add<VT_I2>(SHORT{24});
    const Failure f = Failed(ids::SaveDib, args);
    EXPECT_EQ(f.scode, Scode(MFT_NOT_SUPPORTED));
    EXPECT_EQ(Property(ids::Pathname), clip);
  }
  // Load takes no path as an empty one: that file's status cannot be read,
  // and the message has nothing appended.
  {
    DispatchArgs args;
    args.Add<VT_BSTR>(kNull).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{1});
    const Failure f = Failed(ids::Load, args);
    EXPECT_EQ(f.scode, Scode(MFT_FILE_NOT_FOUND));
    EXPECT_EQ(f.description, Message(IDS_ERR_FILE_NOT_FOUND));
  }
  // Save: no target is a copy that fails like any other, and the control
  // still represents its file (Load above left it without a picture, so
  // load it again first).
  {
    ASSERT_EQ(Load(clip), S_OK);
    DispatchArgs args = SaveArgs(kNull);
    const Failure f = Failed(ids::Save, args);
    EXPECT_EQ(f.scode, Scode(MFT_FAILURE));
    EXPECT_EQ(f.description, Message(IDS_ERR_FAILURE));
    EXPECT_EQ(Property(ids::Pathname), clip);
  }
  // SaveToBuffer takes its folder and does nothing with it.
  {
    DispatchArgs args;
    args.Add<VT_BYREF | VT_BSTR>(static_cast<BSTR*>(nullptr)).Add<VT_I4>(LONG{0})
        .Add<VT_BSTR>(kNull).Add<VT_BYREF | VT_BSTR>(static_cast<BSTR*>(nullptr));
    EXPECT_EQ(Call(ids::SaveToBuffer, args), S_OK);
  }
  for (const RecordingSink::Fired& e : sink_->events) EXPECT_NE(e.id, DISPID_ERROREVENT);
}

}  // namespace
