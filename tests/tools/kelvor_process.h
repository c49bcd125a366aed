// The kelvor program run as people and scripts run it: a separate process
// with the test's own registry store and temporary folder, its output and
// errors collected through files.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Gives tests a fixture that runs the program in a folder of its own and returns exit status,
// output and errors. SetUp makes the folder and a registry folder inside it; each Kelvor call
// writes the input, starts the child, waits and reads its files back; TearDown removes it all.
// Calls within one test share the registry, so a later one sees what an earlier one stored.
extern char** environ;

namespace kelvor_tool_test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Gives an empty text when the file cannot be opened.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives three.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KelvorProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const fs::path root = base ? base : fs::temp_directory_path();
    fs::create_directories(root);
    // mkdtemp replaces the six X in place, so the text must be writable.
    std::string pattern = (root / "kelvor-program-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    registry_ = dir_ / "registry";
    fs::create_directories(registry_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs kelvor with args, input on its standard input, and the test's own
  // registry store, in folder cwd (the test's folder when empty).
  Outcome Kelvor(const std::vector<std::string>& args, const std::string& input = "",
                 const fs::path& cwd = {}) {
    // With files instead of pipes the child cannot block on a full pipe while the test waits.
    const fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
    WriteFile(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes folder after the opens, so relative file names still resolve from the
    // test's folder.
    const std::string folder = (cwd.empty() ? dir_ : cwd).string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    std::vector<std::string> env;
    // Drops an inherited setting, so only the test's own store is named.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "KELVOR_REGISTRY_DIR=", 20) != 0) env.emplace_back(*e);
    env.push_back("KELVOR_REGISTRY_DIR=" + registry_.string());
    std::vector<char*> envp;
    // Pointers are taken once env is complete, as growing it could move the strings.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Made absolute because the child changes folder before the program is started.
    const std::string program = fs::absolute(KELVOR_PROGRAM).string();
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome o;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    if (rc != 0) return o;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal keeps the -1.
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
  }

  fs::path dir_;
  fs::path registry_;
};

}  // namespace kelvor_tool_test
