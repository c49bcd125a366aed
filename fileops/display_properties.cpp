// DisplayProperties: the information dialog about the current file, run
// modally inside the call.
#include "control/media_file_type_ctrl.h"
#include "fileops/picture_info_dialog.h"

SCODE CMediaFileTypeCtrl::DisplayProperties(LONG XPos, LONG YPos, VARIANT_BOOL bReadOnly) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  cPictureInfoDialog dialog(0, bReadOnly ? TRUE : FALSE, XPos, YPos);
  // The window does not exist yet, so nothing is formatted here.
  dialog.SetMediaInfo(this, m_nFrameCount, m_fDurationSec, m_nVideoStreamCount, m_nAudioChannels,
                      m_strCodecName, m_strAudioFormatName);
  PreModalDialog(0);
  // Whatever the dialog ends with (a missing template shows nothing), the
  // call succeeds.
  (void)dialog.DoModal();
  PostModalDialog(0);
  return S_OK;
}
