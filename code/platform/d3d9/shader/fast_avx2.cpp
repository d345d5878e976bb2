// The fast path's kernels compiled for AVX2, chosen at run time when the CPU has it: one
// instruction per eight lanes instead of two. Standard headers come first so that only
// this file's own functions take the target.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/d3d9/shader/fast_form.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>

namespace d3d9::fast_avx2 {
bool available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace d3d9::fast_avx2

// No "fma": the reference interpreter never fuses, and the two paths must agree to the bit.
#pragma GCC push_options
#pragma GCC target("avx2")
#define GLIMMER_SIMD_AVX 1
#include "platform/d3d9/shader/lane_math.h"
#include "platform/d3d9/shader/simd.h"

namespace d3d9::fast_avx2 {
#include "platform/d3d9/shader/fast_kernels.h"
}  // namespace d3d9::fast_avx2
#pragma GCC pop_options

#else
namespace d3d9 {
namespace fast_generic {
void run_batch(FastMachine& m);
void run_texture(FastMachine& m, const FastInstruction& in);
void run_instruction(FastMachine& m, const FastInstruction& in);
}
namespace fast_avx2 {
bool available() { return false; }
void run_batch(FastMachine& m) { fast_generic::run_batch(m); }
void run_texture(FastMachine& m, const FastInstruction& in) { fast_generic::run_texture(m, in); }
void run_instruction(FastMachine& m, const FastInstruction& in) { fast_generic::run_instruction(m, in); }
}  // namespace fast_avx2
}  // namespace d3d9
#endif
