// The file and stream operations of the library.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "objects.h"

namespace kelvor::avi {
namespace {
thread_local std::string t_lastError;
thread_local std::string t_lastFailure;  // kept through later successes

void CopyText(char* dst, std::size_t cap, const std::string& text) {
  const std::size_t n = std::min(cap - 1, text.size());
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// Copies the first min(size, sizeof record) bytes of a filled record.
template <class R>
HRESULT Deliver(const R& filled, void* out, LONG size) {
  if (!out || size < 0) return Fail(AVIERR_BADPARAM, "no record or a negative size");
  std::memcpy(out, &filled, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof(R)));
  Succeed();
  return AVIERR_OK;
}

LONG ClampToLong(std::uint32_t v) {
  return v > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max())
             ? std::numeric_limits<LONG>::max()
             : static_cast<LONG>(v);
}
}  // namespace

HRESULT Fail(HRESULT code, const std::string& text) {
  t_lastError = text;
  t_lastFailure = text;
  return code;
}
void Succeed() { t_lastError.clear(); }
std::string LastError() { return t_lastError; }
std::string LastFailure() { return t_lastFailure; }
void ClearFailure() { t_lastFailure.clear(); }

}  // namespace kelvor::avi

using namespace kelvor::avi;

HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR path, UINT mode, const CLSID* handler) try {
  if (!ppfile) return Fail(AVIERR_BADPARAM, "open: no result pointer");
  *ppfile = nullptr;
  if (!path) return Fail(AVIERR_BADPARAM, "open: no path");
  const std::string where = std::string("open ") + path;
  constexpr UINT kShareBits = 0x0070;
  if ((mode & ~kShareBits) != OF_READ)
    return Fail(AVIERR_READONLY, where + ": only reading is offered");
  if (handler && !(*handler == CLSID_KelvorAviReader))
    return Fail(AVIERR_UNSUPPORTED, where + ": no AVI file handler of that class identifier");
  auto source = FileSource::Open(path);
  if (!source) return Fail(AVIERR_FILEOPEN, source.error().ToString());
  // Failing, the header walk reads the file chunk by chunk and reports the
  // fault itself.
  (void)(*source)->HoldHead();
  // A null handler chooses by content; ours is the only reader, so content
  // that is not RIFF AVI has no handler at all.
  if (!LooksLikeAvi(**source))
    return Fail(AVIERR_BADFORMAT, where + ": not an AVI file (" + NotAviReason(**source) + ")");
  auto headers = ParseHeaders(**source);
  // Frames are read from the file itself, never from a copy made at open.
  (*source)->DropHead();
  if (!headers) return Fail(AVIERR_BADFORMAT, where + ": " + headers.error().ToString());
  (*source)->SetHeadersDigest(HeadersDigest(*headers));
  auto data = std::make_shared<OpenAvi>();
  data->source = std::move(*source);
  data->headers = std::move(*headers);
  auto* file = new (std::nothrow) AviFile(std::move(data));
  if (!file) return Fail(AVIERR_MEMORY, where + ": out of memory");
  *ppfile = file;
  Succeed();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG index) try {
  if (!ppavi) return Fail(AVIERR_BADPARAM, "get stream: no result pointer");
  *ppavi = nullptr;
  if (!pfile) return Fail(AVIERR_BADHANDLE, "get stream: no file");
  if (index < 0) return Fail(AVIERR_BADPARAM, "get stream: negative index");
  const auto& data = AsFile(pfile)->data();
  LONG seen = 0;
  for (std::size_t n = 0; n < data->headers.streams.size(); ++n) {
    if (fccType != 0 && data->headers.streams[n].header.fccType != fccType) continue;
    if (seen++ != index) continue;
    auto* stream = new (std::nothrow) AviStream(data, n);
    if (!stream) return Fail(AVIERR_MEMORY, "get stream: out of memory");
    *ppavi = stream;
    Succeed();
    return AVIERR_OK;
  }
  const char* what = fccType == streamtypeVIDEO ? "no video stream" : fccType == streamtypeAUDIO ? "no audio stream"
                                                                                                : "no such stream";
  return Fail(AVIERR_NODATA, "get stream " + data->source->path() + ": " + what);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

HRESULT AVIFileInfoA(PAVIFILE pfile, AVIFILEINFOA* pfi, LONG size) try {
  if (!pfile) return Fail(AVIERR_BADHANDLE, "file info: no file");
  const AviHeaders& h = AsFile(pfile)->data()->headers;
  AVIFILEINFOA fi{};
  fi.dwMaxBytesPerSec = h.main.maxBytesPerSec;
  fi.dwFlags = h.main.flags & (AVIFILEINFO_HASINDEX | AVIFILEINFO_MUSTUSEINDEX |
                               AVIFILEINFO_ISINTERLEAVED | AVIFILEINFO_WASCAPTUREFILE |
                               AVIFILEINFO_COPYRIGHTED);
  fi.dwCaps = AVIFILECAPS_CANREAD;
  fi.dwStreams = static_cast<DWORD>(h.streams.size());
  fi.dwSuggestedBufferSize = h.main.suggestedBufferSize;
  fi.dwWidth = h.main.width;
  fi.dwHeight = h.main.height;
  // The main header counts time in microseconds per frame.
  fi.dwScale = h.main.microSecPerFrame;
  fi.dwRate = 1000000;
  // avih counts the first RIFF only; dmlh counts the whole OpenDML file.
  fi.dwLength = h.hasOdml && h.odmlTotalFrames != 0 ? h.odmlTotalFrames : h.main.totalFrames;
  CopyText(fi.szFileType, sizeof fi.szFileType, "AVI file");
  return Deliver(fi, pfi, size);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG size) try {
  if (!pavi) return Fail(AVIERR_BADHANDLE, "stream info: no stream");
  const StreamRecord& s = AsStream(pavi)->record();
  const StreamHeader& h = s.header;
  AVISTREAMINFOA si{};
  si.fccType = h.fccType;
  si.fccHandler = h.fccHandler;
  si.dwFlags = h.flags;
  si.dwCaps = AVIFILECAPS_CANREAD;
  si.wPriority = h.priority;
  si.wLanguage = h.language;
  si.dwScale = h.scale;
  si.dwRate = h.rate;
  si.dwStart = h.start;
  si.dwLength = h.length;
  si.dwInitialFrames = h.initialFrames;
  si.dwSuggestedBufferSize = h.suggestedBufferSize;
  si.dwQuality = h.quality;
  si.dwSampleSize = h.sampleSize;
  si.rcFrame = RECT{h.frameLeft, h.frameTop, h.frameRight, h.frameBottom};
  CopyText(si.szName, sizeof si.szName, s.name);
  return Deliver(si, psi, size);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG /*pos*/, LPVOID format, LONG* size) try {
  if (!pavi) return Fail(AVIERR_BADHANDLE, "read format: no stream");
  if (!size) return Fail(AVIERR_BADPARAM, "read format: no size");
  const auto& f = AsStream(pavi)->record().format;
  const auto have = static_cast<LONG>(f.size());  // at most 1 MiB, so it fits
  if (format) {
    if (*size < 0) return Fail(AVIERR_BADPARAM, "read format: negative size");
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(*size), f.size());
    if (n) std::memcpy(format, f.data(), n);
  }
  *size = have;
  Succeed();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

LONG AVIStreamStart(PAVISTREAM pavi) {
  return pavi ? ClampToLong(AsStream(pavi)->record().header.start) : -1;
}

LONG AVIStreamLength(PAVISTREAM pavi) {
  return pavi ? ClampToLong(AsStream(pavi)->record().header.length) : -1;
}

namespace kelvor {
std::string AviLastErrorText() { return avi::LastError(); }
std::string AviLastFailureText() { return avi::LastFailure(); }
void AviClearLastFailure() { avi::ClearFailure(); }
}  // namespace kelvor
