// Painting the control: the background unless transparent, then the
// current picture at its own size at the bounds' top-left, with the cached
// pen and brush; and Draw, the host's way of asking for that into a DC of
// its own.
#include <cstdint>
#include <cstring>

#include <gdi/wingdi.h>

#include "control/media_file_type_ctrl.h"
#include "dib/dib_paint.h"

void CMediaFileTypeCtrl::OnDraw(HDC hDC, const RECT& rcBounds, const RECT& /*rcInvalid*/) {
  // Failures of the drawing layer are not examined: a refused pen, brush or
  // DC leaves that part unpainted and the next paint tries again.
  if (!m_pen.GetSafeHandle())
    (void)m_pen.CreatePen(PS_SOLID, 0, TranslateColor(COleControl::GetForeColor()));
  if (!m_brush.GetSafeHandle())
    (void)m_brush.CreateSolidBrush(TranslateColor(COleControl::GetBackColor()));

  const HGDIOBJ hOldPen = SelectObject(hDC, m_pen.GetSafeHandle());
  const HGDIOBJ hOldBrush = SelectObject(hDC, m_brush.GetSafeHandle());

  if (!m_bTransparent) (void)FillRect(hDC, &rcBounds, m_brush.GetSafeHandle());

  // Signed: a top-down picture (negative height) is not drawn. Only the
  // DC's clipping limits the picture, not the bounds.
  if (m_pDib && m_pDib->m_bih.biWidth > 0 && m_pDib->m_bih.biHeight > 0)
    (void)PaintDib(hDC, rcBounds.left, rcBounds.top, m_pDib->m_bih.biWidth,
                   m_pDib->m_bih.biHeight, m_pDib->m_hDib, 0, 0, SRCCOPY);

  // Under optimized drawing the container restores the DC itself once all
  // its controls are drawn; the pen and brush stay selected meanwhile, and
  // a colour change frees them once the container lets go (gdi_objects.h).
  if (!IsOptimizedDraw()) {
    if (hOldPen) (void)SelectObject(hDC, hOldPen);
    if (hOldBrush) (void)SelectObject(hDC, hOldBrush);
  }
}

SCODE CMediaFileTypeCtrl::Draw(OLE_HANDLE hDC, LONGLONG pRecBounds, LONGLONG pInvalidRec) {
  // The rectangles are addresses in the host's memory (the control runs in
  // its process); nothing can check them beyond null. A bogus DC handle is
  // refused by the drawing layer on every call.
  if (hDC == 0 || pRecBounds == 0 || pInvalidRec == 0) return S_OK;
  RECT rcBounds{};
  RECT rcInvalid{};
  std::memcpy(&rcBounds, reinterpret_cast<const void*>(static_cast<std::intptr_t>(pRecBounds)),
              sizeof rcBounds);
  std::memcpy(&rcInvalid, reinterpret_cast<const void*>(static_cast<std::intptr_t>(pInvalidRec)),
              sizeof rcInvalid);
  OnDraw(static_cast<HDC>(hDC), rcBounds, rcInvalid);
  return S_OK;
}
