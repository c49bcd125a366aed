// What Kelvor.ocx offers the dynamic linker: exactly its four entry points.
// The symbols are read from the file's own dynamic symbol table, so a stray
// export fails here whoever happens to look it up.
#include <gtest/gtest.h>

#include "support/elf_symbols.h"

#include <filesystem>
#include <set>
#include <string>

namespace {

using kelvor::testsupport::DefinedDynamicSymbols;

TEST(ControlModuleExports, OnlyTheFourEntryPoints) {
  const std::string path = std::filesystem::absolute(KELVOR_OCX_PATH).string();
  ASSERT_EQ(std::filesystem::path(path).filename(), "Kelvor.ocx");
  std::string error;
  const std::set<std::string> symbols = DefinedDynamicSymbols(path, &error);
  ASSERT_TRUE(error.empty()) << error;
  const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject",
                                          "DllRegisterServer", "DllUnregisterServer"};
  EXPECT_EQ(symbols, expected);
}

}  // namespace
