// Matrices whose eigenvectors bisection and inverse iteration find hard to keep orthogonal:
// eigenvalues closer than the bisection resolves, with no exact ties to group them by.
//
//   W21+                      Wilkinson's tridiagonal W21+: diagonal |10 - i| (i = 0..20),
//                             off-diagonal 1; its largest pairs agree to 1e-14 and beyond
//   two W21+ glued by g       diag(W21+, W21+) with the coupling g between them (order 42):
//                             every eigenvalue doubled to within about g
//   graded 1 .. 1e-16         D R D, R random Hermitian (entries in (-1, 1), libtmglib), D
//                             falling geometrically from 1 to 1e-8 (order 40)
//   1-2-1, order 1000         tridiagonal 2 on the diagonal, -1 beside it: eigenvalues
//                             2 - 2 cos(k pi / 1001), the smallest ones 1e-5 apart
//   cluster w wide            U diag(d) U^H (libtmglib's ZLATMS with the eigenvalues given,
//                             U random unitary), order 50: 25 eigenvalues evenly spread
//                             over [1, 1 + w], 25 evenly spread over [-1, 0.5]
#pragma once

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "support/column_major.h"
#include "support/lapack_test_matrices.h"

namespace matdiag::testing_support {

struct HardSpectrum {
  std::string name;
  int n;
  std::vector<std::complex<double>> a;  // n-by-n, full, column-major
};

// The real symmetric tridiagonal matrix with diagonal d and off-diagonal b, held in full.
inline std::vector<std::complex<double>> tridiagonal_matrix(const std::vector<double>& d,
                                                            const std::vector<double>& b) {
  const std::size_t n = d.size();
  std::vector<std::complex<double>> a(n * n, {0.0, 0.0});
  for (std::size_t i = 0; i < n; ++i) a[i + i * n] = d[i];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    a[(i + 1) + i * n] = b[i];
    a[i + (i + 1) * n] = b[i];
  }
  return a;
}

// `copies` copies of W21+ along the diagonal, neighbouring copies coupled by `glue`.
inline HardSpectrum glued_wilkinson(const std::string& name, int copies, double glue) {
  std::vector<double> d, b;
  for (int c = 0; c < copies; ++c) {
    if (c > 0) b.push_back(glue);
    for (int i = 0; i <= 20; ++i) {
      d.push_back(std::abs(10.0 - i));
      if (i < 20) b.push_back(1.0);
    }
  }
  return {name, static_cast<int>(d.size()), tridiagonal_matrix(d, b)};
}

inline HardSpectrum one_two_one(int n) {
  return {"1-2-1, order " + std::to_string(n), n,
          tridiagonal_matrix(std::vector<double>(to_size(n), 2.0),
                             std::vector<double>(to_size(n - 1), -1.0))};
}

// D R D with R of LAPACK type 13 (seed `seed`) and D(i) = 10^(-8 (i - 1) / (n - 1)).
inline HardSpectrum graded(int n, LapackSeed seed) {
  std::vector<std::complex<double>> a = lapack_test_matrix(13, n, seed);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) a[offset(i, j, n)] *= std::pow(10.0, -8.0 * (i + j - 2) / (n - 1));
  return {"graded 1 .. 1e-16", n, a};
}

// U diag(d) U^H by ZLATMS (MODE 0: the eigenvalues d as given, full bandwidth).
inline std::vector<std::complex<double>> with_eigenvalues(std::vector<double> d, LapackSeed seed) {
  const int n = static_cast<int>(d.size()), mode = 0, band = n;
  const double cond = 1.0, dmax = 1.0;
  std::vector<std::complex<double>> a(d.size() * d.size()), work(3 * d.size());
  int info = 0;
  zlatms_(&n, &n, "S", seed.data(), "H", d.data(), &mode, &cond, &dmax, &band, &band, "N", a.data(),
          &n, work.data(), &info, 1, 1, 1);
  if (info != 0)
    throw std::runtime_error("with_eigenvalues: ZLATMS reports INFO = " + std::to_string(info));
  hermitian_from_lower(a, n);
  return a;
}

inline HardSpectrum cluster(const std::string& name, double width, LapackSeed seed) {
  std::vector<double> d;
  for (int j = 0; j < 25; ++j) d.push_back(1.0 + width * j / 24);
  for (int j = 0; j < 25; ++j) d.push_back(-1.0 + 1.5 * j / 24);
  return {name, 50, with_eigenvalues(d, seed)};
}

// The hard spectra, in the order of the table above.
inline std::vector<HardSpectrum> hard_spectra() {
  const LapackSeed seed = kLapackSeeds[0];
  return {glued_wilkinson("W21+", 1, 0.0),
          glued_wilkinson("two W21+ glued by 1e-10", 2, 1e-10),
          glued_wilkinson("two W21+ glued by 1e-14", 2, 1e-14),
          graded(40, seed),
          one_two_one(1000),
          cluster("cluster 1e-13 wide", 1e-13, seed),
          cluster("cluster 1e-15 wide", 1e-15, seed)};
}

}  // namespace matdiag::testing_support
