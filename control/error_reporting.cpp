// The one way the control reports a failure: an automation exception of the
// host call in progress, or the Error event when none is being served.
#include <lang/resource_ids.h>

#include "control/media_file_type_ctrl.h"

namespace {

// SCODEs of reports: severity error, facility dispatch, the code below.
constexpr ULONG kReportScodeBase = 0x80020000u;
// Every report names this help context: the control has no help topics.
constexpr UINT kNoHelpContext = 0xFFFFFFFFu;

}  // namespace

CString CMediaFileTypeCtrl::FormatErrorMessage(UINT nMessageID, LPCSTR lpszDetail) {
  CString message;
  if (message.LoadString(nMessageID)) {
    m_strLastError = message;
    if (lpszDetail) m_strLastError += lpszDetail;
  } else {
    // The format comes from the language library: Format checks each
    // conversion against the one number it is given.
    CString format;
    (void)format.LoadString(IDS_FMT_MISSING_MESSAGE);
    m_strLastError.Format(format, static_cast<int>(nMessageID));
  }
  return m_strLastError;
}

SCODE CMediaFileTypeCtrl::ReportError(LONG nError, UINT nMessageID, LPCSTR lpszDetail) {
  const SCODE scode = static_cast<SCODE>(kReportScodeBase | (static_cast<ULONG>(nError) & 0xFFFFu));
  const CString description = FormatErrorMessage(nMessageID, lpszDetail);
  if (m_bInDispatch) {
    // The exception leaves the call past the entry's own reset.
    m_bInDispatch = FALSE;
    ThrowError(scode, description, kNoHelpContext);
  }
  FireError(scode, description, kNoHelpContext);
  return scode;
}
