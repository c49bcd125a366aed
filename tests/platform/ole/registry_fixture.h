// A fresh registry folder for each test, so no test sees another's keys.
#pragma once

#include <gtest/gtest.h>
#include <registry/registry.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class FreshRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string pattern = (root / "ole-registry-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("KELVOR_REGISTRY_DIR", dir_.c_str(), 1);
    kelvor::registry::ResetStore();
  }
  void TearDown() override {
    // The store is reset before its folder is deleted. Errors from the deletion are dropped, so a
    // leftover file does not fail a test.
    kelvor::registry::ResetStore();
    unsetenv("KELVOR_REGISTRY_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};
