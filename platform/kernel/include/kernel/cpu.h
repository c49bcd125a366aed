// Which vector instructions may run, asked of the processor once per
// library at first use. Not __builtin_cpu_supports: that links libgcc's
// feature probe into each library, which runs a dozen CPUID instructions
// (each a trap to the hypervisor on a virtual machine) at every load,
// whether or not a vector loop ever runs. Header-only and hidden: nothing
// here is part of a layer's exports.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kelvor {

namespace cpu_detail {
#if defined(__x86_64__) || defined(__i386__)
// AVX2: the processor has it and the system saves the vector registers
// (XCR0's SSE and AVX state).
inline bool ProbeAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0)
    return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  if ((xcr0 & 0x6u) != 0x6u) return false;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
}
inline bool ProbeSsse3() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}
#else
inline bool ProbeAvx2() { return false; }
inline bool ProbeSsse3() { return false; }
#endif
}  // namespace cpu_detail

inline bool CpuHasSsse3() {
  static const bool has = cpu_detail::ProbeSsse3();
  return has;
}

inline bool CpuHasAvx2() {
  static const bool has = cpu_detail::ProbeAvx2();
  return has;
}

}  // namespace kelvor
