// The control's file and media information: the file's status, its path
// and name, and what the AVI file tells of its video and first audio
// stream; GetFileInfo runs them for a path without touching the picture.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <kernel/text.h>
#include <lang/resource_ids.h>
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"

namespace {

using namespace MEDIAFTLib;

// Bytes of the WAVEFORMATEX fields read here: the format tag and the
// channel count lead the record.
constexpr LONG kWaveTagAndChannelsBytes = 4;
// Largest format block asked of the reader; the reader holds itself to a
// smaller limit, this keeps a hostile size from becoming an allocation.
constexpr LONG kMaxFormatBytes = 1 << 20;
// Characters of ICINFO's short name, which need not be terminated.
constexpr std::size_t kCodecNameChars = sizeof(ICINFO::szName) / sizeof(WCHAR);

// Audio format tags the control names.
constexpr WORD kWaveFormatPcm = 0x0001;
constexpr WORD kWaveFormatG723 = 0x0400;
constexpr WORD kWaveFormatVxa4 = 0x0402;

const char* AudioLabel(WORD tag) {
  switch (tag) {
    case kWaveFormatPcm: return "PCM";
    case kWaveFormatG723: return "G.723";
    case kWaveFormatVxa4: return "VXA4";
    default: return "";
  }
}

// A stream's format block, read whole: null when its size is unusable
// (below minBytes, above the limit), the memory cannot be had, or the read
// fails. *size gets the block's size.
std::unique_ptr<BYTE[]> ReadFormat(PAVISTREAM stream, LONG minBytes, LONG* size) {
  LONG bytes = 0;
  if (AVIStreamReadFormat(stream, 0, nullptr, &bytes) != AVIERR_OK) return nullptr;
  if (bytes < minBytes || bytes > kMaxFormatBytes) return nullptr;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[static_cast<std::size_t>(bytes)]());
  if (!block) return nullptr;
  LONG read = bytes;
  if (AVIStreamReadFormat(stream, 0, block.get(), &read) != AVIERR_OK || read < minBytes) {
    return nullptr;
  }
  *size = bytes;
  return block;
}

// length / (rate / scale) as IEEE double arithmetic gives it (scale 0 gives
// an infinite rate, hence 0 seconds; 0/0 gives NaN), computed without ever
// dividing by zero: a host that enabled floating-point traps must get the
// value, not a signal, and the compiler may move a division across any
// fenv call meant to hold the traps off.
float DurationSeconds(LONG length, DWORD rate, LONG scale) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double framesPerSecond =
      scale == 0 ? (rate == 0 ? kNaN : kInfinity) : static_cast<double>(rate) / static_cast<double>(scale);
  double seconds = 0.0;
  if (std::isnan(framesPerSecond)) {
    seconds = kNaN;
  } else if (framesPerSecond == 0.0) {
    // rate 0: length / +0 or -0.
    if (length == 0) {
      seconds = kNaN;
    } else {
      const bool negative = (length < 0) != std::signbit(framesPerSecond);
      seconds = negative ? -kInfinity : kInfinity;
    }
  } else {
    seconds = static_cast<double>(length) / framesPerSecond;
  }
  return static_cast<float>(seconds);
}

LONG ReportedSize(std::uint64_t bytes) {
  return bytes >= static_cast<std::uint64_t>(kMaxReportedFileSize)
             ? kMaxReportedFileSize
             : static_cast<LONG>(bytes);
}

}  // namespace

BOOL CMediaFileTypeCtrl::GetFileStatus(CString strPathname, CFileStatus* pStatus) {
  CFileStatus own;
  CFileStatus& status = pStatus ? *pStatus : own;
  struct statx sx {};
  if (statx(AT_FDCWD, strPathname, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return FALSE;
  status.m_size = ReportedSize(sx.stx_size);
  status.m_mtime = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
  // File systems without a birth time leave STATX_BTIME out of the mask.
  status.m_ctime = (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec)
                                                : status.m_mtime;
  return TRUE;
}

void CMediaFileTypeCtrl::SetPathname(const CString& strPathname) {
  m_strPathname = strPathname;
  // The name and extension: after the last separator of either kind, or
  // after a drive's colon when there is none.
  const std::string& path = strPathname.GetString();
  std::size_t start = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos && separator + 1 > start) start = separator + 1;
  m_strFileName = path.substr(start);
}

LONG CMediaFileTypeCtrl::ReadMediaInfo() {
  AVIFILEINFOA fileInfo{};
  AVISTREAMINFOA streamInfo{};
  if (AVIFileInfoA(m_pAviFile.get(), &fileInfo, sizeof fileInfo) != AVIERR_OK ||
      AVIStreamInfoA(m_pVideoStream.get(), &streamInfo, sizeof streamInfo) != AVIERR_OK) {
    return MFT_INVALID_FORMAT;
  }

  m_nVideoStreamCount = 1;
  m_nAudioChannels = 0;
  m_strAudioFormatName.Empty();
  const LONG length = static_cast<LONG>(streamInfo.dwLength);
  m_nFrameCount = length;
  m_fDurationSec = DurationSeconds(length, streamInfo.dwRate, static_cast<LONG>(streamInfo.dwScale));

  // A block too small for a BITMAPINFOHEADER is treated as unreadable: its
  // fields would lie past the block.
  LONG formatBytes = 0;
  if (const std::unique_ptr<BYTE[]> format =
          ReadFormat(m_pVideoStream.get(), static_cast<LONG>(sizeof(BITMAPINFOHEADER)), &formatBytes)) {
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(format.get());
    m_nVideoWidth = header->biWidth;
    m_nVideoHeight = header->biHeight;
    const HIC decompressor =
        ICLocate(ICTYPE_VIDEO, header->biCompression, header, nullptr, ICMODE_DECOMPRESS);
    if (!decompressor) return MFT_INVALID_FORMAT;
    ICINFO info{};
    (void)ICGetInfo(decompressor, &info, sizeof info);
    std::size_t chars = 0;
    while (chars < kCodecNameChars && info.szName[chars] != 0) ++chars;
    m_strCodecName = kelvor::Utf16ToUtf8(std::u16string_view(info.szName, chars));
    (void)ICClose(decompressor);
  }

  if (fileInfo.dwStreams < 2) return 0;
  PAVISTREAM audio = nullptr;
  if (AVIFileGetStream(m_pAviFile.get(), &audio, streamtypeAUDIO, 0) != AVIERR_OK || !audio) return 0;
  LONG waveBytes = 0;
  if (const std::unique_ptr<BYTE[]> wave = ReadFormat(audio, kWaveTagAndChannelsBytes, &waveBytes)) {
    const WORD tag = static_cast<WORD>(wave[0] | (wave[1] << 8));
    const WORD channels = static_cast<WORD>(wave[2] | (wave[3] << 8));
    m_nAudioChannels = channels;
    m_strAudioFormatName = AudioLabel(tag);
  }
  (void)AVIStreamRelease(audio);
  return 0;
}

SCODE CMediaFileTypeCtrl::GetFileInfo(LPCSTR pPathname) {
  if (!pPathname) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  const CString strPathname(pPathname);
  CFileStatus status;
  if (!GetFileStatus(strPathname, &status)) {
    return ReportError(MFT_FILE_NOT_FOUND, IDS_ERR_FILE_NOT_FOUND, strPathname);
  }
  SetPathname(strPathname);
  m_lFileSize = status.m_size;
  m_dtCreation = COleDateTime(status.m_ctime);
  m_dtModification = COleDateTime(status.m_mtime);

  if (OpenAviFile(pPathname) != 0) {
    return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
  }
  const LONG result = ReadMediaInfo();
  ReleaseAviFile();
  if (result != 0) return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
  return S_OK;
}
