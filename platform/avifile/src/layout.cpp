// The layout queries: the file's form and how a stream's frames are found.
#include <algorithm>
#include <limits>
#include <new>

#include "index.h"
#include "objects.h"

using namespace kelvor::avi;

namespace kelvor {
namespace {

AviIndexKind KindOf(IndexSource source) {
  switch (source) {
    case IndexSource::SuperIndex: return AviIndexKind::SuperIndex;
    case IndexSource::Idx1Relative:
    case IndexSource::Idx1Absolute: return AviIndexKind::Idx1;
    case IndexSource::Scan: break;
  }
  return AviIndexKind::Scan;
}

// Caps a count at the largest LONG, so that a huge one does not turn negative.
LONG Clamp(std::size_t n) {
  return static_cast<LONG>(std::min<std::size_t>(n, std::numeric_limits<LONG>::max()));
}

}  // namespace

bool AviFileIsOpenDml(PAVIFILE pfile) {
  if (!pfile) return false;
  const AviHeaders& h = AsFile(pfile)->data()->headers;
  return h.hasOdml || std::any_of(h.streams.begin(), h.streams.end(),
                                  [](const StreamRecord& s) { return !s.superIndex.empty(); });
}

// Judges by the headers alone, super index before idx1, without loading either; AviStreamKeyFrames
// reports the source LoadIndex returned. Zero can stand for no idx1 because the walk starts at
// byte 12 and stores the chunk's position plus 8, so a real offset is at least 20.
AviIndexKind AviStreamIndexKindFromHeaders(PAVISTREAM pavi) {
  if (!pavi) return AviIndexKind::Scan;
  const AviStream* stream = AsStream(pavi);
  if (!stream->record().superIndex.empty()) return AviIndexKind::SuperIndex;
  const AviHeaders& h = stream->data()->headers;
  return h.idx1Offset != 0 ? AviIndexKind::Idx1 : AviIndexKind::Scan;
}

// The caller's record is written only on success; it is filled in a local first.
HRESULT AviStreamKeyFrames(PAVISTREAM pavi, AviKeyFrameSummary* summary) try {
  if (!pavi || !summary) return Fail(AVIERR_BADPARAM, "key frames: no stream or no record");
  const AviStream* stream = AsStream(pavi);
  auto index = LoadIndex(*stream->data()->source, stream->data()->headers, stream->number());
  if (!index) return Fail(AVIERR_FILEREAD, "key frames: " + index.error().ToString());
  AviKeyFrameSummary s;
  s.kind = KindOf(index->source);
  s.frames = Clamp(index->frames.size());
  s.keysKnown = index->keysKnown;
  if (s.keysKnown) {
    // run counts frames from the latest key, that key included, and stays 0 until the first one,
    // so leading non-key frames add nothing. For key, delta, delta, key, delta it goes 1, 2, 3, 1,
    // 2, giving 2 keys and a gap of 3. Taking the maximum on each frame also covers the last run,
    // which no key closes.
    std::size_t keys = 0, gap = 0, run = 0;
    for (const std::uint32_t at : index->frames) {
      if (index->entries[at].key) {
        ++keys;
        run = 1;
      } else if (run > 0) {
        ++run;
      }
      gap = std::max(gap, run);
    }
    s.keyFrames = Clamp(keys);
    s.largestKeyGap = Clamp(gap);
  }
  *summary = s;
  Succeed();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return AVIERR_MEMORY;
}

}  // namespace kelvor
