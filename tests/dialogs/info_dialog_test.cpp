// The information dialog and the about box as a host meets them: the
// control made through the module's class object, DisplayProperties and
// AboutBox called by DISPID, the dialog driven through the headless
// backend's queued actions and read back from its modal log, the preview
// read from the item's window surface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <framework/datetime.h>
#include <gdi/gdi.h>
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <user/dialog.h>
#include <user/headless.h>

#include "tests/control/control_host.h"
#include "tests/platform/avifile/avi_writer.h"

namespace {

using namespace control_test;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace MEDIAFTLib;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace headless = kelvor::user::headless;
namespace fs = std::filesystem;
using Action = headless::DialogAction;
using Kind = headless::DialogAction::Kind;

// An ffmpeg fixture with sound: 64 x 48 at 32 bits, 8 frames at 10 per
// second, PCM in two channels (tests/fixtures/expected.tsv).
constexpr const char* kWithSound = "rgb32.avi";

// A format of the language library filled in: its "%d"s in order.
std::string Printf(std::string format, int a, int b = 0) {
  // Each search starts where the last number was put in: "%d x %d" with 64 and 48 becomes "64 x
  // %d", then "64 x 48". A format with a single "%d" ends the loop early and leaves b unused.
  const int values[] = {a, b};
  std::size_t at = 0;
  for (int v : values) {
    at = format.find("%d", at);
    if (at == std::string::npos) break;
    format.replace(at, 2, std::to_string(v));
  }
  return format;
}

// A file that cannot be opened reads as empty, so comparing it with a fixture's bytes fails
// instead of stopping the test.
std::string ReadAll(const fs::path& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// The base of the dialog tests. The dialog is modal, so a test first queues its actions and sets
// its save handler, then calls Show, which returns after the dialog has closed, and only then
// reads the log with TakeShown.
class InfoDialog : public ControlHost {
 protected:
  explicit InfoDialog(const char* language = "ENU") : language_(language) {}

  void SetUp() override {
    // Checked before anything else, since the queued actions and the modal log belong to the
    // headless backend.
    ASSERT_TRUE(headless::IsActive());
    headless::Reset();
    ControlHost::SetUp();
    // An ASSERT inside a called function only leaves that function. This check, repeated below,
    // keeps the setup from going on with a half-made host.
    if (HasFatalFailure()) return;
    SetLanguage(language_);
    RegisterAviRuntime();
    if (HasFatalFailure()) return;
    folder_ = MakeTempFolder("info-dialog");
    ASSERT_FALSE(folder_.empty());
    // The tests read the preview with GetWindowSurface, so surfaces are switched on for the whole
    // test and off again in TearDown.
    kelvor::gdi::EnableWindowSurfaces();
    OpenHostWindow(200, 100, &host_);
    if (HasFatalFailure()) return;
    control_ = Create();
    ASSERT_TRUE(control_);
    ActivateInPlace(control_.get(), host_, RECT{0, 0, 64, 48});
    // The sink is reference counted: TearDown gives up this reference with Release and never
    // deletes it directly.
    sink_ = new Sink;
    point_ = Connect(control_.get(), sink_, &cookie_);
  }
  void TearDown() override {
    // The connection is cut while control and sink still exist, then the references go, and the
    // base class takes the host down last. Each step has its own check because SetUp may have
    // stopped early.
    if (point_) (void)point_->Unadvise(cookie_);
    point_.reset();
    if (sink_) sink_->Release();
    control_.reset();
    ControlHost::TearDown();
    kelvor::gdi::DisableWindowSurfaces();
    headless::Reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  std::string Copy(const char* fixture, const std::string& as) {
    const fs::path to = folder_ / as;
    // copy_file throws when the target exists, so a test can use each name only once.
    fs::copy_file(fs::path(KELVOR_FIXTURE_DIR) / "avi" / fixture, to);
    return to.string();
  }
  // Writes an uncompressed 24-bit AVI in which every frame is the same single colour. Rate over
  // scale is the frame rate, so the default scale of 1 gives 10 frames per second, and a scale of
  // 0 gives frames without duration.
  std::string WriteRgb(const std::string& name, int width, int height, int frames, std::uint32_t scale = 1) {
    avitest::Stream s;
    s.scale = scale;
    s.rate = 10;
    s.format = avitest::BitmapFormat(width, height, 24, 0);
    // Bitmap rows are padded to four bytes: 5 pixels are 15 bytes and take 16, while 4 pixels are
    // 12 and need no padding.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    avitest::Bytes pixels(stride * static_cast<std::size_t>(height));
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
      for (std::size_t i = row * stride; i < row * stride + static_cast<std::size_t>(width) * 3; i += 3) {
        // Read back as 0x00RRGGBB this colour is 0x00804020, the value the preview test looks for.
        pixels[i] = 0x20;  // blue, green, red
        pixels[i + 1] = 0x40;
        pixels[i + 2] = 0x80;
      }
    }
    std::vector<avitest::Chunk> chunks;
    for (int i = 0; i < frames; ++i) chunks.push_back({0, "db", pixels, true});
    const std::string path = (folder_ / name).string();
    EXPECT_TRUE(avitest::WriteFile(path, avitest::BuildAvi({s}, chunks)));
    return path;
  }
  void Load(const std::string& path) {
    DispatchArgs args;
    args.Add<VT_BSTR>(path.c_str());
    args.Add<VT_I4>(0);
    args.Add<VT_I4>(0);
    args.Add<VT_I4>(1);
    ASSERT_EQ(Method(control_.get(), ids::Load, args), S_OK);
  }
  SCODE Show(bool readOnly = false, LONG x = 40, LONG y = 30) {
    DispatchArgs args;
    args.Add<VT_I4>(x);
    args.Add<VT_I4>(y);
    args.Add<VT_BOOL>(readOnly ? VARIANT_TRUE : VARIANT_FALSE);
    return Method(control_.get(), ids::DisplayProperties, args);
  }
  // Actions run in the order queued. When they run out with the dialog still open, it closes with
  // Cancel.
  static void Queue(std::vector<Action> actions) { headless::QueueDialogActions(std::move(actions)); }
  static std::map<int, std::string> Items(const headless::DialogRecord& d) {
    return {d.items.begin(), d.items.end()};
  }
  // The one dialog of the log, with the message boxes it showed.
  struct Shown {
    headless::DialogRecord dialog;
    std::vector<headless::MessageBoxRecord> boxes;
    int dialogs = 0;
  };
  static Shown TakeShown() {
    // If the log held several dialogs, the last would stay in s.dialog; the count lets a test
    // insist on exactly one.
    Shown s;
    for (auto& r : headless::TakeModalLog()) {
      if (r.isDialog) {
        s.dialog = r.dialog;
        ++s.dialogs;
      } else {
        s.boxes.push_back(r.box);
      }
    }
    return s;
  }

  const char* language_;
  fs::path folder_;
  HWND host_ = 0;
  ComPtr<IDispatch> control_;
  Sink* sink_ = nullptr;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// --- the texts -----------------------------------------------------------------------------------

class InfoTexts : public InfoDialog, public ::testing::WithParamInterface<const char*> {
 protected:
  // gtest sets the parameter before it constructs the fixture, so GetParam can already pick the
  // language here.
  InfoTexts() : InfoDialog(GetParam()) {}
};

TEST_P(InfoTexts, TwelveTextsOfAFileWithSound) {
  const std::string path = Copy(kWithSound, "clip.avi");
  Load(path);
  // The date is taken from the control's own property and formatted below, so the test compares
  // the dialog with what a host would read.
  const DATE modified = Get<VT_DATE, DATE>(control_.get(), ids::ModificationDate);
  EXPECT_EQ(Show(), S_OK);
  const Shown shown = TakeShown();
  ASSERT_EQ(shown.dialogs, 1);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(shown.boxes.empty()) << shown.boxes.front().text;
  EXPECT_EQ(shown.dialog.templateId, IDD_FILE_INFO);
  EXPECT_EQ(shown.dialog.result, IDCANCEL) << "nothing queued: closed with Cancel";

  const char* code = GetParam();
  // Formats come from the library of the language under test, but plain numbers keep a point in
  // both languages. 8 frames at 10 per second last 0.8 seconds, and 8 / 0.8 gives back 10.0.
  const std::map<int, std::string> want = {
      {IDC_INFO_NAME, "clip.avi"},
      {IDC_INFO_SIZE, Printf(LibraryText(code, IDS_FMT_FILE_SIZE), static_cast<int>(fs::file_size(path)))},
      {IDC_INFO_DIMENSIONS, Printf(LibraryText(code, IDS_FMT_DIMENSIONS), 64, 48)},
      {IDC_INFO_FRAMES, "8"},
      {IDC_INFO_DURATION, "0.8"},
      {IDC_INFO_FRAME_RATE, "10.0"},
      {IDC_INFO_VIDEO_STREAMS, Printf(LibraryText(code, IDS_FMT_VIDEO_STREAMS), 1)},
      {IDC_INFO_AUDIO_CHANNELS, Printf(LibraryText(code, IDS_FMT_AUDIO_CHANNELS), 2)},
      {IDC_INFO_AUDIO_FORMAT, "PCM"},
      {IDC_INFO_FOLDER, folder_.string()},
      {IDC_INFO_MODIFIED, COleDateTime(modified).Format(0, LOCALE_USER_DEFAULT).GetString()},
  };
  std::map<int, std::string> got = Items(shown.dialog);
  // Kept out of the table because the name is the decompressor's to choose; the test only asks
  // that there is one.
  const std::string codec = got[IDC_INFO_CODEC];
  EXPECT_FALSE(codec.empty()) << "the decompressor's short name";
  for (const auto& [id, text] : want) EXPECT_EQ(got[id], text) << "control " << id;
  // Eleven texts in the table and the codec make twelve, plus the two buttons.
  EXPECT_EQ(got.size(), 14u) << "twelve texts, OK and Cancel";
}

INSTANTIATE_TEST_SUITE_P(Languages, InfoTexts, ::testing::Values("ENU", "DEU"));

TEST_F(InfoDialog, NoFileShowsInitialValuesABlankPreviewAndTheReportGoesOn) {
  // The preview's GetDib fails inside the dialog's paint: its automation
  // exception is absorbed there and shown, the dialog goes on, and the
  // call still succeeds.
  Queue({Action{Kind::Save, IDC_INFO_PREVIEW, "-"}, Action{Kind::Ok, 0, {}}});
  kelvor::gdi::SurfaceImage preview;
  // The handler runs at the Save action, while the dialog's windows still exist; after Show
  // returns there would be no surface to read.
  headless::SetDialogSaveHandler([&](HWND item, const std::string&) {
    EXPECT_TRUE(kelvor::gdi::GetWindowSurface(item, &preview));
    return std::string();
  });
  EXPECT_EQ(Show(), S_OK);
  const Shown shown = TakeShown();
  EXPECT_EQ(shown.dialog.result, IDOK) << "the dialog stayed usable";
  std::map<int, std::string> got = Items(shown.dialog);
  EXPECT_EQ(got[IDC_INFO_NAME], "");
  EXPECT_EQ(got[IDC_INFO_FOLDER], "");
  // Exactly one box: the failed fetch is reported once, however often the item is painted.
  ASSERT_EQ(shown.boxes.size(), 1u);
  EXPECT_EQ(shown.boxes[0].text, EnglishText(IDS_ERR_NO_IMAGE_LOADED));
  EXPECT_NE(shown.boxes[0].owner, 0u) << "owned by the dialog";
  ASSERT_FALSE(preview.pixels.empty());
  for (std::uint32_t p : preview.pixels) ASSERT_EQ(p, 0x00FFFFFFu) << "nothing drawn into the preview";
  EXPECT_EQ(Text(control_.get(), ids::LastErrorMessage), EnglishText(IDS_ERR_NO_IMAGE_LOADED));
  // The mark ended with the absorbed report: a later failure still fails
  // its own call, and fires no Error event.
  EXPECT_EQ(NullLocationDescription(control_.get(), ids::FileSize, VT_I4), EnglishText(IDS_ERR_NULL_PARAMETER));
  // Covers both failures, the one absorbed in the paint and the one of the property call just
  // made.
  EXPECT_TRUE(sink_->errors.empty());
}

TEST_F(InfoDialog, DurationZeroGivesTheCLibrarysInfinity) {
  // A time scale of 0: the stream's frames last no time at all.
  Load(WriteRgb("instant.avi", 4, 2, 2, 0));
  EXPECT_EQ(Show(), S_OK);
  std::map<int, std::string> got = Items(TakeShown().dialog);
  EXPECT_EQ(got[IDC_INFO_DURATION], "0.0");
  // Two frames over 0 seconds is a floating-point division by zero, which gives infinity and not a
  // trap, and the C library prints that as "inf".
  EXPECT_EQ(got[IDC_INFO_FRAME_RATE], "inf");
}

TEST_F(InfoDialog, DateBeyondTheCalendarEndsTheFormattingWithTheUnavailableText) {
  // Year 11476: a time only file systems with 64-bit times (tmpfs) keep.
  constexpr std::time_t kFarFuture = 300000000000;
  // An array and not a pointer to a literal, since mkdtemp writes the final name into it. The
  // folder check below compares against that name.
  char pattern[] = "/dev/shm/info-dialog-XXXXXX";
  if (!fs::is_directory("/dev/shm") || !mkdtemp(pattern)) GTEST_SKIP() << "no tmpfs folder";
  const fs::path far = fs::path(pattern) / "far.avi";
  fs::copy_file(fs::path(KELVOR_FIXTURE_DIR) / "avi" / kWithSound, far);
  const struct timespec times[2] = {{kFarFuture, 0}, {kFarFuture, 0}};
  struct stat st {};
  // The time is read back because setting it can succeed while the file system stores a clamped
  // value.
  const bool kept = utimensat(AT_FDCWD, far.c_str(), times, 0) == 0 && stat(far.c_str(), &st) == 0 &&
                    st.st_mtime == kFarFuture;
  if (kept) {
    Load(far.string());
    EXPECT_EQ(Show(), S_OK);
  }
  std::error_code ignored;
  // This folder lies outside folder_, so TearDown would not remove it. It goes before the skip and
  // the checks, which need only the modal log and the size kept in st.
  fs::remove_all(pattern, ignored);
  if (!kept) GTEST_SKIP() << "the file system clamps times";
  std::map<int, std::string> got = Items(TakeShown().dialog);
  EXPECT_EQ(got[IDC_INFO_NAME], "far.avi") << "steps before the failure keep their texts";
  EXPECT_EQ(got[IDC_INFO_SIZE], Printf(EnglishText(IDS_FMT_FILE_SIZE), static_cast<int>(st.st_size)));
  EXPECT_EQ(got[IDC_INFO_FOLDER], pattern);
  // The failure text lands in the dimensions item although it was the date that could not be
  // formatted; the items listed next stay empty.
  EXPECT_EQ(got[IDC_INFO_DIMENSIONS], EnglishText(IDS_INFO_UNAVAILABLE));
  for (int skipped : {IDC_INFO_MODIFIED, IDC_INFO_FRAMES, IDC_INFO_DURATION, IDC_INFO_FRAME_RATE,
                      IDC_INFO_VIDEO_STREAMS, IDC_INFO_AUDIO_CHANNELS})
    EXPECT_EQ(got[skipped], "") << "control " << skipped;
  EXPECT_EQ(got[IDC_INFO_AUDIO_FORMAT], "PCM") << "set before formatting began";
}

// --- the preview ---------------------------------------------------------------------------------

TEST_F(InfoDialog, PreviewIsCentredWithTheOddPixelRightAndBelowAndFetchedOnce) {
  const std::string path = WriteRgb("small.avi", 5, 3, 2);
  Load(path);
  kelvor::gdi::SurfaceImage first, second;
  // One handler serves both steps, told apart by the action's text. The first takes the picture,
  // hides the file and asks for a repaint; the second then sees what the dialog can draw without
  // the file.
  headless::SetDialogSaveHandler([&](HWND item, const std::string& step) {
    if (step == "first") {
      EXPECT_TRUE(kelvor::gdi::GetWindowSurface(item, &first));
      // Gone from disk: a second fetch would fail and say so.
      fs::rename(path, path + ".away");
      (void)InvalidateRect(item, nullptr, TRUE);
    } else {
      EXPECT_TRUE(kelvor::gdi::GetWindowSurface(item, &second));
    }
    return std::string();
  });
  // No Ok follows, so the end of the queue closes the dialog.
  Queue({Action{Kind::Save, IDC_INFO_PREVIEW, "first"}, Action{Kind::Save, IDC_INFO_PREVIEW, "second"}});
  EXPECT_EQ(Show(), S_OK);
  EXPECT_TRUE(TakeShown().boxes.empty()) << "the picture was fetched once";
  for (const kelvor::gdi::SurfaceImage* image : {&first, &second}) {
    // These bounds keep the probes below inside the image: a width of 7 gives x = 1 and a height
    // of 5 gives y = 1, so x - 1 and y - 1 are still valid.
    ASSERT_GT(image->width, 6);
    ASSERT_GT(image->height, 4);
    const int x = (image->width - 5) / 2, y = (image->height - 3) / 2;
    const auto at = [&](int px, int py) {
      return image->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(image->width) +
                           static_cast<std::size_t>(px)];
    };
    int painted = 0;
    for (std::uint32_t p : image->pixels) painted += p == 0x00804020u;
    // Counting over the whole item also catches a stretched picture or a second copy, which the
    // corner probes alone would miss.
    EXPECT_EQ(painted, 15) << "5 x 3, at its own size";
    EXPECT_EQ(at(x, y), 0x00804020u);
    EXPECT_EQ(at(x + 4, y + 2), 0x00804020u);
    EXPECT_NE(at(x - 1, y), 0x00804020u);
    EXPECT_NE(at(x, y - 1), 0x00804020u);
    // What is left over on the right and below is the larger half.
    EXPECT_EQ(image->width - (x + 5) - x, (image->width - 5) % 2);
    // With an item 100 high, y is 97 / 2 = 48 and 100 - 51 = 49 rows remain below, one more than
    // above, which equals 97 % 2.
    EXPECT_EQ(image->height - (y + 3) - y, (image->height - 3) % 2);
  }
  ASSERT_EQ((first.width - 5) % 2 + (first.height - 3) % 2 > 0, true)
      << "the item's size must leave an odd pixel for this test to show where it goes";
}

// --- renaming ------------------------------------------------------------------------------------

struct RenameCase {
  const char* typed;
  const char* expected;  // the file's name afterwards; null: not renamed, message 231 shown
  const char* requested;  // the name message 231 names
};
// gtest finds this by its name and prints the typed text for a case instead of the struct's raw
// bytes.
void PrintTo(const RenameCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class Renames : public InfoDialog, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(Renames, TypedNameRenamesInTheFolderKeepingTheExtension) {
  const RenameCase& c = GetParam();
  const std::string path = Copy(kWithSound, "clip.avi");
  const std::string other = Copy("rgb24.avi", "taken.avi");
  // Both contents are kept from before the dialog, to show that the right file moved and the other
  // was not overwritten.
  const std::string bytes = ReadAll(path), otherBytes = ReadAll(other);
  Load(path);
  // Events fired by Load are dropped, so that whatever is in the list afterwards comes from the
  // dialog.
  sink_->fired.clear();
  Queue({Action{Kind::Text, IDC_INFO_NAME, c.typed}, Action{Kind::Ok, 0, {}}});
  EXPECT_EQ(Show(), S_OK);
  const Shown shown = TakeShown();
  EXPECT_TRUE(sink_->fired.empty()) << "a rename fires no event";
  EXPECT_EQ(ReadAll(other), otherBytes);
  if (c.expected) {
    EXPECT_EQ(shown.dialog.result, IDOK);
    EXPECT_TRUE(shown.boxes.empty());
    const fs::path now = folder_ / c.expected;
    EXPECT_EQ(ReadAll(now), bytes);
    // The old name may remain only when the new one is the same. For "CLIP.avi" it must be gone,
    // so the test needs a file system that tells case apart.
    EXPECT_EQ(fs::exists(path), std::string(c.expected) == "clip.avi");
    EXPECT_EQ(Text(control_.get(), ids::FileName), c.expected);
    EXPECT_EQ(Text(control_.get(), ids::Pathname), now.string());
    EXPECT_EQ(Long(control_.get(), ids::FrameCount), 8) << "the picture stays";
  } else {
    // OK kept the dialog open with the typed name; the queue's end closed it.
    EXPECT_EQ(shown.dialog.result, IDCANCEL);
    EXPECT_EQ(Items(shown.dialog)[IDC_INFO_NAME], c.typed);
    ASSERT_EQ(shown.boxes.size(), 1u);
    std::string message = EnglishText(IDS_FMT_RENAME_FAILED);
    // The message names the complete file name that was tried, with the extension added, and not
    // the bare text from the box.
    message.replace(message.find("%1"), 2, c.requested);
    EXPECT_EQ(shown.boxes[0].text, message);
    EXPECT_EQ(shown.boxes[0].caption, EnglishText(IDS_RENAME_FAILED_CAPTION));
    EXPECT_EQ(shown.boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_NE(shown.boxes[0].owner, 0u) << "owned by the dialog";
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(Text(control_.get(), ids::Pathname), path);
  }
}

// Of a typed path only the last part without its extension counts, and the file's own extension is
// added: "../elsewhere/new name.mp4" becomes "new name.avi". An empty name would give ".avi" and
// is refused, as is "taken", because taken.avi is already there.
INSTANTIATE_TEST_SUITE_P(
    Table, Renames,
    ::testing::Values(RenameCase{"clip.avi", "clip.avi", nullptr},   // unchanged: OK just closes
                      RenameCase{"holiday.avi", "holiday.avi", nullptr},
                      RenameCase{"CLIP.AVI", "CLIP.avi", nullptr},    // case counts; the extension stays
                      RenameCase{"../elsewhere/new name.mp4", "new name.avi", nullptr},
                      RenameCase{"", nullptr, ".avi"},
                      RenameCase{"taken", nullptr, "taken.avi"}));

TEST_F(InfoDialog, ReadOnlyNameBoxTakesNoTypingAndOkCloses) {
  const std::string path = Copy(kWithSound, "clip.avi");
  Load(path);
  HWND dialog = 0;
  RECT place{};
  // Starts at 0, so the read-only check below fails if the handler never runs.
  DWORD style = 0;
  headless::SetDialogSaveHandler([&](HWND item, const std::string&) {
    dialog = GetParent(item);
    (void)GetWindowRect(dialog, &place);
    style = static_cast<DWORD>(GetWindowLongPtrA(item, GWL_STYLE));
    return std::string();
  });
  // Save comes first to look at the open dialog; the Text action must then leave the name alone,
  // and Ok must close without a rename.
  Queue({Action{Kind::Save, IDC_INFO_NAME, "-"}, Action{Kind::Text, IDC_INFO_NAME, "other.avi"},
         Action{Kind::Ok, 0, {}}});
  EXPECT_EQ(Show(true, 123, 45), S_OK);
  const Shown shown = TakeShown();
  EXPECT_EQ(shown.dialog.result, IDOK);
  EXPECT_EQ(Items(shown.dialog)[IDC_INFO_NAME], "clip.avi");
  EXPECT_TRUE(style & ES_READONLY);
  // GetWindowRect reports screen coordinates, so the position passed to Show is that of the
  // dialog's own top-left corner on the screen.
  EXPECT_EQ(place.left, 123);
  EXPECT_EQ(place.top, 45);
  EXPECT_TRUE(fs::exists(path));
  // The handle was saved inside the handler; by now it must no longer name a window.
  EXPECT_FALSE(IsWindow(dialog)) << "gone before the call returned";
}

TEST_F(InfoDialog, HostWindowIsDisabledWhileTheDialogRuns) {
  // Starts as TRUE, so a handler that is never called fails the test instead of passing it.
  BOOL enabledInside = TRUE;
  headless::SetDialogSaveHandler([&](HWND, const std::string&) {
    enabledInside = IsWindowEnabled(host_);
    return std::string();
  });
  Queue({Action{Kind::Save, IDC_INFO_NAME, "-"}});
  EXPECT_EQ(Show(), S_OK);
  EXPECT_FALSE(enabledInside);
  EXPECT_TRUE(IsWindowEnabled(host_));
}

TEST_F(InfoDialog, AboutBoxShowsDialogOneModally) {
  Queue({Action{Kind::Ok, 0, {}}});
  VARIANT result;
  VariantInit(&result);
  DispatchArgs none;
  ASSERT_EQ(kelvor::InvokeDispatch(control_.get(), DISPID_ABOUTBOX, DISPATCH_METHOD, none, &result), S_OK);
  const Shown shown = TakeShown();
  ASSERT_EQ(shown.dialogs, 1);
  EXPECT_EQ(shown.dialog.templateId, IDD_ABOUTBOX);
  EXPECT_EQ(shown.dialog.result, IDOK);
  EXPECT_FALSE(shown.dialog.caption.empty());
  // No owner window, unlike the message boxes of the tests above, which must have one.
  EXPECT_EQ(shown.dialog.owner, 0u);
}

// The module alone in a folder: no language library, so no dialog 200.
class InfoDialogWithoutLanguages : public InfoDialog {
 protected:
  // The base class loads whatever path this returns: here a copy in a folder of its own, where no
  // language library lies beside it.
  std::string ModuleToLoad() override {
    alone_ = MakeTempFolder("info-alone");
    fs::copy_file(BuiltModulePath(), alone_ / "Kelvor.ocx");
    return (alone_ / "Kelvor.ocx").string();
  }
  void TearDown() override {
    // The host and the control are taken down first, and only then is the folder with the loaded
    // module's copy deleted.
    InfoDialog::TearDown();
    std::error_code ignored;
    fs::remove_all(alone_, ignored);
  }
  fs::path alone_;
};

TEST_F(InfoDialogWithoutLanguages, MissingTemplateShowsNothingAndStillSucceeds) {
  Load(Copy(kWithSound, "clip.avi"));
  // The queued Ok is a probe: a dialog that opened would use it up, so finding it still queued at
  // the end shows that none did.
  Queue({Action{Kind::Ok, 0, {}}});
  EXPECT_EQ(Show(), S_OK);
  EXPECT_TRUE(headless::TakeModalLog().empty());
  EXPECT_EQ(headless::QueuedDialogLines(), 1u) << "no dialog took the line";
}

}  // namespace
