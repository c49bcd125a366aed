// A check that holds in every build, for fuzz targets and benchmarks: a
// failure prints the condition and aborts, which libFuzzer records as a
// finding with its input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KELVOR_CHECK(cond)                                                          \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)
