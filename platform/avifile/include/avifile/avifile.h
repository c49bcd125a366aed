// The AVI file library: the per-process start of the library and the file
// and stream objects a reader hands out. One library per process (a shared
// layer), whoever starts it.
//
// Every user brackets its work with AVIFileInit and AVIFileExit; the library
// counts those starts, so users need not know of each other. Files and
// streams are COM objects: each pointer handed out carries one reference,
// given back with AVIFileRelease / AVIStreamRelease.
#pragma once

#include <string>

#include <kernel/dib_types.h>
#include <kernel/types.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// An open AVI file: its identity and lifetime; the file's operations are
// the AVIFile* functions below, which take it.
struct IAVIFile : IUnknown {
 protected:
  ~IAVIFile() = default;  // destroyed through Release only
};

// One stream of an open AVI file (video, audio, ...).
struct IAVIStream : IUnknown {
 protected:
  ~IAVIStream() = default;  // destroyed through Release only
};

using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;

// Adds one start of the library for the calling user (at the count's
// 32-bit limit none is added: last error ERROR_NOT_ENOUGH_MEMORY). Any thread.
void AVIFileInit();
// Ends one start made by AVIFileInit. Without a start to end it changes
// nothing and sets the last error to ERROR_INVALID_FUNCTION (a caller's
// bookkeeping fault that must not take another user's start away). Any
// thread.
void AVIFileExit();

// Releases one reference to the file (null: nothing, 0). Returns the count
// of references left, as Release does. Thread: the file's.
ULONG AVIFileRelease(PAVIFILE pfile);
// Releases one reference to the stream (null: nothing, 0). Returns the count
// of references left. Thread: the stream's.
ULONG AVIStreamRelease(PAVISTREAM pavi);

// ---------------------------------------------------------------------------
// The reader's operations.

// Error results of the AVI file library (facility ITF, 0x4000 + code).
constexpr HRESULT MakeAviError(unsigned code) {
  return static_cast<HRESULT>(0x80040000u | (0x4000u + code));
}
inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
inline constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
inline constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
inline constexpr HRESULT AVIERR_INTERNAL = MakeAviError(104);
inline constexpr HRESULT AVIERR_BADFLAGS = MakeAviError(105);
inline constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
inline constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);
inline constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);
inline constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
inline constexpr HRESULT AVIERR_FILEWRITE = MakeAviError(110);
inline constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
inline constexpr HRESULT AVIERR_COMPRESSOR = MakeAviError(112);
inline constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviError(113);
inline constexpr HRESULT AVIERR_READONLY = MakeAviError(114);
inline constexpr HRESULT AVIERR_NODATA = MakeAviError(115);
inline constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviError(116);
inline constexpr HRESULT AVIERR_CANTCOMPRESS = MakeAviError(117);
inline constexpr HRESULT AVIERR_USERABORT = MakeAviError(198);
inline constexpr HRESULT AVIERR_ERROR = MakeAviError(199);

// A four-character code as a little-endian 32-bit number.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) |
         (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}
inline constexpr DWORD streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
inline constexpr DWORD streamtypeAUDIO = MakeFourCC('a', 'u', 'd', 's');
inline constexpr DWORD streamtypeMIDI = MakeFourCC('m', 'i', 'd', 's');
inline constexpr DWORD streamtypeTEXT = MakeFourCC('t', 'x', 't', 's');

// Open modes: only reading is offered; the share bits are accepted and
// ignored (the reader never locks a file).
inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_SHARE_COMPAT = 0x0000;
inline constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
inline constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
inline constexpr UINT OF_SHARE_DENY_READ = 0x0030;
inline constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
inline constexpr UINT OF_CREATE = 0x1000;

// The class identifier of this library's AVI reader,
// {C025EEAD-BEDA-4812-9207-D24A83490276}.
inline constexpr CLSID CLSID_KelvorAviReader = {
    0xC025EEADu, 0xBEDA, 0x4812, {0x92, 0x07, 0xD2, 0x4A, 0x83, 0x49, 0x02, 0x76}};

// dwFlags of AVIFILEINFOA (as the main header stores them) and dwCaps.
inline constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
inline constexpr DWORD AVIFILEINFO_MUSTUSEINDEX = 0x00000020;
inline constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
inline constexpr DWORD AVIFILEINFO_WASCAPTUREFILE = 0x00010000;
inline constexpr DWORD AVIFILEINFO_COPYRIGHTED = 0x00020000;
inline constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;

// The file's information; 108 bytes.
struct AVIFILEINFOA {
  DWORD dwMaxBytesPerSec;
  DWORD dwFlags;
  DWORD dwCaps;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwLength;
  DWORD dwEditCount;
  char szFileType[64];
};
static_assert(sizeof(AVIFILEINFOA) == 108, "AVIFILEINFOA is 108 bytes");

// One stream's information; 140 bytes.
struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFOA is 140 bytes");

// Opens path for reading (mode OF_READ, share bits ignored). handler null
// chooses the reader by content; CLSID_KelvorAviReader names ours; any other
// class fails with AVIERR_UNSUPPORTED. On success *ppfile holds one
// reference owned by the caller (AVIFileRelease); on failure it is null and
// kelvor::AviLastErrorText() says why. Any thread.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR path, UINT mode, const CLSID* handler);
// The stream number index (from 0) among the streams of type fccType (0: of
// any type). *ppavi holds one reference owned by the caller, or null with
// AVIERR_NODATA when there is no such stream. Thread: the file's.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG index);
// Fills up to size bytes of the caller's record (the rest stays as it was).
// Reads no index. Thread: the file's.
HRESULT AVIFileInfoA(PAVIFILE pfile, AVIFILEINFOA* pfi, LONG size);
// Fills up to size bytes of the caller's record. Reads no index.
// Thread: the stream's.
HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG size);
// The stream's format (strf) at pos (one format per stream here). format
// null: *size becomes the format's size. Else copies at most *size bytes
// into the caller's buffer and sets *size to the format's size.
// Thread: the stream's.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG pos, LPVOID format, LONG* size);
// First sample position of the stream (its header's start), or -1 for null.
LONG AVIStreamStart(PAVISTREAM pavi);
// Length of the stream in samples as its header tells, or -1 for null.
LONG AVIStreamLength(PAVISTREAM pavi);

// A frame decoder over one video stream.
struct IGetFrame : IUnknown {
 protected:
  ~IGetFrame() = default;  // destroyed through Release only
};
using PGETFRAME = IGetFrame*;


// A decoder for the stream with the default output format (wanted must be
// null: other formats are not offered). Null when no decompressor here
// handles the stream (kelvor::AviLastErrorText() says why). The caller owns
// it: AVIStreamGetFrameClose. The decoder holds its own reference to the
// stream. Thread: the stream's.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER wanted);
// Decodes position pos; the packed DIB starts a global block (GlobalHandle /
// GlobalSize give it), owned by the decoder and valid until its next call
// or its close. Null on failure. Thread: the decoder's.
LPVOID AVIStreamGetFrame(PGETFRAME pgf, LONG pos);
// Ends the decoder and frees its DIB. Thread: the decoder's.
HRESULT AVIStreamGetFrameClose(PGETFRAME pgf);

// ---------------------------------------------------------------------------
// The codec manager: which built-in decompressor handles a format.

using HIC = HANDLE;  // a handle of kind kelvor::HandleKind::Codec
inline constexpr DWORD ICTYPE_VIDEO = MakeFourCC('v', 'i', 'd', 'c');
inline constexpr UINT ICMODE_COMPRESS = 1;
inline constexpr UINT ICMODE_DECOMPRESS = 2;
inline constexpr UINT ICMODE_FASTDECOMPRESS = 3;
inline constexpr UINT ICMODE_QUERY = 4;

// A decompressor's description; 568 bytes, wide text in UTF-16.
struct ICINFO {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
};
static_assert(sizeof(ICINFO) == 568, "ICINFO is 568 bytes");

// A decompressor for in (a BITMAPINFOHEADER with its colour table, at least
// 40 bytes readable) in mode ICMODE_DECOMPRESS / FASTDECOMPRESS / QUERY;
// out must be null (the default output). 0 when nothing here decodes it.
// The caller owns the handle: ICClose. Any thread.
HIC ICLocate(DWORD fccType, DWORD fccHandler, const BITMAPINFOHEADER* in,
             const BITMAPINFOHEADER* out, UINT mode);
// Fills up to cb bytes of info; returns the bytes filled, 0 for a bad handle.
LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD cb);
// Closes the handle: ICERR_OK (0), or ICERR_BADHANDLE for a bad one.
inline constexpr LRESULT ICERR_OK = 0;
inline constexpr LRESULT ICERR_BADHANDLE = -8;
LRESULT ICClose(HIC hic);

namespace kelvor {
// Why the calling thread's last failed reader call failed ("open
// /x.avi: hdrl: list runs past the end (offset 12)"), empty after a
// success. Owned by the caller. Any thread (per-thread text).
[[nodiscard]] std::string AviLastErrorText();

// The reason of the calling thread's latest failed call of this library,
// kept through later successful calls (unlike AviLastErrorText) until the
// next failure or AviClearLastFailure; empty when none. For a host that
// tells a person why a control's operation failed ("open /x.avi: not a
// RIFF file", "frame decoder /x.avi: no decoder for the four-character
// code 'QQQQ'"). Owned by the caller. Any thread (per-thread text).
[[nodiscard]] std::string AviLastFailureText();
// Forgets the calling thread's latest failure: a host calls it before an
// operation whose failure it means to explain. Any thread.
void AviClearLastFailure();

// The starts currently held in the process (AVIFileInit calls not yet ended
// by AVIFileExit); for diagnostics and tests. Any thread.
[[nodiscard]] LONG AVIFileStartCount();
}  // namespace kelvor

// ---------------------------------------------------------------------------
// Layout queries for tools that describe files (kelvor probe): what the
// headers say of the file's form and of how a stream's frames are found.

namespace kelvor {

// Where a stream's frames are found: the OpenDML super index, the AVI 1.0
// idx1 (offsets relative to movi or absolute), or a scan of movi when the
// file has no usable index.
enum class AviIndexKind { SuperIndex, Idx1, Scan };

// True when the file is an OpenDML (AVI 2.0) file: it has an extended
// header (dmlh) or a stream with a super index. Reads no index. Thread: the
// file's.
[[nodiscard]] bool AviFileIsOpenDml(PAVIFILE pfile);

// The index a frame decoder would try first for the stream, from the
// headers alone (reads no index): its super index, else idx1 when the file
// has one, else a scan. Scan for null. Thread: the stream's.
[[nodiscard]] AviIndexKind AviStreamIndexKindFromHeaders(PAVISTREAM pavi);

// What a stream's index holds, read as a frame decoder reads it.
struct AviKeyFrameSummary {
  AviIndexKind kind = AviIndexKind::Scan;  // the index actually used
  LONG frames = 0;                         // frames the index lists
  bool keysKnown = false;  // false for a rebuilt index: no key-frame flags
  LONG keyFrames = 0;      // frames flagged as key frames (0 when unknown)
  // Most frames from one key frame to the next (the last run counts up to
  // the end); 0 when unknown or there are no key frames.
  LONG largestKeyGap = 0;
};
// Reads the stream's index (the super index, idx1 or a scan, as a frame
// decoder does) and fills *summary. AVIERR_OK, or an error with
// kelvor::AviLastErrorText() saying why. Thread: the stream's.
[[nodiscard]] HRESULT AviStreamKeyFrames(PAVISTREAM pavi, AviKeyFrameSummary* summary);

}  // namespace kelvor
#pragma GCC visibility pop
