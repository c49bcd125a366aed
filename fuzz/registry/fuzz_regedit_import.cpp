// The REGEDIT4 importer on outside text. A store of its own (in a fresh
// folder) holds a known tree; each input is imported into it. An import
// that fails must leave both hives exactly as they were (their whole-root
// exports unchanged); one that succeeds must leave hives whose export
// imports again. After a successful import the store is made afresh, so
// every input meets the same tree.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <registry/registry.h>

#include "support/check.h"

namespace {

constexpr const char* kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};

constexpr const char* kTree =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT]\n"
    "\"FileExtensions\"=\".AVI;.QVZ\"\n"
    "\"MediaClass\"=dword:00000002\n"
    "@=\"default\"\n\n"
    "[HKEY_CURRENT_USER\\Software\\Kelvor\\Settings]\n"
    "\"Blob\"=hex:00,01,fe,ff\n"
    "\"Expand\"=hex(2):25,54,45,4d,50,25,00\n";

std::filesystem::path g_dir;
int g_generation = 0;

std::string Snapshot() {
  std::string all;
  for (const char* root : kRoots) {
    std::string text;
    const LONG rc = kelvor::registry::ExportText(root, &text);
    KELVOR_CHECK(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
    all += text;
  }
  return all;
}

// A fresh store holding kTree.
void FreshStore() {
  kelvor::registry::ResetStore();
  const auto dir = g_dir / std::to_string(++g_generation);
  std::filesystem::remove_all(g_dir);
  std::filesystem::create_directories(dir);
  ::setenv("KELVOR_REGISTRY_DIR", dir.c_str(), 1);
  KELVOR_CHECK(kelvor::registry::ImportText(kTree) == ERROR_SUCCESS);
}

std::string g_before;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = std::filesystem::temp_directory_path() / ("kelvor-fuzz-regedit-" + std::to_string(::getpid()));
  FreshStore();
  g_before = Snapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int line = 0;
  const LONG rc = kelvor::registry::ImportText(text, &line);
  if (rc != ERROR_SUCCESS) {
    KELVOR_CHECK(Snapshot() == g_before);  // nothing written
    return 0;
  }
  const std::string after = Snapshot();
  // What the store now holds exports as text that imports again.
  for (const char* root : kRoots) {
    std::string exported;
    if (kelvor::registry::ExportText(root, &exported) == ERROR_SUCCESS)
      KELVOR_CHECK(kelvor::registry::ImportText(exported) == ERROR_SUCCESS);
  }
  KELVOR_CHECK(Snapshot() == after);
  FreshStore();
  return 0;
}
