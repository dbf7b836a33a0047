// eigenpairs() with Orthogonality::full on LAPACK's Hermitian eigensolver test matrices
// (types 1-15 built with libtmglib as LAPACK's driver test builds them; see
// tests/support/lapack_test_matrices.h) and on spectra whose eigenvectors bisection and
// inverse iteration find hard to keep orthogonal (tests/support/hard_eigenproblems.h).
//
// Held to: LAPACK's residual and orthogonality ratios at most 5 (LAPACK's own test passes a
// solver at 50) on every matrix and selection with eps = 0, the same for the generalized
// problem with a well-conditioned B (residual and B-orthogonality), and max |V^H V - I| <=
// 10 n u on the hard spectra. The first two tests check the harness itself: the generators give the
// spectra LAPACK's table names, and the ratios measure what they claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "matdiag/hermitian.h"
#include "support/accuracy_harness.h"
#include "support/hard_eigenproblems.h"
#include "support/lapack.h"
#include "support/lapack_test_matrices.h"

namespace matdiag {
namespace {

using namespace testing_support;
using C = LapackTestConstants;

constexpr int kOrders[] = {2, 17, 60, 100};
constexpr double kRatioLimit = 5.0;
constexpr double kHardSpectraLimit = 10.0;  // times n u, for max |V^H V - I|

// ---------------------------------------------------------------- the generators

// The |D(i)| LAPACK's mode `mode` gives for order n, descending, before scaling to ANORM.
std::vector<double> mode_spectrum(int mode, int n) {
  std::vector<double> d(to_size(n));
  for (int i = 1; i <= n; ++i) {
    const double t = n > 1 ? static_cast<double>(i - 1) / (n - 1) : 0.0;
    double x = 1.0;
    if (mode == 4) x = 1.0 - t * (1.0 - 1.0 / C::ulpinv);
    if (mode == 3) x = std::pow(C::ulpinv, -t);
    if (mode == 1) x = i == 1 ? 1.0 : 1.0 / C::ulpinv;
    d[to_size(i - 1)] = x;
  }
  return d;
}

// Types 3-12: the magnitudes of the eigenvalues (the diagonal of types 3-7) are the mode's
// spectrum times ANORM, with both signs; types 3-7 are diagonal, types 8-12 are not. Types
// 13-15: the largest entry has magnitude ANORM. Types 1 and 2: zero and ANORM times I.
TEST(LapackTestMatrices, TypesHaveTheSpectraOfLapacksTable) {
  const int n = 17;
  for (int type = 1; type <= kLapackTypes; ++type)
    for (const LapackSeed& seed : kLapackSeeds) {
      SCOPED_TRACE(testing::Message() << "type " << type << " seed " << seed[0]);
      const LapackTestType t = kLapackTestTypes[type - 1];
      const double anorm = lapack_test_anorm(t.kmagn, n);
      const std::vector<std::complex<double>> a = lapack_test_matrix(type, n, seed);
      double largest = 0.0, off_diagonal = 0.0;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) {
          largest = std::max(largest, std::abs(a[offset(i, j, n)]));
          if (i != j) off_diagonal = std::max(off_diagonal, std::abs(a[offset(i, j, n)]));
          EXPECT_EQ(a[offset(i, j, n)], std::conj(a[offset(j, i, n)]));
        }
      if (t.ktype == 1) {
        EXPECT_EQ(largest, 0.0);
      }
      if (t.ktype == 2) {
        EXPECT_EQ(off_diagonal, 0.0);
        EXPECT_EQ(a[0], anorm);
      }
      if (t.ktype == 8) {
        EXPECT_NEAR(largest, anorm, 4 * C::ulp * anorm);
      }
      if (t.ktype != 4 && t.ktype != 5) continue;
      if (t.ktype == 4) {
        EXPECT_EQ(off_diagonal, 0.0);
      } else {
        EXPECT_GT(off_diagonal, 1e-3 * anorm);
      }
      const std::vector<double> e = zheevx_pairs(a, n, Selection{}).values;
      std::vector<double> magnitude(e.size());
      std::transform(e.begin(), e.end(), magnitude.begin(), [](double x) { return std::abs(x); });
      std::sort(magnitude.rbegin(), magnitude.rend());
      const std::vector<double> expected = mode_spectrum(t.kmode, n);
      for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_NEAR(magnitude[i], expected[i] * anorm, 4 * n * C::ulp * anorm) << "i=" << i;
      EXPECT_LT(e.front(), 0.0);  // random signs
      EXPECT_GT(e.back(), 0.0);
    }
}

// ZDRVSG's B: Hermitian, eigenvalues in [0.1, 1] with the largest 1.
TEST(LapackTestMatrices, DefiniteMatrixHasConditionAtMostTen) {
  for (const LapackSeed& seed : kLapackSeeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed[0]);
    const int n = 17;
    const std::vector<std::complex<double>> b = lapack_definite_matrix(n, seed);
    const std::vector<double> e = zheevx_pairs(b, n, Selection{}).values;
    EXPECT_GE(e.front(), 0.1 - 4 * n * C::ulp);
    EXPECT_NEAR(e.back(), 1.0, 4 * n * C::ulp);
  }
}

// ---------------------------------------------------------------- the ratios

// diag(1, 2, 3, 4) with the eigenvectors of its first two eigenvalues turned by a small
// angle theta: orthonormal vectors whose residuals are theta, then a second column tilted
// towards the first (sin theta = their inner product). The ratios come out as the errors
// worked by hand, over ||A||_1 = 4 and n = 4 (m = 2 for the two selected columns).
TEST(LapackRatios, MeasureTheErrorsOfATurnedAndATiltedBasis) {
  const int n = 4;
  const double theta = 1e-9, s = std::sin(theta), c = std::cos(theta), u = kLapackUlp;
  std::vector<std::complex<double>> a(16, 0.0), v(16, 0.0);
  const std::vector<double> e = {1, 2, 3, 4};
  for (int i = 1; i <= n; ++i) {
    a[offset(i, i, n)] = e[to_size(i - 1)];
    v[offset(i, i, n)] = 1.0;
  }
  EXPECT_EQ(decomposition_ratio(a, n, e, v), 0.0);
  EXPECT_EQ(orthogonality_ratio(v, n, n), 0.0);

  std::vector<std::complex<double>> turned = v;
  turned[offset(1, 1, n)] = c;
  turned[offset(2, 1, n)] = s;
  turned[offset(1, 2, n)] = -s;
  turned[offset(2, 2, n)] = c;
  // A - V E V^H = [[-s^2, cs], [cs, s^2]] in the leading block: 1-norm s^2 + c s.
  EXPECT_NEAR(decomposition_ratio(a, n, e, turned), (s * s + c * s) / (4 * n * u), 1e-3);
  EXPECT_LE(orthogonality_ratio(turned, n, n), 2.0);
  // The first two columns: A V - V E has columns s e2 and s e1; V^H A V - E = [[s^2, cs],
  // [cs, -s^2]].
  const std::vector<double> e2 = {1, 2};
  const std::vector<std::complex<double>> two(turned.begin(), turned.begin() + 2 * n);
  EXPECT_NEAR(residual_ratio(a, n, e2, two) * (4 * n * u), s, 1e-6 * s);
  EXPECT_NEAR(projected_residual_ratio(a, n, e2, two) * (4 * 2 * u), s * s + c * s, 1e-6 * s);

  std::vector<std::complex<double>> tilted = v;
  tilted[offset(1, 2, n)] = s;
  tilted[offset(2, 2, n)] = c;
  EXPECT_NEAR(orthogonality_ratio(tilted, n, n) * (n * u), s, 1e-6 * s);
  EXPECT_NEAR(orthogonality_max(tilted, n, n), s, 1e-6 * s);
  EXPECT_EQ(orthogonality_max(v, n, n), 0.0);
}

// ---------------------------------------------------------------- full orthogonality

// The eigenvalues a run returns, against zheevx's: the count and the values of all pairs and
// of an index range, every value inside a value interval; a selection ascending.
void expect_selected_values(const LapackCase& c, const EigenResult& r,
                            const std::vector<double>& reference) {
  std::vector<double> e = r.values;
  if (c.selection.kind == Selection::Kind::all) {
    std::sort(e.begin(), e.end());  // all pairs come in eigch's order, largest first
  } else {
    EXPECT_TRUE(std::is_sorted(e.begin(), e.end()));
  }
  const double tol = 10 * c.n * C::ulp * hermitian_norm(c.a, c.n);
  if (c.selection.kind == Selection::Kind::value) {
    for (double x : e) {
      EXPECT_GT(x, c.selection.value.first);
      EXPECT_LE(x, c.selection.value.second);
    }
    return;
  }
  const std::size_t first =
      c.selection.kind == Selection::Kind::index ? to_size(c.selection.index.first - 1) : 0;
  const std::size_t count = c.selection.kind == Selection::Kind::index
                                ? to_size(c.selection.index.second - c.selection.index.first + 1)
                                : to_size(c.n);
  ASSERT_EQ(e.size(), count);
  for (std::size_t j = 0; j < count; ++j) EXPECT_NEAR(e[j], reference[first + j], tol) << "j=" << j;
}

TEST(LapackTypes, FullOrthogonalityKeepsBothRatiosWithinFive) {
  std::vector<double> reference;
  for_each_lapack_case(kOrders, [&](const LapackCase& c) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " n=" << c.n << " seed (" << c.seed[0]
                                    << "," << c.seed[1] << "," << c.seed[2] << "," << c.seed[3]
                                    << ") " << selection_name(c.selection.kind));
    if (c.selection.kind == Selection::Kind::all)
      reference = zheevx_pairs(c.a, c.n, Selection{}).values;
    const EigenResult r = matdiag_pairs(c.a, c.n, Orthogonality::full, c.selection);
    ASSERT_EQ(r.vectors.size(), to_size(c.n) * r.values.size());
    const Ratios q = lapack_ratios(c.a, c.n, r, c.selection.kind);
    EXPECT_LE(q.residual, kRatioLimit);
    EXPECT_LE(q.orthogonality, kRatioLimit);
    expect_selected_values(c, r, reference);
  });
}

// The generalized problem with A of each type and ZDRVSG's B (condition at most 10), all pairs:
// ZSGT01's residual ratio and the B-orthogonality ratio at most 5.
TEST(LapackTypes, GeneralizedFullOrthogonalityKeepsBothRatiosWithinFive) {
  for (int type = 1; type <= kLapackTypes; ++type)
    for (int n : kOrders)
      for (const LapackSeed& seed : kLapackSeeds) {
        SCOPED_TRACE(testing::Message() << "type " << type << " n=" << n << " seed " << seed[0]);
        const std::vector<std::complex<double>> a = lapack_test_matrix(type, n, seed);
        const std::vector<std::complex<double>> b = lapack_definite_matrix(n, seed);
        EigenOptions o;
        o.eps = 0.0;
        o.orthogonality = Orthogonality::full;
        const EigenResult r = generalized_eigenpairs(a, b, n, o);
        ASSERT_EQ(r.values.size(), to_size(n));
        EXPECT_LE(generalized_residual_ratio(a, b, n, r.values, r.vectors), kRatioLimit);
        EXPECT_LE(b_orthogonality_ratio(b, r.vectors, n, n), kRatioLimit);
      }
}

// ---------------------------------------------------------------- hard spectra

// All pairs and the middle third by index, with eps = 0 and with the default eps: the
// vectors orthonormal to max |V^H V - I| <= 10 n u (u = ULP = 2^-52 as in LAPACK's ratios),
// LAPACK's residual ratio at most 5. The matrix of order 1000 only once, all pairs with
// eps = 0: its reduction and the products of the ratios are most of the test's time.
TEST(HardSpectra, FullOrthogonalityKeepsVectorsOrthonormal) {
  constexpr int kLargeOrder = 500;
  for (const HardSpectrum& h : hard_spectra())
    for (double eps : {0.0, -1.0}) {
      if (h.n >= kLargeOrder && eps != 0.0) continue;
      SCOPED_TRACE(testing::Message() << h.name << " eps=" << eps);
      EigenOptions o;
      o.eps = eps;
      o.orthogonality = Orthogonality::full;
      const EigenResult all = eigenpairs(h.a, h.n, o);
      ASSERT_EQ(all.values.size(), to_size(h.n));
      EXPECT_LE(orthogonality_max(all.vectors, h.n, h.n), kHardSpectraLimit * h.n * C::ulp);
      EXPECT_LE(decomposition_ratio(h.a, h.n, all.values, all.vectors), kRatioLimit);
      if (h.n >= kLargeOrder) continue;

      o.index_range = middle_third(h.n);
      const EigenResult third = eigenpairs(h.a, h.n, o);
      const int m = static_cast<int>(third.values.size());
      EXPECT_EQ(m, o.index_range->second - o.index_range->first + 1);
      EXPECT_LE(orthogonality_max(third.vectors, h.n, m), kHardSpectraLimit * h.n * C::ulp);
      EXPECT_LE(residual_ratio(h.a, h.n, third.values, third.vectors), kRatioLimit);
    }
}

}  // namespace
}  // namespace matdiag
