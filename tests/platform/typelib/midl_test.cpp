// kelvor-midl on sources with mistakes: each fails with "file:line: error:"
// at the right line, and writes no output.
#include <sys/wait.h>

#include "typelib_test_util.h"

namespace {

using namespace typelib_test;

// Runs the kelvor-midl executable as a child process on small IDL sources and judges it by exit
// status, stderr text and the output files it leaves. SetUp gives each test its own directory in
// dir_, which Compile fills with the source, the outputs and the captured errors, and TearDown
// deletes it. Library and kDisp wrap short fragments in enough valid IDL that the line of each
// mistake can be worked out in advance. A table of faulty sources drives the main test; two more
// cover a valid source and an absent input.
class Midl : public ::testing::Test {
 protected:
  // An unset or empty KELVOR_TEST_TMP falls back to the system's temporary directory. mkdtemp
  // replaces the trailing XXXXXX inside the buffer it is given, so pattern has to be a writable
  // string and is copied to dir_ only afterwards.
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "midl-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The error_code overload keeps a failed clean-up from throwing out of the fixture.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // status is the exit code, or -1 if the tool did not exit normally; wroteOutput is true as soon
  // as either output file exists.
  struct Result {
    int status;
    std::string errors;
    bool wroteOutput;
  };
  // Outputs are not deleted between calls, so within one test a source that should write nothing
  // must not follow one that compiled.
  Result Compile(const std::string& source) {
    const std::string idl = dir_ + "/bad.idl", tlb = dir_ + "/bad.tlb", hdr = dir_ + "/bad.h";
    const std::string err = dir_ + "/stderr.txt";
    // The temporary stream is closed at the end of this statement, so the source is on disk before
    // the tool starts.
    std::ofstream(idl) << source;
    const std::string command = "'" KELVOR_MIDL "' '" + idl + "' -o '" + tlb + "' --header '" + hdr + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    const std::vector<std::uint8_t> text = ReadBytes(err);
    // std::system returns a wait status, not an exit code. Mapping a death by signal to -1 keeps a
    // crash from passing as the expected status 1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(text.begin(), text.end()),
            std::filesystem::exists(tlb) || std::filesystem::exists(hdr)};
  }
  std::string dir_;
};

// A library around body, which starts on line 4.
std::string Library(const std::string& body) {
  return "[uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D21), version(1.0)]\n"
         "library Bad {\n"
         "  importlib(\"stdole2.tlb\");\n" +
         body + "\n};\n";
}
const std::string kDisp = "  [uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D22)] dispinterface D { methods:\n";

TEST_F(Midl, MistakesAreReportedAtTheirLine) {
  struct Case {
    std::string source;
    int line;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"library X { };", 1, "needs a uuid"},
      {"[uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D21)]\nlibrary X {\n  importlib(\"other.tlb\");\n};", 3,
       "only \"stdole2.tlb\""},
      {"[uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D21)]\nlibrary X {\n" + kDisp + "  [id(1)] void M(); };\n};", 3,
       "add importlib(\"stdole2.tlb\")"},
      {Library(kDisp + "    [id(1)] void M(Missing m);\n  };"), 5, "unknown type 'Missing'"},
      {Library(kDisp + "    [id(1)] void M();\n    [id(1)] void N();\n  };"), 6, "id 1 of 'N' is already used"},
      {Library(kDisp + "    [id(1)] void M();\n    [id(2)] void m();\n  };"), 6, "already a member"},
      {Library(kDisp + "    void M();\n  };"), 5, "needs an id"},
      {Library(kDisp + "    [id(1), bindable] void M();\n  };"), 5, "'bindable' is not allowed"},
      {Library(kDisp + "    [id(1)] void M(IPictureDisp p);\n  };"), 5, "only be used through a pointer"},
      {Library(kDisp + "    [id(1)] void M(void v);\n  };"), 5, "void can only be"},
      {Library(kDisp + "    [id(1)] void M(long a, long A);\n  };"), 5, "given twice"},
      {Library(kDisp + "    [id(1), propput] void P();\n  };"), 5, "needs the value"},
      {Library(kDisp + "    [id(1)] void M(long***** p);\n  };"), 5, "pointer levels"},
      {Library("  typedef enum {\n    A = 2147483647,\n    B\n  } E;"), 6, "does not fit"},
      {Library("  typedef enum { A = 0x100000000 } E;"), 4, "does not fit in 32 bits"},
      {Library("  typedef enum { A, B, A } E;"), 4, "defined twice"},
      {Library("  typedef enum { A } E;\n  typedef enum { B } E;"), 5, "defined twice"},
      {Library("  dispinterface Never;"), 4, "declared but never defined"},
      {Library("  [uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D23)] coclass C { dispinterface Nowhere; };"), 4,
       "unknown interface 'Nowhere'"},
      {Library(kDisp + "  };\n  [uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D23)] coclass C {\n    [default] dispinterface D;\n"
                       "    [default] dispinterface D;\n  };"),
       8, "named twice"},
      {Library(kDisp + "  };\n  [uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D22)] coclass C { };"), 6, "already used by 'D'"},
      {Library("  coclass C { };"), 4, "needs a uuid"},
      {Library("  [uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D23)] typedef enum { A } E;"), 4,
       "must be followed by 'dispinterface' or 'coclass'"},
      {Library("  [uuid(1234)] coclass C { };"), 4, "uuid needs"},
      {Library("  [uuid(6B0C1E2A-1C64-4E7B)] coclass C { };"), 4, "malformed number or uuid"},
      {Library("  /* never closed\n\n"), 4, "unterminated comment"},
      {Library("  typedef [helpstring(\"open)] enum { A } E;"), 4, "unterminated string"},
      {Library("  typedef [helpstring(\"a\\q\")] enum { A } E;"), 4, "unknown escape"},
      {Library("  #include <olectl.h>"), 4, "preprocessor"},
      {Library("  typedef enum { A } E;\n  @"), 5, "unexpected character '@'"},
      {Library("  typedef enum { A } E;") + "library Again { };\n", 6, "end of the file"},
      {"[uuid(6B0C1E2A-1C64-4E7B-9D59-3A8F0B7C2D21), version(1.0)]\nlibrary Bad {\n  typedef enum { A } E;\n", 4,
       "not closed"},
      {Library("  typedef [version(70000.0)] enum { A } E;"), 4, "at most 65535"},
  };
  for (const Case& c : cases) {
    const Result r = Compile(c.source);
    EXPECT_EQ(r.status, 1) << c.source;
    const std::string where = "bad.idl:" + std::to_string(c.line) + ": error: ";
    EXPECT_NE(r.errors.find(where), std::string::npos) << "expected " << where << " in: " << r.errors;
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.errors;
    EXPECT_FALSE(r.wroteOutput) << c.source;
  }
}

TEST_F(Midl, ValidSourceWritesBothOutputs) {
  const Result r = Compile(Library("  typedef enum { A = 1 } E;"));
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(r.wroteOutput);
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(Wide(dir_ + "/bad.tlb").c_str(), lib.put()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 1u);
}

// Builds its own command because Compile would create the input file first.
TEST_F(Midl, MissingInputIsAnError) {
  const std::string err = dir_ + "/stderr.txt";
  const std::string command =
      "'" KELVOR_MIDL "' '" + dir_ + "/none.idl' -o '" + dir_ + "/x.tlb' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::vector<std::uint8_t> text = ReadBytes(err);
  EXPECT_NE(std::string(text.begin(), text.end()).find("cannot open"), std::string::npos);
}

}  // namespace
