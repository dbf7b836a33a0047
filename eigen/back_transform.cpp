// From eigenvectors of the tridiagonal matrix T to normalized eigenvectors of the given
// Hermitian matrix: phase restoration, Householder back-transformation, scaling by the
// largest component and, for k > 0, orthonormalization within groups of close eigenvalues.
// Vectorization is written out by hand here (complex_simd.h). GCC's own vectorizer can turn
// scalar complex products into fused multiply-adds (seen with AVX-512 targets) although
// contraction is off, so it is switched off for this file.
#pragma GCC optimize("no-tree-vectorize")
// The wide kernels are always inlined into functions compiled for their instruction set, so
// the ABI of passing wide vectors never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cmath>

#include "complex_arith.h"
#include "complex_simd.h"
#include "phases.h"

namespace matdiag::detail {

namespace {

// Row i of every vector times c(i) = p(i-1) * ... * p(1), c(1) = 1.
void restore_phases(const Complex* a, int n, std::ptrdiff_t ld, int count, Complex* v) {
  Complex c(1.0, 0.0);
  for (int i = 1; i < n; ++i) {
    c = mul(a[(i - 1) + (i - 1) * ld], c);
    for (int j = 0; j < count; ++j) {
      Complex& vij = v[i + j * ld];
      vij = mul(vij, c);
    }
  }
}

// y := H(1) H(2) ... H(n-2) y for R * kComplexPer<V> vectors at once (columns ld apart from
// v), H(l) = I - u(l) u(l)^H / gamma(l). Each vector goes through l = n-2 .. 1 with its own
// sum s over rows l+1..n in increasing order, exactly as one vector alone. The sums hold one
// vector per SIMD slot; the update v(i) -= u(i) t, independent per element, runs over
// consecutive rows of one vector per register. The block of vectors stays in the L1 cache
// while all reflections pass over it.
template <class V, int R>
MATDIAG_SIMD_INLINE void reflect_vectors(const Complex* a, int n, std::ptrdiff_t ld,
                                         const double* w, Complex* v) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  for (int l = n - 2; l >= 1; --l) {
    const Complex* u = a + (l - 1) * ld;  // u(i) = u[i-1], i = l+1..n
    // gamma = -w(l,2) * (a(l+1,l) * conj(a(l,l)))
    const Complex gamma = scale(-w[l - 1 + ld], mul_conj(u[l], u[l - 1]));
    if (gamma.real() == 0 && gamma.imag() == 0) continue;
    const Complex z = reciprocal(gamma);

    // s = sum conj(u(i)) v(i), one chain per vector.
    V s[R];
    for (int r = 0; r < R; ++r) s[r] = splat<V>(0.0);
    for (int i = l; i < n; ++i) {
      const V ure = splat<V>(u[i].real());
      const V uic = splat<V>(u[i].imag()) * pair<V>(1.0, -1.0);
      for (int r = 0; r < R; ++r) {
        const V x = load_strided<V>(v + i + r * C * ld, ld);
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
        Complex* p = v + i + b * ld;
        store(p, load<V>(p) - (t_re[b] * ui + t_im[b] * ui_turn));
      }
    }
    for (; i < n; ++i) {
      const V2 ui = load<V2>(u + i);
      const V2 ui_turn = turn(ui);
      for (int b = 0; b < kVectors; ++b) {
        Complex* p = v + i + b * ld;
        store(p, load<V2>(p) - (splat<V2>(t[b].real()) * ui + splat<V2>(t[b].imag()) * ui_turn));
      }
    }
  }
}

// All count vectors: blocks of 4 registers' worth, then single registers, then one at a time.
template <class V>
MATDIAG_SIMD_INLINE void apply_reflections_with(const Complex* a, int n, std::ptrdiff_t ld,
                                                const double* w, int count, Complex* v) {
  constexpr int C = simd::kComplexPer<V>;
  int j = 0;
  for (; j + 4 * C <= count; j += 4 * C) reflect_vectors<V, 4>(a, n, ld, w, v + j * ld);
  for (; j + C <= count; j += C) reflect_vectors<V, 1>(a, n, ld, w, v + j * ld);
  for (; j < count; ++j) reflect_vectors<simd::V2, 1>(a, n, ld, w, v + j * ld);
}

void apply_reflections_sse2(const Complex* a, int n, std::ptrdiff_t ld, const double* w, int count,
                            Complex* v) {
  apply_reflections_with<simd::V2>(a, n, ld, w, count, v);
}
#if MATDIAG_SIMD_X86
__attribute__((target("avx2"))) void apply_reflections_avx2(const Complex* a, int n,
                                                            std::ptrdiff_t ld, const double* w,
                                                            int count, Complex* v) {
  apply_reflections_with<simd::V4>(a, n, ld, w, count, v);
}
#endif

void apply_reflections(const Complex* a, int n, std::ptrdiff_t ld, const double* w, int count,
                       Complex* v, SimdLevel level) {
#if MATDIAG_SIMD_X86
  if (level == SimdLevel::kAvx2) return apply_reflections_avx2(a, n, ld, w, count, v);
#endif
  (void)level;
  apply_reflections_sse2(a, n, ld, w, count, v);
}

// Each vector times the reciprocal of its first component of largest |re| + |im|; a vector
// without a nonzero component is left as it is.
void scale_by_largest_component(int n, std::ptrdiff_t ld, int count, Complex* v) {
  for (int j = 0; j < count; ++j) {
    Complex* vj = v + j * ld;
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

// Gram-Schmidt within each group of close eigenvalues (neighbours in e at most eps apart),
// then unit 2-norm. A vector of zero 2-norm is left as it is.
void orthonormalize(int n, std::ptrdiff_t ld, int count, const double* e, double eps, Complex* v) {
  int g = 0;
  for (int j = 0; j < count; ++j) {
    if (j == 0 || std::fabs(e[j] - e[j - 1]) > eps) g = j;
    Complex* vj = v + j * ld;
    for (int i = g; i < j; ++i) {
      const Complex* vi = v + i * ld;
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

}  // namespace

void back_transform(const Complex* a, int n, int lda, const double* w, int k, const double* e,
                    double eps, Complex* v, SimdLevel level) {
  const std::ptrdiff_t ld = lda;
  const int count = k < 0 ? -k : k;
  restore_phases(a, n, ld, count, v);
  if (n >= 3) apply_reflections(a, n, ld, w, count, v, level);
  scale_by_largest_component(n, ld, count, v);
  if (k < 0) return;
  orthonormalize(n, ld, count, e, eps, v);
}

}  // namespace matdiag::detail
