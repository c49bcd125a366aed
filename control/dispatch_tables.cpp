// The member and event tables of _DMediaFileType and _DMediaFileTypeEvents.
// Table order fixes the DISPIDs: the 26 methods, then the 19 property
// getters, then AboutBox with its standard DISPID. Every DISPID is checked
// against the type library's header below, so the two cannot drift apart.
#include <iterator>

#include <mediaft.h>

#include "control/media_file_type_ctrl.h"

namespace {

using C = CMediaFileTypeCtrl;
using M = kelvor::ControlMembers;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;

// Load and Save have IPersistMemory namesakes: name the automation ones.
constexpr SCODE (C::*kLoad)(LPCSTR, OLE_XSIZE_PIXELS, OLE_YSIZE_PIXELS, LONG) = &C::Load;
// The declared pointer type does the choosing: of the functions named Save, only one taking
// (LPCSTR, LONG) and returning SCODE can initialize it. Being constexpr, the pointer can then
// serve as a template argument in kMembers. If that signature of C::Save changes, the pointer has
// to change with it or the build stops here.
constexpr SCODE (C::*kSave)(LPCSTR, LONG) = &C::Save;

// VT_BYREF is a flag bit laid over the base type: 0x4000 | 8 gives 0x4008, a pointer to a BSTR
// instead of the BSTR itself.
constexpr VARTYPE VT_BYREF_BSTR = VT_BYREF | VT_BSTR;
// 0x4000 | 3 gives 0x4003, a pointer to a 32-bit integer. GetDib's phDib uses it as well, an
// OLE_HANDLE being 32 bits wide.
constexpr VARTYPE VT_BYREF_I4 = VT_BYREF | VT_I4;
// 0x4000 | 11 gives 0x400B. The target is a VARIANT_BOOL, two bytes with -1 for true, not the four
// bytes of a BOOL.
constexpr VARTYPE VT_BYREF_BOOL = VT_BYREF | VT_BOOL;

// In each entry the template arguments are the member function, its return type and its parameter
// types; the strings are the names the host sees. An entry's DISPID is its position counted from
// 1, so Load, the twelfth, is 12. Inserting an entry in the middle would renumber every positional
// one after it, and hosts that bound to the old numbers would reach the wrong member. AboutBox
// sits at position 46 but replaces that number through WithId. Mind the argument order: Load takes
// width before height, GetDib height before width, all VT_I4.
constexpr kelvor::DispatchMember kMembers[] = {
    // Methods, DISPIDs 1 to 26.
    M::Method<&C::IsValidBitsPerPixel, VT_ERROR, VT_I2, VT_BYREF_BOOL>("IsValidBitsPerPixel",
                                                                       "iBitsPerPixel, pIsValid"),
    M::Method<&C::Clear, VT_ERROR>("Clear"),
    M::Method<&C::Edit, VT_ERROR>("Edit"),
    M::Method<&C::SaveDib, VT_ERROR, VT_I4, VT_BSTR, VT_I4, VT_I2>(
        "SaveDib", "DibHandle, pPathname, iCompression, iBitsPerPixel"),
    M::Method<&C::SetBackColor, VT_ERROR, VT_ERROR>("SetBackColor", "nNewColor"),
    M::Method<&C::GetBackColor, VT_ERROR, VT_BYREF | VT_UI4>("GetBackColor", "pColor"),
    M::Method<&C::SetAsynchronousMode, VT_ERROR, VT_BOOL>("SetAsynchronousMode", "bModeFlag"),
    M::Method<&C::GetAsynchronousMode, VT_ERROR, VT_BYREF_BOOL>("GetAsynchronousMode",
                                                                "pbModeFlag"),
    M::Method<&C::SetTransparentMode, VT_ERROR, VT_BOOL>("SetTransparentMode", "bMode"),
    M::Method<&C::GetTransparentMode, VT_ERROR, VT_BYREF_BOOL>("GetTransparentMode", "pbMODE"),
    M::Method<&C::GetFileInfo, VT_ERROR, VT_BSTR>("GetFileInfo", "pPathname"),
    M::Method<kLoad, VT_ERROR, VT_BSTR, VT_I4, VT_I4, VT_I4>(
        "Load", "pPathname, PixelWidth, PixelHeight, FrameNumber"),
    M::Method<kSave, VT_ERROR, VT_BSTR, VT_I4>("Save", "pPathname, iCompressionFactor"),
    M::Method<&C::GetDib, VT_ERROR, VT_I4, VT_I4, VT_I4, VT_BYREF_I4>(
        "GetDib", "PixelHeight, PixelWidth, FrameNumber, phDib"),
    M::Method<&C::SetDib, VT_ERROR, VT_I4>("SetDib", "hDib"),
    M::Method<&C::Draw, VT_ERROR, VT_I4, VT_I8, VT_I8>("Draw", "hDC, pRecBounds, pInvalidRec"),
    M::Method<&C::Play, VT_ERROR, VT_I4, VT_BOOL>("Play", "FrameNumber, bAutoRepeat"),
    M::Method<&C::SaveToBuffer, VT_ERROR, VT_BYREF_BSTR, VT_I4, VT_BSTR, VT_BYREF_BSTR>(
        "SaveToBuffer", "pBuffer, iFormat, pTargetDirectory, pbstrListofFiles"),
    M::Method<&C::CancelPlay, VT_ERROR>("CancelPlay"),
    M::Method<&C::CancelSave, VT_ERROR>("CancelSave"),
    M::Method<&C::CancelLoad, VT_ERROR>("CancelLoad"),
    M::Method<&C::CancelEdit, VT_ERROR>("CancelEdit"),
    M::Method<&C::Delete, VT_ERROR>("Delete"),
    M::Method<&C::GetCompressionRatio, VT_ERROR, VT_I4, VT_BYREF_I4>(
        "GetCompressionRatio", "CompressionFactor, CompressionRatio"),
    M::Method<&C::GetCompressionDescription, VT_ERROR, VT_I4, VT_BYREF_BSTR>(
        "GetCompressionDescription", "CompressionFactor, pDescription"),
    M::Method<&C::DisplayProperties, VT_ERROR, VT_I4, VT_I4, VT_BOOL>("DisplayProperties",
                                                                       "XPos, YPos, bReadOnly"),
    // Property getters, DISPIDs 27 to 45: a put on any is refused with 383.
    M::PropertyGet<&C::GetFileName, VT_ERROR, VT_BYREF_BSTR>("FileName", "FileName"),
    M::PropertyGet<&C::GetPathname, VT_ERROR, VT_BYREF_BSTR>("Pathname", "Pathname"),
    M::PropertyGet<&C::GetCreationDate, VT_ERROR, VT_BYREF | VT_DATE>("CreationDate", "pDate"),
    M::PropertyGet<&C::GetModificationDate, VT_ERROR, VT_BYREF | VT_DATE>("ModificationDate",
                                                                         "pDate"),
    M::PropertyGet<&C::GetIcon, VT_ERROR, VT_BYREF | VT_DISPATCH>("Icon", "pIIcon"),
    M::PropertyGet<&C::GetFileSize, VT_ERROR, VT_BYREF_I4>("FileSize", "piFileSize"),
    M::PropertyGet<&C::GetBitsPerPixel, VT_ERROR, VT_BYREF_I4>("BitsPerPixel", "piPixelHeight"),
    M::PropertyGet<&C::GetPixelWidth, VT_ERROR, VT_BYREF_I4>("PixelWidth", "PixelWidth"),
    M::PropertyGet<&C::GetPixelHeight, VT_ERROR, VT_BYREF_I4>("PixelHeight", "piPixelHeight"),
    M::PropertyGet<&C::GetLastErrorMessage, VT_ERROR, VT_BYREF_BSTR>("LastErrorMessage",
                                                                     "pbstrLastError"),
    M::PropertyGet<&C::GetCanPlay, VT_ERROR, VT_BYREF_BOOL>("CanPlay", "pbCanPlay"),
    M::PropertyGet<&C::GetFormatType, VT_ERROR, VT_BYREF_BSTR>("FormatType", "pbstrFormat"),
    M::PropertyGet<&C::GetMediaClass, VT_ERROR, VT_BYREF_I4>("MediaClass", "piClass"),
    M::PropertyGet<&C::GetMaxCompression, VT_ERROR, VT_BYREF_I4>("MaxCompression",
                                                                 "MaxCompressionFactor"),
    M::PropertyGet<&C::GetMFTReadyState, VT_ERROR, VT_BYREF_I4>("MFTReadyState", "pReadyState"),
    M::PropertyGet<&C::GetFrameCount, VT_ERROR, VT_BYREF_I4>("FrameCount", "Count"),
    M::PropertyGet<&C::GetFileCompression, VT_ERROR, VT_BYREF_I4>("FileCompression",
                                                                  "CompressionFactor"),
    M::PropertyGet<&C::GetEditorPathname, VT_ERROR, VT_BYREF_BSTR>("EditorPathname", "Pathname"),
    M::PropertyGet<&C::GetPlayerPathname, VT_ERROR, VT_BYREF_BSTR>("PlayerPathname", "Pathname"),
    // Outside the in-call mark (OnInvokeEnter skips it).
    M::Method<&C::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
};

// The template arguments are the types of an event's parameters, and have to agree with what is
// passed when it is fired: Load fires PercentLoadComplete with the path and 100, hence VT_BSTR and
// VT_I4. An empty list means an event without arguments.
constexpr kelvor::ControlEvent kEvents[] = {
    kelvor::Event<VT_BSTR, VT_I4>("PercentSaveComplete", "FileName, Percent"),
    kelvor::Event<VT_BSTR, VT_I4>("PercentLoadComplete", "FileName, Percent"),
    kelvor::Event<>("LoadCanceled"),
    kelvor::Event<>("PlayCanceled"),
    kelvor::Event<>("PlayComplete"),
    kelvor::Event<>("EditComplete"),
    kelvor::Event<>("EditCanceled"),
    kelvor::StockEvent::Click(),
    kelvor::StockEvent::DblClick(),
    kelvor::StockEvent::KeyDown(),
    kelvor::StockEvent::KeyPress(),
    kelvor::StockEvent::Error(),
    kelvor::StockEvent::MouseDown(),
    kelvor::StockEvent::ReadyStateChange(),
    kelvor::StockEvent::MouseUp(),
    kelvor::StockEvent::KeyUp(),
};

// The table and the type library agree member for member.
constexpr kelvor::DispatchTable kTable{kMembers};
// Listed by hand in the order of kMembers, because named constants carry no order a loop could
// follow. A new member needs its line at the same index in both arrays: Load, for one, is at index
// 11 in each.
constexpr DISPID kLibraryOrder[] = {
    ids::IsValidBitsPerPixel, ids::Clear, ids::Edit, ids::SaveDib, ids::SetBackColor,
    ids::GetBackColor, ids::SetAsynchronousMode, ids::GetAsynchronousMode,
    ids::SetTransparentMode, ids::GetTransparentMode, ids::GetFileInfo, ids::Load, ids::Save,
    ids::GetDib, ids::SetDib, ids::Draw, ids::Play, ids::SaveToBuffer, ids::CancelPlay,
    ids::CancelSave, ids::CancelLoad, ids::CancelEdit, ids::Delete, ids::GetCompressionRatio,
    ids::GetCompressionDescription, ids::DisplayProperties, ids::FileName, ids::Pathname,
    ids::CreationDate, ids::ModificationDate, ids::Icon, ids::FileSize, ids::BitsPerPixel,
    ids::PixelWidth, ids::PixelHeight, ids::LastErrorMessage, ids::CanPlay, ids::FormatType,
    ids::MediaClass, ids::MaxCompression, ids::MFTReadyState, ids::FrameCount,
    ids::FileCompression, ids::EditorPathname, ids::PlayerPathname, ids::AboutBox,
};
// Both sides hold 26 + 19 + 1 = 46 entries. The loop below is bounded by kTable alone, so without
// equal sizes it could leave library entries unvisited or index past the end of the list.
static_assert(std::size(kLibraryOrder) == kTable.size(), "a member is missing from one side");
// Being consteval, this runs in the compiler and costs nothing at run time. Only numbers are
// compared; the names in the table play no part.
consteval bool MembersMatchLibrary() {
  // At index 26 the table yields 27 for the first getter, which ids::FileName must equal; at index
  // 45 it is the WithId value of AboutBox that is compared, not 46.
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (kTable.DispidAt(i) != kLibraryOrder[i]) return false;
  return true;
}
// The function yields just true or false, so a failed build does not tell which member is off.
static_assert(MembersMatchLibrary(), "a member's DISPID differs from the type library's");

// Built from the same kEvents array that the macro at the end receives, so the numbers checked
// belong to the events the control is given.
constexpr kelvor::EventTable kEventTable{kEvents};
// Events belong to an interface of their own, with its own numbering: an event and a method may
// share a DISPID without clashing. The order is that of kEvents, seven events of the control and
// then nine stock ones.
constexpr DISPID kLibraryEvents[] = {
    event_ids::PercentSaveComplete, event_ids::PercentLoadComplete, event_ids::LoadCanceled,
    event_ids::PlayCanceled, event_ids::PlayComplete, event_ids::EditComplete,
    event_ids::EditCanceled, event_ids::Click, event_ids::DblClick, event_ids::KeyDown,
    event_ids::KeyPress, event_ids::Error, event_ids::MouseDown, event_ids::ReadyStateChange,
    event_ids::MouseUp, event_ids::KeyUp,
};
static_assert(std::size(kLibraryEvents) == kEventTable.size(), "an event is missing from one side");
// A host's sink receives an event by number, not by name, and Load fires with the library's
// constant. A differing number in the table would leave the two sides describing different events.
consteval bool EventsMatchLibrary() {
  for (std::size_t i = 0; i < kEventTable.size(); ++i)
    if (kEventTable.DispidAt(i) != kLibraryEvents[i]) return false;
  return true;
}
static_assert(EventsMatchLibrary(), "an event's DISPID differs from the type library's");

}  // namespace

// The arrays are local to this source file, so the macro has to be used here, where they can be
// named. They have static storage, so pointers to them stay valid for as long as the module is
// loaded.
KELVOR_IMPLEMENT_CONTROL_TABLES(CMediaFileTypeCtrl, kMembers, kEvents);
