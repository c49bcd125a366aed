// System strings: a 4-byte byte count, then the UTF-16 text, then a 16-bit
// terminator that the count does not include. The BSTR points at the text.
#include <cstdlib>
#include <cstring>
#include <new>

#include <kernel/text.h>
#include <ole/automation.h>

#include "core/limits.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
// Two zero bytes end the text; an odd byte length needs one more so that
// the 16-bit terminator at the next even offset is zero as well.
constexpr std::size_t kTerminatorBytes = 3;

std::byte* BlockOf(BSTR bstr) { return reinterpret_cast<std::byte*>(bstr) - kPrefixBytes; }

// A block for byteLength bytes of text with its prefix and terminator set,
// text bytes left for the caller; nullptr when too large or out of memory.
BSTR AllocateBytes(std::size_t byteLength) {
  if (byteLength > kelvor::kMaxBstrBytes) return nullptr;
  auto* block =
      static_cast<std::byte*>(std::malloc(kPrefixBytes + byteLength + kTerminatorBytes));
  if (!block) return nullptr;
  const auto count = static_cast<std::uint32_t>(byteLength);
  std::memcpy(block, &count, kPrefixBytes);
  std::memset(block + kPrefixBytes + byteLength, 0, kTerminatorBytes);
  return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

}  // namespace

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
  if (length > kelvor::kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  BSTR b = AllocateBytes(bytes);
  if (!b) return nullptr;
  if (text)
    std::memcpy(b, text, bytes);
  else
    std::memset(b, 0, bytes);
  return b;
}

BSTR SysAllocString(LPCOLESTR text) {
  if (!text) return nullptr;
  // kelvor_wcslen is unbounded; a terminator past the limit means the
  // allocation below is refused anyway.
  const std::size_t length = kelvor_wcslen(text);
  if (length > kelvor::kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
  BSTR b = AllocateBytes(length);
  if (!b) return nullptr;
  if (bytes)
    std::memcpy(b, bytes, length);
  else
    std::memset(b, 0, length);
  return b;
}

INT SysReAllocString(BSTR* bstr, LPCOLESTR text) {
  if (!bstr) return FALSE;
  // text may lie inside *bstr: copy before freeing.
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(BlockOf(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  std::uint32_t count;
  std::memcpy(&count, BlockOf(bstr), kPrefixBytes);
  return count;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace kelvor {

BSTR BstrFromUtf8(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() > kMaxBstrBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BstrToUtf8(BSTR bstr) {
  if (!bstr) return {};
  return Utf16ToUtf8(std::u16string_view(bstr, SysStringLen(bstr)));
}

}  // namespace kelvor
