// Picture objects (IPicture, and IPictureDisp with a hand-made IDispatch
// over the same read-only properties) for icons and for "no picture".
#include <new>

#include <kernel/resource.h>
#include <ole/automation.h>
#include <ole/object.h>

namespace {

// HIMETRIC units (0.01 mm) per inch, and the pixels per inch of the screen
// that sizes are reported for.
constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;

LONG PixelsToHimetric(int pixels) {
  const long long scaled = static_cast<long long>(pixels) * kHimetricPerInch;
  return static_cast<LONG>((scaled + kPixelsPerInch / 2) / kPixelsPerInch);
}

// The properties of IPictureDisp with their DISPIDs.
enum PictureDispId : DISPID {
  kDispHandle = 0,
  kDispHPal = 2,
  kDispType = 3,
  kDispWidth = 4,
  kDispHeight = 5,
};

struct PropertyName {
  const char* name;
  DISPID id;
};
constexpr PropertyName kProperties[] = {
    {"Handle", kDispHandle}, {"hPal", kDispHPal}, {"Type", kDispType},
    {"Width", kDispWidth},   {"Height", kDispHeight},
};

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Case-insensitive comparison of a host's name with an ASCII property name.
bool NameMatches(LPCOLESTR name, const char* property) {
  std::size_t i = 0;
  for (; property[i]; ++i) {
    if (!name[i] || Lower(name[i]) != Lower(static_cast<char16_t>(property[i]))) return false;
  }
  return name[i] == 0;
}

class Picture final : public kelvor::ComObject<IPicture, IPictureDisp> {
 public:
  Picture(SHORT type, HICON icon, bool own, LONG width, LONG height)
      : type_(type), icon_(icon), own_(own), width_(width), height_(height) {}

  // The icon stays with the caller after all.
  void Disown() { own_ = false; }

  // --- IPicture
  HRESULT get_Handle(OLE_HANDLE* handle) override {
    if (!handle) return E_POINTER;
    *handle = static_cast<OLE_HANDLE>(icon_);
    return S_OK;
  }
  HRESULT get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = width_;
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = height_;
    return S_OK;
  }

  // --- IDispatch (of IPictureDisp). No type information is offered.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID /*lcid*/, DISPID* ids) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    // Properties take no parameters, so any further name is unknown.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    ids[0] = DISPID_UNKNOWN;
    if (names[0]) {
      for (const PropertyName& p : kProperties)
        if (NameMatches(names[0], p.name)) ids[0] = p.id;
    }
    return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID /*lcid*/, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* /*excepInfo*/, UINT* /*argErr*/) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    bool known = false;
    for (const PropertyName& p : kProperties) known = known || p.id == member;
    if (!known) return DISP_E_MEMBERNOTFOUND;
    // Every property is read-only: only a get (which hosts may send as
    // method-or-get) reaches a value.
    if (!(flags & DISPATCH_PROPERTYGET) || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
      return DISP_E_MEMBERNOTFOUND;
    if (params && params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (!result) return S_OK;
    VariantInit(result);
    switch (member) {
      case kDispHandle: result->vt = VT_I4; result->lVal = static_cast<LONG>(icon_); break;
      case kDispHPal: result->vt = VT_I4; result->lVal = 0; break;
      case kDispType: result->vt = VT_I2; result->iVal = type_; break;
      case kDispWidth: result->vt = VT_I4; result->lVal = width_; break;
      case kDispHeight: result->vt = VT_I4; result->lVal = height_; break;
      default: return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
  }

 private:
  ~Picture() override {
    if (own_ && icon_) (void)DestroyIcon(icon_);
  }

  const SHORT type_;
  const HICON icon_;
  bool own_;
  const LONG width_;
  const LONG height_;
};

}  // namespace

HRESULT OleCreatePictureIndirect(PICTDESC* pict, REFIID iid, BOOL own, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pict) {
    // No description: an uninitialised picture, as automation gives.
    return kelvor::QueryNewObject(new (std::nothrow) Picture(PICTYPE_UNINITIALIZED, 0, false, 0, 0),
                                  iid, ppv);
  }
  if (pict->cbSizeofstruct < sizeof(PICTDESC)) return E_INVALIDARG;
  switch (static_cast<SHORT>(pict->picType)) {
    case PICTYPE_NONE:
      return kelvor::QueryNewObject(new (std::nothrow) Picture(PICTYPE_NONE, 0, false, 0, 0), iid, ppv);
    case PICTYPE_ICON: {
      IconPixels pixels{};
      if (!pict->icon.hicon || !GetIconPixels(pict->icon.hicon, &pixels)) return E_INVALIDARG;
      auto* picture = new (std::nothrow) Picture(PICTYPE_ICON, pict->icon.hicon, own != FALSE,
                                                 PixelsToHimetric(pixels.width),
                                                 PixelsToHimetric(pixels.height));
      if (!picture) return E_OUTOFMEMORY;
      // A failed query releases the picture; the caller still owns the icon
      // then, so it must not be destroyed with it.
      void* out = nullptr;
      const HRESULT hr = picture->QueryInterface(iid, &out);
      if (FAILED(hr)) {
        picture->Disown();
        picture->Release();
        return hr;
      }
      picture->Release();
      *ppv = out;
      return S_OK;
    }
    default:
      // Bitmap and metafile pictures are not made here: the OLE layer
      // does not measure or draw them, and nothing in this system asks for one.
      return E_NOTIMPL;
  }
}
