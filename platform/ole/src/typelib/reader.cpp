// Parsing and validation of a type-library image. Every byte is read through
// a bounds-checked reader, every count is checked against what the image can
// hold before anything is allocated for it, and every index is checked
// before the model is handed out, so nothing later needs to trust the image.
#include <cstdio>

#include <kernel/text.h>
#include <ole/hresult.h>

#include "typelib/format.h"
#include "typelib/model.h"

namespace kelvor::typelib {
namespace {

namespace fmt = kelvor::tlbfmt;

// Little-endian cursor over memory it does not own. pos_ never exceeds size_: Seek refuses larger
// offsets and a read advances only after its length check. That is why the checks are written as
// size_ - pos_ < n, which cannot wrap, whereas pos_ + n > size_ could for a huge n.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // An offset equal to size_ is accepted: it is a valid end position, and the next read of one or
  // more bytes then fails.
  [[nodiscard]] bool Seek(std::size_t offset) {
    if (offset > size_) return false;
    pos_ = offset;
    return true;
  }
  [[nodiscard]] bool U16(std::uint16_t* v) {
    if (size_ - pos_ < 2) return false;
    *v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  [[nodiscard]] bool U32(std::uint32_t* v) {
    if (size_ - pos_ < 4) return false;
    *v = 0;
    // Builds the value from the highest byte down, so the result does not depend on the host's
    // byte order or alignment. Bytes 78 56 34 12 give 0x12, 0x1234, 0x123456 and finally
    // 0x12345678.
    for (int i = 3; i >= 0; --i) *v = (*v << 8) | data_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return true;
  }
  [[nodiscard]] bool I32(std::int32_t* v) {
    std::uint32_t u = 0;
    if (!U32(&u)) return false;
    *v = static_cast<std::int32_t>(u);
    return true;
  }
  // The first three fields are little-endian integers, while Data4 is a plain byte array copied in
  // order. A failure may leave *g partly written and the position moved, so callers give up on the
  // image instead of retrying.
  [[nodiscard]] bool Guid(GUID* g) {
    if (!U32(&g->Data1) || !U16(&g->Data2) || !U16(&g->Data3)) return false;
    // The checks inside U32 and U16 covered only the first 8 of the 16 bytes.
    if (size_ - pos_ < 8) return false;
    for (std::size_t i = 0; i < 8; ++i) g->Data4[i] = data_[pos_ + i];
    pos_ += 8;
    return true;
  }
  // Lends a pointer into the image without copying; it is valid only as long as the caller's
  // buffer.
  [[nodiscard]] bool Bytes(std::size_t n, const std::uint8_t** p) {
    if (size_ - pos_ < n) return false;
    *p = data_ + pos_;
    pos_ += n;
    return true;
  }
  std::size_t pos() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// One entry of the header's section table: offset counts bytes from the start of the image, count
// is in records, not bytes.
struct SectionInfo {
  std::uint32_t offset = 0;
  std::uint32_t count = 0;
};

// This table and the two below are indexed by fmt::Section and must keep the same order. A new
// section needs an entry in each of them.
constexpr const char* kSectionNames[] = {"strings", "imports", "refs",   "types",
                                         "funcs",   "params",  "vars",   "impls"};
// Strings vary in length, so their entry is only a minimum. It lets Run bound the count, but the
// entries have to be walked one after another; the other sections have fixed-size records that
// RecordAt can index.
constexpr std::uint32_t kRecordSizes[] = {fmt::kStringEntryMin, fmt::kImportSize, fmt::kRefSize,
                                          fmt::kTypeSize,       fmt::kFuncSize,    fmt::kParamSize,
                                          fmt::kVarSize,        fmt::kImplSize};
constexpr std::uint32_t kSectionLimits[] = {fmt::kMaxRecords, fmt::kMaxImports, fmt::kMaxRecords,
                                            fmt::kMaxTypes,   fmt::kMaxRecords, fmt::kMaxRecords,
                                            fmt::kMaxRecords, fmt::kMaxRecords};
static_assert(sizeof kSectionNames / sizeof kSectionNames[0] == fmt::kSectionCount);

// The types a TypeSpec may name as its base. VT_PTR is absent because pointers are expressed by
// TypeSpec::depth, and VT_EMPTY is absent, so a spec left blank fails CheckSpec.
bool IsBaseVt(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
    case VT_VOID: case VT_HRESULT: case VT_USERDEFINED:
      return true;
    default:
      return false;
  }
}

// Fills the model from one image. The object is meant for a single Run: that call narrows size_,
// fills sec_ and appends to the model's tables. After a failure the model is incomplete and must
// be dropped, as ParseImage does.
class ImageParser {
 public:
  ImageParser(const std::uint8_t* data, std::size_t size, LibraryModel* out, std::string* diagnostic)
      : data_(data), size_(size), m_(*out), diag_(diagnostic) {}

  // Checks the header and section table first, then reads the tables in dependency order. The
  // first failure ends the parse.
  [[nodiscard]] HRESULT Run() {
    Reader r(data_, size_);
    char magic[4] = {};
    const std::uint8_t* p = nullptr;
    if (!r.Bytes(4, &p)) return Bad("shorter than its magic", 0);
    for (int i = 0; i < 4; ++i) magic[i] = static_cast<char>(p[i]);
    // A wrong magic or major version yields TYPE_E_UNSUPFORMAT, meaning this is some other format;
    // damage found after that yields TYPE_E_INVDATAREAD.
    for (int i = 0; i < 4; ++i)
      if (magic[i] != fmt::kMagic[i]) return Fail(TYPE_E_UNSUPFORMAT, "not a KTLB type library (magic)", 0);
    std::uint16_t fmtMajor = 0, fmtMinor = 0;
    if (!r.U16(&fmtMajor) || !r.U16(&fmtMinor)) return Bad("header truncated", r.pos());
    // Only the major number decides; an image with any minor number is read the same way.
    if (fmtMajor != fmt::kFormatMajor)
      return Fail(TYPE_E_UNSUPFORMAT, "format version " + std::to_string(fmtMajor) + " is not supported", 4);
    std::uint32_t imageSize = 0;
    if (!r.U32(&imageSize)) return Bad("header truncated", r.pos());
    if (size_ < fmt::kHeaderSize) return Bad("header truncated", size_);
    if (imageSize < fmt::kHeaderSize || imageSize > size_ || imageSize > fmt::kMaxImageBytes)
      return Bad("image size " + std::to_string(imageSize) + " does not match the " + std::to_string(size_) +
                     " bytes given",
                 8);
    // Everything past the stated size (padding a container added) is ignored.
    size_ = imageSize;
    // A new reader is needed because the old one still has the larger bound. It resumes at 12,
    // just past the magic (4), the two version numbers (2 + 2) and the image size (4).
    r = Reader(data_, size_);
    if (!r.Seek(12)) return Bad("header truncated", 12);

    // Read only to step over the field; its value is not checked.
    std::uint16_t reserved = 0;
    if (!r.Guid(&m_.libid) || !r.U16(&m_.major) || !r.U16(&m_.minor) || !r.U32(&m_.lcid) ||
        !r.U16(&m_.flags) || !r.U16(&reserved) || !r.U32(&m_.name) || !r.U32(&m_.doc) ||
        !r.U32(&m_.helpFile) || !r.U32(&m_.helpContext))
      return Bad("header truncated", r.pos());
    for (unsigned s = 0; s < fmt::kSectionCount; ++s) {
      if (!r.U32(&sec_[s].offset) || !r.U32(&sec_[s].count)) return Bad("header truncated", r.pos());
      // Computed in 64 bits because 32 could wrap. Offset 0xFFFFFF00 with 0x20 records of 8 bytes
      // ends at 0x100000000, which would become 0 in 32 bits and pass the test against size_.
      const std::uint64_t end =
          static_cast<std::uint64_t>(sec_[s].offset) + std::uint64_t{sec_[s].count} * kRecordSizes[s];
      if (sec_[s].count > kSectionLimits[s])
        return Bad(std::string(kSectionNames[s]) + " count " + std::to_string(sec_[s].count) + " exceeds the limit",
                   fmt::kHeaderFixedSize + 8 * s + 4);
      if (sec_[s].offset < fmt::kHeaderSize || end > size_)
        return Bad(std::string(kSectionNames[s]) + " section lies outside the image",
                   fmt::kHeaderFixedSize + 8 * s);
    }

    // Strings come first because the later steps check their string indices against m_.strings.
    // The header's own indices were read before that table existed, so they are checked just after
    // it.
    HRESULT hr = ReadStrings();
    if (FAILED(hr)) return hr;
    if (FAILED(hr = RequiredString(m_.name, "library name", 40))) return hr;
    if (FAILED(hr = OptionalString(m_.doc, "library help string", 44))) return hr;
    if (FAILED(hr = OptionalString(m_.helpFile, "library help file", 48))) return hr;
    // Imports must precede refs, which index them, and refs must precede types, functions,
    // parameters, variables and implemented types, which are checked against m_.refs. CheckTypes
    // comes last because it looks into the variable table.
    if (FAILED(hr = ReadImports())) return hr;
    if (FAILED(hr = ReadRefs())) return hr;
    if (FAILED(hr = ReadTypes())) return hr;
    if (FAILED(hr = ReadFuncs())) return hr;
    if (FAILED(hr = ReadParams())) return hr;
    if (FAILED(hr = ReadVars())) return hr;
    if (FAILED(hr = ReadImpls())) return hr;
    return CheckTypes();
  }

 private:
  // Returns hr unchanged so that a check can report and leave in one statement. The diagnostic
  // pointer may be null, and then only the code is passed on.
  HRESULT Fail(HRESULT hr, const std::string& what, std::size_t offset) {
    if (diag_) {
      // 32 bytes are enough: 11 characters of text, up to 16 hex digits for a 64-bit offset, the
      // closing bracket and the terminator make 29.
      char where[32];
      std::snprintf(where, sizeof where, " (offset 0x%zx)", offset);
      *diag_ = "type library image: " + what + where;
    }
    return hr;
  }
  HRESULT Bad(const std::string& what, std::size_t offset) { return Fail(TYPE_E_INVDATAREAD, what, offset); }

  // Valid only for sections with fixed-size records. Run has already shown that the whole section
  // fits in the image, so the sum stays within it for any i below the section's count.
  std::size_t RecordAt(fmt::Section s, std::uint32_t i) const {
    return sec_[s].offset + std::size_t{i} * kRecordSizes[s];
  }

  HRESULT RequiredString(std::uint32_t index, const char* what, std::size_t at) {
    if (index >= m_.strings.size()) return Bad(std::string(what) + ": string " + std::to_string(index) + " missing", at);
    return S_OK;
  }
  HRESULT OptionalString(std::uint32_t index, const char* what, std::size_t at) {
    if (index == fmt::kNoString) return S_OK;
    return RequiredString(index, what, at);
  }

  // Shared by aliases, results, parameters and variables. It needs m_.refs to be filled, and
  // allowVoid is true only for function results.
  HRESULT CheckSpec(const TypeSpec& s, bool allowVoid, const char* what, std::size_t at) {
    if (!IsBaseVt(s.vt)) return Bad(std::string(what) + ": type " + std::to_string(s.vt) + " is not valid", at);
    if (s.depth > fmt::kMaxPointerDepth) return Bad(std::string(what) + ": pointer chain too deep", at);
    // Plain void is refused where a value is needed, but void with depth 1, a void*, passes.
    if (s.vt == VT_VOID && s.depth == 0 && !allowVoid) return Bad(std::string(what) + ": void", at);
    // For VT_USERDEFINED, href 3 needs at least four refs. For other base types href must be 0, so
    // a stray reference is reported rather than ignored.
    if (s.vt == VT_USERDEFINED ? s.href >= m_.refs.size() : s.href != 0)
      return Bad(std::string(what) + ": type reference " + std::to_string(s.href) + " is not valid", at);
    return S_OK;
  }
  [[nodiscard]] bool Spec(Reader& r, TypeSpec* s) {
    return r.U16(&s->vt) && r.U16(&s->depth) && r.U32(&s->href);
  }

  HRESULT ReadStrings() {
    Reader r(data_, size_);
    if (!r.Seek(sec_[fmt::kSecStrings].offset)) return Bad("strings section outside the image", 0);
    m_.strings.reserve(sec_[fmt::kSecStrings].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecStrings].count; ++i) {
      // Taken before the length is read, so that diagnostics point at the start of the entry.
      const std::size_t at = r.pos();
      std::uint32_t len = 0;
      const std::uint8_t* bytes = nullptr;
      if (!r.U32(&len)) return Bad("string " + std::to_string(i) + " truncated", at);
      if (len > fmt::kMaxStringBytes) return Bad("string " + std::to_string(i) + " longer than the limit", at);
      if (!r.Bytes(len, &bytes)) return Bad("string " + std::to_string(i) + " runs past the end", at);
      // The length counts UTF-8 bytes and there is no terminator to skip; a length of 0 gives an
      // empty string that still takes up its ordinal. The model holds converted copies, so it does
      // not need the image afterwards.
      m_.strings.push_back(
          Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(len))));
    }
    return S_OK;
  }

  HRESULT ReadImports() {
    Reader r(data_, size_);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecImports].count; ++i) {
      // The position comes from the index, not from where the previous read stopped, so a record
      // is found correctly even if the reads above do not consume its full size.
      const std::size_t at = RecordAt(fmt::kSecImports, i);
      ImportDef d;
      if (!r.Seek(at) || !r.Guid(&d.libid) || !r.U16(&d.major) || !r.U16(&d.minor) || !r.U32(&d.file))
        return Bad("import truncated", at);
      if (HRESULT hr = OptionalString(d.file, "import file name", at); FAILED(hr)) return hr;
      m_.imports.push_back(d);
    }
    return S_OK;
  }

  HRESULT ReadRefs() {
    Reader r(data_, size_);
    m_.refs.reserve(sec_[fmt::kSecRefs].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecRefs].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecRefs, i);
      std::uint32_t kind = 0;
      RefDef d;
      if (!r.Seek(at) || !r.U32(&kind) || !r.U32(&d.target) || !r.U32(&d.name)) return Bad("ref truncated", at);
      if (kind == fmt::kRefLocal) {
        d.kind = RefKind::Local;
        // The types are not loaded yet, so the target is checked against the section's count.
        // ReadTypes adds exactly one entry per record or fails, so the count will equal the
        // table's size. This also lets refs point forward and types refer to each other.
        if (d.target >= sec_[fmt::kSecTypes].count) return Bad("ref to a type that does not exist", at);
        if (HRESULT hr = OptionalString(d.name, "ref name", at); FAILED(hr)) return hr;
      } else if (kind == fmt::kRefImported) {
        d.kind = RefKind::Imported;
        if (d.target >= m_.imports.size()) return Bad("ref to an import that does not exist", at);
        // An imported type is identified by its name in the other library, so the name is required
        // here, while a local ref has a type index and may go without.
        if (HRESULT hr = RequiredString(d.name, "imported type name", at); FAILED(hr)) return hr;
      } else {
        return Bad("ref kind " + std::to_string(kind) + " is not valid", at);
      }
      m_.refs.push_back(d);
    }
    return S_OK;
  }

  HRESULT ReadTypes() {
    Reader r(data_, size_);
    m_.types.reserve(sec_[fmt::kSecTypes].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecTypes].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecTypes, i);
      TypeDef t;
      std::uint32_t kind = 0;
      std::uint16_t reserved = 0;
      if (!r.Seek(at) || !r.U32(&kind) || !r.Guid(&t.guid) || !r.U32(&t.name) || !r.U32(&t.doc) ||
          !r.U32(&t.helpContext) || !r.U16(&t.flags) || !r.U16(&t.major) || !r.U16(&t.minor) ||
          !r.U16(&reserved) || !r.U32(&t.firstFunc) || !r.U32(&t.funcCount) || !r.U32(&t.firstVar) ||
          !r.U32(&t.varCount) || !r.U32(&t.firstImpl) || !r.U32(&t.implCount) || !Spec(r, &t.alias))
        return Bad("type truncated", at);
      // Checked while still a plain integer, so the cast below only sees listed enumerators.
      // Records, modules and unions are among the kinds refused.
      switch (kind) {
        case TKIND_ENUM: case TKIND_INTERFACE: case TKIND_DISPATCH: case TKIND_COCLASS: case TKIND_ALIAS:
          t.kind = static_cast<TYPEKIND>(kind);
          break;
        default:
          return Bad("type kind " + std::to_string(kind) + " is not supported", at);
      }
      if (HRESULT hr = RequiredString(t.name, "type name", at); FAILED(hr)) return hr;
      if (HRESULT hr = OptionalString(t.doc, "type help string", at); FAILED(hr)) return hr;
      // Checks a member range against a table that is read later. The sum is 64-bit: first
      // 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits. An empty range passes as long as first
      // is not beyond the end of the table.
      auto range = [&](std::uint32_t first, std::uint32_t count, fmt::Section s, std::uint32_t limit) {
        return count <= limit && std::uint64_t{first} + count <= sec_[s].count;
      };
      if (!range(t.firstFunc, t.funcCount, fmt::kSecFuncs, fmt::kMaxMembersPerType) ||
          !range(t.firstVar, t.varCount, fmt::kSecVars, fmt::kMaxMembersPerType) ||
          !range(t.firstImpl, t.implCount, fmt::kSecImpls, fmt::kMaxImplTypes))
        return Bad("members of type " + std::to_string(i) + " lie outside their tables", at);
      if (t.kind == TKIND_ALIAS) {
        // A blank spec fails here, so an alias always names a target type.
        if (HRESULT hr = CheckSpec(t.alias, false, "alias", at); FAILED(hr)) return hr;
        if (t.funcCount || t.varCount || t.implCount) return Bad("an alias with members", at);
      } else if (t.alias.vt != VT_EMPTY || t.alias.depth || t.alias.href) {
        return Bad("aliased type on a type that is no alias", at);
      }
      // This leaves a coclass with implemented types only, and an enum with variables only;
      // CheckTypes later requires those variables to be constants.
      if (t.kind == TKIND_COCLASS && (t.funcCount || t.varCount)) return Bad("a coclass with members", at);
      if (t.kind == TKIND_ENUM && (t.funcCount || t.implCount)) return Bad("an enum with functions", at);
      m_.types.push_back(t);
    }
    return S_OK;
  }

  HRESULT ReadFuncs() {
    Reader r(data_, size_);
    m_.funcs.reserve(sec_[fmt::kSecFuncs].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecFuncs].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecFuncs, i);
      FuncDef f;
      std::uint32_t invkind = 0;
      std::uint16_t reserved = 0;
      // Member ids are signed, since the standard dispatch ids include negative ones:
      // DISPID_NEWENUM, -4, is stored as 0xFFFFFFFC.
      if (!r.Seek(at) || !r.I32(&f.memid) || !r.U32(&invkind) || !r.U32(&f.name) || !r.U32(&f.doc) ||
          !r.U32(&f.helpContext) || !r.U16(&f.flags) || !r.U16(&reserved) || !Spec(r, &f.ret) ||
          !r.U32(&f.firstParam) || !r.U32(&f.paramCount))
        return Bad("function truncated", at);
      // The invoke kinds are the separate bits 1, 2, 4 and 8. Exactly one must be set, so a
      // combination such as 3 is refused.
      if (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET && invkind != INVOKE_PROPERTYPUT &&
          invkind != INVOKE_PROPERTYPUTREF)
        return Bad("invoke kind " + std::to_string(invkind) + " is not valid", at);
      f.invkind = static_cast<INVOKEKIND>(invkind);
      if (HRESULT hr = RequiredString(f.name, "function name", at); FAILED(hr)) return hr;
      if (HRESULT hr = OptionalString(f.doc, "function help string", at); FAILED(hr)) return hr;
      if (HRESULT hr = CheckSpec(f.ret, true, "result", at); FAILED(hr)) return hr;
      // Parameters are read after the functions, so the range is checked against the section's
      // count, again with a 64-bit sum.
      if (f.paramCount > fmt::kMaxParams || std::uint64_t{f.firstParam} + f.paramCount > sec_[fmt::kSecParams].count)
        return Bad("parameters of function " + std::to_string(i) + " lie outside their table", at);
      m_.funcs.push_back(f);
    }
    return S_OK;
  }

  HRESULT ReadParams() {
    Reader r(data_, size_);
    m_.params.reserve(sec_[fmt::kSecParams].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecParams].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecParams, i);
      ParamDef p;
      std::uint16_t reserved = 0;
      if (!r.Seek(at) || !r.U32(&p.name) || !r.U16(&p.flags) || !r.U16(&reserved) || !Spec(r, &p.type))
        return Bad("parameter truncated", at);
      if (HRESULT hr = RequiredString(p.name, "parameter name", at); FAILED(hr)) return hr;
      if (HRESULT hr = CheckSpec(p.type, false, "parameter", at); FAILED(hr)) return hr;
      m_.params.push_back(p);
    }
    return S_OK;
  }

  HRESULT ReadVars() {
    Reader r(data_, size_);
    m_.vars.reserve(sec_[fmt::kSecVars].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecVars].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecVars, i);
      VarDef v;
      std::uint16_t kind = 0;
      if (!r.Seek(at) || !r.I32(&v.memid) || !r.U32(&v.name) || !r.U32(&v.doc) || !r.U32(&v.helpContext) ||
          !r.U16(&kind) || !r.U16(&v.flags) || !Spec(r, &v.type) || !r.I32(&v.value))
        return Bad("variable truncated", at);
      if (kind != VAR_CONST && kind != VAR_DISPATCH) return Bad("variable kind " + std::to_string(kind) + " is not supported", at);
      v.kind = static_cast<VARKIND>(kind);
      if (HRESULT hr = RequiredString(v.name, "variable name", at); FAILED(hr)) return hr;
      if (HRESULT hr = OptionalString(v.doc, "variable help string", at); FAILED(hr)) return hr;
      if (HRESULT hr = CheckSpec(v.type, false, "variable", at); FAILED(hr)) return hr;
      // The record has only a 32-bit value field, so a constant of another type could not be
      // represented. For VAR_DISPATCH the field is read but not checked.
      if (v.kind == VAR_CONST && (v.type.vt != VT_I4 || v.type.depth != 0))
        return Bad("a constant that is not a 32-bit integer", at);
      m_.vars.push_back(v);
    }
    return S_OK;
  }

  HRESULT ReadImpls() {
    Reader r(data_, size_);
    m_.impls.reserve(sec_[fmt::kSecImpls].count);
    for (std::uint32_t i = 0; i < sec_[fmt::kSecImpls].count; ++i) {
      const std::size_t at = RecordAt(fmt::kSecImpls, i);
      ImplDef d;
      if (!r.Seek(at) || !r.U32(&d.ref) || !r.I32(&d.flags)) return Bad("implemented type truncated", at);
      // The refs are already loaded, so the real table is the limit. The flags are kept as they
      // are, without a check.
      if (d.ref >= m_.refs.size()) return Bad("implemented type reference is not valid", at);
      m_.impls.push_back(d);
    }
    return S_OK;
  }

  // Checks that need the member tables: an enum holds constants only, a
  // dispinterface's variables are dispatch properties.
  HRESULT CheckTypes() {
    for (std::size_t i = 0; i < m_.types.size(); ++i) {
      const TypeDef& t = m_.types[i];
      for (std::uint32_t v = 0; v < t.varCount; ++v) {
        // The index is within m_.vars: ReadTypes limited the range to the section's count, and
        // ReadVars has since added that many entries.
        const VARKIND k = m_.vars[t.firstVar + v].kind;
        // Fails when exactly one side is true: an enum with a dispatch property, or any other kind
        // of type with a constant.
        if ((t.kind == TKIND_ENUM) != (k == VAR_CONST))
          return Bad("type " + std::to_string(i) + " holds a variable of the wrong kind",
                     RecordAt(fmt::kSecTypes, static_cast<std::uint32_t>(i)));
      }
    }
    return S_OK;
  }

  const std::uint8_t* data_;
  // Starts as the buffer's size and is cut to the stated image size by Run, before the table
  // readers use it.
  std::size_t size_;
  LibraryModel& m_;
  std::string* diag_;
  // Filled and range-checked by Run; the table readers and RecordAt rely on that.
  SectionInfo sec_[fmt::kSectionCount];
};

}  // namespace

// Parses into a local model and moves it to *out only on success, so a failed call leaves *out
// untouched. A null buffer with a nonzero size, or running out of memory, returns its own code
// without setting the diagnostic.
HRESULT ParseImage(const std::uint8_t* data, std::size_t size, LibraryModel* out, std::string* diagnostic) {
  // Null with size 0 goes on to the parser, which reports it as shorter than its magic without
  // touching the pointer.
  if (!data && size) return E_INVALIDARG;
  LibraryModel model;
  try {
    ImageParser p(data, size, &model, diagnostic);
    const HRESULT hr = p.Run();
    if (FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *out = std::move(model);
  return S_OK;
}

}  // namespace kelvor::typelib
