// The test binary's own allocators, so that every C++ allocation of the
// process (the layers' and the module's included: the executable's
// definitions interpose theirs) and libav's allocators pass the fault
// counter first.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include <kernel/fault.h>

namespace {

void* Allocate(std::size_t n) {
  if (KELVOR_FAULT(CxxAlloc)) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  if (KELVOR_FAULT(CxxAlloc)) return nullptr;
  void* p = nullptr;
  const std::size_t a = static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
  return ::posix_memalign(&p, a, n == 0 ? 1 : n) == 0 ? p : nullptr;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = AllocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = AllocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// libavutil's allocators, found behind ours with RTLD_NEXT. libavcodec
// calls them across the library boundary, so these definitions see every
// allocation it asks for; libavutil's calls among its own functions do not
// pass here.
namespace {
// A place for a debugger's breakpoint: every libav allocation made to fail.
[[gnu::noinline]] void* LibavFailed() {
  asm volatile("");
  return nullptr;
}
template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
void* av_malloc(std::size_t size) {
  static auto real = Next<void* (*)(std::size_t)>("av_malloc");
  if (KELVOR_FAULT(LibavAlloc) || real == nullptr) return LibavFailed();
  return real(size);
}
void* av_mallocz(std::size_t size) {
  static auto real = Next<void* (*)(std::size_t)>("av_mallocz");
  if (KELVOR_FAULT(LibavAlloc) || real == nullptr) return LibavFailed();
  return real(size);
}
void* av_calloc(std::size_t n, std::size_t size) {
  static auto real = Next<void* (*)(std::size_t, std::size_t)>("av_calloc");
  if (KELVOR_FAULT(LibavAlloc) || real == nullptr) return LibavFailed();
  return real(n, size);
}
void* av_realloc(void* p, std::size_t size) {
  static auto real = Next<void* (*)(void*, std::size_t)>("av_realloc");
  if (KELVOR_FAULT(LibavAlloc) || real == nullptr) return LibavFailed();
  return real(p, size);
}
}
