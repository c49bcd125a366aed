// The binary image of a checked library (layout: README.md).
#include <map>
#include <tuple>

#include <ole/typelib.h>

#include "idl.h"
#include "typelib/format.h"
#include "typelib/stdole_names.h"

namespace kelvor::midl {
namespace {

namespace fmt = kelvor::tlbfmt;

// Append-only byte buffer that stores integers low byte first whatever the host's byte order, so
// U16(0x1234) appends 34 12.
class Out {
 public:
  void U16(std::uint16_t v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    b_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  // Data1 to Data3 go out low byte first and Data4 byte by byte, which avoids copying the struct
  // and depending on host layout.
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    for (std::uint8_t x : g.Data4) b_.push_back(x);
  }
  void Bytes(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  // Overwrites four bytes in place without growing the buffer, so at + 4 must not exceed size().
  // Used for values known only after later bytes are written.
  void PatchU32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::size_t size() const { return b_.size(); }
  // Moves the buffer out, so this must be the last call on the object.
  std::vector<std::uint8_t> Take() { return std::move(b_); }

 private:
  std::vector<std::uint8_t> b_;
};

// href is an index into the reference table and counts only when vt is VT_USERDEFINED. Zero is
// also a valid index, so test vt, not href.
struct Spec {
  std::uint16_t vt = VT_EMPTY;
  std::uint16_t depth = 0;
  std::uint32_t href = 0;
};

// name and doc are string table indexes. Each first/count pair selects a contiguous run in a table
// shared by all types, so a type's members must be appended without another type's in between.
struct TypeRec {
  std::uint32_t kind, name, doc, helpContext;
  GUID guid;
  std::uint16_t flags, major, minor;
  std::uint32_t firstFunc, funcCount, firstVar, varCount, firstImpl, implCount;
};
struct FuncRec {
  std::int32_t memid;
  std::uint32_t invkind, name, doc, helpContext;
  std::uint16_t flags;
  Spec ret;
  std::uint32_t firstParam, paramCount;
};
struct ParamRec {
  std::uint32_t name;
  std::uint16_t flags;
  Spec type;
};
struct VarRec {
  std::int32_t memid;
  std::uint32_t name, doc, helpContext;
  std::uint16_t kind, flags;
  Spec type;
  std::int32_t value;
};
struct ImplRec {
  std::uint32_t href;
  std::int32_t flags;
};
struct RefRec {
  std::uint32_t kind, target, name;
};

// Works in two phases: first fill the tables, then serialize them. Strings are written first but
// are still being discovered while types are walked, so no output can start until the walk is
// done. The tables are never reset, so one object serves one Run().
class Writer {
 public:
  explicit Writer(const Library& lib) : lib_(lib) {}

  std::vector<std::uint8_t> Run() {
    const std::uint32_t libName = Str(lib_.name, lib_.line);
    const std::uint32_t libDoc = Doc(lib_.doc, lib_.line);
    const std::uint32_t helpFile = lib_.hasHelpFile ? Str(lib_.helpFile, lib_.line) : fmt::kNoString;
    if (lib_.importsStdole) stdoleImport_ = Str(std::string(stdole::kFileName), lib_.line);
    if (lib_.types.size() > fmt::kMaxTypes) Fail(lib_.line, "too many types in one library");

    for (const TypeDecl& t : lib_.types) {
      TypeRec r{};
      r.kind = static_cast<std::uint32_t>(t.kind);
      r.guid = t.guid;
      r.name = Str(t.name, t.line);
      r.doc = Doc(t.doc, t.line);
      r.helpContext = t.doc.helpContext;
      r.flags = t.flags;
      r.major = t.major;
      r.minor = t.minor;
      // The starts are taken before this type appends anything, and the counts come from
      // subtraction afterwards. With 5 functions already stored and 3 added here, firstFunc is 5
      // and funcCount is 3.
      r.firstFunc = static_cast<std::uint32_t>(funcs_.size());
      r.firstVar = static_cast<std::uint32_t>(vars_.size());
      r.firstImpl = static_cast<std::uint32_t>(impls_.size());
      // Constants get ids by position, restarting for each type: the third enumerator gets
      // kFirstConstantMemberId + 2. Reordering enumerators therefore changes their ids.
      std::int32_t constantIndex = 0;
      for (const Enumerator& e : t.enumerators) {
        VarRec v{};
        v.memid = kFirstConstantMemberId + constantIndex++;
        v.name = Str(e.name, e.line);
        v.doc = Doc(e.doc, e.line);
        v.helpContext = e.doc.helpContext;
        v.kind = VAR_CONST;
        v.type.vt = VT_I4;
        v.value = e.value;
        vars_.push_back(v);
      }
      for (const Member& m : t.members) {
        // Properties become variable records, not functions, so they count towards varCount and
        // leave gaps in neither table.
        if (m.isProperty) {
          VarRec v{};
          v.memid = m.id;
          v.name = Str(m.name, m.line);
          v.doc = Doc(m.doc, m.line);
          v.helpContext = m.doc.helpContext;
          v.kind = VAR_DISPATCH;
          v.flags = m.flags;
          v.type = SpecOf(m.type);
          vars_.push_back(v);
          continue;
        }
        FuncRec f{};
        f.memid = m.id;
        f.invkind = static_cast<std::uint32_t>(m.invkind);
        f.name = Str(m.name, m.line);
        f.doc = Doc(m.doc, m.line);
        f.helpContext = m.doc.helpContext;
        f.flags = m.flags;
        f.ret = SpecOf(m.type);
        f.firstParam = static_cast<std::uint32_t>(params_.size());
        f.paramCount = static_cast<std::uint32_t>(m.params.size());
        // Braced initializers run left to right, so the parameter name enters the string table
        // before any name its type needs. This keeps string numbering repeatable.
        for (const Param& p : m.params) params_.push_back({Str(p.name, p.line), p.flags, SpecOf(p.type)});
        funcs_.push_back(f);
      }
      // A dispatch type's IDispatch reference precedes its declared entries, so it is at firstImpl
      // and is included in implCount.
      if (t.kind == TKIND_DISPATCH) impls_.push_back({ImportedRef("IDispatch"), 0});
      for (const ImplRef& i : t.impls) impls_.push_back({LocalRef(i.localType), i.flags});
      r.funcCount = static_cast<std::uint32_t>(funcs_.size()) - r.firstFunc;
      r.varCount = static_cast<std::uint32_t>(vars_.size()) - r.firstVar;
      r.implCount = static_cast<std::uint32_t>(impls_.size()) - r.firstImpl;
      // Functions and variables are checked against the limit separately, not as a sum.
      if (r.funcCount > fmt::kMaxMembersPerType || r.varCount > fmt::kMaxMembersPerType)
        Fail(t.line, "'" + t.name + "' has more than " + std::to_string(fmt::kMaxMembersPerType) + " members");
      types_.push_back(r);
    }
    // types_ is absent here because its size was already checked before the walk.
    if (refs_.size() > fmt::kMaxRecords || strings_.size() > fmt::kMaxRecords || funcs_.size() > fmt::kMaxRecords ||
        params_.size() > fmt::kMaxRecords || vars_.size() > fmt::kMaxRecords || impls_.size() > fmt::kMaxRecords)
      Fail(lib_.line, "library too large for the image format");

    Out o;
    for (char c : fmt::kMagic) o.Bytes(std::string(1, c));
    o.U16(fmt::kFormatMajor);
    o.U16(fmt::kFormatMinor);
    const std::size_t sizeAt = o.size();
    // Placeholder for the total image size, patched once everything has been written.
    o.U32(0);
    o.Guid(lib_.guid);
    o.U16(lib_.major);
    o.U16(lib_.minor);
    o.U32(lib_.lcid);
    o.U16(lib_.flags);
    o.U16(0);
    o.U32(libName);
    o.U32(libDoc);
    o.U32(helpFile);
    o.U32(lib_.doc.helpContext);
    const std::size_t sectionsAt = o.size();
    // Reserves the section directory: 8 bytes per section, an offset followed by a count, both
    // filled in as each section starts.
    for (unsigned i = 0; i < fmt::kSectionCount; ++i) {
      o.U32(0);
      o.U32(0);
    }
    // Call immediately before writing a section's first record, since the current size becomes its
    // offset from the image start. The count is in records, not bytes. Section number 2, for
    // example, has its offset at sectionsAt + 16 and its count at sectionsAt + 20.
    auto section = [&](fmt::Section s, std::size_t count) {
      o.PatchU32(sectionsAt + 8 * s, static_cast<std::uint32_t>(o.size()));
      o.PatchU32(sectionsAt + 8 * s + 4, static_cast<std::uint32_t>(count));
    };
    auto spec = [&](const Spec& s) {
      o.U16(s.vt);
      o.U16(s.depth);
      o.U32(s.href);
    };

    // Strings carry a byte length and no terminator or padding, so the sections after them can
    // start at an odd offset.
    section(fmt::kSecStrings, strings_.size());
    for (const std::string& s : strings_) {
      o.U32(static_cast<std::uint32_t>(s.size()));
      o.Bytes(s);
    }
    // Without the import the section still gets a valid offset, with a count of 0.
    section(fmt::kSecImports, lib_.importsStdole ? 1 : 0);
    if (lib_.importsStdole) {
      o.Guid(stdole::kLibid);
      o.U16(stdole::kMajor);
      o.U16(stdole::kMinor);
      o.U32(stdoleImport_);
    }
    section(fmt::kSecRefs, refs_.size());
    for (const RefRec& r : refs_) {
      o.U32(r.kind);
      o.U32(r.target);
      o.U32(r.name);
    }
    // Records keep the order of lib_.types, so a position in that list is also the record number.
    // Each record takes 72 bytes.
    section(fmt::kSecTypes, types_.size());
    for (std::size_t i = 0; i < types_.size(); ++i) {
      const TypeRec& t = types_[i];
      o.U32(t.kind);
      o.Guid(t.guid);
      o.U32(t.name);
      o.U32(t.doc);
      o.U32(t.helpContext);
      o.U16(t.flags);
      o.U16(t.major);
      o.U16(t.minor);
      o.U16(0);
      o.U32(t.firstFunc);
      o.U32(t.funcCount);
      o.U32(t.firstVar);
      o.U32(t.varCount);
      o.U32(t.firstImpl);
      o.U32(t.implCount);
      spec(Spec{});  // no aliases are compiled
    }
    section(fmt::kSecFuncs, funcs_.size());
    for (const FuncRec& f : funcs_) {
      o.I32(f.memid);
      o.U32(f.invkind);
      o.U32(f.name);
      o.U32(f.doc);
      o.U32(f.helpContext);
      o.U16(f.flags);
      // Pads the 16-bit flags to four bytes; the record is 40 bytes long, and a change here
      // changes the format.
      o.U16(0);
      spec(f.ret);
      o.U32(f.firstParam);
      o.U32(f.paramCount);
    }
    section(fmt::kSecParams, params_.size());
    for (const ParamRec& p : params_) {
      o.U32(p.name);
      o.U16(p.flags);
      o.U16(0);
      spec(p.type);
    }
    section(fmt::kSecVars, vars_.size());
    for (const VarRec& v : vars_) {
      o.I32(v.memid);
      o.U32(v.name);
      o.U32(v.doc);
      o.U32(v.helpContext);
      o.U16(v.kind);
      o.U16(v.flags);
      spec(v.type);
      o.I32(v.value);
    }
    section(fmt::kSecImpls, impls_.size());
    for (const ImplRec& i : impls_) {
      o.U32(i.href);
      o.I32(i.flags);
    }
    // Checked on the finished buffer, header included, before the size is narrowed to 32 bits.
    if (o.size() > fmt::kMaxImageBytes) Fail(lib_.line, "library too large for the image format");
    o.PatchU32(sizeAt, static_cast<std::uint32_t>(o.size()));
    return o.Take();
  }

 private:
  // Throws, so a failed Run() returns no partial image.
  [[noreturn]] void Fail(int line, const std::string& message) const {
    throw CompileError{lib_.file, line, message};
  }

  // Returns the index of s, adding it only on first use: a name shared by two methods is stored
  // once and both records hold the same index. An empty string gets an ordinary index, distinct
  // from kNoString.
  std::uint32_t Str(const std::string& s, int line) {
    if (s.size() > fmt::kMaxStringBytes)
      Fail(line, "string longer than " + std::to_string(fmt::kMaxStringBytes) + " bytes");
    auto [it, added] = stringIndex_.emplace(s, static_cast<std::uint32_t>(strings_.size()));
    if (added) strings_.push_back(s);
    return it->second;
  }
  // The presence flag decides, not the text, so help that is present but empty still gets a string
  // index. The parameter type is qualified because this method's name hides it inside the class.
  std::uint32_t Doc(const kelvor::midl::Doc& d, int line) { return d.hasHelp ? Str(d.help, line) : fmt::kNoString; }

  // Deduplicates on the whole triple, so repeated uses of one type share an index, while a local
  // and an imported reference never merge.
  std::uint32_t Ref(std::uint32_t kind, std::uint32_t target, std::uint32_t name) {
    auto [it, added] = refIndex_.emplace(std::make_tuple(kind, target, name), static_cast<std::uint32_t>(refs_.size()));
    if (added) refs_.push_back({kind, target, name});
    return it->second;
  }
  // Local references are identified by target and carry no name; imported ones are identified by
  // name and leave target at 0.
  std::uint32_t LocalRef(int type) { return Ref(fmt::kRefLocal, static_cast<std::uint32_t>(type), fmt::kNoString); }
  std::uint32_t ImportedRef(const std::string& name) { return Ref(fmt::kRefImported, 0, Str(name, lib_.line)); }

  Spec SpecOf(const TypeUse& u) {
    Spec s;
    s.vt = u.vt;
    s.depth = static_cast<std::uint16_t>(u.depth);
    // A non-negative localType selects a type of this library; a negative one means the type is
    // looked up by importedName. This call may grow refs_ and strings_, so it must happen before
    // serialization.
    if (u.vt == VT_USERDEFINED) s.href = u.localType >= 0 ? LocalRef(u.localType) : ImportedRef(u.importedName);
    return s;
  }

  // Held by reference, so the library must outlive the writer.
  const Library& lib_;
  std::vector<std::string> strings_;
  // Maps each entry of strings_ to its position; the two must grow together, as refIndex_ and
  // refs_ must.
  std::map<std::string, std::uint32_t> stringIndex_;
  std::vector<RefRec> refs_;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> refIndex_;
  std::vector<TypeRec> types_;
  std::vector<FuncRec> funcs_;
  std::vector<ParamRec> params_;
  std::vector<VarRec> vars_;
  std::vector<ImplRec> impls_;
  std::uint32_t stdoleImport_ = fmt::kNoString;
};

}  // namespace

// A fresh Writer per call starts with empty tables. CompileError from any exceeded limit passes
// through to the caller.
std::vector<std::uint8_t> WriteImage(const Library& lib) { return Writer(lib).Run(); }

}  // namespace kelvor::midl
