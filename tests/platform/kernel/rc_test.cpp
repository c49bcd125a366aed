// kelvor-rc on scripts that must fail: each error names the file and line
// and what is wrong, the run fails and leaves no output. And one that must
// succeed, for the depfile.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image_builder.h"
#include "test_util.h"

namespace {

using kelvor::test::ReadText;
using kelvor::test::TempDir;
using kelvor::test::WriteText;

// Holds the value of std::system as it comes, a wait status and not an exit code, so callers
// compare it with 0 and nothing else. The errors are what the compiler and the shell wrote to
// standard error.
struct RcRun {
  int status;
  std::string errors;
};

// Writes the script to t.rc, runs the compiler through the shell and returns its status with the
// captured error text. The output goes to t.cpp and the dependency list to t.d in the same
// directory, which the caller owns and can inspect afterwards. A second call in one directory
// overwrites t.rc and err.txt but does not remove an earlier t.cpp. The paths are put in single
// quotes here, while extra is inserted as it stands, so the caller must quote any path in it.
RcRun Compile(const TempDir& dir, const std::string& script, const std::string& extra = "") {
  WriteText(dir.path() / "t.rc", script);
  const auto out = dir.path() / "t.cpp";
  const auto err = dir.path() / "err.txt";
  std::string cmd = std::string("'") + KELVOR_RC_PATH + "' " + extra + " --depfile '" + (dir.path() / "t.d").string() +
                    "' -o '" + out.string() + "' '" + (dir.path() / "t.rc").string() + "' 2> '" + err.string() + "'";
  int status = std::system(cmd.c_str());
  return {status, ReadText(err)};
}

TEST(ResourceCompiler, ErrorsNameFileLineAndFault) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;  // in the error output, after the directory
  } cases[] = {
      {"undefined name", "IDI_MISSING ICON \"a.ico\"\n", "t.rc:1: error: 'IDI_MISSING' is not"},
      {"missing file", "\n1 ICON \"nope.ico\"\n", "t.rc:2: error: cannot find 'nope.ico'"},
      {"unclosed string", "STRINGTABLE\nBEGIN\n 1 \"abc\nEND\n", "t.rc:3: error: string not closed"},
      {"duplicate string", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "t.rc:4: error: STRINGTABLE 1: resource 1"},
      {"string not UTF-8", "STRINGTABLE\nBEGIN\n 1 \"\\xFF\"\nEND\n", "t.rc:3: error: string is not valid UTF-8"},
      {"source not UTF-8", "// ok\n// \xC3\x28\n", "t.rc:2: error: line is not valid UTF-8"},
      {"NUL in a string", "STRINGTABLE\nBEGIN\n 7 \"a\\0b\"\nEND\n", "t.rc:3: error: string 7 contains \\0"},
      {"unknown control", "1 DIALOG 0,0,10,10\nBEGIN\n  SLIDER 1, 2\nEND\n", "t.rc:3: error: expected a control statement"},
      {"coordinate range", "1 DIALOG 0,0,40000,10\nBEGIN\nEND\n", "t.rc:1: error: width 40000 is outside -32768..32767"},
      {"font weight in DIALOG", "1 DIALOG 0,0,1,1\nFONT 8, \"x\", 700, 0\nBEGIN\nEND\n", "t.rc:2: error: font weight and italic need DIALOGEX"},
      {"help id in DIALOG", "1 DIALOG 0,0,1,1\nBEGIN\n LTEXT \"a\", 1, 0, 0, 1, 1, 0, 0, 5\nEND\n", "t.rc:3: error: control help ids need DIALOGEX"},
      {"dialog not closed", "1 DIALOG 0,0,1,1\nBEGIN\n LTEXT \"a\", 1, 0, 0, 1, 1\n", "t.rc:1: error: DIALOG not closed by END"},
      {"missing comma", "1 DIALOG 0,0,1,1\nBEGIN\n PUSHBUTTON \"a\" 1, 0, 0, 1, 1\nEND\n", "t.rc:3: error: expected ',' before the control id"},
      {"NOT outside styles", "STRINGTABLE\nBEGIN\n NOT 1 \"a\"\nEND\n", "t.rc:3: error: NOT is only allowed in styles"},
      {"bad version block", "1 VERSIONINFO\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"0409\"\n", "t.rc:5: error: block \"0409\": language blocks are 8 hex digits"},
      {"unknown version block", "1 VERSIONINFO\nBEGIN\n BLOCK \"Other\"\n BEGIN\n END\nEND\n", "t.rc:3: error: unknown block \"Other\""},
      {"version part range", "1 VERSIONINFO\nFILEVERSION 1, 70000\nBEGIN\nEND\n", "t.rc:2: error: FILEVERSION part 70000 is outside 0..65535"},
      {"unsupported kind", "1 MENU\nBEGIN\nEND\n", "t.rc:1: error: MENU resources are not supported"},
      {"function-like macro", "#define F(x) x\n", "t.rc:1: error: function-like macro F is not supported"},
      {"#if", "#if 1\n#endif\n", "t.rc:1: error: #if is not supported"},
      {"unclosed #ifdef", "#ifdef X\n", "t.rc:1: error: #ifdef not closed by #endif"},
      {"redefinition", "#define A 1\n#define A 2\n", "t.rc:2: error: A redefined (first defined at"},
      {"octal", "010 RCDATA \"x\"\n", "t.rc:1: error: octal numbers are not supported"},
      {"resource number 0", "0 RCDATA \"x\"\n", "t.rc:1: error: resource number 0 is outside 1..65535"},
      {"own type as raw file", "1 5 \"x\"\n", "t.rc:1: error: type 5 is built by its own statement"},
      {"#error", "#error stop here\n", "t.rc:1: error: #error stop here"},
      {"comment not closed", "\n/* ...\n", "t.rc:2: error: comment not closed"},
      {"system header", "#include <windows.h>\n", "t.rc:1: error: <windows.h> not found"},
      {"code page", "#pragma code_page(1252)\n", "t.rc:1: error: scripts are read as UTF-8"},
  };
  for (const Case& c : cases) {
    // Each case gets a new directory, so a t.cpp found below can only come from this run.
    TempDir dir;
    RcRun r = Compile(dir, c.script);
    EXPECT_NE(r.status, 0) << c.name;
    // Joining an empty name adds the trailing separator, so the expected text is the full path of
    // the script followed by line and message.
    const std::string expected = (dir.path() / "").string() + c.expected;
    EXPECT_NE(r.errors.find(expected), std::string::npos) << c.name << ": got " << r.errors << "expected " << expected;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.cpp")) << c.name;
  }
}

TEST(ResourceCompiler, ErrorsInIncludedFilesNameThatFile) {
  TempDir dir;
  WriteText(dir.path() / "defs.h", "#define IDS_A 1\n#define IDS_B \"oops\n");
  RcRun r = Compile(dir, "#include \"defs.h\"\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.errors.find((dir.path() / "defs.h").string() + ":2: error: string not closed"), std::string::npos)
      << r.errors;

  WriteText(dir.path() / "defs.h", "");
  // When the header itself cannot be found, the error belongs to the line that asked for it.
  r = Compile(dir, "#include \"other.h\"\n");
  EXPECT_NE(r.errors.find("t.rc:1: error: cannot find 'other.h'"), std::string::npos) << r.errors;
}

// The embedded files exist and can be read, so these errors come from checking their contents.
// They are reported at the script line that names the file.
TEST(ResourceCompiler, BadEmbeddedFilesAreRefused) {
  TempDir dir;
  WriteText(dir.path() / "text.bmp", "this is not a bitmap");
  WriteText(dir.path() / "text.ico", "nor an icon");
  kelvor::test::IcoImage png;
  // This makes the icon's sole entry a PNG one, which leaves no entry that can be used.
  png.png = true;
  auto ico = kelvor::test::BuildIco({png});
  WriteText(dir.path() / "png.ico", std::string(ico.begin(), ico.end()));
  auto bmp = kelvor::test::BuildBmp24(4, 4, [](int, int) { return 0u; });
  // A 4 by 4 bitmap at 24 bits has rows of 12 bytes, 48 in all. Dropping the last byte leaves the
  // headers intact and the pixels one byte short.
  bmp.resize(bmp.size() - 1);
  WriteText(dir.path() / "short.bmp", std::string(bmp.begin(), bmp.end()));
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"1 BITMAP \"text.bmp\"\n", "t.rc:1: error: text.bmp is not a usable bitmap: read bitmap: not a BMP file"},
      {"1 BITMAP \"short.bmp\"\n", "t.rc:1: error: short.bmp is not a usable bitmap: read bitmap: pixels run past the end"},
      {"1 ICON \"text.ico\"\n", "t.rc:1: error: text.ico is not a usable icon: decode icon: not an icon file"},
      {"1 ICON \"png.ico\"\n", "t.rc:1: error: png.ico is not a usable icon: decode icon: only PNG-compressed entries"},
  };
  // All cases share the directory because they need the image files written above; each run
  // replaces just the script and the error text.
  for (const Case& c : cases) {
    RcRun r = Compile(dir, c.script);
    EXPECT_NE(r.status, 0) << c.script;
    EXPECT_NE(r.errors.find(c.expected), std::string::npos) << c.script << ": " << r.errors;
  }
}

// A build tool reruns the compiler when a file in this list changes, so a missing name would leave
// stale output. The script reads one header twice and one data file by way of a search directory.
TEST(ResourceCompiler, DepfileNamesEveryFileRead) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "inc");
  WriteText(dir.path() / "ids.h", "#pragma once\n#define IDR_BLOB 5\n");
  WriteText(dir.path() / "inc" / "blob.bin", "abc");
  // blob.bin lies in inc and not beside the script, so it is found through the -I option. The
  // inner quotes are needed because Compile passes extra on unquoted.
  RcRun r = Compile(dir, "#include \"ids.h\"\n#include \"ids.h\"\nIDR_BLOB BLOB \"blob.bin\"\n",
                  "-I '" + (dir.path() / "inc").string() + "'");
  // A failed run has no useful output to look at, so the test stops here.
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::string dep = ReadText(dir.path() / "t.d");
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check:
  // the list must open with the output file as the target.
  EXPECT_EQ(dep.rfind((dir.path() / "t.cpp").string() + ":", 0), 0u) << dep;
  for (const char* f : {"ids.h", "t.rc", "inc/blob.bin"})
    EXPECT_NE(dep.find((dir.path() / f).string()), std::string::npos) << f << " in " << dep;
  const std::string source = ReadText(dir.path() / "t.cpp");
  // The entry carries the number 5 that IDR_BLOB expands to, and 3 is the byte length of "abc".
  EXPECT_NE(source.find("{\"BLOB\", 5, 0, kData0, 3}"), std::string::npos) << source;
  EXPECT_NE(source.find("RegisterModuleResources"), std::string::npos);
}

}  // namespace
