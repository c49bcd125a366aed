// Load, GetDib and SetDib as a host sees them: AVI files of raw 24-bit
// frames written at test time, each frame its own colour so the decoded
// frame shows; sizes, the unchanged-file rule, block ownership, and every
// failure with its code, text and appended path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <kernel/memory.h>
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <user/winuser.h>

#include "control_host.h"
#include "tests/frames/dib_helpers.h"
#include "tests/platform/avifile/avi_writer.h"

namespace {

using namespace control_test;
using namespace frames_test;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace MEDIAFTLib;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;

constexpr Rgb kRed = 0xFF0000;
constexpr Rgb kBlue = 0x0000FF;

// Frame i's colour: distinct for every frame a test writes.
Rgb FrameColour(int i) { return 0x102030u + 0x0F0E0Du * static_cast<Rgb>(i); }

// Records PercentLoadComplete with its arguments, and every other event's
// DISPID; Error events are cancelled so nothing is displayed.
class LoadSink final : public EventSink {
 public:
  struct Progress {
    std::string fileName;
    LONG percent;
  };
  std::vector<Progress> progress;
  std::vector<DISPID> others;

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == event_ids::PercentLoadComplete && params && params->cArgs == 2) {
      // Reversed: rgvarg[1] is FileName, [0] Percent.
      progress.push_back({kelvor::BstrToUtf8(params->rgvarg[1].bstrVal), params->rgvarg[0].lVal});
      return S_OK;
    }
    others.push_back(id);
    CancelErrorDisplay(id, params);
    return S_OK;
  }
};

struct Failure {
  SCODE scode;
  std::string description;
};

// One control activated in a host window (so the language library is
// chosen), the runtime registered in a fresh registry, a sink on the
// control's events, and a folder of files for the test.
class FramesHost : public PlacedControlHost {
 protected:
  FramesHost() : PlacedControlHost({.folderPrefix = "frames"}) {}
  void SetUp() override {
    PlacedControlHost::SetUp();
    if (HasFatalFailure()) return;
    sink_ = ComPtr<LoadSink>::Attach(new LoadSink());
    point_ = Connect(control_.get(), sink_.get(), &cookie_);
    ASSERT_TRUE(point_);
  }
  void TearDown() override {
    if (point_) (void)point_->Unadvise(cookie_);
    point_.reset();
    sink_.reset();
    PlacedControlHost::TearDown();
  }

  // A clip of raw 24-bit bottom-up frames, frame i filled with colour(i).
  std::string WriteClip(const std::string& name, LONG width, LONG height, int frames,
                        Rgb (*colour)(int) = FrameColour) {
    avitest::Stream video;
    video.format = avitest::BitmapFormat(width, height, 24, BI_RGB);
    std::vector<avitest::Chunk> chunks;
    const std::uint32_t stride = Stride(width, 24);
    for (int i = 0; i < frames; ++i) {
      avitest::Bytes data(SIZE_T{stride} * static_cast<SIZE_T>(height), 0);
      const Rgb c = colour(i);
      for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
          const SIZE_T at = SIZE_T{stride} * static_cast<SIZE_T>(y) + 3 * static_cast<SIZE_T>(x);
          data[at] = static_cast<std::uint8_t>(c);
          data[at + 1] = static_cast<std::uint8_t>(c >> 8);
          data[at + 2] = static_cast<std::uint8_t>(c >> 16);
        }
      }
      chunks.push_back({0, "db", std::move(data), true});
    }
    return Write(name, avitest::BuildAvi({video}, chunks));
  }
  std::string Write(const std::string& name, const avitest::Bytes& data) {
    const std::string path = (folder_ / name).string();
    EXPECT_TRUE(avitest::WriteFile(path, data)) << path;
    return path;
  }

  static DispatchArgs LoadArgs(const std::string& path, LONG width, LONG height, LONG frame) {
    DispatchArgs args;
    args.Add<VT_BSTR>(path);
    args.Add<VT_I4>(width);
    args.Add<VT_I4>(height);
    args.Add<VT_I4>(frame);
    return args;
  }
  SCODE Load(const std::string& path, LONG width = 0, LONG height = 0, LONG frame = 1) {
    DispatchArgs args = LoadArgs(path, width, height, frame);
    return Method(control_.get(), ids::Load, args);
  }
  Failure Failed(DISPID id, DispatchArgs& args, WORD flags = DISPATCH_METHOD) {
    EXCEPINFO excep = FailingCall(control_.get(), id, args, flags);
    Failure f{excep.scode, kelvor::BstrToUtf8(excep.bstrDescription)};
    EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
    kelvor::ClearExcepInfo(&excep);
    return f;
  }
  Failure FailingLoad(const std::string& path, LONG width = 0, LONG height = 0, LONG frame = 1) {
    DispatchArgs args = LoadArgs(path, width, height, frame);
    return Failed(ids::Load, args);
  }

  // GetDib's arguments in its order: height, width, frame, the handle.
  SCODE GetDib(LONG height, LONG width, LONG frame, OLE_HANDLE* handle) {
    DispatchArgs args;
    args.Add<VT_I4>(height).Add<VT_I4>(width).Add<VT_I4>(frame).Add<VT_BYREF | VT_I4>(handle);
    return Method(control_.get(), ids::GetDib, args);
  }
  Failure FailingGetDib(LONG height, LONG width, LONG frame, OLE_HANDLE* handle) {
    DispatchArgs args;
    args.Add<VT_I4>(height).Add<VT_I4>(width).Add<VT_I4>(frame).Add<VT_BYREF | VT_I4>(handle);
    return Failed(ids::GetDib, args);
  }
  // The block GetDib hands out for the request, or 0 (with a failure).
  HGLOBAL Dib(LONG height, LONG width, LONG frame = 1) {
    OLE_HANDLE handle = 0;
    EXPECT_EQ(GetDib(height, width, frame, &handle), S_OK) << Text(control_.get(), ids::LastErrorMessage);
    EXPECT_NE(handle, 0);
    return static_cast<HGLOBAL>(handle);
  }
  SCODE SetDib(HGLOBAL block) {
    DispatchArgs args;
    args.Add<VT_I4>(static_cast<LONG>(block));
    return Method(control_.get(), ids::SetDib, args);
  }

  // Width, height and depth of the current picture as the properties tell.
  struct Size3 {
    LONG w, h, bits;
    bool operator==(const Size3&) const = default;
  };
  Size3 Picture() {
    return {Long(control_.get(), ids::PixelWidth), Long(control_.get(), ids::PixelHeight),
            Long(control_.get(), ids::BitsPerPixel)};
  }
  // The colour at (x, y) of the current picture, read from an own-size copy.
  Rgb PictureColour(LONG x, LONG y) {
    const Size3 p = Picture();
    const HGLOBAL copy = Dib(p.h, p.w);
    const DibView view = Read24(copy);
    EXPECT_TRUE(view.ok);
    const Rgb c = view.ok ? view.at(x, y) : 0xFFFFFFFFu;
    EXPECT_EQ(GlobalFree(copy), 0u);
    return c;
  }

  ComPtr<LoadSink> sink_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// --- Load ---------------------------------------------------------------------------------

TEST_F(FramesHost, LoadPicksTheFrameByNumberAndReportsProgress) {
  const std::string path = WriteClip("four.avi", 8, 6, 4);
  struct Case {
    LONG number;
    int frame;  // from 0
  };
  const std::vector<Case> cases = {
      {1, 0}, {2, 1}, {4, 3}, {0, 0}, {MFT_FIRST_FRAME, 0}, {5, 3}, {INT_MAX, 3},
      {MFT_LAST_FRAME, 3}, {-3, 0}, {INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    sink_->progress.clear();
    ASSERT_EQ(Load(path, 0, 0, c.number), S_OK) << Text(control_.get(), ids::LastErrorMessage);
    ASSERT_EQ(sink_->progress.size(), 1u);
    EXPECT_EQ(sink_->progress[0].fileName, path);
    EXPECT_EQ(sink_->progress[0].percent, 100);
    EXPECT_EQ(Picture(), (Size3{8, 6, 24}));
    EXPECT_EQ(PictureColour(3, 2), FrameColour(c.frame));
  }
  EXPECT_TRUE(sink_->others.empty()) << "Load fires nothing but PercentLoadComplete";
  EXPECT_EQ(Long(control_.get(), ids::FrameCount), 4);
}

TEST_F(FramesHost, LoadOnlyReducesAndKeepsTheAspect) {
  const std::string path = WriteClip("qvga.avi", 320, 240, 1);
  struct Case {
    LONG w, h;
    LONG cx, cy;
  };
  const std::vector<Case> cases = {
      {160, 160, 160, 120},
      {0, 0, 320, 240},     // no size asked for
      {640, 480, 320, 240}, // never enlarged
      {320, 240, 320, 240},
      {320, -5, 320, 240},  // unsigned: a negative side alone never asks for scaling
      {1000, 60, 80, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_EQ(Load(path, c.w, c.h), S_OK) << Text(control_.get(), ids::LastErrorMessage);
    EXPECT_EQ(Picture(), (Size3{c.cx, c.cy, 24}));
    EXPECT_EQ(PictureColour(c.cx / 2, c.cy / 2), FrameColour(0));
  }
}

// The decoder keeps a paletted frame at 8 bits: scaling must read its rows
// past the colour table, and the result is 24-bit.
TEST_F(FramesHost, APalettedFrameIsScaledThroughItsPalette) {
  avitest::Stream video;
  std::vector<std::uint32_t> palette(256, 0x00000000u);
  palette[1] = kRed;
  palette[2] = kBlue;
  video.format = avitest::BitmapFormat(64, 48, 8, BI_RGB, palette);
  avitest::Bytes rows(64 * 48, 1);                   // bottom-up: the lower half first
  std::fill(rows.begin() + 64 * 24, rows.end(), 2);  // the upper half blue
  const std::string path = Write("paletted.avi", avitest::BuildAvi({video}, {{0, "db", rows, true}}));

  ASSERT_EQ(Load(path), S_OK) << Text(control_.get(), ids::LastErrorMessage);
  EXPECT_EQ(Picture(), (Size3{64, 48, 8}));
  ASSERT_EQ(Load(path, 32, 32), S_OK) << Text(control_.get(), ids::LastErrorMessage);
  EXPECT_EQ(Picture(), (Size3{32, 24, 24}));
  EXPECT_EQ(PictureColour(16, 2), kBlue);
  EXPECT_EQ(PictureColour(16, 21), kRed);
}

TEST_F(FramesHost, AnUnchangedFileIsNotReadAgainButATouchedOneIs) {
  const std::string path = WriteClip("clip.avi", 8, 6, 3);
  const timespec times[2] = {{1589710830, 0}, {1589710830, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(Load(path), S_OK);
  const LONG size = Long(control_.get(), ids::FileSize);
  ASSERT_EQ(Long(control_.get(), ids::FrameCount), 3);

  // New contents, the old last-write time: the same file as far as Load can tell.
  (void)WriteClip("clip.avi", 16, 12, 5);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(Load(path), S_OK);
  EXPECT_EQ(Long(control_.get(), ids::FileSize), size);
  EXPECT_EQ(Long(control_.get(), ids::FrameCount), 3);

  const timespec touched[2] = {{1589710900, 0}, {1589710900, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), touched, 0), 0);
  ASSERT_EQ(Load(path), S_OK);
  EXPECT_NE(Long(control_.get(), ids::FileSize), size);
  EXPECT_EQ(Long(control_.get(), ids::FrameCount), 5);
}

TEST_F(FramesHost, AFailedLoadReportsAndLeavesNoPicture) {
  const std::string good = WriteClip("good.avi", 32, 24, 2);
  const std::string notes = [&] {
    const std::string text = "plain text, not RIFF\n";
    return Write("notes.avi", avitest::Bytes(text.begin(), text.end()));
  }();
  avitest::Stream audio;
  audio.type = avitest::Fcc("auds");
  audio.sampleSize = 4;
  audio.format = avitest::WaveFormat(1, 2, 8000);
  const std::string audioOnly = Write("audio.avi", avitest::BuildAvi({audio}, {{0, "wb", avitest::Bytes(16, 0), true}}));
  avitest::Stream unknown;
  unknown.format = avitest::BitmapFormat(8, 6, 24, avitest::Fcc("ZQZQ"));
  const std::string unknownCodec = Write("codec.avi", avitest::BuildAvi({unknown}, {{0, "dc", avitest::Bytes(8, 0), true}}));
  const std::string missing = (folder_ / "missing.avi").string();

  const std::string notFound = EnglishText(IDS_ERR_FILE_NOT_FOUND);
  const std::string invalid = EnglishText(IDS_ERR_INVALID_FORMAT);
  struct Case {
    const char* name;
    std::string path;
    LONG w, h;
    SCODE scode;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"missing file", missing, 0, 0, Scode(MFT_FILE_NOT_FOUND), notFound + missing},
      {"empty path", "", 0, 0, Scode(MFT_FILE_NOT_FOUND), notFound},
      {"not an AVI file", notes, 0, 0, Scode(MFT_INVALID_FORMAT), invalid + notes},
      {"no video stream", audioOnly, 0, 0, Scode(MFT_INVALID_FORMAT), invalid + audioOnly},
      {"no decompressor", unknownCodec, 0, 0, Scode(MFT_INVALID_FORMAT), invalid + unknownCodec},
      // 0 high: the target is 1 x 0, which cannot be made.
      {"a size that cannot be scaled to", good, 16, 0, Scode(MFT_INVALID_FORMAT), invalid + good},
  };
  const std::string noImage = EnglishText(IDS_ERR_NO_IMAGE_LOADED);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(good), S_OK);
    sink_->progress.clear();
    const Failure f = FailingLoad(c.path, c.w, c.h);
    EXPECT_EQ(f.scode, c.scode);
    EXPECT_EQ(f.description, c.description);
    EXPECT_EQ(Text(control_.get(), ids::LastErrorMessage), c.description);
    EXPECT_TRUE(sink_->progress.empty());
    EXPECT_TRUE(sink_->others.empty()) << "the failure is the call's exception, not an event";

    EXPECT_EQ(Picture(), (Size3{0, 0, 0}));
    DispatchArgs none;
    LONG count = 0;
    none.Add<VT_BYREF | VT_I4>(&count);
    const Failure frameCount = Failed(ids::FrameCount, none, DISPATCH_PROPERTYGET);
    EXPECT_EQ(frameCount.scode, Scode(MFT_NO_IMAGE_LOADED));
    EXPECT_EQ(frameCount.description, noImage);
  }
}

// --- GetDib ---------------------------------------------------------------------------------

TEST_F(FramesHost, GetDibAtTheOwnSizeIsAnIndependentCopy) {
  const std::string path = WriteClip("clip.avi", 8, 6, 2);
  ASSERT_EQ(Load(path, 0, 0, 2), S_OK);
  const HGLOBAL first = Dib(6, 8);
  const DibView view = Read24(first);
  ASSERT_TRUE(view.ok);
  EXPECT_EQ(view.at(0, 0), FrameColour(1));
  // Spoil the host's copy, then free it: the control's picture is untouched.
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(first));
  ASSERT_TRUE(bytes);
  std::memset(bytes + sizeof(BITMAPINFOHEADER), 0, GlobalSize(first) - sizeof(BITMAPINFOHEADER));
  (void)GlobalUnlock(first);
  EXPECT_EQ(GlobalFree(first), 0u);

  EXPECT_EQ(Picture(), (Size3{8, 6, 24}));
  EXPECT_EQ(PictureColour(7, 5), FrameColour(1));
}

TEST_F(FramesHost, GetDibScalesTheCurrentPictureOrReadsTheFrameAgain) {
  const std::string path = WriteClip("qvga.avi", 320, 240, 3);
  ASSERT_EQ(Load(path, 160, 160, 1), S_OK);  // a 160 x 120 picture of frame 1
  struct Case {
    const char* name;
    LONG h, w, frame;
    LONG cx, cy;
    int shows;  // the frame the result shows, from 0
  };
  const std::vector<Case> cases = {
      {"smaller: the picture scaled", 60, 80, 3, 80, 60, 0},
      {"0 x 0: the frame at full size", 0, 0, 3, 320, 240, 2},
      {"larger: the frame again, never enlarged", 480, 640, 2, 320, 240, 1},
      {"own size: a copy", 120, 160, 3, 160, 120, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HGLOBAL block = Dib(c.h, c.w, c.frame);
    const DibView view = Read24(block);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.header.biWidth, c.cx);
    EXPECT_EQ(view.header.biHeight, c.cy);
    EXPECT_EQ(view.at(c.cx / 2, c.cy / 2), FrameColour(c.shows));
    EXPECT_EQ(GlobalFree(block), 0u);
    // GetDib never changes the picture.
    EXPECT_EQ(Picture(), (Size3{160, 120, 24}));
  }
}

TEST_F(FramesHost, GetDibFailuresReportTheirCodeAndText) {
  const std::string path = WriteClip("clip.avi", 32, 24, 1);
  OLE_HANDLE handle = 0;

  // No picture yet.
  Failure f = FailingGetDib(0, 0, 1, &handle);
  EXPECT_EQ(f.scode, Scode(MFT_NO_IMAGE_LOADED));
  EXPECT_EQ(f.description, EnglishText(IDS_ERR_NO_IMAGE_LOADED));

  ASSERT_EQ(Load(path), S_OK);
  f = FailingGetDib(0, 0, 1, nullptr);
  EXPECT_EQ(f.scode, Scode(MFT_NULL_PARAMETER_ERROR));
  EXPECT_EQ(f.description, EnglishText(IDS_ERR_NULL_PARAMETER));

  // A size the kit cannot make (-1 wide): no result, and the handle is 0.
  handle = 12345;
  f = FailingGetDib(10, -1, 1, &handle);
  EXPECT_EQ(f.scode, Scode(MFT_NO_MEMORY));
  EXPECT_EQ(f.description, EnglishText(IDS_ERR_NO_MEMORY));
  EXPECT_EQ(handle, 0);

  // The file is gone: reading the frame again cannot open it.
  std::filesystem::remove(path);
  f = FailingGetDib(0, 0, 1, &handle);
  EXPECT_EQ(f.scode, Scode(MFT_INVALID_FORMAT));
  EXPECT_EQ(f.description, EnglishText(IDS_ERR_INVALID_FORMAT) + path);
  // Scaling the picture needs no file.
  const HGLOBAL scaled = Dib(12, 16);
  EXPECT_EQ(GlobalFree(scaled), 0u);
  EXPECT_TRUE(sink_->others.empty());
}

// --- SetDib ---------------------------------------------------------------------------------

TEST_F(FramesHost, TheControlFreesABlockItWasGivenWhenThePictureGoes) {
  const std::string path = WriteClip("clip.avi", 8, 6, 1);
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const std::vector<Case> cases = {
      {"the next SetDib", [&] { EXPECT_EQ(SetDib(0), S_OK); }},
      {"a Load", [&] { EXPECT_EQ(Load(path), S_OK); }},
      {"Clear", [&] { EXPECT_EQ(Method(control_.get(), ids::Clear), S_OK); }},
      {"the control's end", [&] {
         // The connection point holds the control too.
         ASSERT_EQ(point_->Unadvise(cookie_), S_OK);
         point_.reset();
         control_.reset();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HGLOBAL block = MakeDib24(4, 3, [](LONG) { return kRed; });
    ASSERT_EQ(SetDib(block), S_OK);
    EXPECT_EQ(Picture(), (Size3{4, 3, 24}));
    EXPECT_GT(GlobalSize(block), 0u) << "the control holds it";
    c.replace();
    EXPECT_EQ(GlobalSize(block), 0u) << "freed by the control";
  }
}

TEST_F(FramesHost, SetDibOfNothingIsAnEmptyPictureAndNeedsAFileForGetDib) {
  const HGLOBAL block = MakeDib24(4, 3, [](LONG) { return kRed; });
  ASSERT_EQ(SetDib(block), S_OK);
  OLE_HANDLE handle = 0;
  // The picture came from the host: there is no file to describe.
  const Failure f = FailingGetDib(3, 4, 1, &handle);
  EXPECT_EQ(f.scode, Scode(MFT_NO_IMAGE_LOADED));
  EXPECT_EQ(f.description, EnglishText(IDS_ERR_NO_IMAGE_LOADED));
  EXPECT_EQ(Text(control_.get(), ids::Pathname), "");

  ASSERT_EQ(SetDib(0), S_OK);
  EXPECT_EQ(Picture(), (Size3{0, 0, 0}));
  EXPECT_EQ(Long(control_.get(), ids::FrameCount), 1) << "an empty picture is still a picture";
}

TEST_F(FramesHost, GetDibScalesAHostPictureToTheWorkedSizes) {
  ASSERT_EQ(Load(WriteClip("clip.avi", 8, 6, 1)), S_OK);  // a path, so GetDib serves
  struct Case {
    LONG W, H, w, h;
    LONG cx, cy;
  };
  // 50 x 50 into 100 x 200 is smaller on both axes, so GetDib reads the file
  // instead: that row is the dib tests'.
  const std::vector<Case> cases = {
      {320, 240, 160, 160, 160, 120}, {240, 320, 160, 160, 120, 160}, {640, 480, 100, 100, 100, 75},
      {352, 288, 160, 120, 146, 120}, {100, 50, 200, 40, 80, 40},     {1000, 1, 100, 100, 100, 1},
      {160, 120, 160, 120, 160, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    ASSERT_EQ(SetDib(MakeDib24(c.W, c.H, [](LONG) { return kBlue; })), S_OK);
    const HGLOBAL block = Dib(c.h, c.w);
    const DibView view = Read24(block);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.header.biWidth, c.cx);
    EXPECT_EQ(view.header.biHeight, c.cy);
    EXPECT_EQ(view.at(c.cx / 2, c.cy / 2), kBlue);
    EXPECT_EQ(GlobalFree(block), 0u);
  }
}

TEST_F(FramesHost, ATopDownHostPictureComesOutUpright) {
  ASSERT_EQ(Load(WriteClip("clip.avi", 8, 6, 1)), S_OK);
  ASSERT_EQ(SetDib(MakeDib24(64, -48, [](LONG y) { return y < 24 ? kRed : kBlue; })), S_OK);
  EXPECT_EQ(Picture(), (Size3{64, 48, 24}));
  const HGLOBAL block = Dib(24, 32);
  const DibView view = Read24(block);
  ASSERT_TRUE(view.ok);
  EXPECT_EQ(view.header.biWidth, 32);
  EXPECT_EQ(view.header.biHeight, 24);  // bottom-up
  EXPECT_EQ(view.at(16, 2), kRed);
  EXPECT_EQ(view.at(16, 21), kBlue);
  EXPECT_EQ(GlobalFree(block), 0u);
}

// A host block that announces more than it holds, or is of a kind the kit
// does not read: it is the control's picture all the same, but nothing can
// be made of it.
TEST_F(FramesHost, AnUnreadableHostPictureGivesNoResult) {
  ASSERT_EQ(Load(WriteClip("clip.avi", 8, 6, 1)), S_OK);
  struct Case {
    const char* name;
    std::function<void(BITMAPINFOHEADER&)> edit;
  };
  const std::vector<Case> cases = {
      {"rows past the block", [](BITMAPINFOHEADER& h) { h.biHeight = 4000; }},
      {"a header of unknown size", [](BITMAPINFOHEADER& h) { h.biSize = 48; }},
      {"a compression the kit does not read", [](BITMAPINFOHEADER& h) { h.biCompression = avitest::Fcc("MJPG"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HGLOBAL block = MakeDib24(40, 30, [](LONG) { return kRed; });
    BITMAPINFOHEADER h;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    std::memcpy(&h, p, sizeof h);
    c.edit(h);
    std::memcpy(p, &h, sizeof h);
    (void)GlobalUnlock(block);

    ASSERT_EQ(SetDib(block), S_OK);
    OLE_HANDLE handle = 777;
    const Failure f = FailingGetDib(10, 10, 1, &handle);
    EXPECT_EQ(f.scode, Scode(MFT_NO_MEMORY));
    EXPECT_EQ(handle, 0);
    EXPECT_GT(GlobalSize(block), 0u) << "still the control's";
    ASSERT_EQ(Method(control_.get(), ids::Clear), S_OK);
    EXPECT_EQ(GlobalSize(block), 0u);
    ASSERT_EQ(Load(WriteClip("clip.avi", 8, 6, 1)), S_OK);
  }
}

}  // namespace
