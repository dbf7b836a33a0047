// From eigenvectors of the tridiagonal matrix T to normalized eigenvectors of the given
// Hermitian matrix: phase restoration, Householder back-transformation, scaling by the
// largest component and, for k > 0, orthonormalization within groups of close eigenvalues.
#include <cmath>

#include "complex_arith.h"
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

// y := H(1) H(2) ... H(n-2) y for every vector, H(l) = I - u(l) u(l)^H / gamma(l).
void apply_reflections(const Complex* a, int n, std::ptrdiff_t ld, const double* w, int count,
                       Complex* v) {
  for (int j = 0; j < count; ++j) {
    Complex* vj = v + j * ld;
    for (int l = n - 2; l >= 1; --l) {
      const Complex* u = a + (l - 1) * ld;  // u(i) = u[i-1], i = l+1..n
      // gamma = -w(l,2) * (a(l+1,l) * conj(a(l,l)))
      const Complex gamma = scale(-w[l - 1 + ld], mul_conj(u[l], u[l - 1]));
      if (gamma.real() == 0 && gamma.imag() == 0) continue;
      const Complex z = reciprocal(gamma);
      Complex s(0.0, 0.0);
      for (int i = l + 1; i <= n; ++i) s = add(s, conj_mul(u[i - 1], vj[i - 1]));
      const Complex t = mul(z, s);
      for (int i = l + 1; i <= n; ++i) vj[i - 1] = sub(vj[i - 1], mul(u[i - 1], t));
    }
  }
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
void orthonormalize(int n, std::ptrdiff_t ld, int count, const double* e, double eps,
                    Complex* v) {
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
                    double eps, Complex* v) {
  const std::ptrdiff_t ld = lda;
  const int count = k < 0 ? -k : k;
  restore_phases(a, n, ld, count, v);
  if (n >= 3) apply_reflections(a, n, ld, w, count, v);
  scale_by_largest_component(n, ld, count, v);
  if (k < 0) return;
  orthonormalize(n, ld, count, e, eps, v);
}

}  // namespace matdiag::detail
