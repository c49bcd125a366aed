// Surfaces to and from PNG files through libpng's simplified interface,
// which reports failures in its image record instead of by longjmp.

#include <png.h>

#include <cerrno>
#include <new>
#include <vector>

#include "gdi_internal.h"

using namespace kelvor::gdi::detail;

namespace kelvor::gdi {

namespace {

// The surface behind hdc as packed BGR rows, copied under the layer's lock
// so that compression runs outside it.
bool CopyBgr(HDC hdc, png_image* image, std::vector<std::uint8_t>* bgr) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return false;
  *image = png_image{};
  image->version = PNG_IMAGE_VERSION;
  image->width = static_cast<png_uint_32>(dc->surface->width);
  image->height = static_cast<png_uint_32>(dc->surface->height);
  image->format = PNG_FORMAT_BGR;
  bgr->resize(dc->surface->pixels.size() * 3);
  std::uint8_t* out = bgr->data();
  for (std::uint32_t p : dc->surface->pixels) {
    *out++ = static_cast<std::uint8_t>(p);
    *out++ = static_cast<std::uint8_t>(p >> 8);
    *out++ = static_cast<std::uint8_t>(p >> 16);
  }
  return true;
}

}  // namespace

BOOL WriteSurfacePng(HDC hdc, const char* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  png_image image{};
  std::vector<std::uint8_t> bgr;
  if (!CopyBgr(hdc, &image, &bgr)) return FALSE;
  if (!png_image_write_to_file(&image, path, 0, bgr.data(), 0, nullptr)) {
    png_image_free(&image);
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL EncodeSurfacePng(HDC hdc, std::vector<std::uint8_t>* png) {
  if (!png) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  png_image image{};
  std::vector<std::uint8_t> bgr;
  if (!CopyBgr(hdc, &image, &bgr)) return FALSE;
  // Room for the largest file the picture can make (stored, not
  // compressed), so that it is compressed once.
  png_alloc_size_t bytes = PNG_IMAGE_PNG_SIZE_MAX(image);
  try {
    png->resize(bytes);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (!png_image_write_to_memory(&image, png->data(), &bytes, 0, bgr.data(), 0, nullptr)) {
    png_image_free(&image);
    png->clear();
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  png->resize(bytes);
  return TRUE;
}

HDC ReadSurfacePng(const char* path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  errno = 0;
  if (!png_image_begin_read_from_file(&image, path)) {
    const bool missing = errno == ENOENT;
    png_image_free(&image);
    SetLastError(missing ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
    return 0;
  }
  // The size comes from the file: refuse it before allocating for it.
  if (image.width < 1 || image.height < 1 || image.width > static_cast<png_uint_32>(kMaxSurfaceSide) ||
      image.height > static_cast<png_uint_32>(kMaxSurfaceSide) ||
      static_cast<std::size_t>(image.width) * image.height > kMaxSurfacePixels) {
    png_image_free(&image);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  image.format = PNG_FORMAT_BGRA;
  auto surface = MakeSurface(static_cast<int>(image.width), static_cast<int>(image.height), 0);
  if (!surface || !png_image_finish_read(&image, nullptr, surface->pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  for (std::uint32_t& p : surface->pixels) p &= 0x00FFFFFFu;
  auto* dc = new Dc;
  dc->systemClip = RECT{0, 0, surface->width, surface->height};
  dc->surface = std::move(surface);
  std::lock_guard lock(Lock());
  return IssueDcLocked(dc);
}

}  // namespace kelvor::gdi
