// The generated headers compile (with every warning on) and agree with the
// libraries compiled from the same source.
#include <typelib_test_constructs.h>
#include <typelib_test_mediaft.h>

#include "typelib_test_util.h"

namespace {

using namespace typelib_test;

// One header constant paired with the name to look up in the compiled library. name points at a
// string literal, so entries own nothing and the tables can be copied or const. id holds dispatch
// ids and enumerator values alike, because the enumerators convert implicitly to the 32-bit
// DISPID.
struct Named {
  const char16_t* name;
  DISPID id;
};

// Builds both halves of an entry from one token, so the looked-up name and the header constant
// cannot drift apart. DISP(_DMediaFileType, GetDib) becomes the text u"GetDib" and the constant
// MEDIAFTLib::dispid::_DMediaFileType::GetDib, which is 14. The empty u"" literal makes the
// stringized name char16_t by concatenation. A constant absent from the header stops the build.
#define DISP(itf, member) Named{u"" #member, MEDIAFTLib::dispid::itf::member}

// ExpectIds resolves entries by name, so their order has no effect. There are 46 of them, the
// function count that DispidsMatchTheLibrary passes in; a new method needs an entry here and a new
// count there.
const Named kDispatch[] = {
    DISP(_DMediaFileType, IsValidBitsPerPixel), DISP(_DMediaFileType, Clear),
    DISP(_DMediaFileType, Edit),               DISP(_DMediaFileType, SaveDib),
    DISP(_DMediaFileType, SetBackColor),       DISP(_DMediaFileType, GetBackColor),
    DISP(_DMediaFileType, SetAsynchronousMode), DISP(_DMediaFileType, GetAsynchronousMode),
    DISP(_DMediaFileType, SetTransparentMode), DISP(_DMediaFileType, GetTransparentMode),
    DISP(_DMediaFileType, GetFileInfo),        DISP(_DMediaFileType, Load),
    DISP(_DMediaFileType, Save),               DISP(_DMediaFileType, GetDib),
    DISP(_DMediaFileType, SetDib),             DISP(_DMediaFileType, Draw),
    DISP(_DMediaFileType, Play),               DISP(_DMediaFileType, SaveToBuffer),
    DISP(_DMediaFileType, CancelPlay),         DISP(_DMediaFileType, CancelSave),
    DISP(_DMediaFileType, CancelLoad),         DISP(_DMediaFileType, CancelEdit),
    DISP(_DMediaFileType, Delete),             DISP(_DMediaFileType, GetCompressionRatio),
    DISP(_DMediaFileType, GetCompressionDescription), DISP(_DMediaFileType, DisplayProperties),
    DISP(_DMediaFileType, FileName),           DISP(_DMediaFileType, Pathname),
    DISP(_DMediaFileType, CreationDate),       DISP(_DMediaFileType, ModificationDate),
    DISP(_DMediaFileType, Icon),               DISP(_DMediaFileType, FileSize),
    DISP(_DMediaFileType, BitsPerPixel),       DISP(_DMediaFileType, PixelWidth),
    DISP(_DMediaFileType, PixelHeight),        DISP(_DMediaFileType, LastErrorMessage),
    DISP(_DMediaFileType, CanPlay),            DISP(_DMediaFileType, FormatType),
    DISP(_DMediaFileType, MediaClass),         DISP(_DMediaFileType, MaxCompression),
    DISP(_DMediaFileType, MFTReadyState),      DISP(_DMediaFileType, FrameCount),
    DISP(_DMediaFileType, FileCompression),    DISP(_DMediaFileType, EditorPathname),
    DISP(_DMediaFileType, PlayerPathname),     DISP(_DMediaFileType, AboutBox),
};
// The 16 events, again matched by name and not by position.
const Named kEvents[] = {
    DISP(_DMediaFileTypeEvents, PercentSaveComplete), DISP(_DMediaFileTypeEvents, PercentLoadComplete),
    DISP(_DMediaFileTypeEvents, LoadCanceled),        DISP(_DMediaFileTypeEvents, PlayCanceled),
    DISP(_DMediaFileTypeEvents, PlayComplete),        DISP(_DMediaFileTypeEvents, EditComplete),
    DISP(_DMediaFileTypeEvents, EditCanceled),        DISP(_DMediaFileTypeEvents, Click),
    DISP(_DMediaFileTypeEvents, DblClick),            DISP(_DMediaFileTypeEvents, KeyDown),
    DISP(_DMediaFileTypeEvents, KeyPress),            DISP(_DMediaFileTypeEvents, Error),
    DISP(_DMediaFileTypeEvents, MouseDown),           DISP(_DMediaFileTypeEvents, ReadyStateChange),
    DISP(_DMediaFileTypeEvents, MouseUp),             DISP(_DMediaFileTypeEvents, KeyUp),
};
#undef DISP

// The token has to be spelled as the library spells it, since it serves both as the C++ identifier
// and as the text compared exactly in EnumeratorsMatchTheLibrary.
#define ENUMERATOR(name) Named{u"" #name, MEDIAFTLib::name}
// 28 entries: 2 frame markers, 4 media classes, 16 error codes and 6 ready states. They must be
// distinct, because the test relies on the total to prove that no entry is left over.
const Named kEnumerators[] = {
    ENUMERATOR(MFT_FIRST_FRAME),       ENUMERATOR(MFT_LAST_FRAME),          ENUMERATOR(MEDIA_CLASS_PICTURE),
    ENUMERATOR(MEDIA_CLASS_VIDEO),     ENUMERATOR(MEDIA_CLASS_SOUND),       ENUMERATOR(MEDIA_CLASS_OTHER),
    ENUMERATOR(MFT_FAILURE),           ENUMERATOR(MFT_NO_MEMORY),           ENUMERATOR(MFT_FILE_WRITE),
    ENUMERATOR(MFT_FILE_NOT_FOUND),    ENUMERATOR(MFT_FILE_READ),           ENUMERATOR(MFT_INVALID_FILENAME),
    ENUMERATOR(MFT_INVALID_FORMAT),    ENUMERATOR(MFT_INVALID_FARAMETER),   ENUMERATOR(MFT_FILE_OPEN_FAILED),
    ENUMERATOR(MFT_INVALID_BITSPERFIXEL), ENUMERATOR(MFT_FILE_IN_USE),      ENUMERATOR(MFT_NO_IMAGE_LOADED),
    ENUMERATOR(MFT_NOT_SUPPORTED),     ENUMERATOR(MFT_NULL_PARAMETER_ERROR), ENUMERATOR(MFT_NOT_READY),
    ENUMERATOR(MFT_DELETE_FAILED),     ENUMERATOR(MFT_READYSTATE_UNINITIALIZED),
    ENUMERATOR(MFT_READYSTATE_LOADING), ENUMERATOR(MFT_READYSTATE_SAVING), ENUMERATOR(MFT_READYSTATE_EDITING),
    ENUMERATOR(MFT_READYSTATE_PLAYING), ENUMERATOR(MFT_READYSTATE_COMPLETE),
};
#undef ENUMERATOR

// The header's enumerations are typed, 32-bit and usable as constants.
static_assert(sizeof(MEDIAFTLib::MFT_ERRORS) == 4);
static_assert(MEDIAFTLib::MFT_LAST_FRAME == -2);
static_assert(MEDIAFTLib::dispid::_DMediaFileType::GetDib == 14);
// IdentitiesMatchTheLibrary compares only GUIDs and the LCID, so the version is pinned here.
static_assert(MEDIAFTLib::kVersionMajor == 1 && MEDIAFTLib::kVersionMinor == 0);
// The lowest value is a special case in C++: -2147483648 is a minus sign applied to a number that
// does not fit in a 32-bit int.
static_assert(KelvorConstructs::Lowest == INT32_MIN);
static_assert(KelvorConstructs::dispid::Everything::delete_ == -1000, "keywords get an underscore");
static_assert(KelvorConstructs::dispid::Everything::Value == 0, "a property's accessors share one constant");

// Checks a name table against a type's functions. The function count is passed apart from n
// because a property with both a getter and a setter would be two functions under one name. A
// failed ASSERT leaves only this helper; the calling test goes on.
void ExpectIds(ITypeInfo* info, const Named* table, std::size_t n, std::size_t functions) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->cFuncs, functions) << "the table names every member";
  info->ReleaseTypeAttr(attr);
  for (std::size_t i = 0; i < n; ++i) {
    // GetIDsOfNames takes a non-const string although the name is only input, hence the cast on a
    // literal.
    LPOLESTR name = const_cast<LPOLESTR>(table[i].name);
    MEMBERID id = 0;
    ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK) << kelvor::Utf16ToUtf8(table[i].name);
    EXPECT_EQ(id, table[i].id) << kelvor::Utf16ToUtf8(table[i].name);
  }
}

TEST(GeneratedHeader, IdentitiesMatchTheLibrary) {
  ComPtr<ITypeLib> lib = LoadFile(KELVOR_MEDIAFT_TLB);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  // EXPECT and not ASSERT while attr is held: a mismatch still reaches ReleaseTLibAttr.
  EXPECT_EQ(attr->guid, MEDIAFTLib::LIBID_MEDIAFTLib);
  EXPECT_EQ(attr->lcid, MEDIAFTLib::kLcid);
  lib->ReleaseTLibAttr(attr);
  const std::pair<GUID, const char*> types[] = {
      {MEDIAFTLib::DIID__DMediaFileType, "_DMediaFileType"},
      {MEDIAFTLib::DIID__DMediaFileTypeEvents, "_DMediaFileTypeEvents"},
      {MEDIAFTLib::CLSID_MediaFileType, "MediaFileType"}};
  // Looking a type up by GUID and then comparing its name catches swapped constants. With the two
  // DIIDs exchanged both lookups would still succeed, but each would return the other's name.
  for (const auto& [guid, name] : types) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(guid, info.put()), S_OK) << name;
    EXPECT_EQ(TypeName(info.get()), name);
  }
}

TEST(GeneratedHeader, DispidsMatchTheLibrary) {
  ComPtr<ITypeLib> lib = LoadFile(KELVOR_MEDIAFT_TLB);
  ComPtr<ITypeInfo> dispatch, events;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(MEDIAFTLib::DIID__DMediaFileType, dispatch.put()), S_OK);
  ASSERT_EQ(lib->GetTypeInfoOfGuid(MEDIAFTLib::DIID__DMediaFileTypeEvents, events.put()), S_OK);
  ExpectIds(dispatch.get(), kDispatch, std::size(kDispatch), 46);
  ExpectIds(events.get(), kEvents, std::size(kEvents), 16);
}

// Goes from the library to the table: each constant found in an enum must have an entry of equal
// value. The final count covers the other direction.
TEST(GeneratedHeader, EnumeratorsMatchTheLibrary) {
  ComPtr<ITypeLib> lib = LoadFile(KELVOR_MEDIAFT_TLB);
  std::size_t checked = 0;
  for (UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(t, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The count is copied out before attr is released. Types other than enums get 0, so their
    // variables, such as dispinterface properties, are not looked at.
    const WORD vars = attr->typekind == TKIND_ENUM ? attr->cVars : 0;
    info->ReleaseTypeAttr(attr);
    for (UINT v = 0; v < vars; ++v) {
      VARDESC* d = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &d), S_OK);
      BSTR name = nullptr;
      UINT n = 0;
      ASSERT_EQ(info->GetNames(d->memid, &name, 1, &n), S_OK);
      // Copies the text by its stored length before the BSTR is freed, because both the comparison
      // and the failure messages need it later.
      const std::u16string text(name, SysStringLen(name));
      SysFreeString(name);
      bool found = false;
      for (const Named& e : kEnumerators)
        if (text == e.name) {
          found = true;
          EXPECT_EQ(d->lpvarValue->lVal, e.id) << kelvor::Utf16ToUtf8(text);
        }
      EXPECT_TRUE(found) << kelvor::Utf16ToUtf8(text);
      info->ReleaseVarDesc(d);
      ++checked;
    }
  }
  // With every library constant found and the table entries distinct, equal totals mean the header
  // names nothing that the library lacks.
  EXPECT_EQ(checked, std::size(kEnumerators));
}

}  // namespace
