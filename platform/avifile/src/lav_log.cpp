#include "lav_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace kelvor::avi {
namespace {

// A message may arrive in pieces; a piece without a newline waits for the
// rest. Lines longer than this are cut (libav's own limit is 1 KiB).
constexpr std::size_t kMaxLineBytes = 1024;

thread_local std::string t_pending;  // the line being assembled
thread_local std::string t_last;     // the last whole warning or error
thread_local bool t_outOfMemory = false;  // a message said libav ran out of memory
bool g_debug = false;                // KELVOR_LOG=debug: every message to standard error as well
std::atomic<std::uint64_t> g_outOfMemory{0};  // such messages on any thread

// What libav says when an allocation failed inside a decoder: several
// decoders then return a general error code (or conceal the picture), so
// the message is the only sign that the picture is not the file's.
bool SaysOutOfMemory(const char* text) {
  return std::strstr(text, "get_buffer() failed") != nullptr ||
         std::strstr(text, "Cannot allocate memory") != nullptr ||
         (std::strstr(text, "alloc") != nullptr && std::strstr(text, "fail") != nullptr);
}

void SinkLine(void* object, int level, const char* format, va_list args);

void Sink(void* object, int level, const char* format, va_list args) {
  // Called from C code: nothing may be thrown through it, running out of
  // memory for the text included.
  try {
    SinkLine(object, level, format, args);
  } catch (...) {
    t_pending.clear();
  }
}

void SinkLine(void* object, int level, const char* format, va_list args) {
  // Below verbose (debug, trace) libav speaks only to its developers.
  if (level > (g_debug ? AV_LOG_VERBOSE : AV_LOG_WARNING)) return;
  char piece[kMaxLineBytes];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(piece, sizeof piece, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (level <= AV_LOG_WARNING && SaysOutOfMemory(piece)) {
    t_outOfMemory = true;
    g_outOfMemory.fetch_add(1, std::memory_order_relaxed);
  }
  if (t_pending.empty() && object) {
    const AVClass* cls = *static_cast<const AVClass* const*>(object);
    if (cls && cls->item_name) {
      t_pending = cls->item_name(object);
      t_pending += ": ";
    }
  }
  if (t_pending.size() < kMaxLineBytes) t_pending.append(piece, std::min<std::size_t>(std::strlen(piece), kMaxLineBytes - t_pending.size()));
  if (t_pending.empty() || t_pending.back() != '\n') return;
  t_pending.pop_back();
  if (g_debug) std::fprintf(stderr, "kelvor: libav: %s\n", t_pending.c_str());
  if (level <= AV_LOG_WARNING) t_last = t_pending;
  t_pending.clear();
}

}  // namespace

void InstallLavLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* setting = std::getenv("KELVOR_LOG");
    g_debug = setting && std::strcmp(setting, "debug") == 0;
    av_log_set_callback(Sink);
  });
}

std::string LastLavMessage() { return t_last; }
void ClearLavMessage() {
  t_last.clear();
  t_pending.clear();
}

bool TakeLavOutOfMemory() {
  const bool said = t_outOfMemory;
  t_outOfMemory = false;
  return said;
}

std::uint64_t LavOutOfMemoryCount() { return g_outOfMemory.load(std::memory_order_relaxed); }

// The sink is in place as soon as the layer's libavcodec module is loaded,
// before its decoders can speak (the imaging kit's scaler too, from then on).
[[maybe_unused]] const bool g_installed = (InstallLavLog(), true);

}  // namespace kelvor::avi
