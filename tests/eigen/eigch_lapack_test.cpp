// eigch on seeded random Hermitian matrices of orders 2 to 200, checked against LAPACK's
// zheevd (eigenvalues) and against the defining properties: residuals ||A v - e v||,
// orthonormality for k > 0, the order of e for m > 0 and m < 0, |k| < |m|, and the
// largest-component scaling for k < 0; matrices scaled to near the ends of the double range;
// and a table of known or hard spectra measured beside zheevx. LAPACK only cross-checks the
// mathematics; it is no reference for bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "phases.h"
#include "support/hard_eigenproblems.h"
#include "support/lapack.h"
#include "support/lapack_test_matrices.h"

namespace matdiag {
namespace {

using testing_support::Call;
using testing_support::Hermitian;
using testing_support::offset;
using testing_support::residual;
using testing_support::to_size;

constexpr double kUnit = 0x1p-52;

// Eigenvalues in ascending order by zheevd.
std::vector<double> lapack_eigenvalues(const Hermitian& h) {
  std::vector<Complex> a = h.full;
  const int n = h.n;
  std::vector<double> w(to_size(n));
  int lwork = -1, lrwork = -1, liwork = -1, info = 0;
  Complex wq;
  double rq;
  int iq;
  zheevd_("N", "L", &n, a.data(), &n, w.data(), &wq, &lwork, &rq, &lrwork, &iq, &liwork, &info, 1,
          1);
  lwork = static_cast<int>(wq.real());
  lrwork = static_cast<int>(rq);
  liwork = iq;
  std::vector<Complex> work(to_size(lwork));
  std::vector<double> rwork(to_size(lrwork));
  std::vector<int> iwork(to_size(liwork));
  zheevd_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &lrwork,
          iwork.data(), &liwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

// All eigenvalues (ascending) and eigenvectors by zheevx with its default tolerance.
struct LapackEigensystem {
  std::vector<double> values;
  std::vector<Complex> vectors;  // n-by-n, column j for values[j]
};
LapackEigensystem lapack_eigensystem(const Hermitian& h) {
  std::vector<Complex> a = h.full;
  const int n = h.n;
  LapackEigensystem r{std::vector<double>(to_size(n)),
                      std::vector<Complex>(to_size(n) * to_size(n))};
  const double none = 0.0, abstol = 0.0;
  const int zero = 0;
  int found = 0, info = 0, lwork = -1;
  Complex wq;
  std::vector<double> rwork(7 * to_size(n));
  std::vector<int> iwork(5 * to_size(n)), ifail(to_size(n));
  zheevx_("V", "A", "L", &n, a.data(), &n, &none, &none, &zero, &zero, &abstol, &found,
          r.values.data(), r.vectors.data(), &n, &wq, &lwork, rwork.data(), iwork.data(),
          ifail.data(), &info, 1, 1, 1);
  lwork = static_cast<int>(wq.real());
  std::vector<Complex> work(to_size(lwork));
  zheevx_("V", "A", "L", &n, a.data(), &n, &none, &none, &zero, &zero, &abstol, &found,
          r.values.data(), r.vectors.data(), &n, work.data(), &lwork, rwork.data(), iwork.data(),
          ifail.data(), &info, 1, 1, 1);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(found, n);
  return r;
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
  Hermitian h{n, std::vector<Complex>(to_size(n) * to_size(n), Complex(0, 0))};
  for (int j = 1; j <= half; ++j)
    for (int i = 1; i <= half; ++i) {
      h.entry(i, j) = b.at(i, j);
      h.entry(i + half, j + half) = b.at(i, j);
    }
  return h;
}

// Real symmetric with entries spread over six orders of magnitude.
Hermitian graded_real(int n, std::uint64_t seed) {
  Hermitian h = testing_support::random_hermitian(n, seed);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      Complex& z = h.entry(i, j);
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
      const double expected = rq.m > 0 ? ascending[to_size(n - j)] : ascending[to_size(j - 1)];
      EXPECT_NEAR(c.E(j), expected, eig_tol) << "j=" << j;
      if (j > 1 && rq.m > 0) {
        EXPECT_LE(c.E(j), c.E(j - 1)) << "j=" << j;
      } else if (j > 1) {
        EXPECT_GE(c.E(j), c.E(j - 1)) << "j=" << j;
      }
    }
    for (std::size_t j = to_size(nm); j < c.e.size(); ++j) EXPECT_EQ(c.e[j], Call::kSentinel);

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
      std::vector<int> group(to_size(nk) + 1);
      for (int j = 1; j <= nk; ++j)
        group[to_size(j)] =
            (j == 1 || std::abs(c.E(j) - c.E(j - 1)) > eps) ? j : group[to_size(j - 1)];
      for (int p = 1; p <= nk; ++p)
        for (int q = p; q <= nk; ++q) {
          Complex dot(0, 0);
          for (int i = 1; i <= n; ++i) dot += std::conj(c.V(i, p)) * c.V(i, q);
          const double gap = std::abs(c.E(p) - c.E(q));
          const double tol = group[to_size(p)] == group[to_size(q)]
                                 ? orth_tol
                                 : std::max(orth_tol, 4 * n * norm * kUnit / gap);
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
        check_problem(family, n, 100 * seed + to_size(n));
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
      Hermitian h = testing_support::random_hermitian(n, 500 + to_size(n));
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
        EXPECT_NEAR(c.E(j), ascending[to_size(n - j)], 4 * norm * 1e-14) << "j=" << j;
        EXPECT_LE(residual(unit, c, j, c.E(j) / scale), (2e-14 + 16 * n * kUnit) * unit_norm)
            << "j=" << j;
      }
      EXPECT_LE(testing_support::orthonormality_error(c, n), 64 * n * kUnit);
    }
  }
}

// ---------------------------------------------------------------- known and hard spectra

// Q diag(d) Q^H with Q the product of three reflections I - 2 u u^H / (u^H u) from seeded
// random complex u: the spectrum d up to the rounding of the products.
Hermitian with_spectrum(const std::vector<double>& d, std::uint64_t seed) {
  const std::size_t n = d.size();
  std::vector<Complex> q(n * n, Complex(0, 0));
  for (std::size_t i = 0; i < n; ++i) q[i + i * n] = 1.0;
  testing_support::SplitMix rng(seed);
  for (int r = 0; r < 3; ++r) {
    std::vector<Complex> u(n);
    double uu = 0;
    for (auto& x : u) {
      x = Complex(rng.uniform(), rng.uniform());
      uu += std::norm(x);
    }
    for (std::size_t j = 0; j < n; ++j) {  // q := (I - 2 u u^H / uu) q, column by column
      Complex s(0, 0);
      for (std::size_t i = 0; i < n; ++i) s += std::conj(u[i]) * q[i + j * n];
      for (std::size_t i = 0; i < n; ++i) q[i + j * n] -= (2.0 / uu) * s * u[i];
    }
  }
  auto Q = [&](std::size_t i, std::size_t j) { return q[i + j * n]; };
  Hermitian h{static_cast<int>(n), std::vector<Complex>(n * n)};
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = j; i < n; ++i) {
      Complex s(0, 0);
      for (std::size_t l = 0; l < n; ++l) s += Q(i, l) * d[l] * std::conj(Q(j, l));
      if (i == j) s = Complex(s.real(), 0.0);
      h.full[i + j * n] = s;
      h.full[j + i * n] = std::conj(s);
    }
  return h;
}

Hermitian tridiagonal(const std::vector<double>& d, const std::vector<Complex>& b) {
  const std::size_t n = d.size();
  Hermitian h{static_cast<int>(n), std::vector<Complex>(n * n, Complex(0, 0))};
  for (std::size_t i = 0; i < n; ++i) h.full[i + i * n] = d[i];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h.full[(i + 1) + i * n] = b[i];
    h.full[i + (i + 1) * n] = std::conj(b[i]);
  }
  return h;
}

// The 1-2-1 matrix of order n with the off-diagonal -1 turned by phases exp(i l), which a
// diagonal unitary similarity removes: eigenvalues 2 - 2 cos(k pi / (n + 1)).
Hermitian one_two_one(int n) {
  std::vector<Complex> b(to_size(n - 1));
  for (std::size_t l = 0; l < b.size(); ++l) b[l] = -std::polar(1.0, static_cast<double>(l));
  return tridiagonal(std::vector<double>(to_size(n), 2.0), b);
}

std::vector<double> clusters() {
  std::vector<double> d;
  for (int j = 0; j < 6; ++j) d.push_back(1 + j * 1e-13);
  for (int j = 0; j < 6; ++j) d.push_back(0.25 + j * 1e-15);
  for (int j = 0; j < 6; ++j) d.push_back(-1 + j * 1e-10);
  for (int j = 0; j < 6; ++j) d.push_back(-0.5 + j * 0.1);
  return d;
}

std::vector<double> repeated(double scale) {
  std::vector<double> d;
  for (double x : {3.0, 3.0, 3.0, 1.0, 1.0, -2.0, -2.0, -2.0, -2.0, 0.5}) d.push_back(x * scale);
  return d;
}

struct Spectrum {
  std::string name;
  Hermitian h;
  std::vector<double> known;  // ascending; empty: the zheevx eigenvalues are the yardstick
};

std::vector<Spectrum> hard_spectra() {
  std::vector<Spectrum> s;
  std::vector<double> known(40);
  for (int k = 1; k <= 40; ++k) known[to_size(k - 1)] = 2 - 2 * std::cos(k * M_PI / 41);
  s.push_back({"1-2-1 tridiagonal n=40", one_two_one(40), known});
  s.push_back({"diag(1, 1, 2)", tridiagonal({1, 1, 2}, {0, 0}), {1, 1, 2}});
  // Wilkinson's W21+ alone and glued, and graded 1 .. 1e-16 (support/hard_eigenproblems.h). Its
  // 1-2-1 of order 1000 and its clusters of 25 eigenvalues 1e-13 and 1e-15 wide are left to
  // the full mode's tests: eigch promises no orthogonality inside such a cluster.
  for (const testing_support::HardSpectrum& h : testing_support::hard_spectra())
    if (h.n <= 42) s.push_back({h.name, Hermitian{h.n, h.a}, {}});
  s.push_back({"clusters 1e-13, 1e-15, 1e-10 apart", with_spectrum(clusters(), 3), {}});
  const struct {
    double scale;
    const char* label;
  } scales[] = {{1e-300, "1e-300"}, {1e-8, "1e-8"}, {1.0, "1"}, {1e8, "1e8"}, {1e300, "1e300"}};
  for (const auto& sc : scales) {
    const std::vector<double> d = repeated(sc.scale);
    std::vector<double> sorted = d;
    std::sort(sorted.begin(), sorted.end());
    s.push_back({std::string("repeated x ") + sc.label, with_spectrum(d, 5), {}});
    s.push_back({std::string("repeated, diagonal x ") + sc.label,
                 tridiagonal(d, std::vector<Complex>(d.size() - 1)), sorted});
  }
  return s;
}

// max over j of ||A v(j) - lambda(j) v(j)|| / ||A||_2 for vectors stored column-major.
double worst_residual(const Hermitian& h, const std::vector<Complex>& v, int ld,
                      const std::vector<double>& lambda, double norm2) {
  auto V = [&](int i, int j) { return v[offset(i, j, ld)]; };
  double worst = 0;
  for (int j = 1; j <= h.n; ++j) {
    double r2 = 0;
    for (int i = 1; i <= h.n; ++i) {
      Complex s(0, 0);
      for (int l = 1; l <= h.n; ++l) s += h.at(i, l) * V(l, j);
      r2 += std::norm((s - lambda[to_size(j - 1)] * V(i, j)) / norm2);
    }
    worst = std::max(worst, std::sqrt(r2));
  }
  return worst;
}

double worst_orthogonality(const std::vector<Complex>& v, int n, int ld) {
  auto V = [&](int i, int j) { return v[offset(i, j, ld)]; };
  double worst = 0;
  for (int p = 1; p <= n; ++p)
    for (int q = 1; q <= n; ++q) {
      Complex dot(0, 0);
      for (int i = 1; i <= n; ++i) dot += std::conj(V(i, p)) * V(i, q);
      worst = std::max(worst, std::abs(dot - (p == q ? 1.0 : 0.0)));
    }
  return worst;
}

// eigch (all eigenvalues and unit vectors, default eps) beside zheevx. What eigch promises:
// eigenvalues within the bisection tolerance eps * B of the true ones (plus the reduction's
// rounding), every residual within that tolerance, orthonormal vectors within each group of
// eigenvalues at most eps apart (after the scaling of far-out matrices), and across groups
// orthogonality as far as their distance resolves it: (tau + n u B) / gap. Closer distinct
// eigenvalues in different groups are not orthogonalized. The figures of both go to the
// test's properties (--gtest_output=xml shows them).
TEST(EigchAgainstLapack, KnownAndHardSpectra) {
  for (const Spectrum& sp : hard_spectra()) {
    SCOPED_TRACE(sp.name);
    const Hermitian& h = sp.h;
    const int n = h.n;
    const LapackEigensystem lapack = lapack_eigensystem(h);
    const std::vector<double>& yardstick = sp.known.empty() ? lapack.values : sp.known;
    const double norm2 =
        std::max(std::fabs(lapack.values.front()), std::fabs(lapack.values.back()));
    const double bound = row_sum_norm(h);
    const double tau = 1e-14 * bound;

    Call c(n, n);
    testing_support::load_lower(c, h);
    const int t = detail::range_exponent(detail::Matrix<const Complex>(c.a.data(), n), n);
    double eps = -1.0;
    int ierr = 0;
    c.run(n, n, eps, ierr);
    ASSERT_EQ(ierr, 0);
    const double group_eps = t == 0 ? eps : std::ldexp(eps, t);

    std::vector<double> e(c.e.begin(), c.e.begin() + n);
    double worst_value = 0, lapack_worst_value = 0;
    for (int j = 1; j <= n; ++j) {
      const double expected = yardstick[to_size(n - j)];
      EXPECT_NEAR(c.E(j), expected, 2 * tau + 16 * n * kUnit * bound) << "e(" << j << ")";
      worst_value = std::max(worst_value, std::fabs(c.E(j) - expected) / norm2);
      lapack_worst_value =
          std::max(lapack_worst_value, std::fabs(lapack.values[to_size(n - j)] - expected) / norm2);
    }
    const double res = worst_residual(h, c.v, n, e, norm2);
    const double orth = worst_orthogonality(c.v, n, n);
    EXPECT_LE(res * norm2, 2 * tau + 16 * n * kUnit * bound);

    std::vector<int> group(to_size(n) + 1);
    for (int j = 1; j <= n; ++j)
      group[to_size(j)] =
          (j == 1 || std::fabs(c.E(j) - c.E(j - 1)) > group_eps) ? j : group[to_size(j - 1)];
    for (int p = 1; p <= n; ++p)
      for (int q = p + 1; q <= n; ++q) {
        Complex dot(0, 0);
        for (int i = 1; i <= n; ++i) dot += std::conj(c.V(i, p)) * c.V(i, q);
        const double gap = std::fabs(c.E(p) - c.E(q));
        const double tol = group[to_size(p)] == group[to_size(q)]
                               ? 64 * n * kUnit
                               : std::max(64 * n * kUnit, 4 * (tau + n * kUnit * bound) / gap);
        EXPECT_LE(std::abs(dot), tol) << p << "," << q;
      }

    const double lapack_res = worst_residual(h, lapack.vectors, n, lapack.values, norm2);
    const double lapack_orth = worst_orthogonality(lapack.vectors, n, n);
    char line[200];
    std::snprintf(line, sizeof line,
                  "eigch value %.1e residual %.1e orthogonality %.1e | zheevx value %.1e "
                  "residual %.1e orthogonality %.1e",
                  worst_value, res, orth, lapack_worst_value, lapack_res, lapack_orth);
    RecordProperty(sp.name, line);
    EXPECT_LE(lapack_res, 1e-13);  // the yardstick itself is sound
  }
}

}  // namespace
}  // namespace matdiag
