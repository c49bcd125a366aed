// Frames as the control's picture and as packed DIBs for the host: Load,
// GetDib, SetDib and the internal step they share. Blocks change owner
// here: a frame's copy and a block from SetDib are the control's, a block
// from GetDib is the host's.
#include <cstdint>
#include <memory>
#include <new>

#include <lang/resource_ids.h>
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"

namespace {

using namespace MEDIAFTLib;
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;

// Percent reported by PercentLoadComplete: a load is done in one step.
constexpr LONG kLoadComplete = 100;

// The stream position of frame nFrameNumber (counted from 1) of a stream
// of length frames from start: below 1 is the first frame, MFT_LAST_FRAME
// and past the end the last. False when the position does not exist in 32
// bits (an empty stream, a hostile start).
bool FramePosition(LONG start, LONG length, LONG nFrameNumber, LONG* position) {
  std::int64_t n = nFrameNumber;
  if (n == MFT_LAST_FRAME) {
    n = length;
  } else if (n < 1) {
    n = 1;
  }
  if (n > length) n = length;
  const std::int64_t pos = std::int64_t{start} + n - 1;
  if (length < 1 || pos < 0 || pos > INT32_MAX) return false;
  *position = static_cast<LONG>(pos);
  return true;
}

struct FrameDecoderClose {
  void operator()(IGetFrame* decoder) const { (void)AVIStreamGetFrameClose(decoder); }
};
// A request as a 32-bit unsigned number: the comparisons that decide
// scaling are unsigned, so a negative request counts as very large.
constexpr ULONG Unsigned(LONG v) { return static_cast<ULONG>(v); }

}  // namespace

std::unique_ptr<CDibImage> CMediaFileTypeCtrl::ExtractFrameDib(LONG nWidth, LONG nHeight,
                                                               LONG nFrameNumber) {
  LONG position = 0;
  if (!FramePosition(AVIStreamStart(m_pVideoStream.get()), AVIStreamLength(m_pVideoStream.get()), nFrameNumber,
                     &position)) {
    return nullptr;
  }
  const PGETFRAME decoder = AVIStreamGetFrameOpen(m_pVideoStream.get(), nullptr);
  if (!decoder) return nullptr;
  // Closed on every way out, an exception of the resize included.
  const std::unique_ptr<IGetFrame, FrameDecoderClose> closeDecoder(decoder);
  const LPVOID decoded = AVIStreamGetFrame(decoder, position);
  const HGLOBAL block = decoded ? GlobalHandle(decoded) : 0;
  if (!block) return nullptr;

  // The frame is read where the decoder left it; a picture larger than the
  // request is resized from there, so the full-size frame is never copied
  // only to be thrown away.
  CDibImage frame;
  frame.Borrow(block);
  if (frame.m_hDib && (nWidth != 0 || nHeight != 0) &&
      (Unsigned(frame.m_bih.biWidth) > Unsigned(nWidth) ||
       Unsigned(frame.m_bih.biHeight) > Unsigned(nHeight))) {
    return frame.Resize(nWidth, nHeight);
  }

  // Kept whole: the holder's own copy of the decoder's block.
  return std::unique_ptr<CDibImage>(new (std::nothrow) CDibImage(block));
}

SCODE CMediaFileTypeCtrl::Load(LPCSTR pPathname, OLE_XSIZE_PIXELS PixelWidth,
                               OLE_YSIZE_PIXELS PixelHeight, LONG FrameNumber) {
  // Before any check: a failed Load leaves no picture.
  m_pDib.reset();
  const CString strPathname(pPathname ? pPathname : "");

  CFileStatus status;
  if (!GetFileStatus(strPathname, &status)) {
    return ReportError(MFT_FILE_NOT_FOUND, IDS_ERR_FILE_NOT_FOUND, strPathname);
  }
  const COleDateTime modification(status.m_mtime);
  // Byte for byte (letter case counts), and the time with its validity.
  const bool unchanged = m_strPathname.GetString() == strPathname.GetString() &&
                         m_dtModification == modification &&
                         m_dtModification.GetStatus() == modification.GetStatus();

  if (unchanged) {
    // Name, size, dates and media information are the ones read before.
    if (OpenAviFile(strPathname) != 0) {
      return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
    }
  } else {
    SetPathname(strPathname);
    m_lFileSize = status.m_size;
    m_dtCreation = COleDateTime(status.m_ctime);
    m_dtModification = modification;
    if (OpenAviFile(strPathname) != 0) {
      return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
    }
    if (ReadMediaInfo() != 0) {
      ReleaseAviFile();
      return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
    }
  }

  m_pDib = ExtractFrameDib(PixelWidth, PixelHeight, FrameNumber);
  ReleaseAviFile();
  if (!m_pDib) return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);

  // The host's own text, not the stored copy.
  (void)FireEvent(event_ids::PercentLoadComplete, pPathname, kLoadComplete);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetDib(OLE_YSIZE_PIXELS PixelHeight, OLE_XSIZE_PIXELS PixelWidth,
                                 LONG FrameNumber, OLE_HANDLE* phDib) {
  if (!phDib) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  const bool sizeRequested = PixelWidth != 0 || PixelHeight != 0;
  if (!m_pDib || m_strPathname.IsEmpty()) {
    return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  }

  const LONG W = m_pDib->m_bih.biWidth;
  const LONG H = m_pDib->m_bih.biHeight;  // with its sign: a top-down picture never matches
  const LONG absHeight = DibAbsoluteHeight(PixelHeight);
  std::unique_ptr<CDibImage> result;
  if (W == PixelWidth && H == absHeight) {
    result.reset(new (std::nothrow) CDibImage(m_pDib->m_hDib));
  } else if (sizeRequested &&
             (Unsigned(W) >= Unsigned(PixelWidth) || Unsigned(H) >= Unsigned(absHeight))) {
    // Resize reads the picture in place and leaves it as it is.
    result = m_pDib->Resize(PixelWidth, PixelHeight);
  } else {
    // Nothing asked for, or the picture is smaller than the request: the
    // frame again from the file, by the stored path; the media information
    // stays as read.
    if (OpenAviFile(m_strPathname) != 0) {
      return ReportError(MFT_INVALID_FORMAT, IDS_ERR_INVALID_FORMAT, m_strPathname);
    }
    result = ExtractFrameDib(PixelWidth, PixelHeight, FrameNumber);
    ReleaseAviFile();
  }

  // A holder whose copy could not be made holds no block: that is running
  // out of memory too, never a success with a null handle.
  if (!result || !result->m_hDib) {
    *phDib = 0;
    return ReportError(MFT_NO_MEMORY, IDS_ERR_NO_MEMORY);
  }
  // The block is the host's from here; the holder lets it go unfreed.
  *phDib = static_cast<OLE_HANDLE>(result->m_hDib);
  result->m_bDetached = TRUE;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::SetDib(OLE_HANDLE hDib) {
  m_pDib.reset();
  const HGLOBAL block = static_cast<HGLOBAL>(hDib);
  std::unique_ptr<CDibImage> holder(new (std::nothrow) CDibImage);
  if (!holder) {
    // The block was handed over with the call: it is ours to free even
    // though no picture can hold it, and the host must hear of the failure.
    if (block) (void)GlobalFree(block);
    InvalidateControl();
    return ReportError(MFT_NO_MEMORY, IDS_ERR_NO_MEMORY);
  }
  // Take mode: an unusable block is freed by the holder, which stays empty.
  holder->Attach(block, FALSE);
  m_pDib = std::move(holder);
  InvalidateControl();
  return S_OK;
}
