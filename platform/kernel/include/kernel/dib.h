// The one reader of packed-DIB layouts, four-character codes, and the
// run-length decoder of BI_RLE8 and BI_RLE4 pictures. Every part of the tree
// that takes a DIB asks MeasureDib where its masks, colour table and rows
// are, under a DibPolicy that states what that part accepts; the policies
// of the tree are listed below, side by side. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <kernel/dib_types.h>
#include <kernel/expected.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// A four-character code (stream types, chunk ids, video compressions) as
// the little-endian 32-bit number files store.
class FourCC {
 public:
  constexpr FourCC() = default;
  constexpr explicit FourCC(std::uint32_t value) : m_value(value) {}
  constexpr FourCC(char a, char b, char c, char d)
      : m_value(static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24)) {}
  // FourCC("RLE8"): the four characters of a literal.
  constexpr explicit FourCC(const char (&text)[5]) : FourCC(text[0], text[1], text[2], text[3]) {}

  [[nodiscard]] constexpr std::uint32_t value() const { return m_value; }
  // The four characters, each byte that is no printable ASCII as '?'.
  [[nodiscard]] std::string ToString() const;

  friend constexpr bool operator==(FourCC, FourCC) = default;

 private:
  std::uint32_t m_value = 0;
};

// Bytes of one row of a DIB: width pixels of bits each, padded to 4 bytes.
// 64-bit, so no width and depth a header can hold overflows.
[[nodiscard]] constexpr std::uint64_t DibStride(std::uint64_t width, std::uint64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

inline constexpr std::uint32_t kDibCoreHeaderBytes = 12;   // BITMAPCOREHEADER
inline constexpr std::uint32_t kDibInfoHeaderBytes = 40;   // BITMAPINFOHEADER
inline constexpr std::uint32_t kDibV5HeaderBytes = 124;    // BITMAPV5HEADER, the longest
// Headers from 52 bytes on hold the three colour masks at byte 40; shorter
// ones are followed by them.
inline constexpr std::uint32_t kDibMasksInsideFrom = 52;
inline constexpr std::uint32_t kDibMaskBytes = 12;

// What one part of the tree accepts. Sets are bit masks: bit n of depths is
// n bits per pixel, bit n of compressions is compression code n.
struct DibPolicy {
  bool coreHeader;             // the 12-byte BITMAPCOREHEADER
  std::uint32_t minHeader;     // other header sizes, from minHeader ...
  std::uint32_t maxHeader;     // ... to maxHeader bytes
  std::uint64_t depths;
  std::uint32_t compressions;
  bool topDown;                // negative heights (never with run-length coding)
  bool anyPlanes;              // biPlanes other than 1 tolerated
  bool rowsInBlock;            // the bytes hold the rows as well: a packed DIB
  std::int64_t maxSide;        // width and rows
  std::uint64_t maxBytes;      // the packed DIB in all; 0: no bound of its own
};

inline constexpr std::uint64_t DibDepth(unsigned bits) { return std::uint64_t{1} << bits; }
inline constexpr std::uint32_t DibCompression(DWORD code) { return std::uint32_t{1} << code; }

inline constexpr std::uint64_t kDibEveryDepth = DibDepth(1) | DibDepth(4) | DibDepth(8) | DibDepth(16) |
                                                DibDepth(24) | DibDepth(32);
inline constexpr std::uint32_t kDibUncompressed = DibCompression(BI_RGB) | DibCompression(BI_BITFIELDS);
inline constexpr std::uint32_t kDibRunLength = DibCompression(BI_RLE8) | DibCompression(BI_RLE4);

// Largest side of any DIB the tree takes: far above any video frame or
// picture a host hands over, and small enough that rows of it stay well
// inside 64-bit arithmetic everywhere.
inline constexpr std::int64_t kMaxDibSide = 65536;

// The policies of the tree, as rows to compare. A host may hand the control
// any DIB one of its layers accepts, so every part that takes a host's
// picture (SetDib, Draw, GetDib, the imaging kit, the drawing layer, the
// kelvor program's !dib, !png and !bmp) takes the same layouts: the host
// policy. Its sizes of headers include OS/2's 64-byte one, whose first 40
// bytes read as BITMAPINFOHEADER (its compression 3 is Huffman coding at 1
// bit, which bit fields at 16 or 32 bits never meet).
inline constexpr DibPolicy kHostDibPolicy = {
    .coreHeader = true, .minHeader = kDibInfoHeaderBytes, .maxHeader = kDibV5HeaderBytes,
    .depths = kDibEveryDepth, .compressions = kDibUncompressed | kDibRunLength, .topDown = true,
    .anyPlanes = false, .rowsInBlock = true, .maxSide = kMaxDibSide, .maxBytes = 0};
// The same when only the header and its tables are at hand and the rows
// are elsewhere (SetDIBitsToDevice).
inline constexpr DibPolicy kHostDibHeaderPolicy = {
    .coreHeader = true, .minHeader = kDibInfoHeaderBytes, .maxHeader = kDibV5HeaderBytes,
    .depths = kDibEveryDepth, .compressions = kDibUncompressed | kDibRunLength, .topDown = true,
    .anyPlanes = false, .rowsInBlock = false, .maxSide = kMaxDibSide, .maxBytes = 0};
// The images of an .ico file: the height counts the colour rows and the AND
// mask together, which follows them; plain RGB only, as icon writers store.
inline constexpr DibPolicy kIconDibPolicy = {
    .coreHeader = false, .minHeader = kDibInfoHeaderBytes, .maxHeader = 0xFFFFFFFFu,
    .depths = DibDepth(1) | DibDepth(4) | DibDepth(8) | DibDepth(24) | DibDepth(32),
    .compressions = DibCompression(BI_RGB), .topDown = false, .anyPlanes = false,
    .rowsInBlock = false, .maxSide = 2 * 256, .maxBytes = 0};  // 256 a side, twice the rows
// BMP files compiled into resources: what a host may hand over, kept in
// the module as it is.
inline constexpr DibPolicy kResourceDibPolicy = kHostDibPolicy;

// Where a DIB's parts are, in bytes from the start of its header.
struct DibLayout {
  std::uint32_t headerBytes = 0;  // 12, or 40 and above
  std::int32_t width = 0;
  std::int32_t rows = 0;          // the height's absolute value
  bool topDown = false;           // rows stored top row first
  std::uint16_t bitCount = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t sizeImage = 0;    // biSizeImage as stored (0 for a core header)
  // The channels in effect for 16 and 32 bits (red, green, blue): the
  // header's masks with BI_BITFIELDS, else 5:5:5 and 8:8:8; 0 otherwise.
  std::uint32_t masks[3] = {0, 0, 0};
  std::uint32_t maskBytes = 0;     // 12 for masks after a header shorter than 52
  std::size_t tableOffset = 0;     // the colour table: after header and masks
  std::uint32_t tableEntries = 0;  // entries stored (biClrUsed, or 2^bits at 8 bits or less)
  std::uint32_t entryBytes = 4;    // RGBQUAD, or RGBTRIPLE after a core header
  std::uint32_t paletteEntries = 0;  // of those, the ones pixels index (0 above 8 bits)
  std::size_t pixelOffset = 0;     // the first row in a packed DIB
  std::size_t stride = 0;          // bytes per uncompressed row
  std::size_t imageBytes = 0;      // the rows: stride x rows, or sizeImage when run-length coded

  [[nodiscard]] std::size_t TableBytes() const { return std::size_t{tableEntries} * entryBytes; }
  [[nodiscard]] std::size_t PackedBytes() const { return pixelOffset + imageBytes; }
  [[nodiscard]] bool RunLength() const { return compression == BI_RLE8 || compression == BI_RLE4; }
};

// Reads the DIB header at the start of bytes and checks it, its masks and
// its colour table (and with rowsInBlock its rows) against bytes and the
// policy. Every refusal names the field and its byte offset from the
// header's start; the operation is "read a DIB header". A layout it gives
// never points outside bytes.
[[nodiscard]] Expected<DibLayout> MeasureDib(std::span<const std::uint8_t> bytes, const DibPolicy& policy);

// The colour-table entry i (below layout.tableEntries) of the DIB at
// header as 0x00RRGGBB; header must hold what MeasureDib checked.
[[nodiscard]] std::uint32_t DibTableColour(const std::uint8_t* header, const DibLayout& layout, std::uint32_t i);

// Decodes BI_RLE8 (four false) or BI_RLE4 (four true) data into a bottom-up
// picture of 8-bit colour indices, rows bytes apart. Writes only inside the
// width x rows frame (codes beyond it are clipped) and reads only inside
// data: short data leaves the remaining pixels as they were.
void DecodeDibRunLength(bool four, std::span<const std::uint8_t> data, std::uint8_t* indices,
                        std::size_t stride, std::uint32_t width, std::uint32_t rows);

// A part of a run-length picture: columns left to left + width, stored rows
// (counted from the bottom row) bottom to bottom + rows.
struct DibWindow {
  std::uint32_t left, bottom, width, rows;
};
// The same, keeping only the pixels inside window: indices holds
// window.rows rows of window.width, stride bytes apart, the window's bottom
// row first. A drawing needs no more of a picture than it shows.
void DecodeDibRunLengthWindow(bool four, std::span<const std::uint8_t> data, const DibWindow& window,
                              std::uint8_t* indices, std::size_t stride);

}  // namespace kelvor

#pragma GCC visibility pop
