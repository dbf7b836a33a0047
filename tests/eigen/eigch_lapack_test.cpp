// eigch on seeded random Hermitian matrices of orders 2 to 200, checked against LAPACK's
// zheevd (eigenvalues) and against the defining properties: residuals ||A v - e v||,
// orthonormality for k > 0, the order of e for m > 0 and m < 0, |k| < |m|, and the
// largest-component scaling for k < 0. LAPACK only cross-checks the mathematics; it is no
// reference for bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"

extern "C" void zheevd_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
                        const int* lda, double* w, std::complex<double>* work, const int* lwork,
                        double* rwork, const int* lrwork, int* iwork, const int* liwork, int* info,
                        std::size_t jobz_len, std::size_t uplo_len);

namespace matdiag {
namespace {

using testing_support::Call;
using testing_support::Hermitian;
using testing_support::residual;

constexpr double kUnit = 0x1p-52;

// Eigenvalues in ascending order by zheevd.
std::vector<double> lapack_eigenvalues(const Hermitian& h) {
  std::vector<Complex> a = h.full;
  const int n = h.n;
  std::vector<double> w(n);
  int lwork = -1, lrwork = -1, liwork = -1, info = 0;
  Complex wq;
  double rq;
  int iq;
  zheevd_("N", "L", &n, a.data(), &n, w.data(), &wq, &lwork, &rq, &lrwork, &iq, &liwork, &info, 1,
          1);
  lwork = static_cast<int>(wq.real());
  lrwork = static_cast<int>(rq);
  liwork = iq;
  std::vector<Complex> work(lwork);
  std::vector<double> rwork(lrwork);
  std::vector<int> iwork(liwork);
  zheevd_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &lrwork,
          iwork.data(), &liwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

// The largest absolute row sum of h, a bound on every eigenvalue's magnitude.
double row_sum_norm(const Hermitian& h) {
  double r = 0;
  for (int i = 1; i <= h.n; ++i) {
    double s = 0;
    for (int j = 1; j <= h.n; ++j) s += std::abs(h.at(i, j));
    r = std::max(r, s);
  }
  return r;
}

double column_norm(Call& c, int j) {
  double s = 0;
  for (int i = 1; i <= c.n; ++i) s += std::norm(c.V(i, j));
  return std::sqrt(s);
}

// The matrix families.
Hermitian uniform(int n, std::uint64_t seed) { return testing_support::random_hermitian(n, seed); }

// c I + x x^H: the eigenvalue c with multiplicity n - 1, one more at c + |x|^2.
Hermitian rank_one_update(int n, std::uint64_t seed) {
  return testing_support::rank_one_update(n, seed, 0.5);
}

// diag(B, B) with B uniform: every eigenvalue double, the reduction mixing both copies.
Hermitian doubled(int n, std::uint64_t seed) {
  const int half = n / 2;
  const Hermitian b = testing_support::random_hermitian(half, seed);
  Hermitian h{n, std::vector<Complex>(static_cast<std::size_t>(n) * n, Complex(0, 0))};
  for (int j = 1; j <= half; ++j)
    for (int i = 1; i <= half; ++i) {
      h.full[(i - 1) + static_cast<std::size_t>(j - 1) * n] = b.at(i, j);
      h.full[(i - 1 + half) + static_cast<std::size_t>(j - 1 + half) * n] = b.at(i, j);
    }
  return h;
}

// Real symmetric with entries spread over six orders of magnitude.
Hermitian graded_real(int n, std::uint64_t seed) {
  Hermitian h = testing_support::random_hermitian(n, seed);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      Complex& z = h.full[(i - 1) + static_cast<std::size_t>(j - 1) * n];
      z = Complex(z.real() * std::pow(10.0, 3.0 * (i + j) / n - 3.0), 0.0);
    }
  return h;
}

struct Family {
  const char* name;
  Hermitian (*make)(int, std::uint64_t);
  bool even_only;
};

constexpr Family kFamilies[] = {
    {"uniform", uniform, false},
    {"rank one update", rank_one_update, false},
    {"doubled", doubled, true},
    {"graded real", graded_real, false},
};

constexpr int kOrders[] = {2, 3, 4, 5, 8, 13, 32, 77, 200};

struct Selection {
  int m, k;  // as functions of n: 0 = n, -1 = -n, else literal (clipped to n)
};

void check_problem(const Family& family, int n, std::uint64_t seed) {
  const Hermitian h = family.make(n, seed);
  const std::vector<double> ascending = lapack_eigenvalues(h);
  const double norm = row_sum_norm(h);
  const double eig_tol = 4 * norm * 1e-14;  // bisection tau plus the reduction's rounding
  // An eigenvalue is only as exact as the bisection tolerance eps * B, and the residual of
  // its vector is at least that error.
  const double residual_tol = 2 * norm * 1e-14 + 8 * n * norm * kUnit;
  const double orth_tol = 64 * n * kUnit;  // one Gram-Schmidt pass over groups up to n

  struct Request {
    int m, k;
  };
  const Request requests[] = {
      {n, n}, {-n, n}, {-n, -n}, {std::min(n, 5), std::min(n, 2)}, {-std::min(n, 4), 0}};
  for (const auto& rq : requests) {
    SCOPED_TRACE(testing::Message() << family.name << " n=" << n << " seed=" << seed
                                    << " m=" << rq.m << " k=" << rq.k);
    Call c(n, n + 3);
    testing_support::load_lower(c, h);
    double eps = -1.0;
    int ierr = -5;
    c.run(rq.m, rq.k, eps, ierr);
    ASSERT_EQ(ierr, -5);
    const int nm = std::abs(rq.m), nk = std::abs(rq.k);

    // Eigenvalues: the |m| largest in non-increasing order, or the smallest non-decreasing.
    for (int j = 1; j <= nm; ++j) {
      const double expected = rq.m > 0 ? ascending[n - j] : ascending[j - 1];
      EXPECT_NEAR(c.E(j), expected, eig_tol) << "j=" << j;
      if (j > 1 && rq.m > 0) {
        EXPECT_LE(c.E(j), c.E(j - 1)) << "j=" << j;
      } else if (j > 1) {
        EXPECT_GE(c.E(j), c.E(j - 1)) << "j=" << j;
      }
    }
    for (std::size_t j = nm; j < c.e.size(); ++j) EXPECT_EQ(c.e[j], Call::kSentinel);

    // Vectors: residual relative to their length; untouched columns beyond |k|.
    for (int j = 1; j <= nk; ++j) {
      const double len = column_norm(c, j);
      EXPECT_LE(residual(h, c, j, c.E(j)), residual_tol * len) << "j=" << j;
    }
    for (int j = nk + 1; j <= n; ++j)
      for (int i = 1; i <= n + 3; ++i)
        EXPECT_EQ(c.V(i, j), Complex(Call::kSentinel, Call::kSentinel));

    if (rq.k > 0) {
      // Unit length; orthogonality within a group of close eigenvalues (neighbours at most
      // eps apart) by construction, across groups as far as the gap between the
      // eigenvalues separates them (rounding / gap).
      std::vector<int> group(nk + 1);
      for (int j = 1; j <= nk; ++j)
        group[j] = (j == 1 || std::abs(c.E(j) - c.E(j - 1)) > eps) ? j : group[j - 1];
      for (int p = 1; p <= nk; ++p)
        for (int q = p; q <= nk; ++q) {
          Complex dot(0, 0);
          for (int i = 1; i <= n; ++i) dot += std::conj(c.V(i, p)) * c.V(i, q);
          const double gap = std::abs(c.E(p) - c.E(q));
          const double tol =
              group[p] == group[q] ? orth_tol : std::max(orth_tol, 4 * n * norm * kUnit / gap);
          EXPECT_LE(std::abs(dot - (p == q ? 1.0 : 0.0)), tol) << p << "," << q;
        }
    } else if (rq.k < 0) {
      // The component that had the largest |re| + |im| is now 1 up to rounding (another
      // component's |re| + |im| may exceed 1 after the rotation, its modulus may not exceed
      // sqrt(2)); so the 2-norm is at least 1.
      for (int j = 1; j <= nk; ++j) {
        double closest = 2;
        for (int i = 1; i <= n; ++i) {
          closest = std::min(closest, std::abs(c.V(i, j) - 1.0));
          EXPECT_LE(std::abs(c.V(i, j)), std::sqrt(2.0) + 4 * kUnit);
        }
        EXPECT_LE(closest, 4 * kUnit) << "j=" << j;
        EXPECT_GE(column_norm(c, j), 1.0 - 4 * kUnit);
      }
    }
  }
}

TEST(EigchAgainstLapack, RandomFamiliesAndSelections) {
  for (const auto& family : kFamilies) {
    for (int n : kOrders) {
      if (family.even_only && n % 2 != 0) continue;
      for (std::uint64_t seed : {1u, 2u}) {
        check_problem(family, n, 100 * seed + n);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---------------------------------------------------------------- very large and small matrices

// Random matrices scaled far beyond the range the phases work in unscaled: eigenvalues as
// zheevd finds them, residuals and orthonormality as for ordinary matrices.
TEST(EigchAgainstLapack, MatricesNearTheEndsOfTheDoubleRange) {
  for (double scale : {1e-300, 1e-160, 1e160, 1e300}) {
    for (int n : {2, 6, 13}) {
      SCOPED_TRACE(testing::Message() << "scale=" << scale << " n=" << n);
      Hermitian h = testing_support::random_hermitian(n, 500 + n);
      for (auto& z : h.full) z *= scale;
      const std::vector<double> ascending = lapack_eigenvalues(h);
      const double norm = row_sum_norm(h);
      Call c(n, n);
      testing_support::load_lower(c, h);
      double eps = -1.0;
      int ierr = 0;
      c.run(n, n, eps, ierr);
      // Residuals of the matrix brought back to size 1 (its entries rounded once more).
      Hermitian unit = h;
      for (auto& z : unit.full) z /= scale;
      const double unit_norm = row_sum_norm(unit);
      for (int j = 1; j <= n; ++j) {
        EXPECT_NEAR(c.E(j), ascending[n - j], 4 * norm * 1e-14) << "j=" << j;
        EXPECT_LE(residual(unit, c, j, c.E(j) / scale), (2e-14 + 16 * n * kUnit) * unit_norm)
            << "j=" << j;
      }
      EXPECT_LE(testing_support::orthonormality_error(c, n), 64 * n * kUnit);
    }
  }
}

}  // namespace
}  // namespace matdiag
