// Identifiers of the embedding interfaces (ole/oleobject.h): all of the OLE
// family {000001xx-0000-0000-C000-000000000046}.
#include <ole/oleobject.h>

namespace {

constexpr GUID OleFamily(std::uint32_t d1) { return GUID{d1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

}  // namespace

const IID IID_IOleObject = OleFamily(0x00000112);
const IID IID_IOleInPlaceObject = OleFamily(0x00000113);
const IID IID_IOleWindow = OleFamily(0x00000114);
const IID IID_IOleClientSite = OleFamily(0x00000118);
