// Painting the control. Unfinished: the paint handler draws nothing yet.
#include "control/media_file_type_ctrl.h"

void CMediaFileTypeCtrl::OnDraw(HDC hDC, const RECT& rcBounds, const RECT& rcInvalid) {
  COleControl::OnDraw(hDC, rcBounds, rcInvalid);
}

SCODE CMediaFileTypeCtrl::Draw(OLE_HANDLE /*hDC*/, LONGLONG /*pRecBounds*/,
                               LONGLONG /*pInvalidRec*/) {
  return E_NOTIMPL;
}
