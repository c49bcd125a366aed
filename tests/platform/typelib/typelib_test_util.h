// Shared helpers of the type-library tests: reading the compiled fixtures,
// describing types as IDL text, and a fresh registry per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>
#include <registry/registry.h>

namespace typelib_test {

using kelvor::ComPtr;

// A file that cannot be opened gives an empty vector rather than an error, because the iterator
// over a failed stream equals the end iterator at once.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::u16string Wide(const std::string& s) { return kelvor::Utf8ToUtf16(s); }

// Takes a BSTR the caller owns and frees it.
inline std::string Take(BSTR b) {
  std::string s = kelvor::BstrToUtf8(b);
  SysFreeString(b);
  return s;
}

// A failed load is reported with EXPECT, as ASSERT needs a void function, so the caller still gets
// the pointer back and runs on after the failure.
inline ComPtr<ITypeLib> LoadFile(const std::string& path) {
  ComPtr<ITypeLib> lib;
  const HRESULT hr = LoadTypeLib(Wide(path).c_str(), lib.put());
  EXPECT_EQ(hr, S_OK) << path;
  return lib;
}

// MEMBERID_NIL asks for the documentation of the type itself instead of one of its members.
inline std::string TypeName(ITypeInfo* info) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) return "?";
  return Take(name);
}

// IDL spelling of a TYPEDESC; user-defined types by the name of the type
// their href resolves to in context's library.
inline std::string Describe(const TYPEDESC& t, ITypeInfo* context) {
  switch (t.vt) {
    // Each pointer level adds one star after the pointee's text, so VT_PTR to VT_PTR to VT_I4
    // comes out as "long**".
    case VT_PTR: return Describe(*t.lptdesc, context) + "*";
    case VT_USERDEFINED: {
      // An href has meaning only relative to the type info it was read from, so context must be
      // the one that supplied t.
      ComPtr<ITypeInfo> ref;
      if (FAILED(context->GetRefTypeInfo(t.hreftype, ref.put()))) return "<unresolved>";
      return TypeName(ref.get());
    }
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_I8: return "int64";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_ERROR: return "SCODE";
    case VT_HRESULT: return "HRESULT";
    case VT_DATE: return "DATE";
    case VT_VARIANT: return "VARIANT";
    case VT_VOID: return "void";
    // The star belongs to the spelling here, as the VARTYPE itself already means an interface
    // pointer; a VT_PTR around it gives "IDispatch**".
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    default: return "vt" + std::to_string(t.vt);
  }
}

// A registry store of its own for each test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    // A variable that is set but empty counts as unset and falls back to the system's temporary
    // directory.
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, and
    // afterwards it holds the real directory name.
    std::string pattern = (root / "typelib-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("KELVOR_REGISTRY_DIR", dir_.c_str(), 1);
    kelvor::registry::ResetStore();
  }
  void TearDown() override {
    kelvor::registry::ResetStore();
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The default value of HKCR\path, or "<missing>".
  static std::string Value(const std::string& path, const char* name = nullptr) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    // The buffer is zeroed and its last byte is withheld from the query, so the text is terminated
    // even when the stored value has no terminator.
    char buf[4096] = {};
    DWORD size = sizeof buf - 1, type = 0;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<missing>";
  }
  static bool Exists(const std::string& path) {
    HKEY key = 0;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  static void Write(const std::string& path, const char* name, const std::string& value) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating zero, as REG_SZ data should: "abc" is written as 4 bytes.
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string dir_;
};

}  // namespace typelib_test
