// Every kernel call that takes a handle, given values that were never
// issued, were freed, or are live handles of another kind: each must fail
// with ERROR_INVALID_HANDLE and touch nothing (run under ASan to see that
// freed objects are never reached).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <kernel/errors.h>
#include <kernel/handles.h>
#include <kernel/icon.h>
#include <kernel/memory.h>
#include <kernel/module.h>
#include <kernel/resource.h>

#include "testmod_ids.h"

using kelvor::HandleKind;

namespace {

// One kernel call reduced to a common shape, so a single loop can give it any handle. accepts is
// the kind the call works on; the tests use it to choose handles that must be refused.
struct Call {
  const char* name;
  HandleKind accepts;
  std::function<bool(HANDLE)> fails;  // true when the call returned its failure value
};

// The table is built once, on first use, and shared by the tests. Several failure values are
// ambiguous alone: GlobalSize gives 0 for an empty block too, and GlobalUnlock gives FALSE on the
// last unlock. That is why ExpectRefused also checks the last error.
const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      {"HandleLookup", HandleKind::GlobalMemory, [](HANDLE h) { return kelvor::HandleLookup(h, HandleKind::GlobalMemory) == nullptr; }},
      {"HandleRelease", HandleKind::GlobalMemory, [](HANDLE h) { return kelvor::HandleRelease(h, HandleKind::GlobalMemory) == nullptr; }},
      {"GlobalLock", HandleKind::GlobalMemory, [](HANDLE h) { return GlobalLock(h) == nullptr; }},
      {"GlobalUnlock", HandleKind::GlobalMemory, [](HANDLE h) { return GlobalUnlock(h) == FALSE; }},
      {"GlobalSize", HandleKind::GlobalMemory, [](HANDLE h) { return GlobalSize(h) == 0; }},
      {"GlobalFlags", HandleKind::GlobalMemory, [](HANDLE h) { return GlobalFlags(h) == GMEM_INVALID_HANDLE; }},
      {"GlobalFree", HandleKind::GlobalMemory, [](HANDLE h) { return GlobalFree(h) == h; }},
      {"FreeLibrary", HandleKind::Module, [](HANDLE h) { return FreeLibrary(h) == FALSE; }},
      {"GetModuleFileNameA", HandleKind::Module, [](HANDLE h) {
         char buf[64] = "x";
         return GetModuleFileNameA(h, buf, sizeof buf) == 0;
       }},
      {"GetProcAddress", HandleKind::Module, [](HANDLE h) { return GetProcAddress(h, "KelvorTestModuleAddress") == nullptr; }},
      {"FindResourceA", HandleKind::Module, [](HANDLE h) { return FindResourceA(h, MAKEINTRESOURCEA(1), RT_STRING) == 0; }},
      {"FindResourceExA", HandleKind::Module, [](HANDLE h) { return FindResourceExA(h, RT_STRING, MAKEINTRESOURCEA(1), 0) == 0; }},
      {"LoadResource(module)", HandleKind::Module, [](HANDLE h) {
         // Needs a real resource handle so that the module argument is the only thing wrong.
         // LoadLibraryA takes a reference of its own, which the FreeLibrary below gives back.
         HRSRC r = FindResourceA(LoadLibraryA(KELVOR_TESTMOD_PATH), MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB");
         bool failed = LoadResource(h, r) == 0;
         // Runs before the caller reads the last error, so a successful cleanup must leave the
         // code set by LoadResource in place.
         FreeLibrary(GetModuleHandleA(KELVOR_TESTMOD_PATH));
         return failed;
       }},
      {"SizeofResource(module)", HandleKind::Module, [](HANDLE h) {
         HRSRC r = FindResourceA(LoadLibraryA(KELVOR_TESTMOD_PATH), MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB");
         bool failed = SizeofResource(h, r) == 0;
         FreeLibrary(GetModuleHandleA(KELVOR_TESTMOD_PATH));
         return failed;
       }},
      {"LoadStringA", HandleKind::Module, [](HANDLE h) {
         char buf[16] = "x";
         // The buffer starts as "x", so this also demands that a refused call leaves an empty
         // string behind.
         return LoadStringA(h, 1, buf, sizeof buf) == 0 && buf[0] == '\0';
       }},
      {"LoadIconA", HandleKind::Module, [](HANDLE h) { return LoadIconA(h, MAKEINTRESOURCEA(IDI_FILETYPE)) == 0; }},
      {"LoadResource(resource)", HandleKind::ResourceInfo, [](HANDLE h) { return LoadResource(0, h) == 0; }},
      {"SizeofResource(resource)", HandleKind::ResourceInfo, [](HANDLE h) { return SizeofResource(0, h) == 0; }},
      {"LockResource", HandleKind::Resource, [](HANDLE h) { return LockResource(h) == nullptr; }},
      {"DestroyIcon", HandleKind::Icon, [](HANDLE h) { return DestroyIcon(h) == FALSE; }},
      {"GetIconPixels", HandleKind::Icon, [](HANDLE h) {
         IconPixels px{};
         return GetIconPixels(h, &px) == FALSE;
       }},
  };
  return calls;
}

// Holds one live handle of every kind the table accepts, made afresh for each test.
class HandleMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryA(KELVOR_TESTMOD_PATH);
    ASSERT_NE(m_module, 0u);
    m_memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    std::uint32_t px = 0xFF0000FF;
    m_icon = kelvor::CreateIconFromPixels(1, 1, &px);
    m_resource = FindResourceA(m_module, MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB");
    // Built in dependency order: the resource is found in the module, and its data is loaded from
    // that resource.
    m_data = LoadResource(m_module, m_resource);
    ASSERT_NE(m_memory, 0u);
    ASSERT_NE(m_icon, 0u);
    ASSERT_NE(m_resource, 0u);
    ASSERT_NE(m_data, 0u);
    // Filled after the assertions, so it never holds a 0. A failed assertion in SetUp also skips
    // the test body.
    m_live = {{HandleKind::GlobalMemory, m_memory}, {HandleKind::Module, m_module},
              {HandleKind::Icon, m_icon}, {HandleKind::ResourceInfo, m_resource}, {HandleKind::Resource, m_data}};
  }
  // The two resource handles have no release call of their own; they end with the module.
  void TearDown() override {
    (void)GlobalFree(m_memory);
    (void)DestroyIcon(m_icon);
    (void)FreeLibrary(m_module);
  }

  // A value that was a live handle of kind and no longer is.
  static HANDLE Freed(HandleKind kind) {
    switch (kind) {
      case HandleKind::GlobalMemory: {
        HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
        (void)GlobalFree(h);
        return h;
      }
      case HandleKind::Icon: {
        std::uint32_t px = 0;
        HICON h = kelvor::CreateIconFromPixels(1, 1, &px);
        (void)DestroyIcon(h);
        return h;
      }
      case HandleKind::Module: {
        // Uses a second module because the fixture keeps the first one loaded, and freeing that
        // would only drop a reference and leave its handle live.
        HMODULE h = LoadLibraryA(KELVOR_PLAINMOD_PATH);
        (void)FreeLibrary(h);
        return h;
      }
      // Returns 0 for kinds that cannot be freed on their own, and the caller skips those.
      default:
        return 0;  // resource handles: see ResourceAndIconHandlesDieWithTheirModule
    }
  }

  HMODULE m_module = 0;
  HGLOBAL m_memory = 0;
  HICON m_icon = 0;
  HRSRC m_resource = 0;
  HGLOBAL m_data = 0;
  std::map<HandleKind, HANDLE> m_live;
};

// Requires both the failure value and ERROR_INVALID_HANDLE. The last error is cleared first so
// that an earlier refusal cannot satisfy the second check.
void ExpectRefused(const Call& call, HANDLE h, const std::string& what) {
  SetLastError(0);
  EXPECT_TRUE(call.fails(h)) << call.name << " accepted " << what << " 0x" << std::hex << h;
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call.name << " with " << what;
}

TEST_F(HandleMisuse, NeverIssuedValues) {
  for (const Call& call : Calls())
    for (HANDLE h : {0x00012345u, 0x7FFFFFFEu, INVALID_HANDLE_VALUE, 0x80000002u, 5u})
      ExpectRefused(call, h, "never issued");
}

TEST_F(HandleMisuse, LiveHandlesOfAnotherKind) {
  // Each call meets the four live handles it does not accept. They are shared by the whole loop,
  // so a call that wrongly destroyed one would disturb later checks and the teardown.
  for (const Call& call : Calls())
    for (const auto& [kind, h] : m_live)
      if (kind != call.accepts) ExpectRefused(call, h, "another kind's handle");
}

TEST_F(HandleMisuse, FreedHandles) {
  for (const Call& call : Calls()) {
    // A new handle is freed for each call. Two of the module calls load a library and find a
    // resource before they use it, so the test also relies on freed values not being reissued at
    // once.
    HANDLE h = Freed(call.accepts);
    if (h != 0) ExpectRefused(call, h, "freed");
  }
}

TEST(HandleMisuseAfterUnload, ResourceAndIconHandlesDieWithTheirModule) {
  HMODULE m = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(m, 0u);
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB");
  HGLOBAL d = LoadResource(m, r);
  HICON icon = LoadIconA(m, MAKEINTRESOURCEA(IDI_FILETYPE));
  ASSERT_NE(r, 0u);
  ASSERT_NE(d, 0u);
  ASSERT_NE(icon, 0u);
  // Has to drop the last reference, since only a real unload ends the handles obtained from the
  // module.
  ASSERT_TRUE(FreeLibrary(m));
  // The LoadResource(module) and SizeofResource(module) entries load the same library again during
  // this loop, before the resource and icon entries run. The old handles must stay dead even
  // though the module has been back in memory.
  for (const Call& call : Calls()) {
    if (call.accepts == HandleKind::ResourceInfo) ExpectRefused(call, r, "resource of an unloaded module");
    if (call.accepts == HandleKind::Resource) ExpectRefused(call, d, "resource data of an unloaded module");
    if (call.accepts == HandleKind::Icon) ExpectRefused(call, icon, "icon of an unloaded module");
    if (call.accepts == HandleKind::Module) ExpectRefused(call, m, "unloaded module");
  }
}

}  // namespace
