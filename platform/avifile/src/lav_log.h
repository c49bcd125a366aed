// libav's messages (libavcodec, libswscale) routed through this layer:
// nothing reaches standard error unless KELVOR_LOG=debug asks for it, and
// the last warning or error of the calling thread is kept as the detail of
// a failure.
#pragma once

#include <cstdint>
#include <string>

namespace kelvor::avi {

// Installs the sink (once per process; every libav user of the process
// goes through it from then on). Any thread.
void InstallLavLog();
// The calling thread's last libav warning or error ("mjpeg: error count:
// 64"), or empty; ClearLavMessage forgets it.
[[nodiscard]] std::string LastLavMessage();
void ClearLavMessage();
// Whether libav said, on this thread since the last call, that it ran out
// of memory; the mark is cleared.
[[nodiscard]] bool TakeLavOutOfMemory();
// How many times libav said so on any thread: a decoder's own threads
// speak on threads of libav's.
[[nodiscard]] std::uint64_t LavOutOfMemoryCount();

}  // namespace kelvor::avi
