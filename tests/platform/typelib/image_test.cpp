// Hostile images: truncations and corruptions of a valid library must all
// fail with a clear code (or, when the damage leaves a consistent image,
// load and walk without any out-of-bounds access).
#include <functional>

#include "typelib/format.h"
#include "typelib_test_util.h"

namespace {

using namespace typelib_test;
namespace fmt = kelvor::tlbfmt;

using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian 32-bit value: bytes 01 02 00 00 give 0x201, or 513. Each byte is widened
// before the shift, since a plain byte promotes to signed int and a large one shifted by 24 would
// not fit. There is no bounds check, so at + 3 must lie inside b.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The inverse of Get32, low byte first: 4096 is stored as 00 10 00 00. It overwrites in place and
// does not grow b, so the four bytes must exist.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The section table follows the fixed part of the header with 8 bytes per section, the offset
// first and the count after it. For section 2 the offset sits 16 bytes into the table and the
// count 20. This returns the offset stored there.
std::size_t SectionOffset(const Bytes& b, fmt::Section s) { return Get32(b, fmt::kHeaderFixedSize + 8 * s); }
// Unlike SectionOffset, this returns the position of the count field and not its content, ready
// for Put32. Subtracting 4 gives the position of the offset field.
std::size_t CountAt(fmt::Section s) { return fmt::kHeaderFixedSize + 8 * s + 4; }

// Byte offset of record i of section s (fixed-size sections only).
std::size_t Record(const Bytes& b, fmt::Section s, std::uint32_t i) {
  // Indexed by section number, so the order must follow fmt::Section. The leading 0 stands for a
  // section without fixed-size records, for which an index cannot be turned into an offset.
  static constexpr std::uint32_t kSizes[] = {0,           fmt::kImportSize, fmt::kRefSize,  fmt::kTypeSize,
                                             fmt::kFuncSize, fmt::kParamSize, fmt::kVarSize, fmt::kImplSize};
  // The index is widened first so that the product is computed in size_t and not in 32 bits.
  return SectionOffset(b, s) + std::size_t{i} * kSizes[s];
}

// Reports only the outcome: a library that does load is released on return. Tests that want to use
// the library call LoadTypeLibFromMemory themselves.
HRESULT Load(const Bytes& b, std::string* why = nullptr) {
  ComPtr<ITypeLib> lib;
  return LoadTypeLibFromMemory(b.data(), b.size(), lib.put(), why);
}

// Touches everything a loaded library answers.
void Walk(ITypeLib* lib) {
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // A copy keeps the counts usable after the release. The alias description is still read
    // through attr beforehand, because a copied TYPEDESC may point into memory that goes away with
    // the original.
    const TYPEATTR a = *attr;
    if (a.typekind == TKIND_ALIAS) Describe(attr->tdescAlias, info.get());
    info->ReleaseTypeAttr(attr);
    for (UINT f = 0; f < a.cFuncs; ++f) {
      FUNCDESC* d = nullptr;
      ASSERT_EQ(info->GetFuncDesc(f, &d), S_OK);
      Describe(d->elemdescFunc.tdesc, info.get());
      for (SHORT p = 0; p < d->cParams; ++p) Describe(d->lprgelemdescParam[p].tdesc, info.get());
      BSTR names[200] = {};
      UINT n = 0;
      // Failure is tolerated here, since damage may have left an id that no longer resolves. Only
      // the n strings reported on success are freed.
      if (SUCCEEDED(info->GetNames(d->memid, names, 200, &n)))
        for (UINT k = 0; k < n; ++k) SysFreeString(names[k]);
      info->ReleaseFuncDesc(d);
    }
    for (UINT v = 0; v < a.cVars; ++v) {
      VARDESC* d = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &d), S_OK);
      Describe(d->elemdescVar.tdesc, info.get());
      info->ReleaseVarDesc(d);
    }
    for (UINT k = 0; k < a.cImplTypes; ++k) {
      HREFTYPE href = 0;
      ASSERT_EQ(info->GetRefTypeOfImplType(k, &href), S_OK);
      ComPtr<ITypeInfo> ref;
      // The result is ignored on purpose: a damaged reference may fail to resolve, and the test
      // asks only that trying stays within the image.
      info->GetRefTypeInfo(href, ref.put());
    }
    BSTR name = nullptr, doc = nullptr, file = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, &file), S_OK);
    // A type without a name still gives the lookup a valid pointer. lookup may alias name, so name
    // is freed only after the call.
    LPOLESTR lookup = name ? name : const_cast<LPOLESTR>(u"");
    MEMBERID id = 0;
    info->GetIDsOfNames(&lookup, 1, &id);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
  }
}

class Image : public RegistryTest {
 protected:
  // Proves that the untouched image loads. Without that, the corruption tests could pass because
  // of a fault unrelated to the damage they apply. The size check also ensures that the writes to
  // header fields stay inside the buffer.
  void SetUp() override {
    RegistryTest::SetUp();
    good_ = ReadBytes(KELVOR_MEDIAFT_TLB);
    ASSERT_GT(good_.size(), fmt::kHeaderSize);
    ASSERT_EQ(Load(good_), S_OK);
  }
  Bytes good_;
};

// One way to damage an image: apply edits a private copy, and expected is the code that the loader
// must return for it.
struct Corruption {
  const char* what;
  std::function<void(Bytes&)> apply;
  HRESULT expected;
};

TEST_F(Image, CorruptionsFailWithTheirCode) {
  const std::uint32_t size = static_cast<std::uint32_t>(good_.size());
  // The record numbers rely on this library's type order: 0 is an enum, 4 the dispinterface with
  // 46 functions, 6 the coclass. Some values probe arithmetic as well as range. A first function
  // index of 0xFFFFFFF0 plus 46 wraps to 30 in 32 bits, so a check on the wrapped sum could take
  // it for a valid range.
  std::vector<Corruption> cases = {
      {"empty", [](Bytes& b) { b.clear(); }, TYPE_E_INVDATAREAD},
      {"three bytes", [](Bytes& b) { b.resize(3); }, TYPE_E_INVDATAREAD},
      {"magic", [](Bytes& b) { b[0] = 'X'; }, TYPE_E_UNSUPFORMAT},
      {"format major 2", [](Bytes& b) { Put16(b, 4, 2); }, TYPE_E_UNSUPFORMAT},
      {"header cut", [](Bytes& b) { b.resize(fmt::kHeaderSize - 1); }, TYPE_E_INVDATAREAD},
      {"size past the data", [size](Bytes& b) { Put32(b, 8, size + 1); }, TYPE_E_INVDATAREAD},
      {"size inside the header", [](Bytes& b) { Put32(b, 8, 10); }, TYPE_E_INVDATAREAD},
      {"size beyond the limit", [](Bytes& b) { Put32(b, 8, 0xFFFFFFFFu); }, TYPE_E_INVDATAREAD},
      {"first string longer than the limit",
       [](Bytes& b) { Put32(b, SectionOffset(b, fmt::kSecStrings), fmt::kMaxStringBytes + 1); }, TYPE_E_INVDATAREAD},
      {"first string runs past the end",
       [size](Bytes& b) { Put32(b, SectionOffset(b, fmt::kSecStrings), size); }, TYPE_E_INVDATAREAD},
      {"library name missing", [](Bytes& b) { Put32(b, 40, fmt::kNoString); }, TYPE_E_INVDATAREAD},
      {"help string index past the table", [](Bytes& b) { Put32(b, 44, 0x00FFFFFFu); }, TYPE_E_INVDATAREAD},
      {"import names no string", [](Bytes& b) { Put32(b, Record(b, fmt::kSecImports, 0) + 20, 0x7FFFFFFFu); },
       TYPE_E_INVDATAREAD},
      {"ref kind", [](Bytes& b) { Put32(b, Record(b, fmt::kSecRefs, 0), 9); }, TYPE_E_INVDATAREAD},
      {"ref to no type", [](Bytes& b) { Put32(b, Record(b, fmt::kSecRefs, 0), 0); Put32(b, Record(b, fmt::kSecRefs, 0) + 4, 4096); },
       TYPE_E_INVDATAREAD},
      {"ref to no import", [](Bytes& b) { Put32(b, Record(b, fmt::kSecRefs, 0), 1); Put32(b, Record(b, fmt::kSecRefs, 0) + 4, 3); },
       TYPE_E_INVDATAREAD},
      {"type kind", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 0), 99); }, TYPE_E_INVDATAREAD},
      {"type without name", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 0) + 20, fmt::kNoString); },
       TYPE_E_INVDATAREAD},
      {"huge function count", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 4) + 44, 0xFFFFFFFFu); },
       TYPE_E_INVDATAREAD},
      {"functions past their table", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 4) + 40, 0xFFFFFFF0u); },
       TYPE_E_INVDATAREAD},
      {"variables past their table", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 0) + 48, 1000); },
       TYPE_E_INVDATAREAD},
      {"implemented types past their table", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 6) + 60, 5000); },
       TYPE_E_INVDATAREAD},
      {"alias type on an enum", [](Bytes& b) { Put16(b, Record(b, fmt::kSecTypes, 0) + 64, VT_I4); },
       TYPE_E_INVDATAREAD},
      {"coclass with functions", [](Bytes& b) { Put32(b, Record(b, fmt::kSecTypes, 6) + 44, 1); },
       TYPE_E_INVDATAREAD},
      {"invoke kind", [](Bytes& b) { Put32(b, Record(b, fmt::kSecFuncs, 0) + 4, 3); }, TYPE_E_INVDATAREAD},
      {"result type", [](Bytes& b) { Put16(b, Record(b, fmt::kSecFuncs, 0) + 24, 0x4003); }, TYPE_E_INVDATAREAD},
      {"parameters past their table", [](Bytes& b) { Put32(b, Record(b, fmt::kSecFuncs, 0) + 32, 0xFFFFFFFFu); },
       TYPE_E_INVDATAREAD},
      {"too many parameters", [](Bytes& b) { Put32(b, Record(b, fmt::kSecFuncs, 0) + 36, fmt::kMaxParams + 1); },
       TYPE_E_INVDATAREAD},
      {"pointer chain too deep", [](Bytes& b) { Put16(b, Record(b, fmt::kSecParams, 0) + 10, 1000); },
       TYPE_E_INVDATAREAD},
      {"type reference past the refs",
       [](Bytes& b) { Put16(b, Record(b, fmt::kSecParams, 0) + 8, VT_USERDEFINED); Put32(b, Record(b, fmt::kSecParams, 0) + 12, 0xFFFFu); },
       TYPE_E_INVDATAREAD},
      {"reference on a plain type", [](Bytes& b) { Put32(b, Record(b, fmt::kSecParams, 0) + 12, 1); },
       TYPE_E_INVDATAREAD},
      {"void parameter", [](Bytes& b) { Put16(b, Record(b, fmt::kSecParams, 0) + 8, VT_VOID); Put16(b, Record(b, fmt::kSecParams, 0) + 10, 0); },
       TYPE_E_INVDATAREAD},
      {"parameter without name", [](Bytes& b) { Put32(b, Record(b, fmt::kSecParams, 0), fmt::kNoString); },
       TYPE_E_INVDATAREAD},
      {"variable kind", [](Bytes& b) { Put16(b, Record(b, fmt::kSecVars, 0) + 16, 7); }, TYPE_E_INVDATAREAD},
      {"constant of another type", [](Bytes& b) { Put16(b, Record(b, fmt::kSecVars, 0) + 20, VT_BSTR); },
       TYPE_E_INVDATAREAD},
      {"property in an enum", [](Bytes& b) { Put16(b, Record(b, fmt::kSecVars, 0) + 16, VAR_DISPATCH); },
       TYPE_E_INVDATAREAD},
      {"implemented type reference", [](Bytes& b) { Put32(b, Record(b, fmt::kSecImpls, 0), 0xFFFFFFu); },
       TYPE_E_INVDATAREAD},
  };
  for (unsigned s = 0; s < fmt::kSectionCount; ++s) {
    const auto section = static_cast<fmt::Section>(s);
    // section is captured by value because the lambda runs after the loop has ended.
    cases.push_back({"huge section count", [section](Bytes& b) { Put32(b, CountAt(section), 0xFFFFFFFFu); },
                     TYPE_E_INVDATAREAD});
    // The stated size is itself the first offset outside the image, which makes this the boundary
    // case.
    cases.push_back({"section past the end", [section, size](Bytes& b) { Put32(b, CountAt(section) - 4, size); },
                     TYPE_E_INVDATAREAD});
    cases.push_back({"section inside the header", [section](Bytes& b) { Put32(b, CountAt(section) - 4, 16); },
                     TYPE_E_INVDATAREAD});
  }
  for (const Corruption& c : cases) {
    // A fresh copy for each case, so the damage does not add up and a failure points to one edit.
    Bytes b = good_;
    c.apply(b);
    std::string why;
    EXPECT_EQ(Load(b, &why), c.expected) << c.what;
    // The code alone does not tell where loading stopped, so each refusal must also give a byte
    // offset in its message.
    EXPECT_NE(why.find("(offset 0x"), std::string::npos) << c.what << ": " << why;
  }
}

TEST_F(Image, EveryTruncationFails) {
  // Starts at 0, an empty vector whose data() may be null. That must still count as short data,
  // whereas null with a nonzero size is an invalid argument.
  for (std::size_t n = 0; n < good_.size(); ++n) {
    // Each cut gets its own vector instead of a shorter length over the full buffer, so a
    // sanitizer can notice a read past the cut.
    const Bytes cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
    const HRESULT hr = Load(cut);
    EXPECT_TRUE(hr == TYPE_E_INVDATAREAD) << "cut at " << n << ": " << std::hex << hr;
  }
}

TEST_F(Image, TruncationsThatClaimToBeWholeFail) {
  // The stated size agrees with the cut, so only the record checks can stop it.
  for (std::size_t n = fmt::kHeaderSize; n < good_.size(); ++n) {
    // Shorter cuts are left to EveryTruncationFails. Starting at the full header size also
    // guarantees that the size field at offset 8 exists to be rewritten.
    Bytes cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
    Put32(cut, 8, static_cast<std::uint32_t>(n));
    EXPECT_EQ(Load(cut), TYPE_E_INVDATAREAD) << "cut at " << n;
  }
}

TEST_F(Image, TrailingBytesPastTheStatedSizeAreIgnored) {
  Bytes padded = good_;
  // The size field keeps its old value, so the loader has to take the end of the image from the
  // header and not from the length it is passed.
  padded.resize(good_.size() + 13, 0xAB);
  EXPECT_EQ(Load(padded), S_OK);
}

TEST_F(Image, EverySingleByteCorruptionIsSafe) {
  // Each byte inverted in turn: the loader either refuses the image or gives
  // a library whose every answer stays inside it (the sanitizers watch).
  int refused = 0;
  for (std::size_t i = 0; i < good_.size(); ++i) {
    Bytes b = good_;
    // Flips all eight bits, so the byte is certain to change: 0x00 becomes 0xFF and 0x41 becomes
    // 0xBE.
    b[i] ^= 0xFF;
    // Declared after b and therefore destroyed before it, so the library is released while the
    // bytes it was loaded from still exist.
    ComPtr<ITypeLib> lib;
    if (SUCCEEDED(LoadTypeLibFromMemory(b.data(), b.size(), lib.put())))
      Walk(lib.get());
    else
      ++refused;
  }
  // Guards against a loader that accepts everything. No exact number is fixed, since it would
  // shift with any change to the library.
  EXPECT_GT(refused, 0);
}

}  // namespace
