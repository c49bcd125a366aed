// CPictureHolder: holds at most one picture object (IPicture) for a
// control's picture property and releases it when replaced or destroyed.
// Thread: the thread of the control that owns the holder.
#pragma once

#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CPictureHolder {
 public:
  CPictureHolder() = default;
  ~CPictureHolder();
  CPictureHolder(const CPictureHolder&) = delete;
  CPictureHolder& operator=(const CPictureHolder&) = delete;

  // Each Create releases the picture held before. On failure the holder holds
  // no picture and the result is FALSE.
  // A picture of type PICTYPE_NONE (a set but empty picture property).
  BOOL CreateEmpty();
  // A picture over hIcon; with bTransferOwnership the picture destroys the
  // icon when it goes, else the caller keeps it alive while the picture
  // lives. A 0 icon gives FALSE. The flag has no default: HICON and UINT are
  // the same 32-bit type here, so a one-argument call always means a
  // resource number.
  BOOL CreateFromIcon(HICON hIcon, BOOL bTransferOwnership);
  // Icon resource idResource (1..0xFFFF) of the current resource handle
  // (AfxGetResourceHandle), owned by the picture. Missing: FALSE.
  BOOL CreateFromIcon(UINT idResource);

  // The held picture's dispatch interface with a new reference for the
  // caller, or null when no picture is held.
  IPictureDisp* GetPictureDispatch() const;
  // Holds pDisp's picture (a reference of the holder's own); null empties
  // the holder. FALSE (holder emptied) when pDisp is no picture.
  BOOL SetPictureDispatch(IPictureDisp* pDisp);
  // PICTYPE_* of the held picture; PICTYPE_UNINITIALIZED when none is held.
  SHORT GetType() const;
  BOOL HasPicture() const { return m_pPict != nullptr; }
  // Releases the held picture, if any.
  void Release();

  // The held picture (the holder's reference; null when none).
  IPicture* m_pPict = nullptr;
};

#pragma GCC visibility pop
