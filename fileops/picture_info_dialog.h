// cPictureInfoDialog: the modal information dialog about the control's
// current file (dialog 200 of the language library): name, size, folder,
// frame size and count, duration, frame rate, stream and channel counts,
// codec and audio format names and the modification date, with a centred
// preview of the first frame. OK with a changed name renames the file in
// its folder, keeping its extension.
//
// Lives only during one DisplayProperties call, on the host's thread.
#pragma once

#include <memory>

#include <framework/afxstr.h>
#include <framework/dialog.h>

class CMediaFileTypeCtrl;
class CDibImage;

class cPictureInfoDialog : public CDialog {
  KELVOR_DECLARE_DYNAMIC(cPictureInfoDialog);

 public:
  // No parent window is given by the control (hWndParent 0). XPos, YPos:
  // where the dialog's top-left corner goes on the screen.
  cPictureInfoDialog(HWND hWndParent, BOOL bReadOnly, LONG XPos, LONG YPos);
  // Frees the preview.
  ~cPictureInfoDialog() override;

  // Stores the control and the media values; when the window exists, the
  // texts are formatted again and shown.
  virtual void SetMediaInfo(CMediaFileTypeCtrl* pControl, LONG lFrameCount, float fDuration,
                            LONG lVideoStreamCount, LONG lAudioChannels, CString strCodec,
                            CString strAudioFormat);
  // Builds the texts from the control and the stored numbers. A step that
  // fails ends the formatting: the dimensions text then shows string 225.
  virtual void FormatFields();
  // Renames the file to the typed name when it changed; FALSE (after a
  // message box) when the dialog must stay open.
  virtual BOOL RenameFile();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct) override;

 private:
  CString m_strPath;
  CMediaFileTypeCtrl* m_pControl = nullptr;
  BOOL m_bOwnPreview = FALSE;  // the preview holds a picture of its own
  std::unique_ptr<CDibImage> m_pPreview;
  BOOL m_bReadOnly;
  LONG m_nXPos;
  LONG m_nYPos;
  LONG m_lFrameCount = 0;
  float m_fDuration = 0;
  LONG m_lVideoStreamCount = 0;
  LONG m_lAudioChannels = 0;
  CString m_strName;
  CString m_strSize;
  CString m_strDimensions;
  CString m_strFrames;
  CString m_strDuration;
  CString m_strFrameRate;
  CString m_strVideoStreams;
  CString m_strChannels;
  CString m_strCodec;
  CString m_strAudioFormat;
  CString m_strFolder;
  CString m_strModified;
};
