// From eigenvectors of the tridiagonal matrix T to normalized eigenvectors of the given
// Hermitian matrix: phase restoration, Householder back-transformation, scaling by the
// largest component and, for k > 0, orthonormalization within groups of close eigenvalues.
// Vectorization is written out by hand here (complex_simd.h); with AVX2, blocks of four or
// eight vectors are copied into a planar stack block (one vector per SIMD slot) while all
// reflections pass over them. The compiler's own vectorizer is off for the solver
// (cmake/floating_point.cmake).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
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
    const Complex* u = a.col(l);  // u(i) = u[i-1], i = l+1..n
    // gamma = -w(l,2) * (a(l+1,l) * conj(a(l,l)))
    const Complex gamma = scale(-w(l, 2), mul_conj(u[l], u[l - 1]));
    if (gamma.real() == 0 && gamma.imag() == 0) continue;
    const Complex z = reciprocal(gamma);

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
// The divisor's reciprocal z of reflection l (1-based); false when the reflection is skipped.
MATDIAG_SIMD_INLINE bool reflection_factor(Matrix<const Complex> a, Matrix<const double> w, int l,
                                           Complex& z) {
  const Complex* u = a.col(l);
  // gamma = -w(l,2) * (a(l+1,l) * conj(a(l,l)))
  const Complex gamma = scale(-w(l, 2), mul_conj(u[l], u[l - 1]));
  if (gamma.real() == 0 && gamma.imag() == 0) return false;
  z = reciprocal(gamma);
  return true;
}

// Four consecutive doubles of a planar block.
MATDIAG_SIMD_INLINE simd::V4 load4(const double* p) {
  simd::V4 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
MATDIAG_SIMD_INLINE void store4(double* p, simd::V4 x) { std::memcpy(p, &x, sizeof x); }
// bcast4(z, part): the real (part 0) or imaginary (part 1) part of z in every slot, by one
// load instruction (vbroadcastsd from memory). A scalar load and a register broadcast, or two
// shuffles, cost GCC's code about 12% of the back-transformation's time; GCC emits the memory
// form only for the AVX intrinsic, so with GCC the planar helpers are compiled for AVX2
// themselves and reflect_block_planar() is an ordinary call from the AVX2 kernel. Clang picks
// the memory form by itself, and as it checks vector ABIs before inlining, its helpers stay
// plain inline functions.
#if defined(__clang__)
#define MATDIAG_AVX2_INLINE MATDIAG_SIMD_INLINE
MATDIAG_AVX2_INLINE simd::V4 bcast4(const Complex& z, int part) {
  const double x = part == 0 ? z.real() : z.imag();
  return simd::V4{x, x, x, x};
}
#else
#define MATDIAG_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))
MATDIAG_AVX2_INLINE simd::V4 bcast4(const Complex& z, int part) {
  return _mm256_broadcast_sd(reinterpret_cast<const double*>(&z) + part);
}
#endif

// s := s + conj(u(i)) v(i) for rows first..last-1 (0-based) of a planar block, in order.
template <int G>
MATDIAG_AVX2_INLINE void planar_sums(const Complex* u, const double* blk, int first, int last,
                                     simd::V4* s_re, simd::V4* s_im) {
  using simd::V4;
  constexpr int kRow = 8 * G;
  for (int i = first; i < last; ++i) {
    const V4 ur = bcast4(u[i], 0), ui = bcast4(u[i], 1);
    const double* row = blk + static_cast<std::ptrdiff_t>(i) * kRow;
    for (int g = 0; g < G; ++g) {
      const V4 xr = load4(row + 8 * g), xi = load4(row + 8 * g + 4);
      s_re[g] = s_re[g] + (ur * xr + ui * xi);
      s_im[g] = s_im[g] + (ur * xi - ui * xr);
    }
  }
}

// The reflections for 4 * G vectors held in a planar block: row i occupies 8 * G doubles,
// for each group of four vectors their four real parts and then their four imaginary parts,
// so that every SIMD slot is one vector and no lane is ever permuted. The per-vector
// operations are those of reflect_vectors():
//   s := s + conj(u(i)) v(i)  re: s_re + (u_re v_re + u_im v_im)
//                             im: s_im + (u_re v_im - u_im v_re)
//   t := z s                  (z_re s_re - z_im s_im, z_re s_im + z_im s_re)
//   v(i) := v(i) - u(i) t     re: v_re - (u_re t_re - u_im t_im)
//                             im: v_im - (u_re t_im + u_im t_re)
// (conj_mul's (-u_im) v_im subtracted equals u_im v_im added, and x + (-y) is x - y).
// The update by reflection l and the sum of the next reflection that is not skipped run in
// one pass over the rows: row i is first updated, then added to the next sum, so each sum
// still takes the rows in increasing order, each as the previous reflection left it.
template <int G>
MATDIAG_AVX2_INLINE void reflect_planar(Matrix<const Complex> a, int n, Matrix<const double> w,
                                        double* blk) {
  using simd::splat;
  using simd::V4;
  constexpr int kRow = 8 * G;

  int l = n - 2;
  Complex z;
  while (l >= 1 && !reflection_factor(a, w, l, z)) --l;
  if (l < 1) return;
  V4 s_re[G], s_im[G];
  for (int g = 0; g < G; ++g) s_re[g] = s_im[g] = splat<V4>(0.0);
  planar_sums<G>(a.col(l), blk, l, n, s_re, s_im);

  for (;;) {
    const Complex* u = a.col(l);
    const V4 zr = splat<V4>(z.real()), zi = splat<V4>(z.imag());
    V4 t_re[G], t_im[G];
    for (int g = 0; g < G; ++g) {
      t_re[g] = zr * s_re[g] - zi * s_im[g];
      t_im[g] = zr * s_im[g] + zi * s_re[g];
    }
    int next = l - 1;
    Complex z_next;
    while (next >= 1 && !reflection_factor(a, w, next, z_next)) --next;

    if (next < 1) {  // the last reflection: update only
      for (int i = l; i < n; ++i) {
        const V4 ur = bcast4(u[i], 0), ui = bcast4(u[i], 1);
        double* row = blk + static_cast<std::ptrdiff_t>(i) * kRow;
        for (int g = 0; g < G; ++g) {
          const V4 xr = load4(row + 8 * g), xi = load4(row + 8 * g + 4);
          store4(row + 8 * g, xr - (ur * t_re[g] - ui * t_im[g]));
          store4(row + 8 * g + 4, xi - (ur * t_im[g] + ui * t_re[g]));
        }
      }
      return;
    }

    // Rows next..l-1 are not touched by reflection l: their terms come first.
    const Complex* un = a.col(next);
    for (int g = 0; g < G; ++g) s_re[g] = s_im[g] = splat<V4>(0.0);
    planar_sums<G>(un, blk, next, l, s_re, s_im);
    for (int i = l; i < n; ++i) {
      const V4 ur = bcast4(u[i], 0), ui = bcast4(u[i], 1);
      const V4 nr = bcast4(un[i], 0), ni = bcast4(un[i], 1);
      double* row = blk + static_cast<std::ptrdiff_t>(i) * kRow;
      for (int g = 0; g < G; ++g) {
        const V4 xr = load4(row + 8 * g) - (ur * t_re[g] - ui * t_im[g]);
        const V4 xi = load4(row + 8 * g + 4) - (ur * t_im[g] + ui * t_re[g]);
        store4(row + 8 * g, xr);
        store4(row + 8 * g + 4, xi);
        s_re[g] = s_re[g] + (nr * xr + ni * xi);
        s_im[g] = s_im[g] + (nr * xi - ni * xr);
      }
    }
    l = next;
    z = z_next;
  }
}

// Vectors j0 .. j0 + 4G - 1 through the phase restoration (as restore_phases(), while they
// are copied into the planar block blk of 8 G n doubles) and all reflections.
template <int G>
__attribute__((target("avx2"))) void reflect_block_planar(Matrix<const Complex> a, int n,
                                                          Matrix<const double> w, Matrix<Complex> v,
                                                          double* blk) {
  constexpr int kRow = 8 * G;
  Complex c(1.0, 0.0);
  for (int i = 0; i < n; ++i) {
    if (i > 0) c = mul(a(i, i), c);  // row i + 1 takes p(i) ... p(1)
    for (int g = 0; g < G; ++g)
      for (int k = 0; k < 4; ++k) {
        Complex x = v.col(4 * g + k + 1)[i];
        if (i > 0) x = mul(x, c);
        blk[i * kRow + 8 * g + k] = x.real();
        blk[i * kRow + 8 * g + 4 + k] = x.imag();
      }
  }
  reflect_planar<G>(a, n, w, blk);
  for (int i = 0; i < n; ++i)
    for (int g = 0; g < G; ++g)
      for (int k = 0; k < 4; ++k)
        v.col(4 * g + k + 1)[i] = Complex(blk[i * kRow + 8 * g + k], blk[i * kRow + 8 * g + 4 + k]);
}

// With AVX-512F, eight vectors in one 512-bit register: row i of the planar block holds their
// eight real parts and then their eight imaginary parts (16 doubles), and every operation is
// that of reflect_planar() on one vector per slot. The reflections are bound by arithmetic, so
// the twice as wide registers take about two thirds of the AVX2 block's time.
typedef double V8 __attribute__((vector_size(64)));
#if defined(__clang__)
#define MATDIAG_AVX512_INLINE MATDIAG_SIMD_INLINE
MATDIAG_AVX512_INLINE V8 bcast8(const Complex& z, int part) {
  const double x = part == 0 ? z.real() : z.imag();
  return V8{x, x, x, x, x, x, x, x};
}
#else
#define MATDIAG_AVX512_INLINE inline __attribute__((always_inline, target("avx512f")))
MATDIAG_AVX512_INLINE V8 bcast8(const Complex& z, int part) {
  return _mm512_set1_pd(reinterpret_cast<const double*>(&z)[part]);
}
#endif
MATDIAG_AVX512_INLINE V8 load8(const double* p) {
  V8 x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
MATDIAG_AVX512_INLINE void store8(double* p, V8 x) { std::memcpy(p, &x, sizeof x); }

// s := s + conj(u(i)) v(i) for rows first..last-1 (0-based) of the eight-vector block.
MATDIAG_AVX512_INLINE void planar8_sums(const Complex* u, const double* blk, int first, int last,
                                        V8& s_re, V8& s_im) {
  for (int i = first; i < last; ++i) {
    const V8 ur = bcast8(u[i], 0), ui = bcast8(u[i], 1);
    const double* row = blk + static_cast<std::ptrdiff_t>(i) * 16;
    const V8 xr = load8(row), xi = load8(row + 8);
    s_re = s_re + (ur * xr + ui * xi);
    s_im = s_im + (ur * xi - ui * xr);
  }
}

// reflect_planar() for the eight-vector block of 16 doubles a row.
MATDIAG_AVX512_INLINE void reflect_planar8(Matrix<const Complex> a, int n, Matrix<const double> w,
                                           double* blk) {
  const V8 zero = {};
  int l = n - 2;
  Complex z;
  while (l >= 1 && !reflection_factor(a, w, l, z)) --l;
  if (l < 1) return;
  V8 s_re = zero, s_im = zero;
  planar8_sums(a.col(l), blk, l, n, s_re, s_im);

  for (;;) {
    const Complex* u = a.col(l);
    const V8 zr = bcast8(z, 0), zi = bcast8(z, 1);
    const V8 t_re = zr * s_re - zi * s_im;
    const V8 t_im = zr * s_im + zi * s_re;
    int next = l - 1;
    Complex z_next;
    while (next >= 1 && !reflection_factor(a, w, next, z_next)) --next;

    if (next < 1) {  // the last reflection: update only
      for (int i = l; i < n; ++i) {
        const V8 ur = bcast8(u[i], 0), ui = bcast8(u[i], 1);
        double* row = blk + static_cast<std::ptrdiff_t>(i) * 16;
        store8(row, load8(row) - (ur * t_re - ui * t_im));
        store8(row + 8, load8(row + 8) - (ur * t_im + ui * t_re));
      }
      return;
    }

    // Rows next..l-1 are not touched by reflection l: their terms come first.
    const Complex* un = a.col(next);
    s_re = zero;
    s_im = zero;
    planar8_sums(un, blk, next, l, s_re, s_im);
    for (int i = l; i < n; ++i) {
      const V8 ur = bcast8(u[i], 0), ui = bcast8(u[i], 1);
      const V8 nr = bcast8(un[i], 0), ni = bcast8(un[i], 1);
      double* row = blk + static_cast<std::ptrdiff_t>(i) * 16;
      const V8 xr = load8(row) - (ur * t_re - ui * t_im);
      const V8 xi = load8(row + 8) - (ur * t_im + ui * t_re);
      store8(row, xr);
      store8(row + 8, xi);
      s_re = s_re + (nr * xr + ni * xi);
      s_im = s_im + (nr * xi - ni * xr);
    }
    l = next;
    z = z_next;
  }
}

// reflect_block_planar() for vectors j0 .. j0 + 7 in the eight-vector block blk of 16 n doubles.
__attribute__((target("avx512f"))) void reflect_block_planar8(Matrix<const Complex> a, int n,
                                                              Matrix<const double> w,
                                                              Matrix<Complex> v, double* blk) {
  Complex c(1.0, 0.0);
  for (int i = 0; i < n; ++i) {
    if (i > 0) c = mul(a(i, i), c);  // row i + 1 takes p(i) ... p(1)
    for (int k = 0; k < 8; ++k) {
      Complex x = v.col(k + 1)[i];
      if (i > 0) x = mul(x, c);
      blk[i * 16 + k] = x.real();
      blk[i * 16 + 8 + k] = x.imag();
    }
  }
  reflect_planar8(a, n, w, blk);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 8; ++k) v.col(k + 1)[i] = Complex(blk[i * 16 + k], blk[i * 16 + 8 + k]);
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

// Phase restoration and the reflections H(1) ... H(n-2), n >= 3, at one vector width. With
// AVX2, blocks of eight or four vectors go through the planar block first; wide is a block of
// planar_block_doubles(n) or nullptr.
struct ApplyReflections {
  template <class V>
  MATDIAG_SIMD_INLINE static void run(Matrix<const Complex> a, int n, Matrix<const double> w,
                                      int count, Matrix<Complex> v,
                                      [[maybe_unused]] const ExecutionPolicy* policy,
                                      [[maybe_unused]] double* wide) {
    int j = 0;
#if MATDIAG_SIMD_X86
    if constexpr (simd::kComplexPer<V> == 2) {
      alignas(64) double blk[kPlanarDoubles];
      double* const wide_aligned =
          wide == nullptr ? nullptr
                          : wide + (8 - reinterpret_cast<std::uintptr_t>(wide) / 8 % 8) % 8;
      double* const blk8 = n <= kPlanarDoubles / 16 ? blk : wide_aligned;
      double* const blk4 = n <= kPlanarDoubles / 8 ? blk : wide_aligned;
      if (blk8 != nullptr) {
        for (; j + 8 <= count; j += 8) {
          if (policy->simd == SimdLevel::kAvx512) {
            reflect_block_planar8(a, n, w, v.from_col(j + 1), blk8);
          } else {
            reflect_block_planar<2>(a, n, w, v.from_col(j + 1), blk8);
          }
          if (!policy->report(SolverPhase::kBackTransform, j + 8, count)) return;  // cancelled
        }
      }
      if (blk4 != nullptr) {
        for (; j + 4 <= count; j += 4) {
          reflect_block_planar<1>(a, n, w, v.from_col(j + 1), blk4);
          if (!policy->report(SolverPhase::kBackTransform, j + 4, count)) return;  // cancelled
        }
      }
    }
#endif
    restore_phases(a, n, count - j, v.from_col(j + 1));
    apply_reflections_with<V>(a, n, w, count - j, v.from_col(j + 1));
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
  ExecutionPolicy quiet = policy;
  quiet.observer = {};
  quiet.team = nullptr;
  transform_and_scale(a, n, w, last - first, v.from_col(first + 1), quiet, block);
}

void orthonormalize_groups(int n, int k, const double* e, double eps, Matrix<Complex> v,
                           const ExecutionPolicy& policy) {
  if (k <= 0) return;
  const int parts = policy.team == nullptr ? 1 : policy.team->size();
  if (parts == 1) {
    orthonormalize(n, 0, k, e, eps, v);
    return;
  }
  // Groups are independent of each other: each share is moved on to begin at a group start.
  std::vector<int> begin(static_cast<std::size_t>(parts) + 1, k);
  for (int t = 1; t < parts; ++t) {
    int j = share(k, parts, t).begin;
    while (j < k && !starts_group(e, j, eps)) ++j;
    begin[static_cast<std::size_t>(t)] = j;
  }
  begin[0] = 0;
  policy.team->run([&](int t) {
    const int first = begin[static_cast<std::size_t>(t)];
    const int last = begin[static_cast<std::size_t>(t) + 1];
    if (first < last) orthonormalize(n, first, last, e, eps, v);
  });
}

void back_transform(Matrix<const Complex> a, int n, Matrix<const double> w, int k, const double* e,
                    double eps, Matrix<Complex> v, const ExecutionPolicy& policy) {
  const int count = k < 0 ? -k : k;
  policy.report(SolverPhase::kBackTransform, 0, count);
  const int parts = policy.team == nullptr ? 1 : policy.team->size();
  // A planar block for each member at large orders; without it the vectors take the
  // interleaved path, with the same bits.
  std::unique_ptr<double[]> wide;
  if (wants_wide_blocks(n, policy)) {
    wide.reset(
        new (std::nothrow) double[planar_block_doubles(n) * static_cast<std::size_t>(parts)]);
  }
  auto wide_of = [&wide, n](int t) {
    return wide == nullptr ? nullptr
                           : wide.get() + planar_block_doubles(n) * static_cast<std::size_t>(t);
  };
  if (parts == 1) {
    transform_and_scale(a, n, w, count, v, policy, wide_of(0));
    if (!policy.report(SolverPhase::kBackTransform, count, count)) return;  // cancelled
    orthonormalize_groups(n, k, e, eps, v, policy);
    return;
  }

  // Every vector is transformed and scaled on its own: the members take contiguous shares
  // (and tell no observer).
  ExecutionPolicy quiet = policy;
  quiet.observer = {};
  policy.team->run([&](int t) {
    const Range r = share(count, parts, t);
    transform_and_scale(a, n, w, r.end - r.begin, v.from_col(r.begin + 1), quiet, wide_of(t));
  });
  policy.report(SolverPhase::kBackTransform, count, count);
  orthonormalize_groups(n, k, e, eps, v, policy);
}

}  // namespace matdiag::detail
