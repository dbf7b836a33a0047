// From eigenvectors of the tridiagonal matrix T to normalized eigenvectors of the given
// Hermitian matrix: phase restoration, Householder back-transformation, scaling by the
// largest component and, when asked for, orthonormalization within groups of close
// eigenvalues.
// Vectorization is written out by hand here (complex_simd.h); with AVX2, blocks of four or
// eight vectors are copied into a planar stack block (one vector per SIMD slot) while all
// reflections pass over them. The compiler's own vectorizer is off for the solver
// (cmake/floating_point.cmake).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "complex_arith.h"
#include "complex_simd.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

// Row i of every vector times c(i) = p(i-1) * ... * p(1), c(1) = 1.
void restore_phases(Matrix<const Complex> a, int n, int count, Matrix<Complex> v) {
  Complex c(1.0, 0.0);
  for (int i = 2; i <= n; ++i) {
    c = mul(a(i - 1, i - 1), c);
    for (int j = 1; j <= count; ++j) v(i, j) = mul(v(i, j), c);
  }
}

// The reciprocal z of the divisor gamma of reflection l (1-based),
//   gamma = -w(l,2) * (a(l+1,l) * conj(a(l,l))),
// or false when gamma = 0 and the reflection is skipped.
MATDIAG_SIMD_INLINE bool reflection_factor(Matrix<const Complex> a, Matrix<const double> w, int l,
                                           Complex& z) {
  const Complex* u = a.col(l);
  const Complex gamma = scale(-w(l, 2), mul_conj(u[l], u[l - 1]));
  if (gamma.real() == 0 && gamma.imag() == 0) return false;
  z = reciprocal(gamma);
  return true;
}

// y := H(1) H(2) ... H(n-2) y for the first R * kComplexPer<V> vectors of v at once,
// H(l) = I - u(l) u(l)^H / gamma(l). Each vector goes through l = n-2 .. 1 with its own
// sum s over rows l+1..n in increasing order, exactly as one vector alone. The sums hold one
// vector per SIMD slot; the update v(i) -= u(i) t, independent per element, runs over
// consecutive rows of one vector per register. The block of vectors stays in the L1 cache
// while all reflections pass over it.
template <class V, int R>
MATDIAG_SIMD_INLINE void reflect_vectors(Matrix<const Complex> a, int n, Matrix<const double> w,
                                         Matrix<Complex> v) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  for (int l = n - 2; l >= 1; --l) {
    Complex z;
    if (!reflection_factor(a, w, l, z)) continue;
    const Complex* u = a.col(l);  // u(i) = u[i-1], i = l+1..n

    // s = sum conj(u(i)) v(i), one chain per vector.
    V s[R];
    for (int r = 0; r < R; ++r) s[r] = splat<V>(0.0);
    for (int i = l; i < n; ++i) {
      const V ure = splat<V>(u[i].real());
      const V uic = splat<V>(u[i].imag()) * pair<V>(1.0, -1.0);
      for (int r = 0; r < R; ++r) {
        const V x = load_strided<V>(v.col(r * C + 1) + i, v.ld());
        s[r] = s[r] + (ure * x + uic * swap(x));
      }
    }
    // t = z * s; then v(i) -= u(i) * t with the product formed as t * u, which has the same
    // bits. Here the SIMD slots run over rows: kComplexPer<V> rows of one vector at a time.
    constexpr int kVectors = R * C;
    Complex t[kVectors];
    for (int r = 0; r < R; ++r)
      for (int k = 0; k < C; ++k) t[r * C + k] = mul(z, part(s[r], k));
    V t_re[kVectors], t_im[kVectors];  // each part broadcast, formed once per reflection
    for (int b = 0; b < kVectors; ++b) {
      t_re[b] = splat<V>(t[b].real());
      t_im[b] = splat<V>(t[b].imag());
    }
    int i = l;
    for (; i + C <= n; i += C) {
      const V ui = load<V>(u + i);
      const V ui_turn = turn(ui);
      for (int b = 0; b < kVectors; ++b) {
        Complex* p = v.col(b + 1) + i;
        store(p, load<V>(p) - (t_re[b] * ui + t_im[b] * ui_turn));
      }
    }
    for (; i < n; ++i) {
      const V2 ui = load<V2>(u + i);
      const V2 ui_turn = turn(ui);
      for (int b = 0; b < kVectors; ++b) {
        Complex* p = v.col(b + 1) + i;
        store(p, load<V2>(p) - (splat<V2>(t[b].real()) * ui + splat<V2>(t[b].imag()) * ui_turn));
      }
    }
  }
}

#if MATDIAG_SIMD_X86
// The planar blocks. Row i of a block of G groups of L vectors, L the slots of a register R,
// holds for each group the L real parts and then the L imaginary parts of its vectors (2 L G
// doubles), so that every SIMD slot is one vector and no lane is ever permuted: with AVX2
// groups of four (R = V4, G = 2 or 1), with AVX-512F one group of eight (R = V8, G = 1),
// where the reflections, bound by arithmetic, take about two thirds of the AVX2 block's time.
//
// bcast<R>(z, part): the real (part 0) or imaginary (part 1) part of z in every slot, by one
// load instruction (vbroadcastsd from memory). A scalar load and a register broadcast, or two
// shuffles, cost GCC's code about 12% of the back-transformation's time; GCC emits the memory
// form only for the intrinsics, which it lets only functions compiled for their instruction
// set call. So with GCC the kernel's helpers are plain inline functions that the entry of
// each instruction set (reflect_block_avx2/avx512) flattens into itself, compiled for that
// instruction set. Clang picks the memory form by itself, and as it checks vector ABIs before
// inlining, its helpers are always inlined.
template <class R>
constexpr int kSlots = static_cast<int>(sizeof(R) / sizeof(double));
#if defined(__clang__)
#define MATDIAG_PLANAR_INLINE MATDIAG_SIMD_INLINE
#define MATDIAG_PLANAR_ENTRY(isa) __attribute__((target(isa)))
template <class R>
MATDIAG_PLANAR_INLINE R bcast(const Complex& z, int part) {
  const double x = part == 0 ? z.real() : z.imag();
  R r;
  for (int k = 0; k < kSlots<R>; ++k) r[k] = x;
  return r;
}
#else
#define MATDIAG_PLANAR_INLINE inline
#define MATDIAG_PLANAR_ENTRY(isa) __attribute__((target(isa), flatten))
template <class R>
R bcast(const Complex& z, int part);
template <>
inline __attribute__((target("avx2"))) simd::V4 bcast<simd::V4>(const Complex& z, int part) {
  return _mm256_broadcast_sd(reinterpret_cast<const double*>(&z) + part);
}
template <>
inline __attribute__((target("avx512f"))) simd::V8 bcast<simd::V8>(const Complex& z, int part) {
  return _mm512_set1_pd(reinterpret_cast<const double*>(&z)[part]);
}
#endif

// s := s + conj(u(i)) v(i) for rows first..last-1 (0-based) of a planar block, in order.
template <class R, int G>
MATDIAG_PLANAR_INLINE void planar_sums(const Complex* u, const double* blk, int first, int last,
                                       R* s_re, R* s_im) {
  constexpr int L = kSlots<R>;
  for (int i = first; i < last; ++i) {
    const R ur = bcast<R>(u[i], 0), ui = bcast<R>(u[i], 1);
    const double* row = blk + static_cast<std::ptrdiff_t>(i) * (2 * L * G);
    for (int g = 0; g < G; ++g) {
      const R xr = simd::load<R>(row + 2 * L * g), xi = simd::load<R>(row + 2 * L * g + L);
      s_re[g] = s_re[g] + (ur * xr + ui * xi);
      s_im[g] = s_im[g] + (ur * xi - ui * xr);
    }
  }
}

// The reflections for the L G vectors of a planar block. The per-vector operations are those
// of reflect_vectors():
//   s := s + conj(u(i)) v(i)  re: s_re + (u_re v_re + u_im v_im)
//                             im: s_im + (u_re v_im - u_im v_re)
//   t := z s                  (z_re s_re - z_im s_im, z_re s_im + z_im s_re)
//   v(i) := v(i) - u(i) t     re: v_re - (u_re t_re - u_im t_im)
//                             im: v_im - (u_re t_im + u_im t_re)
// (conj_mul's (-u_im) v_im subtracted equals u_im v_im added, and x + (-y) is x - y).
// The update by reflection l and the sum of the next reflection that is not skipped run in
// one pass over the rows: row i is first updated, then added to the next sum, so each sum
// still takes the rows in increasing order, each as the previous reflection left it.
template <class R, int G>
MATDIAG_PLANAR_INLINE void reflect_planar(Matrix<const Complex> a, int n, Matrix<const double> w,
                                          double* blk) {
  constexpr int L = kSlots<R>;
  constexpr int kRow = 2 * L * G;
  int l = n - 2;
  Complex z;
  while (l >= 1 && !reflection_factor(a, w, l, z)) --l;
  if (l < 1) return;
  R s_re[G], s_im[G];
  for (int g = 0; g < G; ++g) s_re[g] = s_im[g] = R{};
  planar_sums<R, G>(a.col(l), blk, l, n, s_re, s_im);

  for (;;) {
    const Complex* u = a.col(l);
    const R zr = bcast<R>(z, 0), zi = bcast<R>(z, 1);
    R t_re[G], t_im[G];
    for (int g = 0; g < G; ++g) {
      t_re[g] = zr * s_re[g] - zi * s_im[g];
      t_im[g] = zr * s_im[g] + zi * s_re[g];
    }
    int next = l - 1;
    Complex z_next;
    while (next >= 1 && !reflection_factor(a, w, next, z_next)) --next;

    if (next < 1) {  // the last reflection: update only
      for (int i = l; i < n; ++i) {
        const R ur = bcast<R>(u[i], 0), ui = bcast<R>(u[i], 1);
        double* row = blk + static_cast<std::ptrdiff_t>(i) * kRow;
        for (int g = 0; g < G; ++g) {
          const R xr = simd::load<R>(row + 2 * L * g), xi = simd::load<R>(row + 2 * L * g + L);
          simd::store(row + 2 * L * g, xr - (ur * t_re[g] - ui * t_im[g]));
          simd::store(row + 2 * L * g + L, xi - (ur * t_im[g] + ui * t_re[g]));
        }
      }
      return;
    }

    // Rows next..l-1 are not touched by reflection l: their terms come first.
    const Complex* un = a.col(next);
    for (int g = 0; g < G; ++g) s_re[g] = s_im[g] = R{};
    planar_sums<R, G>(un, blk, next, l, s_re, s_im);
    for (int i = l; i < n; ++i) {
      const R ur = bcast<R>(u[i], 0), ui = bcast<R>(u[i], 1);
      const R nr = bcast<R>(un[i], 0), ni = bcast<R>(un[i], 1);
      double* row = blk + static_cast<std::ptrdiff_t>(i) * kRow;
      for (int g = 0; g < G; ++g) {
        const R xr = simd::load<R>(row + 2 * L * g) - (ur * t_re[g] - ui * t_im[g]);
        const R xi = simd::load<R>(row + 2 * L * g + L) - (ur * t_im[g] + ui * t_re[g]);
        simd::store(row + 2 * L * g, xr);
        simd::store(row + 2 * L * g + L, xi);
        s_re[g] = s_re[g] + (nr * xr + ni * xi);
        s_im[g] = s_im[g] + (nr * xi - ni * xr);
      }
    }
    l = next;
    z = z_next;
  }
}

// The first L G vectors of v through the phase restoration and all reflections, by way of
// the planar block blk of 2 L G n doubles.
template <class R, int G>
MATDIAG_PLANAR_INLINE void reflect_block(Matrix<const Complex> a, int n, Matrix<const double> w,
                                         Matrix<Complex> v, double* blk) {
  constexpr int L = kSlots<R>;
  constexpr int kRow = 2 * L * G;
  restore_phases(a, n, L * G, v);
  for (int i = 0; i < n; ++i)
    for (int g = 0; g < G; ++g)
      for (int k = 0; k < L; ++k) {
        const Complex x = v.col(L * g + k + 1)[i];
        blk[i * kRow + 2 * L * g + k] = x.real();
        blk[i * kRow + 2 * L * g + L + k] = x.imag();
      }
  reflect_planar<R, G>(a, n, w, blk);
  for (int i = 0; i < n; ++i)
    for (int g = 0; g < G; ++g)
      for (int k = 0; k < L; ++k)
        v.col(L * g + k + 1)[i] =
            Complex(blk[i * kRow + 2 * L * g + k], blk[i * kRow + 2 * L * g + L + k]);
}

// The kernel's entries, one per instruction set: 4 G vectors with AVX2, 8 with AVX-512F.
template <int G>
MATDIAG_PLANAR_ENTRY("avx2")
void reflect_block_avx2(Matrix<const Complex> a, int n, Matrix<const double> w, Matrix<Complex> v,
                        double* blk) {
  reflect_block<simd::V4, G>(a, n, w, v, blk);
}
MATDIAG_PLANAR_ENTRY("avx512f")
void reflect_block_avx512(Matrix<const Complex> a, int n, Matrix<const double> w, Matrix<Complex> v,
                          double* blk) {
  reflect_block<simd::V8, 1>(a, n, w, v, blk);
}
#endif

// All count vectors: blocks of 4 registers' worth, then single registers, then one at a time.
template <class V>
MATDIAG_SIMD_INLINE void apply_reflections_with(Matrix<const Complex> a, int n,
                                                Matrix<const double> w, int count,
                                                Matrix<Complex> v) {
  constexpr int C = simd::kComplexPer<V>;
  int j = 0;
  for (; j + 4 * C <= count; j += 4 * C) reflect_vectors<V, 4>(a, n, w, v.from_col(j + 1));
  for (; j + C <= count; j += C) reflect_vectors<V, 1>(a, n, w, v.from_col(j + 1));
  for (; j < count; ++j) reflect_vectors<simd::V2, 1>(a, n, w, v.from_col(j + 1));
}

#if MATDIAG_SIMD_X86
// The planar block lives on the stack (64 KiB): eight vectors up to order 512, four up to
// order 1024. Larger orders take a block of planar_block_doubles(n) set aside for the call
// when the policy allows it (eight vectors held in the L2 cache, about 1.8 times as fast as
// the interleaved path at order 1025), and otherwise the interleaved path for every vector.
// Eight vectors of order 400 overflow the L1 cache but still beat four.
constexpr int kPlanarDoubles = 8192;
#endif

// Doubles of the planar block of eight vectors of order n, with room to align it to a cache line.
std::size_t planar_block_doubles(int n) { return 16 * static_cast<std::size_t>(n) + 8; }

// Phase restoration and the reflections H(1) ... H(n-2), n >= 3, at one register width V of
// with_simd_level(): with AVX2 (V4) blocks of eight and then four vectors go through the
// planar kernel first, with AVX-512F (V8) blocks of eight vectors in one register and then
// blocks of four; the rest take the interleaved path (at most four-wide). wide is a block of
// planar_block_doubles(n) or nullptr.
struct ApplyReflections {
  static constexpr bool kUsesAvx512 = true;

  template <class V>
  MATDIAG_SIMD_INLINE static void run(Matrix<const Complex> a, int n, Matrix<const double> w,
                                      int count, Matrix<Complex> v,
                                      [[maybe_unused]] const ExecutionPolicy* policy,
                                      [[maybe_unused]] double* wide) {
    int j = 0;
#if MATDIAG_SIMD_X86
    if constexpr (simd::kComplexPer<V> >= 2) {
      alignas(64) double blk[kPlanarDoubles];
      double* const wide_aligned =
          wide == nullptr ? nullptr
                          : wide + (8 - reinterpret_cast<std::uintptr_t>(wide) / 8 % 8) % 8;
      double* const blk8 = n <= kPlanarDoubles / 16 ? blk : wide_aligned;
      double* const blk4 = n <= kPlanarDoubles / 8 ? blk : wide_aligned;
      if (blk8 != nullptr) {
        for (; j + 8 <= count; j += 8) {
          if constexpr (simd::kComplexPer<V> == 4) {
            reflect_block_avx512(a, n, w, v.from_col(j + 1), blk8);
          } else {
            reflect_block_avx2<2>(a, n, w, v.from_col(j + 1), blk8);
          }
          if (!policy->report(SolverPhase::kBackTransform, j + 8, count)) return;  // cancelled
        }
      }
      if (blk4 != nullptr) {
        for (; j + 4 <= count; j += 4) {
          reflect_block_avx2<1>(a, n, w, v.from_col(j + 1), blk4);
          if (!policy->report(SolverPhase::kBackTransform, j + 4, count)) return;  // cancelled
        }
      }
    }
#endif
    // The interleaved kernels take at most two complex numbers a register.
    using Interleaved = std::conditional_t<(simd::kComplexPer<V> > 2), simd::V4, V>;
    restore_phases(a, n, count - j, v.from_col(j + 1));
    apply_reflections_with<Interleaved>(a, n, w, count - j, v.from_col(j + 1));
  }
};

// Whether back_transform() sets aside planar blocks of its own: when the policy allows work
// storage, AVX2 runs and the order is too large for the stack block of eight vectors.
bool wants_wide_blocks(int n, const ExecutionPolicy& policy) {
#if MATDIAG_SIMD_X86
  return policy.may_allocate && policy.simd >= SimdLevel::kAvx2 && n > kPlanarDoubles / 16;
#else
  (void)n;
  (void)policy;
  return false;
#endif
}

// Each vector times the reciprocal of its first component of largest |re| + |im|; a vector
// without a nonzero component is left as it is.
void scale_by_largest_component(int n, int count, Matrix<Complex> v) {
  for (int j = 1; j <= count; ++j) {
    Complex* vj = v.col(j);
    int r = 0;
    double largest = std::fabs(vj[0].real()) + std::fabs(vj[0].imag());
    for (int i = 1; i < n; ++i) {
      const double size = std::fabs(vj[i].real()) + std::fabs(vj[i].imag());
      if (size > largest) {
        largest = size;
        r = i;
      }
    }
    if (vj[r].real() == 0 && vj[r].imag() == 0) continue;
    const Complex z = reciprocal(vj[r]);
    for (int i = 0; i < n; ++i) vj[i] = mul(vj[i], z);
  }
}

// Whether vector j (0-based) starts a group of close eigenvalues: j = 0 or its eigenvalue lies
// more than eps from its predecessor's (a NaN difference joins the group).
bool starts_group(const double* e, int j, double eps) {
  return j == 0 || std::fabs(e[j] - e[j - 1]) > eps;
}

// Gram-Schmidt within each group of close eigenvalues (neighbours in e at most eps apart),
// then unit 2-norm, for the vectors first .. last-1 (0-based), where first starts a group.
// A vector of zero 2-norm is left as it is.
void orthonormalize(int n, int first, int last, const double* e, double eps, Matrix<Complex> v) {
  int g = first;
  for (int j = first; j < last; ++j) {
    if (starts_group(e, j, eps)) g = j;
    Complex* vj = v.col(j + 1);
    for (int i = g; i < j; ++i) {
      const Complex* vi = v.col(i + 1);
      Complex s(0.0, 0.0);
      for (int l = 0; l < n; ++l) s = add(s, conj_mul(vi[l], vj[l]));
      for (int l = 0; l < n; ++l) vj[l] = sub(vj[l], mul(vi[l], s));
    }
    double q = 0.0;
    for (int l = 0; l < n; ++l) {
      q = q + (vj[l].real() * vj[l].real() + vj[l].imag() * vj[l].imag());
    }
    if (q == 0) continue;
    const double f = std::sqrt(1.0 / q);
    for (int l = 0; l < n; ++l) vj[l] = scale(f, vj[l]);
  }
}

// The first vector of member t's share of the k vectors among parts members, moved on to the
// next group start (k when there is none): 0 for member 0, k for t = parts.
int group_share_begin(int k, int parts, int t, const double* e, double eps) {
  if (t == 0) return 0;
  if (t >= parts) return k;
  int j = share(k, parts, t).begin;
  while (j < k && !starts_group(e, j, eps)) ++j;
  return j;
}

// Phase restoration, reflections (n >= 3) and scaling of count vectors.
// wide: a block of planar_block_doubles(n), or nullptr.
void transform_and_scale(Matrix<const Complex> a, int n, Matrix<const double> w, int count,
                         Matrix<Complex> v, const ExecutionPolicy& policy, double* wide) {
  if (n >= 3) {
    simd::with_simd_level<ApplyReflections>(policy.simd, a, n, w, count, v, &policy, wide);
  } else {
    restore_phases(a, n, count, v);
  }
  scale_by_largest_component(n, count, v);
}

}  // namespace

std::size_t back_transform_block_doubles(int n, const ExecutionPolicy& policy) {
  return wants_wide_blocks(n, policy) ? planar_block_doubles(n) : 0;
}

void back_transform_range(Matrix<const Complex> a, int n, Matrix<const double> w, int first,
                          int last, Matrix<Complex> v, const ExecutionPolicy& policy,
                          double* block) {
  // The SIMD level and the storage rule of the policy, without its observer and team.
  ExecutionPolicy quiet;
  quiet.simd = policy.simd;
  quiet.may_allocate = policy.may_allocate;
  transform_and_scale(a, n, w, last - first, v.from_col(first + 1), quiet, block);
}

void orthonormalize_groups(int n, const Selection& s, const double* e, double eps,
                           Matrix<Complex> v, const ExecutionPolicy& policy) {
  if (!s.orthonormal) return;
  const int k = s.vectors;
  const int parts = policy.team == nullptr ? 1 : policy.team->size();
  if (parts == 1) {
    orthonormalize(n, 0, k, e, eps, v);
    return;
  }
  // Groups are independent of each other: each share is moved on to begin at a group start.
  policy.team->run([&](int t) {
    const int first = group_share_begin(k, parts, t, e, eps);
    const int last = group_share_begin(k, parts, t + 1, e, eps);
    if (first < last) orthonormalize(n, first, last, e, eps, v);
  });
}

void back_transform(Matrix<const Complex> a, int n, Matrix<const double> w, const Selection& s,
                    const double* e, double eps, Matrix<Complex> v, const ExecutionPolicy& policy) {
  const int count = s.vectors;
  policy.report(SolverPhase::kBackTransform, 0, count);
  // A planar block at large orders; without it the vectors take the interleaved path, with
  // the same bits.
  std::unique_ptr<double[]> wide;
  if (wants_wide_blocks(n, policy)) wide.reset(new (std::nothrow) double[planar_block_doubles(n)]);
  transform_and_scale(a, n, w, count, v, policy, wide.get());
  if (!policy.report(SolverPhase::kBackTransform, count, count)) return;  // cancelled
  if (s.orthonormal) orthonormalize(n, 0, count, e, eps, v);
}

}  // namespace matdiag::detail
