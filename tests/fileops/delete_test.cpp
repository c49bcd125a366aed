// Delete as a host sees it: the file goes to a freedesktop.org trash (the
// test's own, through XDG_DATA_HOME) with its .trashinfo, the control is
// then as Clear leaves it; a file that no trash takes stays, and so does
// everything the control held.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <framework/datetime.h>

#include "fileops_host.h"

namespace {

using namespace fileops_test;
using namespace MEDIAFTLib;
namespace fs = std::filesystem;

// Every readable property of a control (the icon aside) as "Name=value",
// or "Name!!scode" when the read fails; the last error's text first, as the
// failing reads after it change it.
std::string Snapshot(IDispatch* control) {
  struct Read {
    const char* name;
    DISPID id;
    VARTYPE vt;
  } reads[] = {
      {"LastErrorMessage", ids::LastErrorMessage, VT_BSTR},
      {"FileName", ids::FileName, VT_BSTR},           {"Pathname", ids::Pathname, VT_BSTR},
      {"CreationDate", ids::CreationDate, VT_DATE},   {"ModificationDate", ids::ModificationDate, VT_DATE},
      {"FileSize", ids::FileSize, VT_I4},             {"BitsPerPixel", ids::BitsPerPixel, VT_I4},
      {"PixelWidth", ids::PixelWidth, VT_I4},         {"PixelHeight", ids::PixelHeight, VT_I4},
      {"CanPlay", ids::CanPlay, VT_BOOL},
      {"FormatType", ids::FormatType, VT_BSTR},       {"MediaClass", ids::MediaClass, VT_I4},
      {"MaxCompression", ids::MaxCompression, VT_I4}, {"MFTReadyState", ids::MFTReadyState, VT_I4},
      {"FrameCount", ids::FrameCount, VT_I4},         {"FileCompression", ids::FileCompression, VT_I4},
      {"EditorPathname", ids::EditorPathname, VT_BSTR}, {"PlayerPathname", ids::PlayerPathname, VT_BSTR},
  };
  std::string out;
  for (const Read& r : reads) {
    VARIANT value;
    VariantInit(&value);
    value.vt = r.vt;
    VARIANT location;
    VariantInit(&location);
    location.vt = static_cast<VARTYPE>(VT_BYREF | r.vt);
    location.byref = &value.lVal;  // every value type lives at the same place
    DispatchArgs args;
    args.AddVariant(location);
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    const HRESULT hr =
        kelvor::InvokeDispatch(control, r.id, DISPATCH_PROPERTYGET, args, &result, &excep);
    out += r.name;
    if (hr == DISP_E_EXCEPTION) {
      out += "!!" + std::to_string(excep.scode);
      kelvor::ClearExcepInfo(&excep);
    } else if (r.vt == VT_BSTR) {
      out += "=" + kelvor::BstrToUtf8(value.bstrVal);
    } else if (r.vt == VT_DATE) {
      out += "=" + std::to_string(value.date);
    } else if (r.vt == VT_BOOL) {
      out += "=" + std::to_string(value.boolVal);
    } else {
      out += "=" + std::to_string(value.lVal);
    }
    out += "\n";
    VariantClear(&value);
  }
  return out;
}

class DeleteHost : public FileOpsHost {
 protected:
  void SetUp() override {
    FileOpsHost::SetUp();
    if (HasFatalFailure()) return;
    dataHome_ = folder_ / "data";
    fs::create_directory(dataHome_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    clip_ = WriteClip("clip.avi");
  }
  void TearDown() override {
    if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    FileOpsHost::TearDown();
  }
  fs::path Trash() const { return dataHome_ / "Trash"; }

  fs::path dataHome_;
  std::optional<std::string> oldDataHome_;
  std::string clip_;
};

TEST_F(DeleteHost, TheFileGoesToTheTrashAndTheControlIsAsAfterClear) {
  const std::string contents = ReadAll(clip_);
  // What Clear leaves after the same file: a second control's view.
  ComPtr<IDispatch> cleared = Create();
  {
    DispatchArgs args;
    args.Add<VT_BSTR>(clip_).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{0}).Add<VT_I4>(LONG{1});
    ASSERT_EQ(Method(cleared.get(), ids::Load, args), S_OK);
    ASSERT_EQ(Method(cleared.get(), ids::Clear), S_OK);
  }
  ASSERT_EQ(Load(clip_), S_OK);
  sink_->events.clear();

  EXPECT_EQ(Call(ids::Delete), S_OK);
  EXPECT_FALSE(fs::exists(clip_));
  EXPECT_EQ(ReadAll(Trash() / "files" / "clip.avi"), contents);
  const std::string info = ReadAll(Trash() / "info" / "clip.avi.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + clip_ + "\nDeletionDate=", 0), 0u) << info;
  const std::string state = Snapshot(control_.get());
  EXPECT_EQ(state, Snapshot(cleared.get()));
  EXPECT_EQ(state.rfind("LastErrorMessage=" + Message(IDS_NO_ERROR) + "\nFileName=\nPathname=\n", 0), 0u)
      << state;
  EXPECT_TRUE(sink_->events.empty());

  // A file named by GetFileInfo alone (no picture) is deleted too.
  const std::string other = WriteClip("other.avi");
  ASSERT_EQ(GetFileInfo(other), S_OK);
  EXPECT_EQ(Call(ids::Delete), S_OK);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(Trash() / "info" / "other.avi.trashinfo"));
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"data"}));
}

TEST_F(DeleteHost, WithoutAFileNothingIsAsked) {
  const Failure f = Failed(ids::Delete);
  EXPECT_EQ(f.scode, Scode(MFT_NO_IMAGE_LOADED));
  EXPECT_EQ(f.description, Message(IDS_ERR_NO_IMAGE_LOADED));
  EXPECT_FALSE(fs::exists(Trash()));
}

TEST_F(DeleteHost, AFileNoTrashTakesStaysAndSoDoesTheControlsState) {
  ASSERT_EQ(Load(clip_), S_OK);
  sink_->events.clear();
  const std::string before = Snapshot(control_.get());
  const std::string contents = ReadAll(clip_);
  // A plain file where the trash folder belongs: the home trash cannot be
  // made, and the folder's own mount has no trash of ours either.
  std::ofstream(Trash()) << "not a folder";

  const Failure f = Failed(ids::Delete);
  EXPECT_EQ(f.scode, Scode(MFT_DELETE_FAILED));
  EXPECT_EQ(f.description, Message(IDS_ERR_DELETE_FAILED) + clip_);
  EXPECT_EQ(ReadAll(clip_), contents);
  // The failure's text aside, the control is as it was.
  const std::string after = Snapshot(control_.get());
  EXPECT_EQ(after.substr(0, after.find('\n')), "LastErrorMessage=" + f.description);
  EXPECT_EQ(after.substr(after.find('\n')), before.substr(before.find('\n')));

  // A file that has already gone cannot be deleted either.
  fs::remove(Trash());
  fs::rename(clip_, folder_ / "elsewhere.avi");
  const Failure gone = Failed(ids::Delete);
  EXPECT_EQ(gone.scode, Scode(MFT_DELETE_FAILED));
  EXPECT_EQ(Property(ids::Pathname), clip_);
  EXPECT_TRUE(sink_->events.empty());
}

}  // namespace
