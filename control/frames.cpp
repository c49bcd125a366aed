// Frames as the control's picture and as packed DIBs for the host.
// Unfinished: Load, GetDib and SetDib answer E_NOTIMPL until this file is written.
#include "control/media_file_type_ctrl.h"

SCODE CMediaFileTypeCtrl::Load(LPCSTR /*pPathname*/, OLE_XSIZE_PIXELS /*PixelWidth*/,
                               OLE_YSIZE_PIXELS /*PixelHeight*/, LONG /*FrameNumber*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::GetDib(OLE_YSIZE_PIXELS /*PixelHeight*/, OLE_XSIZE_PIXELS /*PixelWidth*/,
                                 LONG /*FrameNumber*/, OLE_HANDLE* /*phDib*/) {
  return E_NOTIMPL;
}

SCODE CMediaFileTypeCtrl::SetDib(OLE_HANDLE /*hDib*/) { return E_NOTIMPL; }
