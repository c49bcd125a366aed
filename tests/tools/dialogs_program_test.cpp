// Dialogs through the kelvor program against Kelvor.ocx: !dialog lines,
// the dialog and message-box records of a call in both output forms, and
// the rename and props commands, each run as a separate process with its
// own registry store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>

#include "kelvor_process.h"

namespace {

namespace fs = std::filesystem;
using kelvor_tool_test::Lines;
using kelvor_tool_test::Outcome;
using kelvor_tool_test::ReadFile;

// 64 x 48, no sound (tests/fixtures/expected.tsv).
constexpr const char* kClip = "rgb24.avi";

// Drives the kelvor program as a child process and checks, line by line, what it reports when a
// control opens a dialog or a message box. Setup fills the test's registry and folder; the tests
// then feed a script on standard input or run one command, and compare exit status, output and
// errors. A !dialog line holds answers for the call after it, and what was shown is reported with
// that call. The registry store outlives each process, so the language has to be set before the
// run whose texts are compared.
class KelvorDialogs : public kelvor_tool_test::KelvorProcess {
 protected:
  // The base setup comes first because it makes dir_ and the registry folder that the Kelvor calls
  // here need. Most expected texts are English, so the language is fixed to ENU; a test that wants
  // another one calls Language again.
  void SetUp() override {
    KelvorProcess::SetUp();
    ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
    Language("ENU");
    fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "tests/fixtures/avi" / kClip, dir_ / "clip.avi");
  }
  // Runs reg set as its own process. A second call writes the same value name, so the later code
  // replaces the earlier one.
  void Language(const char* code) {
    ASSERT_EQ(Kelvor({"reg", "set", "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2",
                      "Language", "REG_SZ", code})
                  .status,
              0);
  }
  // The dash makes run read the script from standard input, which Kelvor fills from script.
  Outcome Run(const std::string& script, bool json = false) {
    std::vector<std::string> args = {"run", "-", "--module", KELVOR_OCX_PATH};
    if (json) args.push_back("--json");
    return Kelvor(args, script);
  }
};

TEST_F(KelvorDialogs, PlainRecordListsTheDialogItsItemsAndTheMessageBoxItOpened) {
  // taken.avi occupies the name the dialog will ask for, so the rename behind ok has to be
  // refused.
  fs::copy_file(dir_ / "clip.avi", dir_ / "taken.avi");
  const Outcome o = Run(
      "!window 64 64\n"
      "Load \"clip.avi\" 0 0 1\n"
      "!dialog text 201 \"taken\" ok save 207 \"preview.png\"\n"
      "DisplayProperties 0 0 false\n"
      "Pathname\n");
  EXPECT_EQ(o.status, 0) << o.err;
  // What a call showed is printed before the call's own result line. The script presses ok, yet
  // the dialog is expected to end as cancel because the rename was refused: 201 keeps the typed
  // text while Pathname still gives clip.avi. The 10 frames at 10.0 a second account for the 1.0
  // in control 205.
  const char* const expected[] = {
      "!window 64 64",
      "  event PercentLoadComplete(\"clip.avi\", 100)",
      "Load -> 0",
      "!dialog text 201 \"taken\" ok save 207 \"preview.png\"",
      "  dialog 200 \"File Information\" -> cancel",
      "    201 = \"taken\"",
      "    219 = \"\"",
      "    202 = \"98128 bytes\"",
      "    206 = *",
      "    203 = \"64 × 48 pixels\"",
      "    204 = \"10\"",
      "    205 = \"1.0\"",
      "    213 = \"10.0\"",
      "    215 = \"1 video stream(s)\"",
      "    218 = *",
      "    216 = \"0 channel(s)\"",
      "    220 = \"\"",
      "    1 = \"OK\"",
      "    2 = \"Cancel\"",
      "  message box \"Rename File\" \"The file could not be renamed to “taken.avi”.\" -> 1",
      "DisplayProperties -> 0",
      "Pathname -> 0",
      "  Pathname = \"clip.avi\"",
  };
  const std::vector<std::string> lines = Lines(o.out);
  // The count is asserted first because the loop runs to lines.size() and uses the same index in
  // expected.
  ASSERT_EQ(lines.size(), std::size(expected)) << o.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string want = expected[i];
    // A closing star leaves the rest of the line open: for "    206 = *" only the first 10
    // characters are compared. back() needs a non-empty text, which each entry above is.
    if (want.back() == '*')
      EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << i + 1;
    else
      EXPECT_EQ(lines[i], want) << "line " << i + 1;
  }
  // Both files started with the same bytes, so this catches a clip.avi that went away: ReadFile
  // gives an empty text for a missing file.
  EXPECT_EQ(ReadFile(dir_ / "taken.avi"), ReadFile(dir_ / "clip.avi"));

  // The preview as saved: the 64 x 48 frame centred in the item, white around.
  const HDC png = kelvor::gdi::ReadSurfacePng((dir_ / "preview.png").c_str());
  ASSERT_NE(png, 0u);
  kelvor::gdi::SurfaceImage image;
  ASSERT_TRUE(kelvor::gdi::GetSurfacePixels(png, &image));
  (void)DeleteDC(png);
  // An image no larger than the frame would have no white margin to sample, so the test stops
  // here.
  ASSERT_GT(image.width, 64);
  ASSERT_GT(image.height, 48);
  // Pixels are stored row by row: (x, y) is at y * width + x, computed in size_t.
  const auto at = [&](int x, int y) {
    return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                        static_cast<std::size_t>(x)];
  };
  // Top left corner of the centred frame. In an image 100 wide, x is 18 and the frame covers
  // columns 18 to 81, so x - 1 and x + 64 are the nearest columns outside it.
  const int x = (image.width - 64) / 2, y = (image.height - 48) / 2;
  EXPECT_EQ(at(x - 1, y + 10), 0x00FFFFFFu);
  EXPECT_EQ(at(x + 64, y + 10), 0x00FFFFFFu);
  EXPECT_EQ(at(x + 10, y - 1), 0x00FFFFFFu);
  EXPECT_EQ(at(x + 10, y + 48), 0x00FFFFFFu);
  // Counts the pixels that are not white. The frame may hold white of its own, so more than half
  // of its 3072 pixels, 1536, is enough.
  int painted = 0;
  for (std::uint32_t p : image.pixels) painted += p != 0x00FFFFFFu;
  EXPECT_GT(painted, 64 * 48 / 2) << "the frame was painted";
}

TEST_F(KelvorDialogs, JsonRecordCarriesTheDialogsKeyOnlyWhenSomethingWasShown) {
  const Outcome o = Run(
      "!window 64 64\n"
      "!dialog ok\n"
      "AboutBox\n"
      "!dialog cancel\n"
      "DisplayProperties 1 2 true\n"
      "FileName\n",
      true);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 6u) << o.out;
  EXPECT_EQ(lines[1],
            "{\"line\": 2, \"call\": \"!dialog\", \"hr\": \"0x00000000\", \"result\": null, \"exception\": null, "
            "\"out\": {}, \"events\": []}");
  EXPECT_EQ(lines[2],
            "{\"line\": 3, \"call\": \"AboutBox\", \"hr\": \"0x00000000\", \"result\": null, \"exception\": null, "
            "\"out\": {}, \"events\": [], \"dialogs\": [{\"template\": 1, \"caption\": \"About Kelvor\", "
            "\"items\": {\"1\": \"OK\"}, \"closed\": \"ok\"}]}");
  // No file: the preview's failure is shown over the dialog, which goes on.
  const std::string& props = lines[4];
  // rfind with position 0 can match only at the start, so 0 means the record begins with this
  // text. The items after 219 are left open, and the record's end is checked separately below.
  EXPECT_EQ(props.rfind("{\"line\": 5, \"call\": \"DisplayProperties\", \"hr\": \"0x00000000\", \"result\": 0, "
                        "\"exception\": null, \"out\": {}, \"events\": [], \"dialogs\": [{\"template\": 200, "
                        "\"caption\": \"File Information\", \"items\": {\"201\": \"\", \"219\": \"\", ",
                        0),
            0u)
      << props;
  // The message box is a second entry of the array, after the dialog it was shown over.
  EXPECT_NE(props.find("\"closed\": \"cancel\"}, {\"message_box\": {\"caption\": \"Kelvor\", \"text\": \"No file or "
                       "picture is loaded.\", \"style\": 48}, \"answer\": 1}]}"),
            std::string::npos)
      << props;
  EXPECT_EQ(lines[5].find("dialogs"), std::string::npos);
}

TEST_F(KelvorDialogs, AnErrorEventNobodyCancelsIsShownThroughTheSameRecord) {
  // The showcase control reports a paint failure outside any call: the
  // stock Error event, then the standard display's message box.
  const Outcome o = Kelvor({"run", "-", "--module", KELVOR_TESTCTL_PATH},
                           "!window 100 50\nFailPaints 1011 false\n!dialog click 2\n!window 100 50\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvor: <stdin>: line 4: !dialog: click 2: message box \"KelvorTestCtl\" has no button 2\n");
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 6u) << o.out;
  EXPECT_EQ(lines[3].rfind("  event Error(1011, \"Test control failure 1011\"", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "  message box \"KelvorTestCtl\" \"Test control failure 1011\" -> 1")
      << "a button the box lacks: its default answers";
  EXPECT_EQ(lines[5], "!window 100 50");
}

TEST_F(KelvorDialogs, ActionsThatCannotBePlayedFailTheRunButNothingWaits) {
  const Outcome o = Run("!window 64 64\n!dialog click 999 text 202 \"x\"\nDisplayProperties 0 0 false\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("DisplayProperties -> 0"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("line 3: !dialog: click 999: dialog 200 has no control 999"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("line 3: !dialog: text 202: dialog 200 control 202 is not an edit box"), std::string::npos)
      << o.err;
}

TEST_F(KelvorDialogs, MalformedDialogLinesStopTheScriptBeforeItRuns) {
  // An unknown action, a text without its string, a click without its number and a save with an
  // empty path.
  for (const char* line : {"!dialog frobnicate", "!dialog text 201", "!dialog click", "!dialog save 207 \"\""}) {
    const Outcome o = Run(std::string(line) + "\n");
    EXPECT_EQ(o.status, 1) << line;
    EXPECT_NE(o.err.find("line 1: !dialog: "), std::string::npos) << line << ": " << o.err;
    // Not even the !dialog line is echoed, since the mistake is found before the first line runs.
    EXPECT_EQ(o.out, "") << line;
  }
}

TEST_F(KelvorDialogs, RenameKeepsTheFolderAndExtensionAndRefusesAnExistingName) {
  fs::create_directories(dir_ / "sub");
  fs::rename(dir_ / "clip.avi", dir_ / "sub/clip.avi");
  const std::string bytes = ReadFile(dir_ / "sub/clip.avi");
  // Only "holiday" is taken from the new name: its folder and its .mp4 are dropped, and sub/ and
  // .avi come from the source.
  Outcome o = Kelvor({"rename", "sub/clip.avi", "elsewhere/holiday.mp4", "--module", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "sub/clip.avi -> sub/holiday.avi\n");
  EXPECT_EQ(ReadFile(dir_ / "sub/holiday.avi"), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "sub/clip.avi"));

  // The new name "taken" gets the extension .avi and so meets this file. Afterwards both files
  // must still hold their bytes.
  fs::copy_file(dir_ / "sub/holiday.avi", dir_ / "sub/taken.avi");
  o = Kelvor({"rename", "sub/holiday.avi", "taken", "--module", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvor: rename: sub/holiday.avi: The file could not be renamed to “taken.avi”.\n");
  EXPECT_EQ(ReadFile(dir_ / "sub/holiday.avi"), bytes);
  EXPECT_EQ(ReadFile(dir_ / "sub/taken.avi"), bytes);

  o = Kelvor({"rename", "missing.avi", "x", "--module", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Load failed: 0x800203EB"), std::string::npos) << o.err;
  // A missing argument is misuse and gives 2, while the failed load and the refused rename above
  // give 1.
  EXPECT_EQ(Kelvor({"rename", "only-one-argument"}).status, 2);
}

TEST_F(KelvorDialogs, PropsPrintsTheTwelveTextsInTheLibrarysLanguage) {
  // Replaces the ENU that SetUp wrote. The numbers stay the same and the words around them change.
  Language("DEU");
  const Outcome o = Kelvor({"props", "clip.avi", "--module", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 12u) << o.out;
  const char* const expected[] = {
      "name = \"clip.avi\"",
      "size = \"98128 Bytes\"",
      "dimensions = \"64 × 48 Pixel\"",
      "frames = \"10\"",
      "duration = \"1.0\"",
      "frame_rate = \"10.0\"",
      "video_streams = \"1 Videostream(s)\"",
      "audio_channels = \"0 Kanal/Kanäle\"",
      "codec = *",
      "audio_format = \"\"",
      "folder = \"\"",
      "modified = *",
  };
  // Same matching as in the dialog test: a closing star leaves the rest of the line open.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string want = expected[i];
    if (want.back() == '*')
      EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << i + 1;
    else
      EXPECT_EQ(lines[i], want) << "line " << i + 1;
  }
}

}  // namespace
