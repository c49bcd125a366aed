/*
 * Gives tests throwaway folders and environment settings that undo themselves in destructors, plus
 * small file functions. WriteFile and MakeDir throw on failure so that a test stops early, while
 * the queries report absence in their result.
 */
#include "helper_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace helpertest {

TempDir::TempDir(const std::string& tag) {
  const char* base = std::getenv("KELVOR_TEST_TMP");
  // An empty variable counts as unset.
  std::string root = base != nullptr && base[0] != '\0' ? base : fs::temp_directory_path().string();
  fs::create_directories(root);
  std::string templ = root + "/" + tag + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + root);
  m_path = templ;
}

TempDir::~TempDir() {
  // Tests take write permission away from folders; give it back so the
  // whole tree can go.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(m_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before the iterator steps into the folder, which needs them. Symlinks are
    // left out because the change would reach their targets.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
  // Copies the text, since the pointer from getenv may not survive setenv.
  if (const char* old = std::getenv(name)) m_old = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec and yields no entries, so it looks the same as an empty one.
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + path);
  // mkdir's mode is cut by the umask; chmod sets the exact bits, also on a folder that already
  // existed.
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string RealPath(const std::string& path) { return fs::canonical(path).string(); }

}  // namespace helpertest
