// The control's whole use of the imaging kit on one input: settings, Init
// twice, Load, Resize, Export, Free (tests/platform/imagekit/fuzz_sequence.h
// says how the input is laid out and what is checked).
#include <cstddef>
#include <cstdint>

#include "fuzz_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  iktest::RunFuzzSequence(data, size);
  return 0;
}
