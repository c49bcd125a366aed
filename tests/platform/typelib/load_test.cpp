// Loading compiled libraries and walking them through ITypeLib/ITypeInfo:
// the control's library member for member, and every other construct.
#include <set>

#include "typelib_test_util.h"

namespace {

using namespace typelib_test;

// The identities are written out here and not taken from the generated header, so a mistake shared
// by the header and the library still shows. kLibid and kClsid differ only in the last digit of
// the first field, as do the two interface ids below.
constexpr GUID kLibid = {0xEA458521u, 0xDDEC, 0x11D1, {0xA8, 0x77, 0x00, 0xA0, 0xC9, 0x21, 0x4E, 0x4A}};
constexpr GUID kClsid = {0xEA458522u, 0xDDEC, 0x11D1, {0xA8, 0x77, 0x00, 0xA0, 0xC9, 0x21, 0x4E, 0x4A}};
constexpr GUID kDispatchIid = {0xF8DDA823u, 0x665F, 0x11D5, {0xA9, 0xF9, 0x00, 0xB0, 0xD0, 0x16, 0x5D, 0x37}};
constexpr GUID kEventsIid = {0xF8DDA825u, 0x665F, 0x11D5, {0xA9, 0xF9, 0x00, 0xB0, 0xD0, 0x16, 0x5D, 0x37}};

// An expected parameter. type is the text that Describe yields for it, with one star for each
// pointer level: "IPictureDisp**" is a pointer to a pointer to a user-defined type.
struct Param {
  const char* name;
  const char* type;
};
// An expected function of a dispinterface. params follows the declaration order, because
// ExpectMembers compares types and names position by position.
struct Member {
  const char* name;
  DISPID id;
  INVOKEKIND kind;
  const char* result;
  std::vector<Param> params;
};

// Short forms that keep the rows of the member tables readable: this one marks a method, the next
// a property getter.
constexpr INVOKEKIND M = INVOKE_FUNC;
constexpr INVOKEKIND G = INVOKE_PROPERTYGET;

// _DMediaFileType in declaration order, which is not DISPID order.
const std::vector<Member> kDispatchMembers = {
    {"IsValidBitsPerPixel", 1, M, "SCODE", {{"iBitsPerPixel", "short"}, {"pIsValid", "VARIANT_BOOL*"}}},
    {"Clear", 2, M, "SCODE", {}},
    {"FileName", 27, G, "SCODE", {{"FileName", "BSTR*"}}},
    {"Pathname", 28, G, "SCODE", {{"Pathname", "BSTR*"}}},
    {"CreationDate", 29, G, "SCODE", {{"pDate", "DATE*"}}},
    {"ModificationDate", 30, G, "SCODE", {{"pDate", "DATE*"}}},
    {"Icon", 31, G, "SCODE", {{"pIIcon", "IPictureDisp**"}}},
    {"FileSize", 32, G, "SCODE", {{"piFileSize", "long*"}}},
    {"BitsPerPixel", 33, G, "SCODE", {{"piPixelHeight", "long*"}}},
    {"PixelWidth", 34, G, "SCODE", {{"PixelWidth", "long*"}}},
    {"PixelHeight", 35, G, "SCODE", {{"piPixelHeight", "long*"}}},
    {"LastErrorMessage", 36, G, "SCODE", {{"pbstrLastError", "BSTR*"}}},
    {"CanPlay", 37, G, "SCODE", {{"pbCanPlay", "VARIANT_BOOL*"}}},
    {"FormatType", 38, G, "SCODE", {{"pbstrFormat", "BSTR*"}}},
    {"Edit", 3, M, "SCODE", {}},
    {"SaveDib", 4, M, "SCODE",
     {{"DibHandle", "OLE_HANDLE"}, {"pPathname", "BSTR"}, {"iCompression", "long"}, {"iBitsPerPixel", "short"}}},
    {"SetBackColor", 5, M, "SCODE", {{"nNewColor", "SCODE"}}},
    {"GetBackColor", 6, M, "SCODE", {{"pColor", "OLE_COLOR*"}}},
    {"MediaClass", 39, G, "SCODE", {{"piClass", "long*"}}},
    {"MaxCompression", 40, G, "SCODE", {{"MaxCompressionFactor", "long*"}}},
    {"MFTReadyState", 41, G, "SCODE", {{"pReadyState", "long*"}}},
    {"SetAsynchronousMode", 7, M, "SCODE", {{"bModeFlag", "VARIANT_BOOL"}}},
    {"GetAsynchronousMode", 8, M, "SCODE", {{"pbModeFlag", "VARIANT_BOOL*"}}},
    {"SetTransparentMode", 9, M, "SCODE", {{"bMode", "VARIANT_BOOL"}}},
    {"GetTransparentMode", 10, M, "SCODE", {{"pbMODE", "VARIANT_BOOL*"}}},
    {"GetFileInfo", 11, M, "SCODE", {{"pPathname", "BSTR"}}},
    {"Load", 12, M, "SCODE",
     {{"pPathname", "BSTR"}, {"PixelWidth", "OLE_XSIZE_PIXELS"}, {"PixelHeight", "OLE_YSIZE_PIXELS"},
      {"FrameNumber", "long"}}},
    {"FrameCount", 42, G, "SCODE", {{"Count", "long*"}}},
    {"Save", 13, M, "SCODE", {{"pPathname", "BSTR"}, {"iCompressionFactor", "long"}}},
    {"GetDib", 14, M, "SCODE",
     {{"PixelHeight", "OLE_YSIZE_PIXELS"}, {"PixelWidth", "OLE_XSIZE_PIXELS"}, {"FrameNumber", "long"},
      {"phDib", "OLE_HANDLE*"}}},
    {"SetDib", 15, M, "SCODE", {{"hDib", "OLE_HANDLE"}}},
    {"Draw", 16, M, "SCODE", {{"hDC", "OLE_HANDLE"}, {"pRecBounds", "int64"}, {"pInvalidRec", "int64"}}},
    {"Play", 17, M, "SCODE", {{"FrameNumber", "long"}, {"bAutoRepeat", "VARIANT_BOOL"}}},
    {"SaveToBuffer", 18, M, "SCODE",
     {{"pBuffer", "BSTR*"}, {"iFormat", "long"}, {"pTargetDirectory", "BSTR"}, {"pbstrListofFiles", "BSTR*"}}},
    {"CancelPlay", 19, M, "SCODE", {}},
    {"CancelSave", 20, M, "SCODE", {}},
    {"CancelLoad", 21, M, "SCODE", {}},
    {"CancelEdit", 22, M, "SCODE", {}},
    {"Delete", 23, M, "SCODE", {}},
    {"GetCompressionRatio", 24, M, "SCODE", {{"CompressionFactor", "long"}, {"CompressionRatio", "long*"}}},
    {"GetCompressionDescription", 25, M, "SCODE", {{"CompressionFactor", "long"}, {"pDescription", "BSTR*"}}},
    {"FileCompression", 43, G, "SCODE", {{"CompressionFactor", "long*"}}},
    {"DisplayProperties", 26, M, "SCODE", {{"XPos", "long"}, {"YPos", "long"}, {"bReadOnly", "VARIANT_BOOL"}}},
    {"EditorPathname", 44, G, "SCODE", {{"Pathname", "BSTR*"}}},
    {"PlayerPathname", 45, G, "SCODE", {{"Pathname", "BSTR*"}}},
    {"AboutBox", -552, M, "void", {}},
};

// In index order, which is not id order: ReadyStateChange (-609) comes before MouseUp (-607).
// Moving a row breaks the test even when its content is right.
const std::vector<Member> kEvents = {
    {"Click", -600, M, "void", {}},
    {"DblClick", -601, M, "void", {}},
    {"KeyDown", -602, M, "void", {{"KeyCode", "short*"}, {"Shift", "short"}}},
    {"KeyPress", -603, M, "void", {{"KeyAscii", "short*"}}},
    {"Error", -608, M, "void",
     {{"Number", "short"}, {"Description", "BSTR*"}, {"Scode", "SCODE"}, {"Source", "BSTR"}, {"HelpFile", "BSTR"},
      {"HelpContext", "long"}, {"CancelDisplay", "VARIANT_BOOL*"}}},
    {"MouseDown", -605, M, "void",
     {{"Button", "short"}, {"Shift", "short"}, {"x", "OLE_XPOS_PIXELS"}, {"y", "OLE_YPOS_PIXELS"}}},
    {"ReadyStateChange", -609, M, "void", {}},
    {"MouseUp", -607, M, "void",
     {{"Button", "short"}, {"Shift", "short"}, {"x", "OLE_XPOS_PIXELS"}, {"y", "OLE_YPOS_PIXELS"}}},
    {"KeyUp", -604, M, "void", {{"KeyCode", "short*"}, {"Shift", "short"}}},
    {"PercentSaveComplete", 1, M, "void", {{"FileName", "BSTR"}, {"Percent", "long"}}},
    {"PercentLoadComplete", 2, M, "void", {{"FileName", "BSTR"}, {"Percent", "long"}}},
    {"LoadCanceled", 3, M, "void", {}},
    {"PlayCanceled", 4, M, "void", {}},
    {"PlayComplete", 5, M, "void", {}},
    {"EditComplete", 6, M, "void", {}},
    {"EditCanceled", 7, M, "void", {}},
};

// An expected enumeration with its constants in declaration order.
struct Enum {
  const char* name;
  std::vector<std::pair<const char*, LONG>> values;
};
// An entry's position here is also the type's index in the library, since the Enumerations test
// fetches type t for entry t.
const std::vector<Enum> kEnums = {
    {"FMT_FRAMES", {{"MFT_FIRST_FRAME", -1}, {"MFT_LAST_FRAME", -2}}},
    {"MEDIA_CLASS",
     {{"MEDIA_CLASS_PICTURE", 0}, {"MEDIA_CLASS_VIDEO", 1}, {"MEDIA_CLASS_SOUND", 2}, {"MEDIA_CLASS_OTHER", 3}}},
    {"MFT_ERRORS",
     {{"MFT_FAILURE", 1000},           {"MFT_NO_MEMORY", 1001},          {"MFT_FILE_WRITE", 1002},
      {"MFT_FILE_NOT_FOUND", 1003},    {"MFT_FILE_READ", 1004},          {"MFT_INVALID_FILENAME", 1005},
      {"MFT_INVALID_FORMAT", 1006},    {"MFT_INVALID_FARAMETER", 1007},  {"MFT_FILE_OPEN_FAILED", 1008},
      {"MFT_INVALID_BITSPERFIXEL", 1009}, {"MFT_FILE_IN_USE", 1010},     {"MFT_NO_IMAGE_LOADED", 1011},
      {"MFT_NOT_SUPPORTED", 1012},     {"MFT_NULL_PARAMETER_ERROR", 1013}, {"MFT_NOT_READY", 1014},
      {"MFT_DELETE_FAILED", 1015}}},
    {"MFT_READYSTATE",
     {{"MFT_READYSTATE_UNINITIALIZED", 0}, {"MFT_READYSTATE_LOADING", 1}, {"MFT_READYSTATE_SAVING", 2},
      {"MFT_READYSTATE_EDITING", 3}, {"MFT_READYSTATE_PLAYING", 4}, {"MFT_READYSTATE_COMPLETE", 5}}},
};

// Checks every function of info against the table, in index order.
void ExpectMembers(ITypeInfo* info, const std::vector<Member>& expected) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Fatal on a mismatch, because the loop takes its bound from the table and indexes the library's
  // functions with it.
  ASSERT_EQ(attr->cFuncs, expected.size());
  // Properties in these interfaces are getter functions, so no variables are expected. The
  // Constructs tests cover the other form.
  EXPECT_EQ(attr->cVars, 0);
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < expected.size(); ++i) {
    const Member& m = expected[i];
    SCOPED_TRACE(m.name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->memid, m.id);
    EXPECT_EQ(f->invkind, m.kind);
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    EXPECT_EQ(f->wFuncFlags, 0);
    EXPECT_EQ(Describe(f->elemdescFunc.tdesc, info), m.result);
    // Must hold before the loop below, which indexes lprgelemdescParam by the table's parameter
    // count.
    ASSERT_EQ(f->cParams, static_cast<SHORT>(m.params.size()));
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      EXPECT_EQ(Describe(f->lprgelemdescParam[p].tdesc, info), m.params[p].type) << m.params[p].name;
      EXPECT_EQ(f->lprgelemdescParam[p].paramdesc.wParamFlags, PARAMFLAG_NONE);
    }
    info->ReleaseFuncDesc(f);

    BSTR names[16] = {};
    UINT count = 0;
    // Looks names up by id and not by index, which works because no two rows of a table share an
    // id. The 16 slots are ample: the longest row, Error, has 7 parameters and so needs 8.
    ASSERT_EQ(info->GetNames(m.id, names, 16, &count), S_OK);
    // The member's own name comes first, followed by its parameters: GetDib has 4 parameters and
    // yields 5 names.
    ASSERT_EQ(count, m.params.size() + 1);
    EXPECT_EQ(Take(names[0]), m.name);
    for (std::size_t p = 0; p < m.params.size(); ++p) EXPECT_EQ(Take(names[p + 1]), m.params[p].name);

    BSTR doc = nullptr;
    BSTR name = nullptr;
    ASSERT_EQ(info->GetDocumentation(m.id, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), m.name);
    // A member without help text reports a null BSTR, not an allocated one of zero length.
    EXPECT_EQ(doc, nullptr) << "no member carries a help string";
  }
}

// Runs each test on the same library loaded in two ways, by path and from a memory buffer, so both
// must give identical answers. Tests reach types by index: 0 to 3 are the enums, 4 the dispatch
// interface, 5 the events and 6 the coclass.
class ControlLibrary : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Converted to std::string because comparing two const char* values would compare addresses
    // and not text.
    if (std::string(GetParam()) == "file") {
      lib_ = LoadFile(KELVOR_MEDIAFT_TLB);
    } else {
      // This buffer is gone when SetUp returns, while lib_ is used for the whole test. The loader
      // therefore has to keep what it needs and not refer to the caller's bytes.
      const std::vector<std::uint8_t> bytes = ReadBytes(KELVOR_MEDIAFT_TLB);
      std::string why;
      ASSERT_EQ(LoadTypeLibFromMemory(bytes.data(), bytes.size(), lib_.put(), &why), S_OK) << why;
    }
    // Ends SetUp with a fatal failure when there is no library, so the test bodies may use lib_
    // without checking it.
    ASSERT_TRUE(lib_);
  }
  // EXPECT is used because ASSERT needs a function returning void. If the lookup fails, the caller
  // receives an empty pointer.
  ComPtr<ITypeInfo> Info(UINT index) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfo(index, info.put()), S_OK);
    return info;
  }
  ComPtr<ITypeLib> lib_;
};

TEST_P(ControlLibrary, LibraryIdentityAndDocumentation) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibid);
  EXPECT_EQ(attr->lcid, 1033u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->wLibFlags, LIBFLAG_FCONTROL);
  lib_->ReleaseTLibAttr(attr);

  BSTR name = nullptr, doc = nullptr, file = nullptr;
  // Starts at a value the library does not have, so the 0 expected below shows that the call
  // really wrote it.
  DWORD context = 99;
  // Index -1 asks for the library's own documentation instead of that of one of its types.
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, &context, &file), S_OK);
  EXPECT_EQ(Take(name), "MEDIAFTLib");
  EXPECT_EQ(Take(doc), "Kelvor ActiveX Control module");
  EXPECT_EQ(Take(file), "Kelvor.hlp");
  EXPECT_EQ(context, 0u);
}

TEST_P(ControlLibrary, TypesInDeclarationOrder) {
  const std::vector<std::pair<const char*, TYPEKIND>> expected = {
      {"FMT_FRAMES", TKIND_ENUM},      {"MEDIA_CLASS", TKIND_ENUM},
      {"MFT_ERRORS", TKIND_ENUM},      {"MFT_READYSTATE", TKIND_ENUM},
      {"_DMediaFileType", TKIND_DISPATCH}, {"_DMediaFileTypeEvents", TKIND_DISPATCH},
      {"MediaFileType", TKIND_COCLASS}};
  ASSERT_EQ(lib_->GetTypeInfoCount(), expected.size());
  for (UINT i = 0; i < expected.size(); ++i) {
    TYPEKIND kind{};
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, expected[i].second);
    BSTR name = nullptr;
    ASSERT_EQ(lib_->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), expected[i].first);
  }
  ComPtr<ITypeInfo> none;
  // With 7 types, index 7 is the first one out of range.
  EXPECT_EQ(lib_->GetTypeInfo(7, none.put()), TYPE_E_ELEMENTNOTFOUND);
  TYPEKIND kind{};
  EXPECT_EQ(lib_->GetTypeInfoType(7, &kind), TYPE_E_ELEMENTNOTFOUND);
}

TEST_P(ControlLibrary, DispatchInterfaceMembers) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kDispatchIid, info.put()), S_OK);
  // Compares object addresses: looking a type up by GUID and by index must give the same object,
  // not two equal ones.
  EXPECT_EQ(info.get(), Info(4).get());
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->guid, kDispatchIid);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
  // A dispinterface counts one implemented type, its IDispatch base.
  // ImportedTypesResolveThroughStdOle follows that reference.
  EXPECT_EQ(attr->cImplTypes, 1);
  EXPECT_EQ(attr->lcid, 1033u);
  info->ReleaseTypeAttr(attr);
  ExpectMembers(info.get(), kDispatchMembers);

  BSTR doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "Dispatch interface for MediaFileType Control");
}

TEST_P(ControlLibrary, EventInterfaceMembers) {
  ComPtr<ITypeInfo> info = Info(5);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kEventsIid);
  // Unlike the dispatch interface, the event interface is not marked hidden.
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDISPATCHABLE);
  info->ReleaseTypeAttr(attr);
  ExpectMembers(info.get(), kEvents);
}

TEST_P(ControlLibrary, Enumerations) {
  for (UINT t = 0; t < kEnums.size(); ++t) {
    SCOPED_TRACE(kEnums[t].name);
    ComPtr<ITypeInfo> info = Info(t);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ENUM);
    // These enums carry no GUID of their own. BadRequestsAreRefused checks that a search for
    // GUID_NULL does not find them.
    EXPECT_EQ(attr->guid, GUID_NULL);
    EXPECT_EQ(attr->cFuncs, 0);
    ASSERT_EQ(attr->cVars, kEnums[t].values.size());
    info->ReleaseTypeAttr(attr);
    for (UINT v = 0; v < kEnums[t].values.size(); ++v) {
      VARDESC* d = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &d), S_OK);
      EXPECT_EQ(d->varkind, VAR_CONST);
      // Constants have no declared id, so the library numbers them from a fixed base, restarting
      // in each enum. MFT_FILE_WRITE, third in its enum, gets the base plus 2. Such an id is
      // therefore meaningful only together with its type info.
      EXPECT_EQ(d->memid, kelvor::kFirstConstantMemberId + static_cast<MEMBERID>(v));
      // Fatal, because the next two checks read through the pointer.
      ASSERT_NE(d->lpvarValue, nullptr);
      EXPECT_EQ(d->lpvarValue->vt, VT_I4);
      EXPECT_EQ(d->lpvarValue->lVal, kEnums[t].values[v].second);
      EXPECT_EQ(d->elemdescVar.tdesc.vt, VT_I4);
      BSTR name = nullptr;
      UINT n = 0;
      ASSERT_EQ(info->GetNames(d->memid, &name, 1, &n), S_OK);
      EXPECT_EQ(Take(name), kEnums[t].values[v].first);
      info->ReleaseVarDesc(d);
    }
    VARDESC* past = nullptr;
    // The count itself is the first index past the end: 2 for FMT_FRAMES, whose constants are 0
    // and 1.
    EXPECT_EQ(info->GetVarDesc(static_cast<UINT>(kEnums[t].values.size()), &past), TYPE_E_ELEMENTNOTFOUND);
  }
}

TEST_P(ControlLibrary, CoclassNamesDefaultAndSourceInterfaces) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(kClsid, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  ASSERT_EQ(attr->cImplTypes, 2);
  info->ReleaseTypeAttr(attr);
  // One entry per implemented interface in order: the default dispatch interface, then the default
  // event source.
  const INT flags[] = {IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE};
  for (UINT i = 0; i < 2; ++i) {
    INT f = -1;
    ASSERT_EQ(info->GetImplTypeFlags(i, &f), S_OK);
    EXPECT_EQ(f, flags[i]);
    HREFTYPE href = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(i, &href), S_OK);
    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(info->GetRefTypeInfo(href, itf.put()), S_OK);
    // i = 0 must give type 4, the dispatch interface, and i = 1 type 5, the events. Comparing
    // addresses shows that a reference inside the library does not create a second object.
    EXPECT_EQ(itf.get(), Info(4 + i).get()) << "the library's own type info object";
  }
  HREFTYPE href = 0;
  EXPECT_EQ(info->GetRefTypeOfImplType(2, &href), TYPE_E_ELEMENTNOTFOUND);
  BSTR doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "Kelvor Control");
  ComPtr<ITypeLib> owner;
  UINT index = 0;
  // The way back from a type to its library, along with the type's position there: the coclass is
  // the last of the seven.
  ASSERT_EQ(info->GetContainingTypeLib(owner.put(), &index), S_OK);
  EXPECT_EQ(owner.get(), lib_.get());
  EXPECT_EQ(index, 6u);
}

TEST_P(ControlLibrary, ImportedTypesResolveThroughStdOle) {
  ComPtr<ITypeInfo> info = Info(4);
  // Every dispinterface derives from stdole's IDispatch, which derives from IUnknown.
  HREFTYPE href = 0;
  ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
  ComPtr<ITypeInfo> dispatch;
  ASSERT_EQ(info->GetRefTypeInfo(href, dispatch.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  EXPECT_EQ(attr->guid, IID_IDispatch);
  dispatch->ReleaseTypeAttr(attr);
  // A reference number has meaning only for the type info that issued it. From here on href
  // belongs to dispatch, so dispatch has to resolve it and not info.
  ASSERT_EQ(dispatch->GetRefTypeOfImplType(0, &href), S_OK);
  ComPtr<ITypeInfo> unknown;
  ASSERT_EQ(dispatch->GetRefTypeInfo(href, unknown.put()), S_OK);
  EXPECT_EQ(TypeName(unknown.get()), "IUnknown");

  // Icon delivers IPictureDisp**: VT_PTR -> VT_PTR -> stdole's dispinterface.
  FUNCDESC* icon = nullptr;
  // Index 6 is Icon's place in declaration order (FileName is 2, Pathname 3, the dates 4 and 5),
  // not its DISPID, which is 31.
  ASSERT_EQ(info->GetFuncDesc(6, &icon), S_OK);
  // Refers into memory owned by icon. The whole pointer chain has to be read before
  // ReleaseFuncDesc.
  const TYPEDESC& outer = icon->lprgelemdescParam[0].tdesc;
  ASSERT_EQ(outer.vt, VT_PTR);
  ASSERT_EQ(outer.lptdesc->vt, VT_PTR);
  ASSERT_EQ(outer.lptdesc->lptdesc->vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> picture;
  ASSERT_EQ(info->GetRefTypeInfo(outer.lptdesc->lptdesc->hreftype, picture.put()), S_OK);
  info->ReleaseFuncDesc(icon);
  ASSERT_EQ(picture->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->guid, IID_IPictureDisp);
  // IPictureDisp exposes its properties as variables, so they are counted in cVars.
  EXPECT_EQ(attr->cVars, 5);
  picture->ReleaseTypeAttr(attr);
  MEMBERID id = 0;
  LPOLESTR height = const_cast<LPOLESTR>(u"height");
  // The lower-case spelling shows that the built-in library also looks names up without regard to
  // case.
  ASSERT_EQ(picture->GetIDsOfNames(&height, 1, &id), S_OK);
  EXPECT_EQ(id, 5);
  ComPtr<ITypeLib> stdole;
  ASSERT_EQ(picture->GetContainingTypeLib(stdole.put(), nullptr), S_OK);
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(stdole->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(libAttr->guid, kelvor::kLibidStdOle2);
  EXPECT_EQ(libAttr->wMajorVerNum, 2);
  stdole->ReleaseTLibAttr(libAttr);

  // The OLE_ aliases are 32-bit integers: colours unsigned, the others signed.
  const std::vector<std::pair<UINT, VARTYPE>> aliases = {{17, VT_UI4}, {29, VT_I4}, {30, VT_I4}};
  // Function indices again: 17 is GetBackColor (OLE_COLOR*), 29 is GetDib, whose first parameter
  // is an OLE_YSIZE_PIXELS, and 30 is SetDib (OLE_HANDLE).
  for (const auto& [func, vt] : aliases) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(func, &f), S_OK);
    // Strips the pointer levels to reach the alias: one for GetBackColor, none for the other two.
    const TYPEDESC* t = &f->lprgelemdescParam[0].tdesc;
    while (t->vt == VT_PTR) t = t->lptdesc;
    ASSERT_EQ(t->vt, VT_USERDEFINED);
    ComPtr<ITypeInfo> alias;
    // Resolved before f is released, since t points into f.
    ASSERT_EQ(info->GetRefTypeInfo(t->hreftype, alias.put()), S_OK);
    info->ReleaseFuncDesc(f);
    ASSERT_EQ(alias->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_ALIAS);
    EXPECT_EQ(attr->tdescAlias.vt, vt) << TypeName(alias.get());
    EXPECT_EQ(attr->cbSizeInstance, 4u);
    alias->ReleaseTypeAttr(attr);
  }
}

TEST_P(ControlLibrary, NameLookUpIsCaseInsensitive) {
  ComPtr<ITypeInfo> info = Info(4);
  // ids is the complete expected output. The first slot is the member's id and the later ones are
  // zero-based parameter positions within that member.
  struct Case {
    std::vector<const char16_t*> names;
    HRESULT hr;
    std::vector<MEMBERID> ids;
  };
  // GetDib takes PixelHeight, PixelWidth, FrameNumber and phDib, so asking for pixelwidth and
  // PHDIB gives 1 and 3. Parameter names may be given in any order, as the Load row shows. An
  // unknown parameter leaves the ids already found in place, while an unknown member makes every
  // slot MEMBERID_NIL, because parameters are looked up only within a member. "GetDi" shows that a
  // prefix is no match.
  const std::vector<Case> cases = {
      {{u"GetDib"}, S_OK, {14}},
      {{u"getdib"}, S_OK, {14}},
      {{u"FRAMECOUNT"}, S_OK, {42}},
      {{u"AboutBox"}, S_OK, {-552}},
      {{u"GetDib", u"pixelwidth", u"PHDIB"}, S_OK, {14, 1, 3}},
      {{u"Load", u"PixelWidth", u"pPathname"}, S_OK, {12, 1, 0}},
      {{u"GetDib", u"nope"}, DISP_E_UNKNOWNNAME, {14, MEMBERID_NIL}},
      {{u"Nope", u"phDib"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL, MEMBERID_NIL}},
      {{u"GetDi"}, DISP_E_UNKNOWNNAME, {MEMBERID_NIL}},
  };
  for (const Case& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // Filled with a number that no case expects, so a slot the call failed to write shows up as
    // 12345.
    std::vector<MEMBERID> ids(names.size(), 12345);
    EXPECT_EQ(info->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()), c.hr)
        << kelvor::Utf16ToUtf8(c.names[0]);
    EXPECT_EQ(ids, c.ids) << kelvor::Utf16ToUtf8(c.names[0]);
  }
  ComPtr<ITypeInfo> events = Info(5);
  LPOLESTR loadCanceled = const_cast<LPOLESTR>(u"loadcanceled");
  MEMBERID id = 0;
  ASSERT_EQ(events->GetIDsOfNames(&loadCanceled, 1, &id), S_OK);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(info->GetIDsOfNames(nullptr, 1, &id), E_INVALIDARG);
}

TEST_P(ControlLibrary, BadRequestsAreRefused) {
  ComPtr<ITypeInfo> info = Info(4);
  FUNCDESC* f = nullptr;
  // The interface has 46 functions, so the valid indices end at 45.
  EXPECT_EQ(info->GetFuncDesc(46, &f), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(f, nullptr);
  BSTR name = nullptr;
  UINT n = 0;
  EXPECT_EQ(info->GetNames(999, &name, 1, &n), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info->GetDocumentation(999, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> ref;
  EXPECT_EQ(info->GetRefTypeInfo(0xFFFFu, ref.put()), TYPE_E_ELEMENTNOTFOUND);
  // The GUID belongs to the library itself, and the search covers only its types.
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(kLibid, ref.put()), TYPE_E_ELEMENTNOTFOUND);
  // The four enums report GUID_NULL as their GUID, so a plain comparison would return the first of
  // them. The search must treat it as no GUID at all.
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(GUID_NULL, ref.put()), TYPE_E_ELEMENTNOTFOUND);
  // GetNames stops at cMaxNames.
  BSTR two[2] = {};
  ASSERT_EQ(info->GetNames(14, two, 2, &n), S_OK);
  // n is the number of names delivered, 2, and not the 5 that GetDib has.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Take(two[0]), "GetDib");
  EXPECT_EQ(Take(two[1]), "PixelHeight");
}

// Each TEST_P above runs once per value; the strings choose the branch in ControlLibrary::SetUp.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, ControlLibrary, ::testing::Values("file", "memory"));

// --- the other constructs ----------------------------------------------------------

class Constructs : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = LoadFile(KELVOR_CONSTRUCTS_TLB); }
  // Finds a type by scanning for its name, so these tests do not depend on positions in the
  // library. The comparison is exact, including case.
  ComPtr<ITypeInfo> Named(const char* name) {
    for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
      ComPtr<ITypeInfo> info;
      EXPECT_EQ(lib_->GetTypeInfo(i, info.put()), S_OK);
      if (TypeName(info.get()) == name) return info;
    }
    ADD_FAILURE() << "no type " << name;
    return {};
  }
  // Needs the kind besides the name because the accessors of a property share both name and id:
  // Value exists as a getter and a setter. The matching FUNCDESC goes to the caller, who must
  // release it through the same info; the others are released here.
  FUNCDESC* Func(ITypeInfo* info, const char16_t* name, INVOKEKIND kind) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    const WORD n = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < n; ++i) {
      FUNCDESC* f = nullptr;
      EXPECT_EQ(info->GetFuncDesc(i, &f), S_OK);
      BSTR b = nullptr;
      UINT count = 0;
      EXPECT_EQ(info->GetNames(f->memid, &b, 1, &count), S_OK);
      if (Take(b) == kelvor::Utf16ToUtf8(name) && f->invkind == kind) return f;
      info->ReleaseFuncDesc(f);
    }
    ADD_FAILURE() << "no function " << kelvor::Utf16ToUtf8(name);
    return nullptr;
  }
  ComPtr<ITypeLib> lib_;
};

TEST_F(Constructs, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 10);
  EXPECT_EQ(attr->wMinorVerNum, 1);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->wLibFlags, 0);
  lib_->ReleaseTLibAttr(attr);
  // file starts as a non-null marker, so the null expected below proves that the call cleared it.
  // The marker must not be freed or read.
  BSTR doc = nullptr, file = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(lib_->GetDocumentation(-1, nullptr, &doc, nullptr, &file), S_OK);
  EXPECT_EQ(Take(doc), "Kelvor \"constructs\" library");
  EXPECT_EQ(file, nullptr) << "no helpfile given";
  EXPECT_EQ(lib_->GetTypeInfoCount(), 7u) << "the forward declaration adds no type";
}

TEST_F(Constructs, EnumerationsNumberOnAndKeepAttributes) {
  ComPtr<ITypeInfo> colour = Named("Colour");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(colour->GetTypeAttr(&attr), S_OK);
  // An enum may carry a GUID, unlike those in the control library. The extra parentheses stop the
  // macro from splitting the braced value at its commas.
  EXPECT_EQ(attr->guid, (GUID{0x6B0C1E2Au, 0x1C64, 0x4E7B, {0x9D, 0x59, 0x3A, 0x8F, 0x0B, 0x7C, 0x2D, 0x12}}));
  ASSERT_EQ(attr->cVars, 4);
  colour->ReleaseTypeAttr(attr);
  // The run 5, 6 shows numbering carried on from the previous value, and 0x7FFFFFFF is the largest
  // that a 32-bit constant can hold.
  const LONG values[] = {0, 5, 6, 0x7FFFFFFF};
  for (UINT i = 0; i < 4; ++i) {
    VARDESC* d = nullptr;
    ASSERT_EQ(colour->GetVarDesc(i, &d), S_OK);
    EXPECT_EQ(d->lpvarValue->lVal, values[i]);
    colour->ReleaseVarDesc(d);
  }
  BSTR doc = nullptr;
  DWORD context = 0;
  ASSERT_EQ(colour->GetDocumentation(MEMBERID_NIL, nullptr, &doc, &context, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "Colours");
  EXPECT_EQ(context, 7u);
  // A constant's help text is found by its assigned id: the base plus 3 is the fourth constant,
  // the one with the largest value.
  ASSERT_EQ(colour->GetDocumentation(kelvor::kFirstConstantMemberId + 3, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "the last");

  ComPtr<ITypeInfo> extremes = Named("Extremes");
  // The lowest 32-bit value must not lose its sign on the way through the library.
  VARDESC* d = nullptr;
  ASSERT_EQ(extremes->GetVarDesc(0, &d), S_OK);
  EXPECT_EQ(d->lpvarValue->lVal, INT32_MIN);
  extremes->ReleaseVarDesc(d);
  ASSERT_EQ(extremes->GetVarDesc(1, &d), S_OK);
  EXPECT_EQ(d->lpvarValue->lVal, -16);
  extremes->ReleaseVarDesc(d);
}

TEST_F(Constructs, PropertiesAreDispatchVariables) {
  ComPtr<ITypeInfo> info = Named("Everything");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // Members declared as properties become variables, not getter functions as in the control
  // library, so they are read with GetVarDesc.
  EXPECT_EQ(attr->cVars, 3);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FNONEXTENSIBLE);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  info->ReleaseTypeAttr(attr);
  const struct {
    MEMBERID id;
    const char* type;
    WORD flags;
  } vars[] = {{100, "long", VARFLAG_FREADONLY}, {101, "BSTR", 0}, {102, "Colour", VARFLAG_FHIDDEN}};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* d = nullptr;
    ASSERT_EQ(info->GetVarDesc(i, &d), S_OK);
    EXPECT_EQ(d->varkind, VAR_DISPATCH);
    EXPECT_EQ(d->memid, vars[i].id);
    EXPECT_EQ(d->wVarFlags, vars[i].flags);
    // Only constants carry a value; a dispatch property has none until it is read from an object.
    EXPECT_EQ(d->lpvarValue, nullptr);
    EXPECT_EQ(Describe(d->elemdescVar.tdesc, info.get()), vars[i].type);
    info->ReleaseVarDesc(d);
  }
  LPOLESTR title = const_cast<LPOLESTR>(u"TITLE");
  MEMBERID id = 0;
  // A property's id is found through the same case-insensitive lookup as a method's.
  ASSERT_EQ(info->GetIDsOfNames(&title, 1, &id), S_OK);
  EXPECT_EQ(id, 101);
  BSTR doc = nullptr;
  ASSERT_EQ(info->GetDocumentation(101, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "settable");
}

TEST_F(Constructs, MethodsCarryTypesAndFlags) {
  ComPtr<ITypeInfo> info = Named("Everything");
  // The expected shape of one function. Each parameter is its Describe text together with its
  // exact flags, so a flag too many fails like a missing one.
  struct Expect {
    const char16_t* name;
    INVOKEKIND kind;
    MEMBERID id;
    const char* result;
    std::vector<std::pair<const char*, USHORT>> params;
    WORD flags;
  };
  // Value and Picture each appear twice under one id, once per accessor. The id 0x80010000 does
  // not fit a signed 32-bit number as written, so it is cast and becomes -2147418112; without the
  // cast, the braces would reject it as narrowing.
  const std::vector<Expect> cases = {
      {u"Value", INVOKE_PROPERTYGET, 0, "VARIANT", {}, 0},
      {u"Value", INVOKE_PROPERTYPUT, 0, "void", {{"VARIANT", PARAMFLAG_FIN}}, 0},
      {u"Picture", INVOKE_PROPERTYPUTREF, 1, "void", {{"IPictureDisp*", PARAMFLAG_FIN}}, 0},
      {u"Picture", INVOKE_PROPERTYGET, 1, "IPictureDisp*", {}, 0},
      {u"Scalars", INVOKE_FUNC, 2, "HRESULT",
       {{"int", PARAMFLAG_FIN}, {"float", PARAMFLAG_FIN}, {"double", PARAMFLAG_FIN}, {"CURRENCY", PARAMFLAG_FIN},
        {"DATE", PARAMFLAG_FIN}},
       0},
      {u"Interfaces", INVOKE_FUNC, 3, "HRESULT",
       {{"IDispatch*", PARAMFLAG_FIN}, {"IUnknown*", PARAMFLAG_FIN}, {"IDispatch**", PARAMFLAG_FOUT},
        {"IUnknown**", PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}},
       0},
      {u"Raw", INVOKE_FUNC, 4, "void", {{"void*", 0}, {"int64", 0}, {"OLE_COLOR", 0}, {"OLE_HANDLE", 0}}, 0},
      {u"Optional", INVOKE_FUNC, 5, "void",
       {{"VARIANT", PARAMFLAG_FIN | PARAMFLAG_FOPT}, {"VARIANT", PARAMFLAG_FIN | PARAMFLAG_FOPT}}, 0},
      {u"Pick", INVOKE_FUNC, 6, "Colour", {{"Colour", 0}, {"Colour*", 0}, {"Extremes", 0}}, 0},
      {u"Next", INVOKE_FUNC, 7, "IForward*", {}, 0},
      {u"Secret", INVOKE_FUNC, static_cast<MEMBERID>(0x80010000u), "void", {},
       FUNCFLAG_FHIDDEN | FUNCFLAG_FRESTRICTED},
      {u"delete", INVOKE_FUNC, -1000, "void", {}, 0},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(kelvor::Utf16ToUtf8(c.name));
    // Searched by name and kind, so the order of the rows need not match the order in the library.
    FUNCDESC* f = Func(info.get(), c.name, c.kind);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->memid, c.id);
    EXPECT_EQ(f->wFuncFlags, c.flags);
    EXPECT_EQ(Describe(f->elemdescFunc.tdesc, info.get()), c.result);
    ASSERT_EQ(f->cParams, static_cast<SHORT>(c.params.size()));
    // cParamsOpt has to agree with the flags on the parameters: both parameters of Optional carry
    // PARAMFLAG_FOPT, giving 2, and the other rows give 0.
    SHORT optional = 0;
    for (std::size_t p = 0; p < c.params.size(); ++p) {
      EXPECT_EQ(Describe(f->lprgelemdescParam[p].tdesc, info.get()), c.params[p].first);
      EXPECT_EQ(f->lprgelemdescParam[p].paramdesc.wParamFlags, c.params[p].second);
      if (c.params[p].second & PARAMFLAG_FOPT) ++optional;
    }
    EXPECT_EQ(f->cParamsOpt, optional);
    info->ReleaseFuncDesc(f);
  }
  BSTR doc = nullptr;
  DWORD context = 0;
  ASSERT_EQ(info->GetDocumentation(static_cast<MEMBERID>(0x80010000u), nullptr, &doc, &context, nullptr), S_OK);
  EXPECT_EQ(Take(doc), "hex id");
  // The id with its top bit set also has to work as a search key here, not just come back
  // unchanged in memid.
  EXPECT_EQ(context, 42u);
}

TEST_F(Constructs, LocalInterfaceReferencesResolveToTheLibrarysObjects) {
  ComPtr<ITypeInfo> info = Named("Everything");
  FUNCDESC* next = Func(info.get(), u"Next", INVOKE_FUNC);
  ASSERT_NE(next, nullptr);
  // Checked first because the next call reads through lptdesc, which is meaningful only for a
  // pointer type.
  ASSERT_EQ(next->elemdescFunc.tdesc.vt, VT_PTR);
  ComPtr<ITypeInfo> forward;
  // The reference is read out of next, so next is released only afterwards.
  ASSERT_EQ(info->GetRefTypeInfo(next->elemdescFunc.tdesc.lptdesc->hreftype, forward.put()), S_OK);
  info->ReleaseFuncDesc(next);
  // The reference must lead to the full IForward object that the library lists, not to a separate
  // one for its forward declaration.
  EXPECT_EQ(forward.get(), Named("IForward").get());
}

TEST_F(Constructs, CoclassFlags) {
  ComPtr<ITypeInfo> thing = Named("Thing");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(thing->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FHIDDEN | TYPEFLAG_FLICENSED | TYPEFLAG_FAPPOBJECT)
      << "noncreatable clears FCANCREATE";
  ASSERT_EQ(attr->cImplTypes, 4);
  thing->ReleaseTypeAttr(attr);
  // In declaration order, since the index drives both the flags and the reference lookup. The rows
  // cover default and not default, incoming and source, and a restricted source.
  const std::vector<std::pair<const char*, INT>> impls = {
      {"Everything", IMPLTYPEFLAG_FDEFAULT},
      {"IForward", 0},
      {"Empty", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
      {"Events2", IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED}};
  for (UINT i = 0; i < impls.size(); ++i) {
    // IForward is expected to have no flags, so a starting value of 0 would hide a call that wrote
    // nothing.
    INT flags = -1;
    ASSERT_EQ(thing->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, impls[i].second);
    HREFTYPE href = 0;
    ASSERT_EQ(thing->GetRefTypeOfImplType(i, &href), S_OK);
    ComPtr<ITypeInfo> itf;
    ASSERT_EQ(thing->GetRefTypeInfo(href, itf.put()), S_OK);
    EXPECT_EQ(TypeName(itf.get()), impls[i].first);
  }
}

TEST(StdOle, BuiltInLibraryIsSharedAndDescribesItsTypes) {
  ComPtr<ITypeLib> a, b, c;
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", a.put()), S_OK);
  ASSERT_EQ(LoadRegTypeLib(kelvor::kLibidStdOle2, 2, 0, 0, b.put()), S_OK);
  // Asking for a specific language, 0x409, must lead to the same object as the neutral 0.
  ASSERT_EQ(LoadRegTypeLib(kelvor::kLibidStdOle2, 2, 0, 0x409, c.put()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(b.get(), c.get());
  ComPtr<ITypeInfo> dispatch;
  ASSERT_EQ(a->GetTypeInfoOfGuid(IID_IDispatch, dispatch.put()), S_OK);
  EXPECT_EQ(TypeName(dispatch.get()), "IDispatch");
  // The aliases that the control's library refers to. The check is for presence only, so further
  // aliases in the built-in library do no harm.
  const char* aliases[] = {"OLE_HANDLE", "OLE_COLOR", "OLE_XPOS_PIXELS", "OLE_YPOS_PIXELS",
                           "OLE_XSIZE_PIXELS", "OLE_YSIZE_PIXELS"};
  std::set<std::string> found;
  for (UINT i = 0; i < a->GetTypeInfoCount(); ++i) {
    TYPEKIND kind{};
    ASSERT_EQ(a->GetTypeInfoType(i, &kind), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(a->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr), S_OK);
    // The name is owned by the caller on both branches: Take consumes it for an alias, and it is
    // freed for any other kind.
    if (kind == TKIND_ALIAS) found.insert(Take(name));
    else SysFreeString(name);
  }
  for (const char* alias : aliases) EXPECT_TRUE(found.count(alias)) << alias;
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(kelvor::kLibidStdOle2, 2, 0, 0, &path), S_OK);
  // The path is the same name that LoadTypeLib accepted above, so the result can be passed back to
  // load the library again.
  EXPECT_EQ(Take(path), "stdole2.tlb");
}

TEST(LoadTypeLib, MissingAndUnreadableFilesFailCleanly) {
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/kelvor.tlb", lib.put()), TYPE_E_CANTLOADLIBRARY);
  // An empty path counts as a file that cannot be opened, whereas a null pointer on the next line
  // is an invalid argument.
  EXPECT_EQ(LoadTypeLib(u"", lib.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(nullptr, lib.put()), E_INVALIDARG);
  // The file exists and can be read, so the refusal comes from its content and has another code
  // than a missing file.
  EXPECT_EQ(LoadTypeLib(Wide(KELVOR_MEDIAFT_IDL).c_str(), lib.put()), TYPE_E_UNSUPFORMAT)
      << "a text file is no library";
  // The file itself is valid, so only the REGKIND, which is none of the defined values, can cause
  // the refusal.
  EXPECT_EQ(LoadTypeLibEx(Wide(KELVOR_MEDIAFT_TLB).c_str(), static_cast<REGKIND>(7), lib.put()), E_INVALIDARG);
  // The length is nonzero, so the null pointer cannot be taken for an empty image.
  EXPECT_EQ(LoadTypeLibFromMemory(nullptr, 4, lib.put()), E_INVALIDARG);
  // None of the failed calls above may leave an object behind in the output pointer.
  EXPECT_FALSE(lib);
}

}  // namespace
