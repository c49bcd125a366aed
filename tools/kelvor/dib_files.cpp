/*
 * Moves packed DIBs between global memory blocks and BMP or PNG data. Going out, a block is
 * measured against its own size and locked; then it is either copied behind a BMP file header or
 * painted into a memory DC and encoded as PNG. Coming in, a BMP file's header and offsets are
 * checked before a movable block is allocated and filled. The DibLayout from MeasureDib ties the
 * steps together: copies and bounds checks take their sizes from it. Failures travel back as error
 * values that name the operation.
 */
#include "dib_files.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

#include "commands.h"
#include "placed_file.h"

namespace kelvor::host {
namespace {

// A BMP file starts with this 14-byte header before the packed DIB.
constexpr std::size_t kFileHeaderBytes = 14;
// Stored low byte first, this gives 0x42 then 0x4D, the letters B and M.
constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
// A BMP file holds at most one DIB of kMaxDibBytes after its file header.
constexpr std::size_t kMaxBmpFileBytes = kFileHeaderBytes + kMaxDibBytes;

kelvor::Error Fault(std::string operation, DWORD code, std::string message, std::size_t offset = 0) {
  kelvor::Error e;
  e.code = code;
  e.operation = std::move(operation);
  e.message = std::move(message);
  e.offset = offset;
  return e;
}

// The suffix must be given in lower case, since the path's letters alone are folded, and only A to
// Z.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Locks a block for as long as it lives.
class BlockLock {
 public:
  // A failed lock leaves the data pointer null instead of raising an error, so users test Data()
  // or MutableData() before touching bytes.
  explicit BlockLock(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
  ~BlockLock() {
    // Unlocks only what was really locked, which keeps the block's lock count balanced.
    if (data_) (void)GlobalUnlock(block_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(data_); }
  std::uint8_t* MutableData() const { return static_cast<std::uint8_t*>(data_); }

 private:
  HGLOBAL block_;
  void* data_;
};

std::string BlockName(HGLOBAL block) { return "DIB block " + std::to_string(block); }

// The 14-byte file header of a BMP file holding the packed DIB layout
// describes; the packed DIB follows it.
std::array<std::uint8_t, kFileHeaderBytes> BmpFileHeader(const DibLayout& layout) {
  // Zero-filled, so the four reserved bytes at offset 6 need no write of their own.
  std::array<std::uint8_t, kFileHeaderBytes> header{};
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    header[at] = static_cast<std::uint8_t>(v);
    header[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put16(0, kBmpSignature);
  // For a 2 x 2 picture at 24 bits with a 40-byte header, each row is padded to 8 bytes: 40 + 16 =
  // 56 packed bytes. The file size stored here is 70, and the pixel offset stored next is 54.
  put32(2, static_cast<std::uint32_t>(kFileHeaderBytes + layout.PackedBytes()));  // within kMaxDibBytes
  put32(10, static_cast<std::uint32_t>(kFileHeaderBytes + layout.BitsOffset()));
  return header;
}

kelvor::Status WriteBmp(const std::uint8_t* dib, const DibLayout& layout, const std::string& path) {
  const std::string what = "write " + path;
  std::vector<std::uint8_t> bytes;
  // Building the file needs a second copy of the whole picture, which can be large; running out of
  // memory becomes an ordinary error here instead of an exception leaving the function.
  try {
    const auto header = BmpFileHeader(layout);
    bytes.reserve(header.size() + layout.PackedBytes());
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), dib, dib + layout.PackedBytes());
  } catch (const std::bad_alloc&) {
    return Fault(what, ERROR_NOT_ENOUGH_MEMORY, "no memory for the file's bytes");
  }
  const Placement placed = PlaceFile(path, bytes);
  if (placed) return {};
  // Where the file cannot be made (no folder, no right to it) as opening it
  // says; a failure to write or name it as a write fault.
  const bool writing = placed.naming || placed.error == ENOSPC || placed.error == EDQUOT ||
                       placed.error == EIO || placed.error == EFBIG;
  return Fault(what, writing ? ERROR_WRITE_FAULT : ERROR_PATH_NOT_FOUND, std::strerror(placed.error));
}

// A memory DC of the drawing layer holding the packed DIB at dib (owned by
// the caller until DeleteDC); what names the operation in errors.
kelvor::Expected<HDC> PaintDib(const std::uint8_t* dib, const DibLayout& layout, const std::string& what) {
  const int width = layout.width;
  // A negative height marks top-down rows; the surface needs the plain count.
  const int height = layout.height < 0 ? -layout.height : layout.height;
  HDC dc = kelvor::gdi::CreateMemoryDC(width, height, 0x00FFFFFFu);
  if (!dc)
    return Fault(what, ERROR_NOT_ENOUGH_MEMORY,
                 "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                     " is larger than a drawing surface may be");
  // The header, masks and colour table are read from dib itself, while the rows are passed with
  // their length so that the call can hold the DIB to it.
  const int lines = kelvor::gdi::SetDIBitsToDeviceChecked(
      dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
      static_cast<UINT>(height), dib + layout.BitsOffset(), layout.imageBytes,
      reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS);
  if (lines <= 0) {
    // Read before DeleteDC, which could replace the thread's last error.
    const DWORD code = GetLastError();
    (void)DeleteDC(dc);
    return Fault(what, code ? code : ERROR_INVALID_DATA,
                 code == ERROR_NOT_SUPPORTED ? "a compressed DIB cannot be drawn"
                                             : "the drawing layer refuses the DIB");
  }
  return dc;
}

kelvor::Status WritePng(const std::uint8_t* dib, const DibLayout& layout, const std::string& path) {
  auto dc = PaintDib(dib, layout, "write " + path);
  if (!dc) return dc.error();
  auto written = WriteDcPng(*dc, path);
  (void)DeleteDC(*dc);
  return written;
}

}  // namespace

std::optional<PictureFormat> FormatOfPath(const std::string& path) {
  if (EndsWithNoCase(path, ".png")) return PictureFormat::Png;
  if (EndsWithNoCase(path, ".bmp")) return PictureFormat::Bmp;
  return std::nullopt;
}

kelvor::Expected<DibLayout> MeasureDib(const void* bytes, std::size_t size) {
  // What a host may hand the control, bounded for files; the rows are
  // checked by the caller against where it expects them.
  kelvor::DibPolicy policy = kelvor::kHostDibPolicy;
  policy.rowsInBlock = false;
  policy.maxBytes = kMaxDibBytes;
  // A null pointer is turned into an empty span whatever size says, so nothing is read through it.
  auto measured = kelvor::MeasureDib(std::span(static_cast<const std::uint8_t*>(bytes), bytes ? size : 0), policy);
  if (!measured) return measured.error();
  const kelvor::DibLayout& m = *measured;
  // The length of run-length rows cannot be worked out from width and height, so the header has to
  // state it. Offset 20 is where biSizeImage stands in the header.
  if (m.RunLength() && m.imageBytes == 0)
    return Fault("read a DIB header", ERROR_INVALID_DATA, "a run-length DIB without its size", 20);
  DibLayout l;
  l.headerBytes = m.headerBytes;
  l.maskBytes = m.maskBytes;
  l.tableBytes = static_cast<std::uint32_t>(m.TableBytes());
  l.imageBytes = m.imageBytes;
  l.width = m.width;
  // The reader gives a positive row count and a flag; both are folded back into the sign. 120
  // top-down rows become -120.
  l.height = m.topDown ? -m.rows : m.rows;
  l.bitCount = m.bitCount;
  l.compression = m.compression;
  return l;
}

// The lock ends when this returns, so callers that go on to read the bytes take a lock of their
// own. The block must not be freed or changed in between, or the layout no longer describes it.
kelvor::Expected<DibLayout> MeasureBlock(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  BlockLock lock(block);
  if (!lock.Data() || size == 0)
    return Fault(BlockName(block), ERROR_INVALID_HANDLE, "not a global memory block");
  auto layout = MeasureDib(lock.Data(), size);
  if (!layout) {
    kelvor::Error e = layout.error();
    // Code, message and offset are kept; only the operation changes, so that the message names the
    // block at fault.
    e.operation = BlockName(block);
    return e;
  }
  // A block may be larger than its DIB, as allocations can be rounded up: 56 packed bytes in a
  // 64-byte block pass, in a 48-byte block they fail. This check is what allows the writers to
  // read PackedBytes() from the lock.
  if (layout->PackedBytes() > size)
    return Fault(BlockName(block), ERROR_INVALID_DATA,
                 "its header announces " + std::to_string(layout->PackedBytes()) + " bytes, the block holds " +
                     std::to_string(size));
  return layout;
}

kelvor::Expected<DibLayout> WriteDibFile(HGLOBAL block, const std::string& path, PictureFormat format) {
  auto layout = MeasureBlock(block);
  if (!layout) return layout.error();
  BlockLock lock(block);
  if (!lock.Data()) return Fault(BlockName(block), ERROR_INVALID_HANDLE, "not a global memory block");
  KELVOR_TRY(format == PictureFormat::Bmp ? WriteBmp(lock.Data(), *layout, path)
                                          : WritePng(lock.Data(), *layout, path));
  return layout;
}

kelvor::Expected<DibLayout> WriteDibToStandardOutput(HGLOBAL block, PictureFormat format) {
  const std::string what = "write the picture to standard output";
  auto layout = MeasureBlock(block);
  if (!layout) return layout.error();
  BlockLock lock(block);
  if (!lock.Data()) return Fault(BlockName(block), ERROR_INVALID_HANDLE, "not a global memory block");
  // Sends out text already buffered for standard output before the picture's bytes begin.
  std::fflush(stdout);
  if (format == PictureFormat::Bmp) {
    const auto header = BmpFileHeader(*layout);
    // A write can succeed into the buffer alone, so the closing flush is tested too; a full disk
    // or closed pipe may first show there.
    if (std::fwrite(header.data(), 1, header.size(), stdout) != header.size() ||
        std::fwrite(lock.Data(), 1, layout->PackedBytes(), stdout) != layout->PackedBytes() ||
        std::fflush(stdout) != 0)
      return Fault(what, ERROR_WRITE_FAULT, std::strerror(errno));
    return layout;
  }
  auto dc = PaintDib(lock.Data(), *layout, what);
  if (!dc) return dc.error();
  // The encoded bytes are a vector of their own, so the DC can go before the result is looked at,
  // on success and failure alike.
  auto png = EncodeDcPng(*dc, what);
  (void)DeleteDC(*dc);
  if (!png) return png.error();
  if (std::fwrite(png->data(), 1, png->size(), stdout) != png->size() || std::fflush(stdout) != 0)
    return Fault(what, ERROR_WRITE_FAULT, "the PNG cannot be written there");
  return layout;
}

kelvor::Expected<HGLOBAL> ReadBmpFile(const std::string& path) {
  // "-" is a file name here: a script's own input is not a picture.
  auto file = ReadInput(path == "-" ? "./-" : path, kMaxBmpFileBytes);
  if (!file) return file.error();
  return ReadBmpBytes(file->data(), file->size(), path);
}

// Checks run from the outside in: total size, file header, DIB header, then the place of the rows.
// No block is allocated until they have passed, so these failures have nothing to free.
kelvor::Expected<HGLOBAL> ReadBmpBytes(const void* bytes, std::size_t size, const std::string& name) {
  const std::string what = "read " + name;
  // Bytes handed in directly have not passed the limit that ReadBmpFile gives to ReadInput.
  if (size > kMaxBmpFileBytes)
    return Fault(what, ERROR_INVALID_DATA, "larger than " + std::to_string(kMaxBmpFileBytes) + " bytes");
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  kelvor::ByteReader r(data, size);
  std::uint16_t signature = 0;
  std::uint32_t fileSize = 0, bitsOffset = 0;
  // These reads cover exactly 14 bytes. Their success proves that size is at least
  // kFileHeaderBytes, so the subtraction below cannot wrap.
  if (!r.ReadU16(signature) || !r.ReadU32(fileSize) || !r.Skip(4) || !r.ReadU32(bitsOffset))
    return Fault(what, ERROR_INVALID_DATA, "shorter than a BMP file header");
  if (signature != kBmpSignature) return Fault(what, ERROR_INVALID_DATA, "not a BMP file (no \"BM\")");
  // bfSize is often written wrong (0, or the size without padding): the
  // file's own length is what counts.
  auto layout = MeasureDib(data + kFileHeaderBytes, size - kFileHeaderBytes);
  if (!layout) {
    kelvor::Error e = layout.error();
    e.operation = what;
    // The reader counts from the DIB header; adding 14 makes it a position in the file, so 20
    // becomes 34. An offset of 0, the default, is left alone.
    if (e.offset) e.offset += kFileHeaderBytes;
    return e;
  }
  const std::size_t tableEnd = kFileHeaderBytes + layout->BitsOffset();
  if (tableEnd > size)
    return Fault(what, ERROR_INVALID_DATA, "the colour table runs past the end", kFileHeaderBytes);
  // The order matters: bitsOffset is known not to exceed size before it is subtracted. With a
  // table ending at 54, 16 bytes of rows and a 70-byte file, offset 54 fits exactly, while 60
  // leaves 10 bytes and is refused. The reported offset 10 is that of the field itself.
  if (bitsOffset < tableEnd || bitsOffset > size || size - bitsOffset < layout->imageBytes)
    return Fault(what, ERROR_INVALID_DATA,
                 "the pixel rows (" + std::to_string(layout->imageBytes) + " bytes at offset " +
                     std::to_string(bitsOffset) + ") do not fit in the file's " +
                     std::to_string(size) + " bytes",
                 10);

  // Sized for the packed form, so a gap between table and rows in the file is not carried over.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, layout->PackedBytes());
  if (!block) return Fault(what, ERROR_NOT_ENOUGH_MEMORY, "no global block for the picture");
  {
    BlockLock lock(block);
    // With no lock held, the destructor of lock does nothing, and freeing the block before it runs
    // is harmless.
    if (!lock.MutableData()) {
      (void)GlobalFree(block);
      return Fault(what, ERROR_NOT_ENOUGH_MEMORY, "the new block cannot be locked");
    }
    // Header, masks and table are contiguous in the file; the rows may stand
    // further on (bfOffBits), and follow the table directly in the block.
    std::memcpy(lock.MutableData(), data + kFileHeaderBytes, layout->BitsOffset());
    std::memcpy(lock.MutableData() + layout->BitsOffset(), data + bitsOffset, layout->imageBytes);
  }
  // The inner scope has ended, so the block is handed over unlocked.
  return block;
}

kelvor::Expected<std::vector<std::uint8_t>> EncodeDcPng(HDC dc, const std::string& what) {
  // Screen and memory DCs are both taken; the type query gives 0 for an invalid handle, which ends
  // in the error below.
  const DWORD kind = GetObjectType(dc);
  if (kind != OBJ_MEMDC && kind != OBJ_DC)
    return Fault(what, ERROR_INVALID_HANDLE, std::to_string(dc) + " is not a device context");
  std::vector<std::uint8_t> png;
  if (!kelvor::gdi::EncodeSurfacePng(dc, &png)) {
    const DWORD code = GetLastError();
    return Fault(what, code ? code : ERROR_WRITE_FAULT, "the PNG cannot be written there");
  }
  return png;
}

kelvor::Expected<std::vector<std::uint8_t>> EncodeDibPng(HGLOBAL block, DibLayout* layout) {
  auto measured = MeasureBlock(block);
  if (!measured) return measured.error();
  BlockLock lock(block);
  if (!lock.Data()) return Fault(BlockName(block), ERROR_INVALID_HANDLE, "not a global memory block");
  const std::string what = "make a PNG of " + BlockName(block);
  auto dc = PaintDib(lock.Data(), *measured, what);
  if (!dc) return dc.error();
  auto png = EncodeDcPng(*dc, what);
  (void)DeleteDC(*dc);
  // The caller's layout is written on success only and keeps its old contents after a failure.
  if (png && layout) *layout = *measured;
  return png;
}

kelvor::Status WriteDcPng(HDC dc, const std::string& path) {
  const std::string what = "write " + path;
  // Encoding comes first, so a DC that cannot be encoded fails before the target path is touched.
  auto png = EncodeDcPng(dc, what);
  if (!png) return png.error();
  const Placement placed = PlaceFile(path, *png);
  if (!placed)
    return Fault(what, ERROR_WRITE_FAULT, placed.naming ? std::strerror(placed.error) : "the PNG cannot be written there");
  return {};
}

}  // namespace kelvor::host
