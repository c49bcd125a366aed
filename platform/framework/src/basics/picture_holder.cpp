// CPictureHolder over the ole layer's picture objects.
#include <framework/picture_holder.h>

#include <framework/module_state.h>
#include <kernel/resource.h>
#include <ole/automation.h>

namespace {
// Holds one reference to an OLE picture object and replaces it on request. The Create methods and
// SetPictureDispatch first drop the old picture, so a failed call leaves the holder empty. New
// pictures come from NewPicture, which returns null on failure.
IPicture* NewPicture(UINT type, HICON icon, BOOL own) {
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = type;
  if (type == static_cast<UINT>(PICTYPE_ICON)) desc.icon.hicon = icon;
  void* picture = nullptr;
  if (FAILED(OleCreatePictureIndirect(&desc, IID_IPicture, own, &picture))) return nullptr;
  return static_cast<IPicture*>(picture);
}
}  // namespace

CPictureHolder::~CPictureHolder() { Release(); }

void CPictureHolder::Release() {
  if (IPicture* p = m_pPict) {
    // Cleared before the call, so code that runs during the release already sees an empty holder.
    m_pPict = nullptr;
    p->Release();
  }
}

BOOL CPictureHolder::CreateEmpty() {
  Release();
  m_pPict = NewPicture(static_cast<UINT>(PICTYPE_NONE), 0, FALSE);
  return m_pPict != nullptr;
}

BOOL CPictureHolder::CreateFromIcon(HICON hIcon, BOOL bTransferOwnership) {
  Release();
  if (hIcon == 0) return FALSE;
  m_pPict = NewPicture(static_cast<UINT>(PICTYPE_ICON), hIcon, bTransferOwnership);
  return m_pPict != nullptr;
}

BOOL CPictureHolder::CreateFromIcon(UINT idResource) {
  Release();
  const HINSTANCE module = AfxGetResourceHandle();
  // A resource id has 16 bits; without this test the cast would turn 0x10001 into 1.
  if (module == 0 || idResource > 0xFFFF) return FALSE;
  const HICON icon = LoadIconA(module, MAKEINTRESOURCEA(static_cast<WORD>(idResource)));
  if (icon == 0) return FALSE;
  // The picture owns the icon, so icons of controls made one after another
  // do not pile up until the module unloads.
  if (!CreateFromIcon(icon, TRUE)) {
    // No picture took the icon over, so it is still ours to destroy.
    DestroyIcon(icon);
    return FALSE;
  }
  return TRUE;
}

IPictureDisp* CPictureHolder::GetPictureDispatch() const {
  if (m_pPict == nullptr) return nullptr;
  void* disp = nullptr;
  // The query adds a reference, which the caller must release.
  if (FAILED(m_pPict->QueryInterface(IID_IPictureDisp, &disp))) return nullptr;
  return static_cast<IPictureDisp*>(disp);
}

BOOL CPictureHolder::SetPictureDispatch(IPictureDisp* pDisp) {
  Release();
  // Null is a valid request to clear the holder, hence TRUE.
  if (pDisp == nullptr) return TRUE;
  void* picture = nullptr;
  if (FAILED(pDisp->QueryInterface(IID_IPicture, &picture))) return FALSE;
  m_pPict = static_cast<IPicture*>(picture);
  return TRUE;
}

SHORT CPictureHolder::GetType() const {
  SHORT type = PICTYPE_UNINITIALIZED;
  if (m_pPict == nullptr || FAILED(m_pPict->get_Type(&type))) return PICTYPE_UNINITIALIZED;
  return type;
}
