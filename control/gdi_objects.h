// The control's cached drawing objects: a pen in the foreground colour and a
// brush in the background colour, made on first use by the drawing code and
// freed when the colour changes.
//
// Until the GDI layer exists nothing can make a pen or a brush, so a wrapper
// only ever holds 0 ("none") and has no way to take a handle. When that
// layer lands, the drawing code makes the handles and DeleteObject hands
// them to the layer's DeleteObject.
// Threads: the control's.
#pragma once

#include <kernel/types.h>

class CGdiObject {
 public:
  CGdiObject() = default;
  ~CGdiObject() { (void)DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;

  // The held object, or 0 for none; the wrapper keeps ownership.
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Frees the held object and holds none; FALSE when none was held.
  BOOL DeleteObject() {
    if (m_hObject == 0) return FALSE;
    m_hObject = 0;  // unreachable until the GDI layer can make objects
    return TRUE;
  }

 private:
  HGDIOBJ m_hObject = 0;
};

class CPen : public CGdiObject {};
class CBrush : public CGdiObject {};
