// The floor under a compressed thumbnail: a process that only maps the AVI
// layer's libavcodec module, as the layer loads it (and with it libavcodec
// and the libraries it needs), then exits. Process/floor/libavcodec against
// Process/ours/* is the share of a compressed thumbnail that no code of
// ours runs.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_load_module MODULE\n");
    return 2;
  }
  if (dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "bench_load_module: %s\n", dlerror());
    return 1;
  }
  return 0;
}
