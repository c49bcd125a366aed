// Each test gets its own registry folder and a fresh store, so tests may run
// in parallel and never see each other's (or the user's) settings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <registry/registry.h>

namespace regtest {

// A fresh folder under $KELVOR_TEST_TMP (or /tmp); removed by the fixture.
std::string MakeTempDir(const char* prefix);
void RemoveTree(const std::string& path);

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string dir_;
};

// An open key closed at the end of scope.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { Close(); }
  void Close() {
    if (h_ != 0) (void)RegCloseKey(h_);
    h_ = 0;
  }
  HKEY get() const { return h_; }
  HKEY* out() {
    Close();
    return &h_;
  }
  HKEY release() {
    HKEY h = h_;
    h_ = 0;
    return h;
  }

 private:
  HKEY h_ = 0;
};

// Creates (or opens) root\path with the given access; fails the test on error.
HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS);
LONG SetString(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ);
LONG SetDword(HKEY key, const char* name, DWORD value);
// The value's text (without its terminator) or the error as "error N".
std::string GetString(HKEY key, const char* name);
std::vector<std::string> SubKeys(HKEY key);
std::vector<std::string> ValueNames(HKEY key);

}  // namespace regtest
