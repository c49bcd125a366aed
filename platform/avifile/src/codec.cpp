// The codec manager: handles to the built-in and libavcodec decompressors.
#include <cstring>
#include <new>
#include <string>

#include <kernel/byte_reader.h>
#include <kernel/handles.h>

#include "decompress.h"
#include "lavc_module.h"
#include "objects.h"

namespace {

struct OpenCodec {
  std::string name, description;
  DWORD handler;
};

void Widen(WCHAR* dst, std::size_t cap, const char* text) {
  std::size_t i = 0;
  for (; text[i] && i + 1 < cap; ++i) dst[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  dst[i] = 0;
}

}  // namespace

HIC ICLocate(DWORD fccType, DWORD fccHandler, const BITMAPINFOHEADER* in,
             const BITMAPINFOHEADER* out, UINT mode) try {
  if (fccType != ICTYPE_VIDEO || out) return 0;
  if (mode != ICMODE_DECOMPRESS && mode != ICMODE_FASTDECOMPRESS && mode != ICMODE_QUERY) return 0;
  if (!in) return 0;
  // Read the caller's header as the 40 bytes it is; only the depth and
  // compression decide.
  kelvor::ByteReader r(in, sizeof(BITMAPINFOHEADER));
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  if (!r.Seek(14) || !r.ReadFields(bitCount, compression)) return 0;
  OpenCodec found{{}, {}, fccHandler};
  if (const auto builtin = kelvor::avi::FindBuiltin(compression, bitCount)) {
    found.name = builtin->name;
    found.description = builtin->description;
  } else if (const auto lavc = kelvor::avi::lavc::FindCodec(compression, fccHandler)) {
    found.name = lavc->name;
    found.description = lavc->description;
  } else {
    (void)kelvor::avi::Fail(AVIERR_NOCOMPRESSOR, "locate decompressor: " + kelvor::avi::lavc::NoDecoderText(compression, fccHandler));
    return 0;
  }
  auto* open = new (std::nothrow) OpenCodec(std::move(found));
  if (!open) return 0;
  const HANDLE h = kelvor::HandleAllocate(kelvor::HandleKind::Codec, open);
  if (!h) delete open;
  return h;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb) try {
  auto* open = static_cast<OpenCodec*>(kelvor::HandleLookup(hic, kelvor::HandleKind::Codec));
  if (!open || !info) return 0;
  ICINFO filled{};
  filled.dwSize = sizeof(ICINFO);
  filled.fccType = ICTYPE_VIDEO;
  filled.fccHandler = open->handler;
  filled.dwVersion = 0x00010000;
  filled.dwVersionICM = 0x0104;
  Widen(filled.szName, 16, open->name.c_str());
  Widen(filled.szDescription, 128, open->description.c_str());
  Widen(filled.szDriver, 128, "kelvor_avifile");
  const std::size_t n = std::min<std::size_t>(cb, sizeof filled);
  std::memcpy(info, &filled, n);
  return static_cast<LRESULT>(n);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

LRESULT ICClose(HIC hic) {
  auto* open = static_cast<OpenCodec*>(kelvor::HandleRelease(hic, kelvor::HandleKind::Codec));
  if (!open) return ICERR_BADHANDLE;
  delete open;
  return ICERR_OK;
}
