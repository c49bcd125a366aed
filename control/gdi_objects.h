// The control's cached drawing objects: a pen in the foreground colour and a
// brush in the background colour, made on first paint and freed when the
// colour changes or the control goes.
//
// A wrapper owns the drawing layer's handle it holds. Freeing goes through
// kelvor::gdi::DeleteObjectWhenDeselected: a container that granted
// optimized drawing may still have the pen and brush selected in its DC when
// a colour changes; the object is then freed as soon as that DC lets go of
// it, while the wrapper already holds none and the next paint makes a new
// one.
// Threads: the control's.
#pragma once

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/types.h>

class CGdiObject {
 public:
  CGdiObject() = default;
  ~CGdiObject() { (void)DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  // The held object, or 0 for none; the wrapper keeps ownership.
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Takes ownership of hObject, freeing what was held before; FALSE (and
  // nothing changed) for 0.
  BOOL Attach(HGDIOBJ hObject) {
    if (hObject == 0) return FALSE;
    (void)DeleteObject();
    m_hObject = hObject;
    return TRUE;
  }
  // Hands the held object (or 0) to the caller, who owns it from now on.
  HGDIOBJ Detach() {
    const HGDIOBJ h = m_hObject;
    m_hObject = 0;
    return h;
  }
  // Frees the held object (once no DC holds it selected) and holds none;
  // FALSE when none was held.
  BOOL DeleteObject() {
    const HGDIOBJ h = Detach();
    if (h == 0) return FALSE;
    (void)kelvor::gdi::DeleteObjectWhenDeselected(h);
    return TRUE;
  }

 private:
  HGDIOBJ m_hObject = 0;
};

class CPen : public CGdiObject {
 public:
  // A new pen of the drawing layer held by this wrapper (what was held
  // before is freed); FALSE when the layer refuses (what was held stays).
  BOOL CreatePen(int nPenStyle, int nWidth, COLORREF crColor) {
    return Attach(::CreatePen(nPenStyle, nWidth, crColor));
  }
};

class CBrush : public CGdiObject {
 public:
  // A new solid brush held by this wrapper, as CPen::CreatePen.
  BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
};
