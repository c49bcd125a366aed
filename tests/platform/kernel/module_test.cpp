/*
 * Loads, looks up and frees a small test library through the Win32-style module calls and checks
 * the results against the real dynamic loader. Handles obtained by load, by name and by address
 * are compared with each other, and failures are checked through the last-error code. The tests
 * share one process and so one loader state: each must free what it loads, or a later test that
 * expects a first load or a real unload would fail. Settings for the library's entry code go
 * through environment variables, set before the load.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <kernel/errors.h>
#include <kernel/module.h>
#include <kernel/resource.h>

#include "test_util.h"

namespace {

using kelvor::test::ReadText;
using kelvor::test::ScopedEnv;
using kelvor::test::TempDir;

// Asks the system loader directly, so the result does not depend on the bookkeeping under test.
// RTLD_NOLOAD loads nothing and gives a handle only for a resident library, but that handle counts
// as a reference. Without the dlclose the probe itself would keep the library loaded and spoil
// later unload checks.
bool StillLoaded(const char* path) {
  void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

using AddressFn = const void* (*)();

TEST(Modules, LoadAndAddressGiveTheSameHandle) {
  HMODULE h = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(h, 0u);
  auto fn = reinterpret_cast<AddressFn>(GetProcAddress(h, "KelvorTestModuleAddress"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(ModuleFromAddress(fn()), h) << "data address";
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(fn)), h) << "code address";
  EXPECT_EQ(GetModuleHandleA(KELVOR_TESTMOD_PATH), h);
  EXPECT_EQ(GetModuleHandleA("libkernel_testmod.so"), h) << "by file name";
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, ReferenceCountsUnloadOnTheLastFree) {
  // The counts below are right only if nothing else holds the library at this point; one extra
  // reference would make the last free leave it resident.
  ASSERT_FALSE(StillLoaded(KELVOR_TESTMOD_PATH));
  // The code is cleared before calls expected to fail, so a value left by an earlier call cannot
  // satisfy the check.
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("libkernel_testmod.so"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE a = LoadLibraryA(KELVOR_TESTMOD_PATH);
  HMODULE b = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(StillLoaded(KELVOR_TESTMOD_PATH));
  // Two loads minus one free leaves one reference, so the handle must still resolve names.
  EXPECT_NE(GetProcAddress(a, "KelvorTestModuleAddress"), nullptr);
  // Both loads returned the same value, so freeing a twice balances them and takes the count from
  // 1 to 0.
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_FALSE(StillLoaded(KELVOR_TESTMOD_PATH));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HMODULE c = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(c, 0u);
  EXPECT_NE(c, a) << "a reload is a new module; the old value stays dead";
  EXPECT_TRUE(FreeLibrary(c));
}

TEST(Modules, EntryRunsOnRealLoadAndLastFree) {
  TempDir dir;
  const auto log = dir.path() / "entry.log";
  ScopedEnv logEnv("KELVOR_TESTMOD_LOG", log.c_str());
  HMODULE a = LoadLibraryA(KELVOR_TESTMOD_PATH);
  HMODULE b = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(ReadText(log), "attach same=1 string=Kelvor Control\n") << "once, not for the added reference";
  // This takes the count from 2 to 1, so the log must stay as it was.
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(ReadText(log), "attach same=1 string=Kelvor Control\n");
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(ReadText(log), "attach same=1 string=Kelvor Control\ndetach same=1 string=Kelvor Control\n");
}

TEST(Modules, FailingEntryFailsTheLoad) {
  TempDir dir;
  const auto log = dir.path() / "entry.log";
  ScopedEnv logEnv("KELVOR_TESTMOD_LOG", log.c_str());
  {
    // The inner scope limits this variable to the failing load; the load after it must run without
    // it.
    ScopedEnv fail("KELVOR_TESTMOD_FAIL_ATTACH", "1");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(KELVOR_TESTMOD_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    EXPECT_FALSE(StillLoaded(KELVOR_TESTMOD_PATH));
    EXPECT_EQ(ReadText(log), "attach same=1 string=Kelvor Control\n") << "no detach after a failed attach";
  }
  HMODULE h = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(h, 0u) << "the next load starts afresh";
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, LoadFailuresAreReported) {
  for (const char* path : {"", "/nonexistent/libnothing.so", "libkelvor_no_such_library.so"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(path), 0u) << path;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << path;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Modules, FileNames) {
  char exe[4096] = {};
  // readlink does not write a terminator. Reading one byte less than the zero-filled array holds
  // leaves the last byte as the terminator.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  char buf[4096];
  DWORD n = GetModuleFileNameA(0, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), exe);
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), n);
  EXPECT_STREQ(buf, exe);

  HMODULE h = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(h, 0u);
  n = GetModuleFileNameA(h, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), KELVOR_TESTMOD_PATH);

  // Five bytes hold four characters and the terminator. The call returns 4, the count copied and
  // not the length needed, and reports the cut only through the last error.
  char small[5];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(h, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), std::string(KELVOR_TESTMOD_PATH).substr(0, 4));
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(h, small, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, ProcAddressSeesOnlyTheModulesOwnExports) {
  HMODULE h = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(h, 0u);
  // A plain dlsym on a handle also searches the library's dependencies, where malloc and the
  // mangled GetLastError could be found. Neither may be returned as this module's export.
  for (const char* name : {"KelvorTestModuleHidden", "malloc", "_Z12GetLastErrorv", "nothing"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), nullptr) << "no ordinals";
  EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, ProgramAndStartupLibrariesAreNotOursToFree) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, 0u);
  // StillLoaded is compiled into the test program, so its address must lead to the program's own
  // module.
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&StillLoaded)), self);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(self));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  HMODULE kernel = ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError));
  ASSERT_NE(kernel, 0u);
  EXPECT_NE(kernel, self);
  char buf[4096];
  ASSERT_GT(GetModuleFileNameA(kernel, buf, sizeof buf), 0u);
  EXPECT_NE(std::string(buf).find("libkelvor_kernel.so"), std::string::npos) << buf;
  // A LoadLibraryA of an already loaded library adds a reference to the same
  // module; its last FreeLibrary leaves the library (and the handle) in place.
  EXPECT_EQ(LoadLibraryA(buf), kernel);
  EXPECT_TRUE(FreeLibrary(kernel));
  EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError)), kernel);

  SetLastError(0);
  EXPECT_EQ(ModuleFromAddress(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A stack address is readable memory but lies in no module's image.
  int onStack = 0;
  EXPECT_EQ(ModuleFromAddress(&onStack), 0u);
}

}  // namespace
