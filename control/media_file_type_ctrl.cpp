// CMediaFileTypeCtrl: construction, reset, destruction and the overridables
// of COleControl.
#include "control/media_file_type_ctrl.h"

#include <string>

#include <framework/module_state.h>
#include <framework/prop_exchange.h>
#include <helper/path_name.h>
#include <helper/registry_io.h>
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <registry/registry.h>

#include "module/identity.h"
#include "module/language.h"
#include "module/module_path.h"
#include "resources/resource.h"

namespace {

using namespace MEDIAFTLib;

// 0100-01-01 00:00:00: the date the control gives a file it has not read.
constexpr DATE kNoDate = -657434.0;

// The persistent state's version: 1.0.
constexpr DWORD kStateVersion = 0x00010000;

// OLEMISC bits of the class: the same that registration writes.
constexpr DWORD kMiscStatus = kMediaFileTypeMiscStatus;

// Where the suite records its installation and the program that records
// video, which the control reports as its editor and player.
constexpr char kProgramPathValue[] = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2\\ProgramPath";
constexpr char kRegSectionValue[] = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2\\RegSection";
constexpr char kDefaultRegSection[] = "SOFTWARE\\Orvane\\Lumisket2";
constexpr char kRecordVideoValue[] = "\\ProgNames\\RecordVideo";
constexpr char kDefaultRecordVideo[] = "\\Tavgrab.EXE /NOLOGO";

}  // namespace

CMediaFileTypeCtrl::CMediaFileTypeCtrl()
    : m_dtCreation(0.0),
      m_dtModification(0.0) {
  InitializeIIDs(&DIID__DMediaFileType, &DIID__DMediaFileTypeEvents);

  m_nMediaClass = MEDIA_CLASS_VIDEO;
  m_nVideoWidth = 0;
  m_nVideoHeight = 0;
  m_lFileSize = 0;
  m_nFrameCount = 1;
  m_fDurationSec = 0.0f;
  m_nVideoStreamCount = 0;
  m_nAudioChannels = 0;
  m_dtCreation = kNoDate;
  m_dtModification = kNoDate;
  m_bCanPlay = FALSE;
  m_strFormatType = ".avi";
  // From the resource library current now: before the first control window
  // of the process that is the module itself, which has neither.
  (void)m_strLastError.LoadString(IDS_NO_ERROR);
  m_bInDispatch = FALSE;
  (void)m_picIcon.CreateFromIcon(static_cast<UINT>(IDI_FILE_TYPE));
  m_nMaxCompression = 1;
  m_nFileCompression = 0;
  m_bAsynchronous = FALSE;
  m_nReadyState = MFT_READYSTATE_COMPLETE;
  m_bTransparent = TRUE;

  BuildProgramCommands();
  AVIFileInit();
}

void CMediaFileTypeCtrl::BuildProgramCommands() {
  CRegistryIO registry(HKEY_LOCAL_MACHINE);
  const CPathName module(ModuleFileName(AfxGetInstanceHandle()));
  std::string directory = module.GetDriveAndPath(1);
  directory = registry.GetRegString(kProgramPathValue, directory);
  const std::string section = registry.GetRegString(kRegSectionValue, kDefaultRegSection);
  const std::string program =
      registry.GetRegString(section + kRecordVideoValue, kDefaultRecordVideo);
  // Joined as they are: a doubled separator stays doubled.
  m_strPlayerPathname = directory + "\\" + program;
  m_strEditorPathname = m_strPlayerPathname;
}

CMediaFileTypeCtrl::~CMediaFileTypeCtrl() {
  // Nothing may be thrown from here: when no memory is left for the texts
  // Clear resets, the picture and the AVI objects still go.
  try {
    (void)Clear();
  } catch (...) {
    m_pDib.reset();
    ReleaseAviFile();
  }
  AVIFileExit();
}

SCODE CMediaFileTypeCtrl::Clear() {
  m_pDib.reset();
  m_strFileName.Empty();
  m_strPathname.Empty();
  m_nVideoWidth = 0;
  m_nVideoHeight = 0;
  m_lFileSize = 0;
  m_dtCreation = kNoDate;
  m_dtModification = kNoDate;
  (void)m_strLastError.LoadString(IDS_NO_ERROR);
  m_nFileCompression = 0;
  m_nFrameCount = 1;
  InvalidateControl();
  ReleaseAviFile();
  return S_OK;
}

// --- the in-call mark --------------------------------------------------------------------------

void CMediaFileTypeCtrl::OnInvokeEnter(const kelvor::DispatchMember& member) {
  if (member.dispid != DISPID_ABOUTBOX) m_bInDispatch = TRUE;
}

void CMediaFileTypeCtrl::OnInvokeLeave(const kelvor::DispatchMember& member) {
  // 0, not the value before the call: a call made from an event handler
  // ends the outer call's mark too.
  if (member.dispid != DISPID_ABOUTBOX) m_bInDispatch = FALSE;
}

// --- identity ----------------------------------------------------------------------------------

BOOL CMediaFileTypeCtrl::GetTypeLibID(GUID* pLibID, WORD* pwVerMajor, WORD* pwVerMinor) const {
  *pLibID = LIBID_MEDIAFTLib;
  *pwVerMajor = kVersionMajor;
  *pwVerMinor = kVersionMinor;
  return TRUE;
}

CLSID CMediaFileTypeCtrl::GetControlClassID() const { return CLSID_MediaFileType; }

DWORD CMediaFileTypeCtrl::GetMiscStatus() const { return kMiscStatus; }

UINT CMediaFileTypeCtrl::GetUserTypeNameID() const { return IDS_MEDIAFILETYPE; }

// --- overridables --------------------------------------------------------------------------------

DWORD CMediaFileTypeCtrl::GetControlFlags() {
  // Windowless where the container allows it, told of the mouse while
  // inactive, and pen and brush left selected between controls drawn in a row.
  return COleControl::GetControlFlags() | pointerInactive | windowlessActivate | canOptimizeDraw;
}

BOOL CMediaFileTypeCtrl::PreCreateWindow(CREATESTRUCT& cs) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  SelectLanguageResources();
  return COleControl::PreCreateWindow(cs);
}

int CMediaFileTypeCtrl::OnCreate(CREATESTRUCTA* lpCreateStruct) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return COleControl::OnCreate(lpCreateStruct) == -1 ? -1 : 0;
}

void CMediaFileTypeCtrl::OnWindowException(UINT /*message*/) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  m_bInDispatch = FALSE;
}

void CMediaFileTypeCtrl::DoPropExchange(CPropExchange* pPX) {
  DWORD version = kStateVersion;
  (void)pPX->ExchangeVersion(version, kStateVersion, TRUE);
  COleControl::DoPropExchange(pPX);
}

void CMediaFileTypeCtrl::OnBackColorChanged() {
  // The next drawing makes a brush of the new colour.
  (void)m_brush.DeleteObject();
  COleControl::OnBackColorChanged();
}

void CMediaFileTypeCtrl::OnForeColorChanged() {
  (void)m_pen.DeleteObject();
  COleControl::OnForeColorChanged();
}
