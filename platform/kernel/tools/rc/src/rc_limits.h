// Limits of the resource compiler, each far above what a real script needs,
// so that a mistaken or hostile input fails quickly instead of exhausting
// the build machine.
#pragma once

#include <cstddef>

namespace rc {

// Scripts and headers are hand-written text; a few hundred KiB at most.
inline constexpr std::size_t kMaxScriptBytes = 4u << 20;
// Real include chains are two or three deep; this also stops include cycles
// that lack #pragma once.
inline constexpr int kMaxIncludeDepth = 16;
// Object-like defines referring to defines; cycles are cut by never
// re-expanding a name inside itself, this bounds long chains.
inline constexpr int kMaxMacroDepth = 32;
// Embedded files become C++ byte arrays; beyond this, compiling the
// generated source takes unreasonably long. Type libraries, icons and
// bitmaps of this system are a few KiB.
inline constexpr std::size_t kMaxEmbeddedFileBytes = 16u << 20;
// Bitmap sides; a resource bitmap is a toolbox picture, not a photograph.
inline constexpr long kMaxBitmapSide = 16384;
// The longest string resource; Windows itself stops near 4 K characters.
inline constexpr std::size_t kMaxStringResourceBytes = 65535;
// VERSIONINFO blocks nest two deep (StringFileInfo / language).
inline constexpr int kMaxBlockDepth = 2;

}  // namespace rc
