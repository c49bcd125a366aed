// CMediaFileTypeCtrl: the control behind the class MediaFileType. Hosts
// drive it only through the dispatch interface _DMediaFileType (its member
// table is in dispatch_tables.cpp) and listen on _DMediaFileTypeEvents.
//
// Every automation member returns an SCODE: 0, or what ReportError returns
// for the failure it met. While a host call is being served (m_bInDispatch)
// a report fails that call with an automation exception; otherwise it fires
// the stock Error event.
//
// Threads: apartment-threaded. A control, its events and its window hooks
// run on the host thread that created it; nothing is locked.
#pragma once

#include <memory>

#include <avifile/avifile.h>
#include <framework/afxstr.h>
#include <framework/control.h>
#include <framework/datetime.h>
#include <framework/picture_holder.h>
#include <ole/com_ptr.h>

#include "avi/file_status.h"
#include "control/gdi_objects.h"
#include "dib/dib_image.h"

class CMediaFileTypeCtrl : public COleControl {
  // The information dialog reads the file's fields and renames the file.
  friend class cPictureInfoDialog;

 public:
  // Initial state, the editor and player command from the registry, and one
  // start of the AVI file library. Made by the class object with the
  // module's context current; cannot fail once memory is obtained.
  CMediaFileTypeCtrl();
  // Clear, then the end of this control's AVI file library start.
  ~CMediaFileTypeCtrl() override;

  // --- methods (DISPIDs 1 to 26) -----------------------------------------------------------
  SCODE IsValidBitsPerPixel(SHORT iBitsPerPixel, VARIANT_BOOL* pIsValid);
  // Back to the created state, except the media values of the last file
  // read, the transparent mode, the cached pen and brush and the icon.
  SCODE Clear();
  SCODE Edit();
  SCODE SaveDib(OLE_HANDLE DibHandle, LPCSTR pPathname, LONG iCompression, SHORT iBitsPerPixel);
  // The colour travels typed as SCODE; it is an OLE_COLOR.
  SCODE SetBackColor(SCODE nNewColor);
  SCODE GetBackColor(OLE_COLOR* pColor);
  SCODE SetAsynchronousMode(VARIANT_BOOL bModeFlag);
  SCODE GetAsynchronousMode(VARIANT_BOOL* pbModeFlag);
  SCODE SetTransparentMode(VARIANT_BOOL bMode);
  SCODE GetTransparentMode(VARIANT_BOOL* pbMODE);
  SCODE GetFileInfo(LPCSTR pPathname);
  SCODE Load(LPCSTR pPathname, OLE_XSIZE_PIXELS PixelWidth, OLE_YSIZE_PIXELS PixelHeight,
             LONG FrameNumber);
  SCODE Save(LPCSTR pPathname, LONG iCompressionFactor);
  SCODE GetDib(OLE_YSIZE_PIXELS PixelHeight, OLE_XSIZE_PIXELS PixelWidth, LONG FrameNumber,
               OLE_HANDLE* phDib);
  SCODE SetDib(OLE_HANDLE hDib);
  // The rectangles travel as addresses, pointer-sized on this platform.
  SCODE Draw(OLE_HANDLE hDC, LONGLONG pRecBounds, LONGLONG pInvalidRec);
  SCODE Play(LONG FrameNumber, VARIANT_BOOL bAutoRepeat);
  SCODE SaveToBuffer(BSTR* pBuffer, LONG iFormat, LPCSTR pTargetDirectory,
                     BSTR* pbstrListofFiles);
  SCODE CancelPlay();
  SCODE CancelSave();
  SCODE CancelLoad();
  SCODE CancelEdit();
  SCODE Delete();
  SCODE GetCompressionRatio(LONG CompressionFactor, LONG* CompressionRatio);
  SCODE GetCompressionDescription(LONG CompressionFactor, BSTR* pDescription);
  SCODE DisplayProperties(LONG XPos, LONG YPos, VARIANT_BOOL bReadOnly);

  // --- property getters (DISPIDs 27 to 45) -------------------------------------------------
  // Texts are new BSTRs owned by the caller; what the location held before
  // is overwritten, not freed.
  SCODE GetFileName(BSTR* FileName);
  SCODE GetPathname(BSTR* Pathname);
  SCODE GetCreationDate(DATE* pDate);
  SCODE GetModificationDate(DATE* pDate);
  // The picture's dispatch interface with one reference for the caller, or
  // null when no icon was loaded.
  SCODE GetIcon(IDispatch** pIIcon);
  SCODE GetFileSize(LONG* piFileSize);
  SCODE GetBitsPerPixel(LONG* piPixelHeight);
  SCODE GetPixelWidth(LONG* PixelWidth);
  SCODE GetPixelHeight(LONG* piPixelHeight);
  SCODE GetLastErrorMessage(BSTR* pbstrLastError);
  SCODE GetCanPlay(VARIANT_BOOL* pbCanPlay);
  SCODE GetFormatType(BSTR* pbstrFormat);
  SCODE GetMediaClass(LONG* piClass);
  SCODE GetMaxCompression(LONG* MaxCompressionFactor);
  SCODE GetMFTReadyState(LONG* pReadyState);
  SCODE GetFrameCount(LONG* Count);
  SCODE GetFileCompression(LONG* CompressionFactor);
  SCODE GetEditorPathname(BSTR* Pathname);
  SCODE GetPlayerPathname(BSTR* Pathname);

  // DISPID_ABOUTBOX; the one member called without the in-call mark.
  void AboutBox();

  // Load and Save are IPersistMemory's names too; both stay reachable.
  using COleControl::Load;
  using COleControl::Save;

  // --- error reporting -----------------------------------------------------------------------
  // Records the text of message nMessageID (string resource of the current
  // resource library) followed directly by lpszDetail (may be null) in
  // m_strLastError; when the message is missing, string 224 formatted with
  // its number instead (empty when 224 is missing too). Returns the text.
  CString FormatErrorMessage(UINT nMessageID, LPCSTR lpszDetail = nullptr);
  // Reports error nError (an MFT_ERRORS code) with message nMessageID and an
  // optional detail: the SCODE is 0x80020000 | nError. Inside a host call it
  // clears m_bInDispatch and fails the call (does not return); otherwise it
  // fires Error and returns the SCODE.
  SCODE ReportError(LONG nError, UINT nMessageID, LPCSTR lpszDetail = nullptr);

 protected:
  KELVOR_DECLARE_CONTROL_TABLES();

  // The in-call mark around every member a host calls, except AboutBox.
  void OnInvokeEnter(const kelvor::DispatchMember& member) override;
  void OnInvokeLeave(const kelvor::DispatchMember& member) override;

  BOOL GetTypeLibID(GUID* pLibID, WORD* pwVerMajor, WORD* pwVerMinor) const override;
  CLSID GetControlClassID() const override;
  DWORD GetMiscStatus() const override;
  UINT GetUserTypeNameID() const override;
  DWORD GetControlFlags() override;
  // Selects the module's language library, once per process, then the base.
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  void DoPropExchange(CPropExchange* pPX) override;
  void OnBackColorChanged() override;
  void OnForeColorChanged() override;
  // WM_CREATE: the base's handler; -1 when it failed, else 0.
  int OnCreate(CREATESTRUCTA* lpCreateStruct) override;
  // A report raised inside a window message (a modal dialog's) failed no
  // call: the call it meant to fail goes on, so the in-call mark ends here.
  void OnWindowException(UINT message) override;
  // Paints the background (unless transparent) and the current picture at
  // its own size at the bounds' top-left, with the cached pen and brush.
  // rcInvalid is not used.
  void OnDraw(HDC hDC, const RECT& rcBounds, const RECT& rcInvalid) override;

 private:
  void BuildProgramCommands();

  // --- the AVI file and its information (avi/) ---------------------------------------------
  // Opens the file (handler from the registry, read on every open) and its
  // first video stream into m_pAviFile / m_pVideoStream: 0, or
  // MFT_INVALID_FORMAT with both null. Reports nothing. What a previous
  // open still held is released first.
  LONG OpenAviFile(LPCSTR lpszPathname);
  // The stream, then the file; nothing when nothing is open.
  void ReleaseAviFile();
  // The file's size and times (pStatus may be null); FALSE when the file
  // system cannot tell them.
  static BOOL GetFileStatus(CString strPathname, CFileStatus* pStatus);
  // m_strPathname as given, m_strFileName its last component.
  void SetPathname(const CString& strPathname);
  // The media fields from the open file and stream: 0, or
  // MFT_INVALID_FORMAT (fields written so far keep their new values).
  // Reports nothing.
  LONG ReadMediaInfo();

  // --- frames (control/frames.cpp) ---------------------------------------------------------
  // Frame nFrameNumber of the open video stream (below 1 and MFT_FIRST_FRAME:
  // the first; past the end and MFT_LAST_FRAME: the last) as a new holder
  // owned by the caller, reduced to fit nWidth x nHeight when it is larger;
  // null when it cannot be decoded or scaled. Needs the file open.
  std::unique_ptr<CDibImage> ExtractFrameDib(LONG nWidth, LONG nHeight, LONG nFrameNumber);

  // Fields in the order the rest of the control relies on.
  CPen m_pen;
  CBrush m_brush;
  CString m_strFileName;
  CString m_strPathname;
  std::unique_ptr<CDibImage> m_pDib;
  LONG m_nMediaClass;
  LONG m_nVideoWidth;
  LONG m_nVideoHeight;
  LONG m_lFileSize;
  LONG m_nFrameCount;
  float m_fDurationSec;
  LONG m_nVideoStreamCount;
  LONG m_nAudioChannels;
  CString m_strCodecName;
  CString m_strAudioFormatName;
  COleDateTime m_dtCreation;
  COleDateTime m_dtModification;
  BOOL m_bCanPlay;
  CString m_strFormatType;
  CString m_strLastError;
  BOOL m_bInDispatch;
  // Open only inside one host call; the stream goes before its file.
  kelvor::ComPtr<IAVIFile> m_pAviFile;
  kelvor::ComPtr<IAVIStream> m_pVideoStream;
  CPictureHolder m_picIcon;
  LONG m_nMaxCompression;
  LONG m_nFileCompression;
  BOOL m_bAsynchronous;
  LONG m_nReadyState;
  BOOL m_bTransparent;  // any non-zero value means transparent
  CString m_strEditorPathname;
  CString m_strPlayerPathname;
};
