// Members whose work arrives with saving, playing, file operations and the
// information dialog. Each stands in the dispatch
// table with its DISPID and parameters and answers E_NOTIMPL until then.
#include "control/media_file_type_ctrl.h"

SCODE CMediaFileTypeCtrl::Save(LPCSTR /*pPathname*/, LONG /*iCompressionFactor*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::Play(LONG /*FrameNumber*/, VARIANT_BOOL /*bAutoRepeat*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::SaveToBuffer(BSTR* /*pBuffer*/, LONG /*iFormat*/,
                                       LPCSTR /*pTargetDirectory*/, BSTR* /*pbstrListofFiles*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::CancelPlay() { return E_NOTIMPL; }
SCODE CMediaFileTypeCtrl::CancelSave() { return E_NOTIMPL; }
SCODE CMediaFileTypeCtrl::CancelLoad() { return E_NOTIMPL; }
SCODE CMediaFileTypeCtrl::CancelEdit() { return E_NOTIMPL; }
SCODE CMediaFileTypeCtrl::Delete() { return E_NOTIMPL; }

SCODE CMediaFileTypeCtrl::GetCompressionRatio(LONG /*CompressionFactor*/,
                                              LONG* /*CompressionRatio*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::GetCompressionDescription(LONG /*CompressionFactor*/,
                                                    BSTR* /*pDescription*/) {
  return E_NOTIMPL;
}
