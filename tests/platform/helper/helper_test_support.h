// Fresh folders and environment for the helper tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace helpertest {

// A new folder below $KELVOR_TEST_TMP (else the system's temporary folder),
// removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "helper");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets (value) or unsets (nullopt) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

void WriteFile(const std::string& path, const std::string& content);
std::optional<std::string> ReadFile(const std::string& path);
bool Exists(const std::string& path);                      // without following a final symlink
std::vector<std::string> List(const std::string& folder);  // sorted names
void MakeDir(const std::string& path, unsigned mode = 0755);
std::string RealPath(const std::string& path);

}  // namespace helpertest
