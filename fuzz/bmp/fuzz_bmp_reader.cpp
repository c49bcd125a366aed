// The kelvor host's BMP reader on a whole file's bytes, as `!dib` reads a
// file named in a script. Besides the sanitizers' view of the reader, checks
// that a refusal names the file and an offset inside it, that an accepted
// file gives a block MeasureBlock accepts with the file's header, table and
// rows in it, that writing the block as BMP and reading that file back gives
// the same bytes, and that every block is freed. Small pictures are also
// written as PNG, through the drawing layer, as `!png` does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <kernel/memory.h>

#include "tools/kelvor/dib_files.h"
#include "support/check.h"
#include "support/little_endian.h"

#define BMPFUZZ_CHECK(cond) KELVOR_CHECK(cond)

namespace {

namespace host = kelvor::host;

constexpr std::size_t kFileHeaderBytes = 14;
// PNG encoding costs far more than reading; larger pictures (a run-length
// file can announce 65536 x 65536 in a few bytes) would make each input
// slow without reaching more of the reader.
constexpr std::int64_t kMaxPngPixels = 1 << 16;

// The written files go to a folder of this process, removed at exit.
std::string g_dir;

void RemoveFolder() {
  for (const char* name : {"/out.bmp", "/out.png"}) (void)std::remove((g_dir + name).c_str());
  (void)::rmdir(g_dir.c_str());
}

using kelvor::test::Le32;

// The packed DIB held by block, checked against what the file holds.
std::string CheckBlock(HGLOBAL block, const std::uint8_t* data, std::size_t size) {
  auto layout = host::MeasureBlock(block);
  BMPFUZZ_CHECK(layout.has_value());
  auto direct = host::MeasureDib(data + kFileHeaderBytes, size - kFileHeaderBytes);
  BMPFUZZ_CHECK(direct.has_value());
  BMPFUZZ_CHECK(direct->PackedBytes() == layout->PackedBytes());
  BMPFUZZ_CHECK(direct->BitsOffset() == layout->BitsOffset());
  BMPFUZZ_CHECK(GlobalSize(block) >= layout->PackedBytes());

  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
  BMPFUZZ_CHECK(bytes != nullptr);
  std::string packed(reinterpret_cast<const char*>(bytes), layout->PackedBytes());
  BMPFUZZ_CHECK(GlobalUnlock(block) == FALSE);  // the last lock is gone

  const std::size_t bitsOffset = Le32(data + 10);
  BMPFUZZ_CHECK(bitsOffset <= size && size - bitsOffset >= layout->imageBytes);
  BMPFUZZ_CHECK(std::memcmp(packed.data(), data + kFileHeaderBytes, layout->BitsOffset()) == 0);
  BMPFUZZ_CHECK(std::memcmp(packed.data() + layout->BitsOffset(), data + bitsOffset, layout->imageBytes) == 0);

  if (static_cast<std::int64_t>(layout->width) * (layout->height < 0 ? -std::int64_t{layout->height} : layout->height) <=
      kMaxPngPixels) {
    // The drawing layer may refuse what the reader takes (run-length rows
    // it cannot decode); it must do so with an error.
    auto png = host::WriteDibFile(block, g_dir + "/out.png", host::PictureFormat::Png);
    if (!png) BMPFUZZ_CHECK(png.error().code != 0 && !png.error().message.empty());
  }
  return packed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_bmp_reader-XXXXXX";
  BMPFUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  g_dir = pattern;
  BMPFUZZ_CHECK(std::atexit(RemoveFolder) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = "input.bmp";
  auto read = host::ReadBmpBytes(data, size, name);
  if (!read) {
    const kelvor::Error& e = read.error();
    BMPFUZZ_CHECK(e.code != 0 && !e.message.empty());
    BMPFUZZ_CHECK(e.operation == "read " + name);
    BMPFUZZ_CHECK(e.offset < size || e.offset == 0);  // a byte of the file, when named
    return 0;
  }
  const HGLOBAL block = *read;
  BMPFUZZ_CHECK(GlobalFlags(block) == 0);  // handed over unlocked
  const std::string packed = CheckBlock(block, data, size);

  // Round trip: the written file holds the block's DIB, rows right after
  // the table, and reads back as the same bytes.
  const std::string bmpPath = g_dir + "/out.bmp";
  auto written = host::WriteDibFile(block, bmpPath, host::PictureFormat::Bmp);
  BMPFUZZ_CHECK(written.has_value());
  auto again = host::ReadBmpFile(bmpPath);
  BMPFUZZ_CHECK(again.has_value());
  BMPFUZZ_CHECK(GlobalSize(*again) >= packed.size());
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(*again));
  BMPFUZZ_CHECK(bytes != nullptr && std::memcmp(bytes, packed.data(), packed.size()) == 0);
  (void)GlobalUnlock(*again);

  // Removed at once, so a run that stops on a finding leaves an empty
  // folder at most.
  (void)std::remove(bmpPath.c_str());
  (void)std::remove((g_dir + "/out.png").c_str());

  BMPFUZZ_CHECK(GlobalFree(*again) == 0);
  BMPFUZZ_CHECK(GlobalFree(block) == 0);
  return 0;
}
