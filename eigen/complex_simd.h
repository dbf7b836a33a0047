// Complex numbers in SIMD registers, interleaved as in memory: a register of type V2 or V4
// holds 1 or 2 complex numbers (real part, imaginary part, real part, ...). V4 is used only
// inside functions compiled for AVX2 (see SimdLevel in execution_policy.h); every helper is
// always inlined into its caller, so each width is compiled for the instruction set of the
// function that uses it.
//
// The products perform exactly the real operations of complex_arith.h, several at a time.
// For x * y = (xr yr - xi yi, xr yi + xi yr):
//
//   dup_re(x) * y + dup_im(x) * (-yi, yr)
//
// and for conj(x) * y = (xr yr - (-xi) yi, xr yi + (-xi) yr):
//
//   dup_re(x) * y + dup_im(x) * (yi, -yr)
//
// Each lane adds the negated product where the formula subtracts it (the same IEEE
// operation), and a two-term sum does not depend on the order of its terms; negation is
// exact. So every lane has the bits of the written-out scalar formula, signed zeros
// included. Lanes never mix except through these exact permutations.
#pragma once

#include <cstddef>
#include <cstring>

#include "execution_policy.h"
#include "matdiag/eigen.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace matdiag::detail::simd {

#define MATDIAG_SIMD_INLINE inline __attribute__((always_inline))

// Functions compiled for AVX2 exist on x86-64 only.
#if defined(__x86_64__) && defined(__GNUC__)
#define MATDIAG_SIMD_X86 1
#else
#define MATDIAG_SIMD_X86 0
#endif

typedef double V2 __attribute__((vector_size(16)));
typedef long long I2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef long long I4 __attribute__((vector_size(32)));
// Eight doubles, for the kernels that use AVX-512F (see with_simd_level()); the interleaved
// helpers below take V2 and V4 only.
typedef double V8 __attribute__((vector_size(64)));

// Complex numbers per register.
template <class V>
constexpr int kComplexPer = static_cast<int>(sizeof(V) / sizeof(Complex));

MATDIAG_SIMD_INLINE V2 dup_re(V2 x) { return __builtin_shufflevector(x, x, 0, 0); }
MATDIAG_SIMD_INLINE V4 dup_re(V4 x) { return __builtin_shufflevector(x, x, 0, 0, 2, 2); }
MATDIAG_SIMD_INLINE V2 dup_im(V2 x) { return __builtin_shufflevector(x, x, 1, 1); }
MATDIAG_SIMD_INLINE V4 dup_im(V4 x) { return __builtin_shufflevector(x, x, 1, 1, 3, 3); }
MATDIAG_SIMD_INLINE V2 swap(V2 x) { return __builtin_shufflevector(x, x, 1, 0); }
MATDIAG_SIMD_INLINE V4 swap(V4 x) { return __builtin_shufflevector(x, x, 1, 0, 3, 2); }

// (a, b, a, b, ...)
template <class V>
MATDIAG_SIMD_INLINE V pair(double re, double im) {
  V v = {};
  for (int k = 0; k < kComplexPer<V>; ++k) {
    v[2 * k] = re;
    v[2 * k + 1] = im;
  }
  return v;
}
template <class V>
MATDIAG_SIMD_INLINE V splat(double x) {
  return pair<V>(x, x);
}
template <class V>
MATDIAG_SIMD_INLINE V splat(Complex z) {
  return pair<V>(z.real(), z.imag());
}

// kComplexPer<V> consecutive complex numbers (T = Complex), or as many consecutive doubles as
// V holds (T = double).
template <class V, class T>
MATDIAG_SIMD_INLINE V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V, class T>
MATDIAG_SIMD_INLINE void store(T* p, V v) {
  std::memcpy(static_cast<void*>(p), &v, sizeof v);
}
// Registers from and to single complex numbers, without a round trip through memory.
MATDIAG_SIMD_INLINE V2 join(V2 p0) { return p0; }
MATDIAG_SIMD_INLINE V4 join(V2 p0, V2 p1) { return __builtin_shufflevector(p0, p1, 0, 1, 2, 3); }
MATDIAG_SIMD_INLINE V2 piece(V2 v, int) { return v; }
// The upper half is copied out rather than shuffled: GCC turns the copy into a 128-bit lane
// extraction, and the shuffle into a full permutation, which on Zen 2 took about 1.7 times
// the extraction's share of a loop of products and sums.
MATDIAG_SIMD_INLINE V2 piece(V4 v, int k) {
  if (k == 0) return __builtin_shufflevector(v, v, 0, 1);
  V2 upper;
  std::memcpy(&upper, reinterpret_cast<const char*>(&v) + sizeof upper, sizeof upper);
  return upper;
}

// One complex number from each of kComplexPer<V> columns stride apart.
template <class V>
MATDIAG_SIMD_INLINE V load_strided(const Complex* p, std::ptrdiff_t stride) {
  if constexpr (kComplexPer<V> == 1) {
    (void)stride;
    return load<V2>(p);
  } else {
    return join(load<V2>(p), load<V2>(p + stride));
  }
}
template <class V>
MATDIAG_SIMD_INLINE Complex part(V v, int k) {
  const V2 x = piece(v, k);
  return Complex(x[0], x[1]);
}

// The companion of y for products x * y: (-yi, yr).
template <class V>
MATDIAG_SIMD_INLINE V turn(V y) {
  return swap(y) * pair<V>(-1.0, 1.0);
}
// The companion of y for products conj(x) * y: (yi, -yr).
template <class V>
MATDIAG_SIMD_INLINE V turn_conj(V y) {
  return swap(y) * pair<V>(1.0, -1.0);
}
// x * y, given y_turn = turn(y).
template <class V>
MATDIAG_SIMD_INLINE V mul(V x, V y, V y_turn) {
  return dup_re(x) * y + dup_im(x) * y_turn;
}
// conj(x) * y, given y_turn_conj = turn_conj(y).
template <class V>
MATDIAG_SIMD_INLINE V conj_mul(V x, V y, V y_turn_conj) {
  return dup_re(x) * y + dup_im(x) * y_turn_conj;
}

// The one place that chooses the instruction set: with_simd_level<Kernel>(level, args...) runs
// Kernel::template run<V>(args...) with V = V8 inside a function compiled for AVX-512F when
// the level allows it and the kernel declares kUsesAvx512 (the back-transformation's planar
// blocks: the other kernels are bound by memory or by division latency, and AVX-512 was
// measured no faster there), with V = V4 inside a function compiled for AVX2, or with V = V2
// (SSE2 on x86-64, the target's own vectors or scalar code elsewhere). Kernel::run is always
// inlined, so its wide operations are compiled for the instruction set that runs them.
template <class Kernel>
concept UsesAvx512 = Kernel::kUsesAvx512;
#if MATDIAG_SIMD_X86
template <class Kernel, class... Args>
__attribute__((target("avx2"))) void run_avx2(Args... args) {
  Kernel::template run<V4>(args...);
}
template <class Kernel, class... Args>
__attribute__((target("avx512f"))) void run_avx512(Args... args) {
  Kernel::template run<V8>(args...);
}
#endif
template <class Kernel, class... Args>
void run_v2(Args... args) {
  Kernel::template run<V2>(args...);
}
template <class Kernel, class... Args>
void with_simd_level(SimdLevel level, Args... args) {
#if MATDIAG_SIMD_X86
  if constexpr (UsesAvx512<Kernel>) {
    if (level >= SimdLevel::kAvx512) {
      run_avx512<Kernel>(args...);
      return;
    }
  }
  if (level >= SimdLevel::kAvx2) {
    run_avx2<Kernel>(args...);
    return;
  }
#endif
  (void)level;
  run_v2<Kernel>(args...);
}

}  // namespace matdiag::detail::simd

#pragma GCC diagnostic pop
