// The information dialog: its texts, the rename on OK and the preview.
#include "fileops/picture_info_dialog.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <helper/path_name.h>
#include <kernel/file.h>
#include <lang/resource_ids.h>

#include "control/media_file_type_ctrl.h"
#include "dib/dib_image.h"
#include "dib/dib_paint.h"

KELVOR_IMPLEMENT_DYNAMIC(cPictureInfoDialog, CDialog);

namespace {

// SetWindowPos flags of the move at start: position only, size and Z order
// kept, nothing repainted for it.
constexpr UINT kMoveOnly = SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW;

// Frames per second, computed in floating point as frames / duration, but
// without dividing by zero: a host that enabled floating-point traps must
// get the C library's infinity or not-a-number text, not a signal.
float FrameRate(LONG frames, float duration) {
  if (duration == 0.0f) {
    if (frames == 0) return std::numeric_limits<float>::quiet_NaN();
    const bool negative = (frames < 0) != std::signbit(duration);
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(frames) / duration;
}

CString LoadText(UINT id) {
  CString text;
  (void)text.LoadString(id);
  return text;
}

}  // namespace

cPictureInfoDialog::cPictureInfoDialog(HWND hWndParent, BOOL bReadOnly, LONG XPos, LONG YPos)
    : CDialog(IDD_FILE_INFO, hWndParent), m_bReadOnly(bReadOnly), m_nXPos(XPos), m_nYPos(YPos) {}

cPictureInfoDialog::~cPictureInfoDialog() = default;

void cPictureInfoDialog::SetMediaInfo(CMediaFileTypeCtrl* pControl, LONG lFrameCount, float fDuration,
                                      LONG lVideoStreamCount, LONG lAudioChannels, CString strCodec,
                                      CString strAudioFormat) {
  m_pControl = pControl;
  m_lFrameCount = lFrameCount;
  m_fDuration = fDuration;
  m_lVideoStreamCount = lVideoStreamCount;
  m_lAudioChannels = lAudioChannels;
  m_strCodec = strCodec;
  m_strAudioFormat = strAudioFormat;
  if (GetSafeHwnd()) {
    FormatFields();
    (void)UpdateData(FALSE);
  }
}

void cPictureInfoDialog::FormatFields() {
  if (!m_pControl) return;
  const CMediaFileTypeCtrl& c = *m_pControl;
  try {
    m_strSize = LoadText(IDS_INFO_UNAVAILABLE);
    m_strPath = c.m_strPathname;
    m_strName = c.m_strFileName;
    const CString sizeFormat = LoadText(IDS_FMT_FILE_SIZE);
    m_strSize.Format(sizeFormat, static_cast<int>(c.m_lFileSize));
    m_strFolder = CPathName(m_strPath.GetString()).GetDriveAndPath(1);
    // A date outside what the calendar can show cannot be formatted.
    if (c.m_dtModification.GetStatus() == COleDateTime::invalid)
      throw std::range_error("modification date out of range");
    m_strModified = c.m_dtModification.Format(0, LOCALE_USER_DEFAULT);
    // A top-down file stores its height negated; people are shown rows.
    m_strDimensions.Format(LoadText(IDS_FMT_DIMENSIONS), static_cast<int>(c.m_nVideoWidth),
                           static_cast<int>(DibAbsoluteHeight(c.m_nVideoHeight)));
    m_strFrames.Format("%d", static_cast<int>(m_lFrameCount));
    m_strDuration.Format("%1.1f", static_cast<double>(m_fDuration));
    m_strFrameRate.Format("%1.1f", static_cast<double>(FrameRate(m_lFrameCount, m_fDuration)));
    m_strVideoStreams.Format(LoadText(IDS_FMT_VIDEO_STREAMS), static_cast<int>(m_lVideoStreamCount));
    m_strChannels.Format(LoadText(IDS_FMT_AUDIO_CHANNELS), static_cast<int>(m_lAudioChannels));
  } catch (const std::exception&) {
    // The texts set so far stay; the rest are left as they were.
    m_strDimensions = LoadText(IDS_INFO_UNAVAILABLE);
  }
}

BOOL cPictureInfoDialog::RenameFile() {
  const CPathName oldPath(m_pControl ? m_pControl->m_strPathname.GetString() : std::string());
  const CPathName newName(m_strName.GetString());
  BOOL result = TRUE;
  if (oldPath.GetFilename(1) == m_strName.GetString()) return TRUE;
  // Folder and extension stay the file's: whatever was typed for them goes.
  const std::string target = oldPath.GetDriveAndPath(0) + newName.GetFilename(0) + oldPath.GetExtension();
  if (newName.GetFilename(0).empty()) {
    result = FALSE;
  } else {
    result = MoveFileA(oldPath.GetPath().c_str(), target.c_str()) ? TRUE : FALSE;
  }
  if (result) {
    m_pControl->SetPathname(CString(target));
  } else {
    const std::string requested = newName.GetFilename(0) + oldPath.GetExtension();
    CString message;
    (void)AfxFormatString1(message, IDS_FMT_RENAME_FAILED, requested.c_str());
    const CString caption = LoadText(IDS_RENAME_FAILED_CAPTION);
    (void)MessageBox(message, caption, MB_OK);
  }
  return result;
}

void cPictureInfoDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_INFO_NAME, m_strName);
  DDX_Text(pDX, IDC_INFO_SIZE, m_strSize);
  DDX_Text(pDX, IDC_INFO_DIMENSIONS, m_strDimensions);
  DDX_Text(pDX, IDC_INFO_FRAMES, m_strFrames);
  DDX_Text(pDX, IDC_INFO_DURATION, m_strDuration);
  DDX_Text(pDX, IDC_INFO_FRAME_RATE, m_strFrameRate);
  DDX_Text(pDX, IDC_INFO_VIDEO_STREAMS, m_strVideoStreams);
  DDX_Text(pDX, IDC_INFO_AUDIO_CHANNELS, m_strChannels);
  DDX_Text(pDX, IDC_INFO_CODEC, m_strCodec);
  DDX_Text(pDX, IDC_INFO_AUDIO_FORMAT, m_strAudioFormat);
  DDX_Text(pDX, IDC_INFO_FOLDER, m_strFolder);
  DDX_Text(pDX, IDC_INFO_MODIFIED, m_strModified);
}

BOOL cPictureInfoDialog::OnInitDialog() {
  FormatFields();
  (void)CDialog::OnInitDialog();
  (void)SetWindowPos(0, m_nXPos, m_nYPos, 0, 0, kMoveOnly);
  if (m_bReadOnly) {
    const HWND name = GetDlgItem(IDC_INFO_NAME);
    (void)SendMessageA(name, EM_SETREADONLY, TRUE, 0);
    (void)SendMessageA(name, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    (void)SendMessageA(name, EM_SCROLLCARET, 0, 0);
  }
  return TRUE;
}

void cPictureInfoDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  if (!RenameFile()) return;
  CDialog::OnOK();
}

void cPictureInfoDialog::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct) {
  if (nIDCtl == IDC_INFO_PREVIEW && lpDrawItemStruct && (lpDrawItemStruct->itemAction & ODA_DRAWENTIRE)) {
    const HDC hdc = lpDrawItemStruct->hDC;
    const RECT rc = lpDrawItemStruct->rcItem;
    if (!m_pPreview && m_pControl) {
      // Fetched once, at the size of the item now; later draws blit it. A
      // failure leaves the preview empty for good (and may end this
      // message with the control's report).
      m_pPreview = std::make_unique<CDibImage>();
      OLE_HANDLE hDib = 0;
      (void)m_pControl->GetDib(rc.bottom - rc.top, rc.right - rc.left, 1, &hDib);
      m_pPreview->Attach(static_cast<HGLOBAL>(hDib), FALSE);
      m_bOwnPreview = m_pPreview->m_hDib != 0;
    }
    if (m_pPreview && m_pPreview->m_hDib) {
      const LONG w = m_pPreview->m_bih.biWidth;
      const LONG h = DibAbsoluteHeight(m_pPreview->m_bih.biHeight);
      const LONG x = rc.left + (rc.right - rc.left - w) / 2;
      const LONG y = rc.top + (rc.bottom - rc.top - h) / 2;
      (void)PaintDib(hdc, x, y, w, h, m_pPreview->m_hDib, 0, 0, SRCCOPY);
    }
  }
  CDialog::OnDrawItem(nIDCtl, lpDrawItemStruct);
}
