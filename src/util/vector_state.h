// Clearing the upper halves of the vector registers after a library call.
//
// Libraries with AVX code paths of their own (ISA-L's inflate, zstd,
// libdeflate under htslib) can return with the upper halves of the vector
// registers still in use. On some processors every SSE instruction after that
// pays for a false dependency on them until they are cleared: the per-marker
// arithmetic that follows a block's decompression ran three times slower.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace vector_state {

__attribute__((target("avx"))) inline void zero_upper_avx() { _mm256_zeroupper(); }

// True when the processor has AVX (and so the instruction that clears them).
inline bool have_avx() { return __builtin_cpu_supports("avx"); }

}  // namespace vector_state

// Clears the upper halves when `avx` (vector_state::have_avx(), asked once by
// the caller); nothing otherwise.
inline void clear_upper_vector_state(bool avx) {
  if (avx) vector_state::zero_upper_avx();
}
#else
namespace vector_state {
inline bool have_avx() { return false; }
}  // namespace vector_state
inline void clear_upper_vector_state(bool) {}
#endif
