// What the processor offers beyond the x86-64 baseline, asked once: the
// encoders' vector loops run only where it says so (elsewhere, and off x86,
// their portable loops do the same work).
#pragma once

namespace zelk::cpu {

// Whether AVX2 instructions may run here (x86-64 only).
inline bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

}  // namespace zelk::cpu
