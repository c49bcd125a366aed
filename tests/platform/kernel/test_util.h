// Small helpers of the kernel tests: fresh temporary folders, environment
// changes undone at scope end, whole-file reads.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvor::test {

// Owns one temporary folder for the length of a scope. Copying is deleted because two owners would
// each remove the same folder.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "kernel-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer, and pattern
    // holds the real folder name only after this call succeeds.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + root.string());
    m_path = pattern;
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

class ScopedEnv {
 public:
  // value nullptr unsets the variable.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // The old value is copied, since setenv may invalidate the pointer getenv returned. An empty
    // m_old means the variable was unset, which differs from set to "".
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  // A file that can't be opened reads as empty, so here it looks the same as an empty file.
  std::string s = ReadText(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace kelvor::test
