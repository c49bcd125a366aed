/*
 * Tests picture objects made by OleCreatePictureIndirect from a PICTDESC. The properties are read
 * through IPicture and again by DISPID through IDispatch, and both views must agree. Other tests
 * follow who owns the icon: with the own flag set it is destroyed with the last reference,
 * otherwise or after a failed creation it stays with the caller. The small helpers build icons and
 * descriptions and tell whether a handle is still valid.
 */
#include <gtest/gtest.h>
#include <kernel/icon.h>
#include <kernel/resource.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>

#include <vector>

namespace {

using kelvor::ComPtr;

// The width is cast before the multiplication so that the product is formed in size_t. The pixel
// buffer lives until this function returns.
HICON MakeIcon(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF336699u);
  return kelvor::CreateIconFromPixels(width, height, pixels.data());
}

// A handle counts as alive when its pixels can still be read; the pixels themselves are dropped.
bool IconAlive(HICON icon) {
  IconPixels px{};
  return GetIconPixels(icon, &px) == TRUE;
}

// The size field has to be filled in, since a description with too small a size is refused, as a
// later test shows.
PICTDESC IconDesc(HICON icon) {
  PICTDESC d{};
  d.cbSizeofstruct = sizeof d;
  d.picType = PICTYPE_ICON;
  d.icon.hicon = icon;
  return d;
}

// Reads a property without arguments. The result is initialised first, so it is a valid empty
// VARIANT even when Invoke fails. It is not cleared afterwards, which is fine for the plain
// integers read here but would leak a string or an interface.
VARIANT Get(IDispatch* disp, DISPID id, HRESULT* hr, WORD flags = DISPATCH_PROPERTYGET) {
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  *hr = disp->Invoke(id, GUID_NULL, 0x409, flags, &none, &result, nullptr, nullptr);
  return result;
}

TEST(Picture, IconPictureReportsItsPropertiesBothWays) {
  const HICON icon = MakeIcon(32, 48);
  ASSERT_NE(icon, 0u);
  PICTDESC desc = IconDesc(icon);
  ComPtr<IPicture> picture;
  // TRUE hands the icon to the picture, so this test does not destroy it.
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, TRUE, picture.put_void()), S_OK);
  OLE_HANDLE handle = 0;
  SHORT type = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  ASSERT_EQ(picture->get_Width(&width), S_OK);
  ASSERT_EQ(picture->get_Height(&height), S_OK);
  EXPECT_EQ(static_cast<HICON>(handle), icon);
  EXPECT_EQ(type, PICTYPE_ICON);
  // An inch is 2540 HIMETRIC, so 32 * 2540 / 96 = 846.67, which must round to 847 and not be cut
  // to 846. For 48 pixels the result is exactly 1270.
  EXPECT_EQ(width, 847);    // 32 px at 96 dpi: 846.67 HIMETRIC
  EXPECT_EQ(height, 1270);  // 48 px: exactly half an inch
  EXPECT_EQ(picture->get_Width(nullptr), E_POINTER);

  ComPtr<IPictureDisp> disp;
  ASSERT_EQ(picture.As(IID_IPictureDisp, &disp), S_OK);
  struct Expected {
    DISPID id;
    VARTYPE vt;
    LONG value;
  };
  // Expected DISPID, variant type and value. The type matters as much as the value, because it
  // tells a caller which member of the VARIANT to read.
  const Expected props[] = {{0, VT_I4, static_cast<LONG>(icon)}, {2, VT_I4, 0}, {3, VT_I2, PICTYPE_ICON},
                            {4, VT_I4, 847}, {5, VT_I4, 1270}};
  for (const Expected& p : props) {
    SCOPED_TRACE(p.id);
    HRESULT hr;
    VARIANT v = Get(disp.get(), p.id, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(v.vt, p.vt);
    // Reads the union member that belongs to the type just checked: iVal for VT_I2, lVal for
    // VT_I4.
    EXPECT_EQ(p.vt == VT_I2 ? v.iVal : v.lVal, p.value);
    // Hosts often ask for a property as method-or-get.
    v = Get(disp.get(), p.id, &hr, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(hr, S_OK);
  }
  HRESULT hr;
  // DISPID 1 is a gap between the handle (0) and the palette (2), so it must be reported as
  // missing.
  Get(disp.get(), 1, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  Get(disp.get(), 4, &hr, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);  // read-only
  // The method flag on its own is not enough; the combined form in the loop passes because it
  // includes the get flag.
  Get(disp.get(), 4, &hr, DISPATCH_METHOD);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  VARIANT arg;
  VariantInit(&arg);
  // One positional argument, though the property takes none.
  DISPPARAMS one{&arg, nullptr, 1, 0};
  VARIANT result;
  EXPECT_EQ(disp->Invoke(4, GUID_NULL, 0, DISPATCH_PROPERTYGET, &one, &result, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // Starts at 9 so that the 0 below must have been written by the call.
  UINT count = 9;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST(Picture, NamesAreLookedUpCaseInsensitively) {
  const HICON icon = MakeIcon(16, 16);
  PICTDESC desc = IconDesc(icon);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IDispatch, TRUE, disp.put_void()), S_OK);
  struct Name {
    const char16_t* name;
    DISPID id;
  };
  // Exact, upper, lower and mixed case must all lead to the same DISPIDs that Invoke accepts.
  const Name names[] = {{u"Handle", 0}, {u"HPAL", 2}, {u"type", 3}, {u"Width", 4}, {u"hEIGHT", 5}};
  for (const Name& n : names) {
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    DISPID id = 99;
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, &name, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, n.id);
  }
  // "Widths" has a known name as its prefix, so a lookup that compares too few characters would
  // wrongly accept it.
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Widths"), const_cast<LPOLESTR>(u"x")};
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, unknown, 1, 0x409, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  unknown[0] = const_cast<LPOLESTR>(u"Width");
  // Names after the first would be parameters of that member. The call fails as a whole, yet the
  // resolved first id is still filled in and just the second is marked unknown.
  EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, unknown, 2, 0x409, ids), DISP_E_UNKNOWNNAME);  // no parameters
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

// Raw pointers are used because the return values of Release are checked. Creation and three
// QueryInterface calls give a count of 4, shared by all interfaces, so the releases must return 3,
// 2, 1 and 0. The icon has to survive until that last one.
TEST(Picture, OwnedIconGoesWithTheLastReferenceOnly) {
  const HICON owned = MakeIcon(32, 32);
  PICTDESC desc = IconDesc(owned);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, TRUE, reinterpret_cast<void**>(&picture)), S_OK);
  IPictureDisp* disp = nullptr;
  ASSERT_EQ(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&disp)), S_OK);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(picture->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(disp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);  // one identity
  EXPECT_EQ(a->Release(), 3u);
  EXPECT_EQ(b->Release(), 2u);
  EXPECT_EQ(picture->Release(), 1u);
  EXPECT_TRUE(IconAlive(owned));
  EXPECT_EQ(disp->Release(), 0u);
  EXPECT_FALSE(IconAlive(owned));

  const HICON borrowed = MakeIcon(32, 32);
  desc = IconDesc(borrowed);
  // With FALSE the picture borrows the icon, so its last release must leave the handle valid.
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, reinterpret_cast<void**>(&picture)), S_OK);
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_TRUE(IconAlive(borrowed));
  // A failed creation leaves the icon with the caller even with own set.
  void* none = nullptr;
  EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_ICatRegister, TRUE, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(IconAlive(borrowed));
  // Success here shows that the caller still held the icon after both the borrowed picture and the
  // failed creation.
  EXPECT_TRUE(DestroyIcon(borrowed));
}

TEST(Picture, NoneAndRefusedDescriptions) {
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof desc;
  desc.picType = PICTYPE_NONE;
  ComPtr<IPicture> picture;
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IID_IPicture, FALSE, picture.put_void()), S_OK);
  // The starting values differ from the expected answers, so a getter that writes nothing would be
  // caught.
  SHORT type = -5;
  OLE_HANDLE handle = 7;
  OLE_XSIZE_HIMETRIC width = 7;
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  ASSERT_EQ(picture->get_Width(&width), S_OK);
  EXPECT_EQ(type, PICTYPE_NONE);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(width, 0);

  // A null description is no error: it gives a picture of type uninitialized, distinct from
  // PICTYPE_NONE.
  ASSERT_EQ(OleCreatePictureIndirect(nullptr, IID_IPicture, FALSE, picture.put_void()), S_OK);
  ASSERT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_UNINITIALIZED);

  void* out = nullptr;
  PICTDESC bogus = IconDesc(0x1234567u);  // never issued
  EXPECT_EQ(OleCreatePictureIndirect(&bogus, IID_IPicture, TRUE, &out), E_INVALIDARG);
  // An icon description needs a real handle, so zero is refused as well, unlike in the
  // PICTYPE_NONE case above.
  bogus = IconDesc(0);
  EXPECT_EQ(OleCreatePictureIndirect(&bogus, IID_IPicture, TRUE, &out), E_INVALIDARG);
  const HICON icon = MakeIcon(8, 8);
  PICTDESC small = IconDesc(icon);
  small.cbSizeofstruct = 4;
  EXPECT_EQ(OleCreatePictureIndirect(&small, IID_IPicture, TRUE, &out), E_INVALIDARG);
  // Both the size and the output pointer are bad here, and E_POINTER shows that the pointer is
  // checked first.
  EXPECT_EQ(OleCreatePictureIndirect(&small, IID_IPicture, TRUE, nullptr), E_POINTER);
  PICTDESC bitmap{};
  bitmap.cbSizeofstruct = sizeof bitmap;
  bitmap.picType = PICTYPE_BITMAP;
  // Asks for failure without fixing the error code.
  EXPECT_TRUE(FAILED(OleCreatePictureIndirect(&bitmap, IID_IPicture, TRUE, &out)));
  EXPECT_EQ(out, nullptr);
  // The refused call with the own flag set must not have taken the icon, so the test destroys it
  // itself.
  EXPECT_TRUE(IconAlive(icon));
  DestroyIcon(icon);
}

}  // namespace
