/*
 * Gives each test its own registry store and thin wrappers over the Reg calls. SetUp makes a
 * unique folder, points KELVOR_REGISTRY_DIR at it and only then resets the store; TearDown resets
 * the store again before the folder is deleted. Create turns a failed call into a test failure,
 * while SetString, SetDword and GetString hand the error back so that a test can check for it.
 */
#include "registry_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace regtest {

std::string MakeTempDir(const char* prefix) {
  const char* base = std::getenv("KELVOR_TEST_TMP");
  std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
  // A failure here is not reported on its own; mkdtemp then fails on the missing folder and the
  // expectation below prints the path.
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string pattern = root + "/" + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated copy of
  // the pattern.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = mkdtemp(buf.data());
  EXPECT_NE(made, nullptr) << "mkdtemp " << pattern << ": " << std::strerror(errno);
  return made != nullptr ? std::string(made) : std::string();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

void RegistryTest::SetUp() {
  dir_ = MakeTempDir("registry");
  ASSERT_FALSE(dir_.empty());
  setenv("KELVOR_REGISTRY_DIR", dir_.c_str(), 1);
  kelvor::registry::ResetStore();
}

void RegistryTest::TearDown() {
  kelvor::registry::ResetStore();
  RemoveTree(dir_);
}

HKEY Create(HKEY root, const char* path, REGSAM sam) {
  HKEY key = 0;
  const LONG rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                                  &key, nullptr);
  EXPECT_EQ(rc, ERROR_SUCCESS) << "create " << path << ": "
                               << kelvor::registry::LastErrorDetail();
  return key;
}

LONG SetString(HKEY key, const char* name, const std::string& text, DWORD type) {
  // The size counts the terminator, so "abc" is passed as 4 bytes.
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

std::string GetString(HKEY key, const char* name) {
  DWORD type = 0;
  DWORD size = 0;
  // A null buffer asks for the size alone; the second call then fills a string of that size.
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
  std::string buf(size, '\0');
  rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (rc != ERROR_SUCCESS) return "error " + std::to_string(rc);
  if (!buf.empty() && buf.back() == '\0') buf.pop_back();
  return buf;
}

std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // The size goes in as the capacity and comes back as the name's length, so it is set anew for
    // each index.
    DWORD size = sizeof(name);
    const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(name, size);
  }
  return out;
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> out;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD size = sizeof(name);
    const LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(name, size);
  }
  return out;
}

}  // namespace regtest
