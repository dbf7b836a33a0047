// The accuracy ratios of LAPACK's eigensolver tests, for eigenpairs (values e, vectors V held
// column-major, n rows, m columns) of a Hermitian matrix A held in full:
//
//   decomposition_ratio        ZHET21 test 1: ||A - V E V^H||_1 / (||A||_1 n ULP)   (m = n)
//   projected_residual_ratio   ZHET22 test 1: ||V^H A V - E||_1 / (||A||_1 m ULP)
//   residual_ratio             ||A V - V E||_1 / (||A||_1 n ULP)
//   orthogonality_ratio        ZUNT01 (columns): ||I - V^H V||_1 / (n ULP)
//   orthogonality_max          max |(V^H V - I)_ij|, the figure the hard spectra are held to
//
// and for the generalized problem A x = lambda B x (values e, vectors X):
//
//   generalized_residual_ratio ZSGT01: ||A X - B X E||_1 / (||A||_1 ||X||_1 n ULP)
//   b_orthogonality_ratio      ||I - X^H B X||_1 / (n ULP)
//
// with ULP = 2^-52, ||A||_1 taken as at least the safe minimum 2^-1022, and the caps ZHET21 and
// ZHET22 put on the residual ratios (a ratio never exceeds 1 / ULP, and an error larger
// than ||A|| counts as n ||A|| at most when ||A|| < 1), so a garbage result reads as about
// 4.5e15 and not as an overflow. LAPACK's driver test holds every ratio to 50 (THRESH);
// ZHET21 forms I - V V^H for the orthogonality of a complete set, which for square V has the
// same 2-norm as I - V^H V. The products go through BLAS (zgemm), declared here.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

#include "support/column_major.h"

extern "C" {
// C := alpha op(A) op(B) + beta C.
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta,
            std::complex<double>* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
}

namespace matdiag::testing_support {

inline constexpr double kLapackUlp = 0x1p-52;

// The largest column sum of |x(i, j)|, x rows-by-cols column-major (NaN if any entry is NaN).
inline double one_norm(const std::vector<std::complex<double>>& x, int rows, int cols) {
  double norm = 0.0;
  for (int j = 1; j <= cols; ++j) {
    double sum = 0.0;
    for (int i = 1; i <= rows; ++i) sum += std::abs(x[offset(i, j, rows)]);
    norm = sum > norm || std::isnan(sum) ? sum : norm;
  }
  return norm;
}

// op(x) op(y) by zgemm: x and y column-major with x_rows and y_rows rows; the product is
// rows-by-cols, the inner dimension k.
inline std::vector<std::complex<double>> product(char op_x,
                                                 const std::vector<std::complex<double>>& x,
                                                 int x_rows, char op_y,
                                                 const std::vector<std::complex<double>>& y,
                                                 int y_rows, int rows, int cols, int k) {
  std::vector<std::complex<double>> c(to_size(rows) * to_size(cols));
  const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
  if (rows > 0 && cols > 0 && k > 0)
    zgemm_(&op_x, &op_y, &rows, &cols, &k, &one, x.data(), &x_rows, y.data(), &y_rows, &zero,
           c.data(), &rows, 1, 1);
  return c;
}

// ZHET21's and ZHET22's ratio of an error norm wnorm to anorm * k * ULP, with their caps.
inline double capped_ratio(double wnorm, double anorm, int k) {
  const double scale = static_cast<double>(k) * kLapackUlp;
  if (anorm > wnorm) return (wnorm / anorm) / scale;
  if (anorm < 1.0) return (std::min(wnorm, k * anorm) / anorm) / scale;
  if (std::isnan(wnorm)) return wnorm;
  return std::min(wnorm / anorm, static_cast<double>(k)) / scale;
}

inline double hermitian_norm(const std::vector<std::complex<double>>& a, int n) {
  return std::max(one_norm(a, n, n), std::numeric_limits<double>::min());
}

// ||A - V E V^H||_1 / (||A||_1 n ULP): V n-by-n, e its n values.
inline double decomposition_ratio(const std::vector<std::complex<double>>& a, int n,
                                  const std::vector<double>& e,
                                  const std::vector<std::complex<double>>& v) {
  const int m = static_cast<int>(e.size());
  std::vector<std::complex<double>> ve(
      v.begin(), v.begin() + static_cast<std::ptrdiff_t>(to_size(n) * to_size(m)));
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) ve[offset(i, j, n)] *= e[to_size(j - 1)];
  const std::vector<std::complex<double>> vev = product('N', ve, n, 'C', v, n, n, n, m);
  std::vector<std::complex<double>> w(a);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] -= vev[i];
  return capped_ratio(one_norm(w, n, n), hermitian_norm(a, n), n);
}

// ||V^H A V - E||_1 / (||A||_1 m ULP): V n-by-m, e its m values.
inline double projected_residual_ratio(const std::vector<std::complex<double>>& a, int n,
                                       const std::vector<double>& e,
                                       const std::vector<std::complex<double>>& v) {
  const int m = static_cast<int>(e.size());
  if (m == 0) return 0.0;
  const std::vector<std::complex<double>> av = product('N', a, n, 'N', v, n, n, m, n);
  std::vector<std::complex<double>> w = product('C', v, n, 'N', av, n, m, m, n);
  for (int j = 1; j <= m; ++j) w[offset(j, j, m)] -= e[to_size(j - 1)];
  return capped_ratio(one_norm(w, m, m), hermitian_norm(a, n), m);
}

// ||A V - V E||_1 / (||A||_1 n ULP): V n-by-m, e its m values.
inline double residual_ratio(const std::vector<std::complex<double>>& a, int n,
                             const std::vector<double>& e,
                             const std::vector<std::complex<double>>& v) {
  const int m = static_cast<int>(e.size());
  if (m == 0) return 0.0;
  std::vector<std::complex<double>> w = product('N', a, n, 'N', v, n, n, m, n);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) w[offset(i, j, n)] -= v[offset(i, j, n)] * e[to_size(j - 1)];
  return capped_ratio(one_norm(w, n, m), hermitian_norm(a, n), n);
}

// V^H V - I for V n-by-m.
inline std::vector<std::complex<double>> gram_defect(const std::vector<std::complex<double>>& v,
                                                     int n, int m) {
  std::vector<std::complex<double>> g = product('C', v, n, 'N', v, n, m, m, n);
  for (int j = 1; j <= m; ++j) g[offset(j, j, m)] -= 1.0;
  return g;
}

// ||I - V^H V||_1 / (n ULP) for V n-by-m.
inline double orthogonality_ratio(const std::vector<std::complex<double>>& v, int n, int m) {
  if (m == 0) return 0.0;
  return one_norm(gram_defect(v, n, m), m, m) / (n * kLapackUlp);
}

// max |(V^H V - I)_ij| for V n-by-m (NaN if any entry is NaN).
inline double orthogonality_max(const std::vector<std::complex<double>>& v, int n, int m) {
  double worst = 0.0;
  for (const std::complex<double>& z : gram_defect(v, n, m)) {
    const double x = std::abs(z);
    worst = x > worst || std::isnan(x) ? x : worst;
  }
  return worst;
}

// ||A X - B X E||_1 / (||A||_1 ||X||_1 n ULP): X n-by-m, e its m values.
inline double generalized_residual_ratio(const std::vector<std::complex<double>>& a,
                                         const std::vector<std::complex<double>>& b, int n,
                                         const std::vector<double>& e,
                                         const std::vector<std::complex<double>>& x) {
  const int m = static_cast<int>(e.size());
  if (m == 0) return 0.0;
  std::vector<std::complex<double>> w = product('N', a, n, 'N', x, n, n, m, n);
  const std::vector<std::complex<double>> bx = product('N', b, n, 'N', x, n, n, m, n);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= n; ++i) w[offset(i, j, n)] -= bx[offset(i, j, n)] * e[to_size(j - 1)];
  const double scale = hermitian_norm(a, n) * one_norm(x, n, m);
  return (one_norm(w, n, m) / scale) / (n * kLapackUlp);
}

// ||I - X^H B X||_1 / (n ULP) for X n-by-m.
inline double b_orthogonality_ratio(const std::vector<std::complex<double>>& b,
                                    const std::vector<std::complex<double>>& x, int n, int m) {
  if (m == 0) return 0.0;
  const std::vector<std::complex<double>> bx = product('N', b, n, 'N', x, n, n, m, n);
  std::vector<std::complex<double>> g = product('C', x, n, 'N', bx, n, m, m, n);
  for (int j = 1; j <= m; ++j) g[offset(j, j, m)] -= 1.0;
  return one_norm(g, m, m) / (n * kLapackUlp);
}

}  // namespace matdiag::testing_support
