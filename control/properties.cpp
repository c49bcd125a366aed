// The read-only properties, the modes and the simple methods.
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <framework/dialog.h>
#include <ole/automation.h>

#include "control/media_file_type_ctrl.h"

namespace {

using namespace MEDIAFTLib;

// A new BSTR of the text for the caller, as AllocSysString makes it.
BSTR AllocSysString(const CString& text) { return kelvor::BstrFromUtf8(text.GetString()); }

// A flag the control keeps as a 32-bit BOOL, handed on as the 16-bit value
// the host's VARIANT_BOOL location holds.
VARIANT_BOOL FlagValue(BOOL flag) { return static_cast<VARIANT_BOOL>(flag); }

}  // namespace

// --- properties ----------------------------------------------------------------------------------

SCODE CMediaFileTypeCtrl::GetFileName(BSTR* FileName) {
  // The null test comes before the write in each of these getters. During a host call ReportError
  // does not come back, so the return passes on a value only when the getter is called outside
  // one.
  if (!FileName) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *FileName = AllocSysString(m_strFileName);
  return S_OK;
}

// An empty pathname is an ordinary answer here: after Clear the host gets an empty text and S_OK,
// where the date and size getters fail.
SCODE CMediaFileTypeCtrl::GetPathname(BSTR* Pathname) {
  if (!Pathname) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *Pathname = AllocSysString(m_strPathname);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetCreationDate(DATE* pDate) {
  if (!pDate) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // The empty pathname marks that no file is described. Without this test the host would receive
  // kNoDate, -657434.0, as if it were a real date.
  if (m_strPathname.IsEmpty()) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  *pDate = m_dtCreation.m_dt;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetModificationDate(DATE* pDate) {
  if (!pDate) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  if (m_strPathname.IsEmpty()) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  *pDate = m_dtModification.m_dt;
  return S_OK;
}

// Having no icon is not an error: the location is then set to null and the result is still S_OK.
SCODE CMediaFileTypeCtrl::GetIcon(IDispatch** pIIcon) {
  if (!pIIcon) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pIIcon = m_picIcon.GetPictureDispatch();
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetFileSize(LONG* piFileSize) {
  if (!piFileSize) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // Clear leaves the size at 0, which a host could not tell from an empty file, so the pathname
  // decides whether there is an answer.
  if (m_strPathname.IsEmpty()) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  *piFileSize = m_lFileSize;
  return S_OK;
}

// The depth comes from the held picture's header copy, not from the file; with no picture it is 0
// and the call succeeds.
SCODE CMediaFileTypeCtrl::GetBitsPerPixel(LONG* piPixelHeight) {
  if (!piPixelHeight) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *piPixelHeight = m_pDib ? static_cast<LONG>(m_pDib->m_bih.biBitCount) : 0;
  return S_OK;
}

// This is the held picture's width, not m_nVideoWidth; the two may differ, since ExtractFrameDib
// reduces a frame that is larger than the size asked for.
SCODE CMediaFileTypeCtrl::GetPixelWidth(LONG* PixelWidth) {
  if (!PixelWidth) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *PixelWidth = m_pDib ? m_pDib->m_bih.biWidth : 0;
  return S_OK;
}

// A stored height of -480 is handed on as 480. The lowest LONG has no positive counterpart, so
// DibAbsoluteHeight turns it into the highest one.
SCODE CMediaFileTypeCtrl::GetPixelHeight(LONG* piPixelHeight) {
  if (!piPixelHeight) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // A top-down picture stores its height negative.
  *piPixelHeight = m_pDib ? DibAbsoluteHeight(m_pDib->m_bih.biHeight) : 0;
  return S_OK;
}

// Reading does not reset the text: it stays until another message replaces it or Clear loads the
// no-error text again.
SCODE CMediaFileTypeCtrl::GetLastErrorMessage(BSTR* pbstrLastError) {
  if (!pbstrLastError) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pbstrLastError = AllocSysString(m_strLastError);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetCanPlay(VARIANT_BOOL* pbCanPlay) {
  if (!pbCanPlay) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pbCanPlay = FlagValue(m_bCanPlay);
  return S_OK;
}

// Needs no file: the constructor sets ".avi" and Clear leaves it alone.
SCODE CMediaFileTypeCtrl::GetFormatType(BSTR* pbstrFormat) {
  if (!pbstrFormat) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pbstrFormat = AllocSysString(m_strFormatType);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetMediaClass(LONG* piClass) {
  if (!piClass) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *piClass = m_nMediaClass;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetMaxCompression(LONG* MaxCompressionFactor) {
  if (!MaxCompressionFactor) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *MaxCompressionFactor = m_nMaxCompression;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetMFTReadyState(LONG* pReadyState) {
  if (!pReadyState) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pReadyState = m_nReadyState;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetFrameCount(LONG* Count) {
  if (!Count) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // The test is for a picture, not a pathname. The constructor and Clear set the count to 1, which
  // would otherwise pass for a real one-frame file.
  if (!m_pDib) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  *Count = m_nFrameCount;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetFileCompression(LONG* CompressionFactor) {
  if (!CompressionFactor) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  if (m_strPathname.IsEmpty()) {
    // The factor reads 0 even though the call then fails.
    *CompressionFactor = 0;
    // Must stay after the write above: during a host call this leaves the method by an exception,
    // and nothing placed below it would run.
    return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  }
  *CompressionFactor = m_nFileCompression;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetEditorPathname(BSTR* Pathname) {
  if (!Pathname) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *Pathname = AllocSysString(m_strEditorPathname);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetPlayerPathname(BSTR* Pathname) {
  if (!Pathname) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *Pathname = AllocSysString(m_strPlayerPathname);
  return S_OK;
}

// --- modes and simple methods --------------------------------------------------------------------

SCODE CMediaFileTypeCtrl::IsValidBitsPerPixel(SHORT iBitsPerPixel, VARIANT_BOOL* pIsValid) {
  if (!pIsValid) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // Depths 0, 12 and 15 are refused. The range is wider than what CheckDibReadable accepts: 2 is
  // valid here, but a DIB of that depth gets kUnknownLayout there.
  const bool valid = (iBitsPerPixel >= 1 && iBitsPerPixel <= 8) || iBitsPerPixel == 16 ||
                     iBitsPerPixel == 24 || iBitsPerPixel == 32;
  // A computed answer: 1 for true, not VARIANT_TRUE.
  *pIsValid = valid ? 1 : 0;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::Edit() { return ReportError(MFT_NOT_SUPPORTED, IDS_ERR_NOT_SUPPORTED); }

// No argument is looked at, so a null pathname or a zero handle gets this same error.
SCODE CMediaFileTypeCtrl::SaveDib(OLE_HANDLE /*DibHandle*/, LPCSTR /*pPathname*/,
                                  LONG /*iCompression*/, SHORT /*iBitsPerPixel*/) {
  return ReportError(MFT_NOT_SUPPORTED, IDS_ERR_NOT_SUPPORTED);
}

SCODE CMediaFileTypeCtrl::SetBackColor(SCODE nNewColor) {
  // The class name is needed: this method hides the base's, and an unqualified call would call
  // itself until the stack ran out. The cast keeps the bits, so a system colour that arrives as
  // -2147483643 is stored as 0x80000005.
  COleControl::SetBackColor(static_cast<OLE_COLOR>(nNewColor));
  // Marks the control's state as changed so that the container knows to save it, even when the
  // colour set equals the old one.
  SetModifiedFlag(TRUE);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetBackColor(OLE_COLOR* pColor) {
  if (!pColor) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  // As stored: a system colour stays a system colour.
  *pColor = COleControl::GetBackColor();
  return S_OK;
}

// Even a request for FALSE, the mode already in force, is refused, and m_bAsynchronous keeps its
// value from the constructor.
SCODE CMediaFileTypeCtrl::SetAsynchronousMode(VARIANT_BOOL /*bModeFlag*/) {
  // Refused without a report: the host learns it from the result and the
  // last error message only.
  (void)FormatErrorMessage(IDS_ERR_NOT_SUPPORTED);
  // The bare code, without the 0x80020000 bits that a result of ReportError carries.
  return MFT_NOT_SUPPORTED;
}

SCODE CMediaFileTypeCtrl::GetAsynchronousMode(VARIANT_BOOL* pbModeFlag) {
  if (!pbModeFlag) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pbModeFlag = FlagValue(m_bAsynchronous);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::SetTransparentMode(VARIANT_BOOL bMode) {
  // Stored as given (VARIANT_TRUE stays -1); the next repaint shows it.
  m_bTransparent = bMode;
  return S_OK;
}

// The narrowing in FlagValue loses nothing here, since SetTransparentMode stored a 16-bit value:
// -1 is widened to a 32-bit -1 and comes back as -1.
SCODE CMediaFileTypeCtrl::GetTransparentMode(VARIANT_BOOL* pbMODE) {
  if (!pbMODE) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  *pbMODE = FlagValue(m_bTransparent);
  return S_OK;
}

void CMediaFileTypeCtrl::AboutBox() {
  // Must come before the dialog is constructed, so that its template is looked up with this
  // module's state current and not the host's.
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // Dialog 1 of the current resource library, with no owner; nothing is
  // shown when the library has none.
  CDialog about(IDD_ABOUTBOX);
  (void)about.DoModal();
}
