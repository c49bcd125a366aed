// What the control does to the file it represents: Save copies it, Delete
// moves it to the trash and then resets the control; and the compression
// queries, which know four factors and write nothing.
#include <string>

#include <helper/file_operation.h>
#include <kernel/errors.h>
#include <kernel/file.h>
#include <lang/resource_ids.h>
#include <mediaft.h>

#include "control/media_file_type_ctrl.h"

namespace {

using namespace MEDIAFTLib;
namespace event_ids = MEDIAFTLib::dispid::_DMediaFileTypeEvents;

// Percent reported by PercentSaveComplete: a save is done in one step.
constexpr LONG kSaveComplete = 100;
// Factors 0 to 3 exist; each has a description, none compresses anything.
constexpr ULONG kCompressionFactors = 4;

// Compared unsigned, so negative factors are unknown too.
bool IsKnownFactor(LONG factor) { return static_cast<ULONG>(factor) < kCompressionFactors; }

struct Report {
  LONG error;
  UINT message;
};

// The system error of a failed copy as the host is told it.
Report CopyFailure(DWORD systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND: return {MFT_FILE_OPEN_FAILED, IDS_ERR_FILE_OPEN_FAILED};
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return {MFT_INVALID_FILENAME, IDS_ERR_INVALID_FILENAME};
    case ERROR_OUTOFMEMORY: return {MFT_NO_MEMORY, IDS_ERR_NO_MEMORY};
    case ERROR_WRITE_FAULT: return {MFT_FILE_WRITE, IDS_ERR_FILE_WRITE};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {MFT_FILE_IN_USE, IDS_ERR_FILE_IN_USE};
    default: return {MFT_FAILURE, IDS_ERR_FAILURE};
  }
}

}  // namespace

SCODE CMediaFileTypeCtrl::Save(LPCSTR pPathname, LONG iCompressionFactor) {
  // The picture first: without one, any factor reports this.
  if (!m_pDib) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  if (iCompressionFactor != 0) return ReportError(MFT_INVALID_FARAMETER, IDS_ERR_INVALID_PARAMETER);
  // An existing target is replaced, in one step.
  if (!CopyFileA(m_strPathname, pPathname, FALSE)) {
    const Report report = CopyFailure(GetLastError());
    return ReportError(report.error, report.message);
  }
  // The host's own text; the control still represents the source.
  (void)FireEvent(event_ids::PercentSaveComplete, pPathname, kSaveComplete);
  return S_OK;
}

SCODE CMediaFileTypeCtrl::Delete() {
  if (m_strPathname.IsEmpty()) return ReportError(MFT_NO_IMAGE_LOADED, IDS_ERR_NO_IMAGE_LOADED);
  BOOL deleted = FALSE;
  {
    // Gone before any report: a report inside a host call does not return.
    CSHFileOperation operation;
    operation.m_shfo.hwnd = GetSafeHwnd();
    operation.m_shfo.fFlags |= FOF_SILENT | FOF_NOCONFIRMATION;
    deleted = operation.ShellDeleteFile(std::string(m_strPathname.GetString()));
  }
  if (!deleted) return ReportError(MFT_DELETE_FAILED, IDS_ERR_DELETE_FAILED, m_strPathname);
  (void)Clear();
  return S_OK;
}

SCODE CMediaFileTypeCtrl::SaveToBuffer(BSTR* /*pBuffer*/, LONG /*iFormat*/,
                                       LPCSTR /*pTargetDirectory*/, BSTR* /*pbstrListofFiles*/) {
  // Accepted and done: there is no buffer form of a video file.
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetCompressionRatio(LONG CompressionFactor, LONG* CompressionRatio) {
  if (!CompressionRatio) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  if (!IsKnownFactor(CompressionFactor))
    return ReportError(MFT_INVALID_FARAMETER, IDS_ERR_INVALID_PARAMETER);
  *CompressionRatio = 0;
  return S_OK;
}

SCODE CMediaFileTypeCtrl::GetCompressionDescription(LONG CompressionFactor, BSTR* pDescription) {
  if (!pDescription) return ReportError(MFT_NULL_PARAMETER_ERROR, IDS_ERR_NULL_PARAMETER);
  if (!IsKnownFactor(CompressionFactor))
    return ReportError(MFT_INVALID_FARAMETER, IDS_ERR_INVALID_PARAMETER);
  CString text;
  (void)text.LoadString(IDS_COMPRESSION_NONE + static_cast<UINT>(CompressionFactor));
  // What the location held is the caller's to free, not ours.
  *pDescription = kelvor::BstrFromUtf8(text.GetString());
  return S_OK;
}
