// Wider vector instructions where the processor has them.
//
// A loop that only adds, subtracts and divides doubles gives the same bits
// in AVX2 registers as in SSE2 ones (each lane rounds as the scalar
// operation does, and the target below does not enable fused multiply-add
// for a product to be contracted into). Such a function may be compiled
// twice, plainly and with QUORLIN_TARGET_AVX2, and use_avx2() chooses at run
// time (as of the last refresh_isa()). Only on x86-64 Linux with GCC or Clang, where the attribute and the
// processor check are known to work; elsewhere use_avx2() is false and the
// plain version runs. QUORLIN_NO_AVX2 set in the environment also keeps the
// plain version (the tests compare the two).
#ifndef QUORLIN_ISA_H
#define QUORLIN_ISA_H

#include <cstdlib>

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define QUORLIN_AVX2_CLONES 1
#define QUORLIN_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace quorlin {

namespace isa_detail {
inline bool& avx2_flag() {
  static bool on = false;
  return on;
}
}  // namespace isa_detail

// Reads the processor and QUORLIN_NO_AVX2: each routine that has AVX2 code
// calls it on entry, before its threads start.
inline void refresh_isa() {
#ifdef QUORLIN_AVX2_CLONES
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  isa_detail::avx2_flag() = has && std::getenv("QUORLIN_NO_AVX2") == nullptr;
#endif
}

// Whether to take the AVX2 versions (as of the last refresh_isa()).
inline bool use_avx2() { return isa_detail::avx2_flag(); }

}  // namespace quorlin

#endif  // QUORLIN_ISA_H
