// Orthogonality::full of matdiag/hermitian.h on spectra where eigch's vectors lose their
// orthogonality (eigenvalues closer than its bisection resolves), the selections by index and
// by value in both modes, and the same bits for every thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eigch_support.h"
#include "matdiag/eigen.h"
#include "matdiag/hermitian.h"
#include "support/hard_eigenproblems.h"
#include "support/lapack_test_matrices.h"

namespace matdiag {
namespace {

using testing_support::Hermitian;
using testing_support::random_hermitian;
using testing_support::same_bits;

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;  // u = 2^-53

// A hard spectrum of support/hard_eigenproblems.h as a Hermitian of this file's checks.
Hermitian as_hermitian(const testing_support::HardSpectrum& s) { return Hermitian{s.n, s.a}; }

double norm_one(const Hermitian& h) {
  double worst = 0;
  for (int j = 1; j <= h.n; ++j) {
    double s = 0;
    for (int i = 1; i <= h.n; ++i) s += std::abs(h.at(i, j));
    worst = std::max(worst, s);
  }
  return worst;
}

// max over the result's pairs of ||A v - lambda v||_2.
double worst_residual(const Hermitian& h, const EigenResult& r) {
  double worst = 0;
  for (std::size_t j = 0; j < r.values.size(); ++j) {
    const auto v = r.column(static_cast<int>(j));
    double r2 = 0;
    for (int i = 1; i <= h.n; ++i) {
      Complex s(0, 0);
      for (int l = 1; l <= h.n; ++l) s += h.at(i, l) * v[static_cast<std::size_t>(l - 1)];
      r2 += std::norm(s - r.values[j] * v[static_cast<std::size_t>(i - 1)]);
    }
    worst = std::max(worst, std::sqrt(r2));
  }
  return worst;
}

// max |V^H V - I| over the result's vectors.
double worst_orthogonality(const EigenResult& r) {
  double worst = 0;
  const int k = static_cast<int>(r.values.size());
  for (int p = 0; p < k; ++p)
    for (int q = 0; q <= p; ++q) {
      Complex s(0, 0);
      const auto x = r.column(p), y = r.column(q);
      for (std::size_t i = 0; i < x.size(); ++i) s += std::conj(x[i]) * y[i];
      worst = std::max(worst, std::abs(s - (p == q ? 1.0 : 0.0)));
    }
  return worst;
}

struct HardCase {
  std::string name;
  Hermitian h;
};

// The hard spectra of support/hard_eigenproblems.h (Wilkinson's W21+ alone and glued, graded, 1-2-1
// of order 1000, clusters 1e-13 and 1e-15 wide) and a random matrix.
std::vector<HardCase> hard_cases() {
  std::vector<HardCase> cases;
  for (const testing_support::HardSpectrum& s : testing_support::hard_spectra())
    cases.push_back({s.name, as_hermitian(s)});
  cases.push_back({"random, order 120", random_hermitian(120, 7)});
  return cases;
}

// Orthonormal to 10 n u and residuals within 10 n u ||A|| where eigch's vectors are not.
TEST(FullOrthogonality, HardSpectraGiveOrthonormalVectors) {
  EigenOptions options;
  options.orthogonality = Orthogonality::full;
  for (const HardCase& c : hard_cases()) {
    SCOPED_TRACE(c.name);
    const EigenResult r = eigenpairs(c.h.full, c.h.n, options);
    ASSERT_EQ(r.values.size(), static_cast<std::size_t>(c.h.n));
    ASSERT_EQ(r.vectors.size(), static_cast<std::size_t>(c.h.n) * r.values.size());
    EXPECT_TRUE(std::is_sorted(r.values.rbegin(), r.values.rend()));  // largest first
    const double nu = c.h.n * kUnit;
    EXPECT_LE(worst_orthogonality(r), 10 * nu);
    EXPECT_LE(worst_residual(c.h, r), 10 * nu * norm_one(c.h));
  }
}

// The same bits for 1, 2 and 3 threads, in both modes, standard and generalized problem;
// orders above the threshold from which the phases share their work.
TEST(FullOrthogonality, EveryThreadCountGivesTheSameBits) {
  const Hermitian h = random_hermitian(160, 21);
  const Hermitian b = testing_support::definite_b(160, 22, 0.01, 1.0);
  for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
    EigenOptions options;
    options.orthogonality = mode;
    const EigenResult one = eigenpairs(h.full, h.n, options);
    const EigenResult gen_one = generalized_eigenpairs(h.full, b.full, h.n, options);
    for (int threads : {2, 3, 0}) {
      SCOPED_TRACE(threads);
      options.threads = threads;
      const EigenResult many = eigenpairs(h.full, h.n, options);
      const EigenResult gen_many = generalized_eigenpairs(h.full, b.full, h.n, options);
      ASSERT_EQ(many.vectors.size(), one.vectors.size());
      ASSERT_EQ(gen_many.vectors.size(), gen_one.vectors.size());
      for (std::size_t j = 0; j < one.values.size(); ++j) {
        EXPECT_TRUE(same_bits(many.values[j], one.values[j]));
        EXPECT_TRUE(same_bits(gen_many.values[j], gen_one.values[j]));
      }
      for (std::size_t i = 0; i < one.vectors.size(); ++i) {
        EXPECT_TRUE(same_bits(many.vectors[i], one.vectors[i]));
        EXPECT_TRUE(same_bits(gen_many.vectors[i], gen_one.vectors[i]));
      }
    }
  }
}

// What a selection returns: the selected part of the whole ascending spectrum, in both modes;
// in eigch mode bit for bit what the documented eigch call gives for those eigenvalues.
TEST(Selection, IndexAndValueRangesPickTheirPartOfTheSpectrum) {
  const Hermitian h = random_hermitian(41, 61);
  const int n = h.n;
  EigenOptions all;
  all.orthogonality = Orthogonality::full;
  all.count = -n;
  const EigenResult whole = eigenpairs(h.full, n, all);  // ascending
  struct Case {
    const char* what;
    std::optional<std::pair<int, int>> index;
    std::optional<std::pair<double, double>> value;
    int first, count;  // expected: indices first .. first+count-1 (0-based) of whole
  };
  // Bounds half way between neighbours, where both modes' values agree on the side.
  const double v5 = whole.values[5], v6 = whole.values[6];
  const double vl = (v5 + v6) / 2, vu = (whole.values[30] + whole.values[31]) / 2;
  const Case cases[] = {
      {"index 1..n", std::pair{1, n}, {}, 0, n},
      {"index 7..31", std::pair{7, 31}, {}, 6, 25},
      {"index n..n", std::pair{n, n}, {}, n - 1, 1},
      {"index 40..41 (top, descending call)", std::pair{40, 41}, {}, 39, 2},
      {"value (v5 + v6, v30 + v31] / 2", {}, std::pair{vl, vu}, 6, 25},
      {"value between v5 and v6", {}, std::pair{(3 * v5 + v6) / 4, vl}, 6, 0},
      {"value below everything", {}, std::pair{-1e3, -1e2}, 0, 0},
      {"value over everything", {}, std::pair{-1e3, 1e3}, 0, n},
  };
  for (const Case& c : cases) {
    for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
      SCOPED_TRACE(std::string(c.what) + (mode == Orthogonality::full ? " full" : " eigch"));
      EigenOptions o;
      o.orthogonality = mode;
      o.index_range = c.index;
      o.value_range = c.value;
      const EigenResult r = eigenpairs(h.full, n, o);
      ASSERT_EQ(r.values.size(), static_cast<std::size_t>(c.count));
      ASSERT_EQ(r.vectors.size(), static_cast<std::size_t>(n * c.count));
      for (int j = 0; j < c.count; ++j) {
        EXPECT_NEAR(r.values[static_cast<std::size_t>(j)],
                    whole.values[static_cast<std::size_t>(c.first + j)], 1e-12);
      }
      if (mode == Orthogonality::full) {
        EXPECT_LE(worst_orthogonality(r), 10 * n * kUnit);
        EXPECT_LE(worst_residual(h, r), 10 * n * kUnit * norm_one(h));
      }
    }
  }
}

// eigch mode, il..iu: the pairs il..iu of eigch's call with m = -iu, k = iu, bit for bit.
TEST(Selection, EigchModeIndexRangeIsEigchsCallFromBelow) {
  const Hermitian h = random_hermitian(30, 31);
  const auto order = static_cast<std::size_t>(h.n);
  std::vector<Complex> a = h.full, v(order * 12);
  std::vector<double> w(order * 7), e(order);
  std::vector<int> iw(order);
  double eps = 1e-14;
  int ierr = 0;
  eigch(a.data(), h.n, h.n, -12, 12, eps, w.data(), iw.data(), e.data(), v.data(), ierr);
  ASSERT_EQ(ierr, 0);
  EigenOptions o;
  o.index_range = std::pair{5, 12};
  const EigenResult got = eigenpairs(h.full, h.n, o);
  ASSERT_EQ(got.values.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    EXPECT_TRUE(
        same_bits(got.values[static_cast<std::size_t>(j)], e[static_cast<std::size_t>(j + 4)]));
    const auto x = got.column(j);
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_TRUE(same_bits(x[i], v[i + static_cast<std::size_t>(j + 4) * order]));
    }
  }
}

// The generalized problem in full mode: X^H B X = I and A x = lambda B x to working precision.
TEST(FullOrthogonality, GeneralizedVectorsAreBOrthonormal) {
  const Hermitian a = as_hermitian(testing_support::glued_wilkinson("", 2, 1e-14));
  const Hermitian b = testing_support::definite_b(a.n, 41, 0.05, 2.0);
  EigenOptions o;
  o.orthogonality = Orthogonality::full;
  const EigenResult r = generalized_eigenpairs(a.full, b.full, a.n, o);
  ASSERT_EQ(r.values.size(), static_cast<std::size_t>(a.n));
  const int n = a.n;
  double worst_b = 0, worst_res = 0;
  for (int p = 0; p < n; ++p) {
    const auto x = r.column(p);
    std::vector<Complex> bx(static_cast<std::size_t>(n)), ax(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i)
      for (int l = 1; l <= n; ++l) {
        bx[static_cast<std::size_t>(i - 1)] += b.at(i, l) * x[static_cast<std::size_t>(l - 1)];
        ax[static_cast<std::size_t>(i - 1)] += a.at(i, l) * x[static_cast<std::size_t>(l - 1)];
      }
    double r2 = 0;
    for (std::size_t i = 0; i < bx.size(); ++i)
      r2 += std::norm(ax[i] - r.values[testing_support::to_size(p)] * bx[i]);
    worst_res = std::max(worst_res, std::sqrt(r2));
    for (int q = 0; q < n; ++q) {
      const auto y = r.column(q);
      Complex s(0, 0);
      for (std::size_t i = 0; i < y.size(); ++i) s += std::conj(y[i]) * bx[i];
      worst_b = std::max(worst_b, std::abs(s - (p == q ? 1.0 : 0.0)));
    }
  }
  EXPECT_LE(worst_b, 10 * n * kUnit);
  EXPECT_LE(worst_res, 10 * n * kUnit * norm_one(a));
}

// Order one in every mode and selection: the single pair or nothing, with estimates.
TEST(Selection, OrderOneKeepsOrDropsItsOnlyPair) {
  const std::vector<Complex> a = {{3.0, 0.0}};
  struct Case {
    const char* what;
    std::optional<std::pair<int, int>> index;
    std::optional<std::pair<double, double>> value;
    std::size_t count;
  };
  const Case cases[] = {{"all", {}, {}, 1},
                        {"index 1..1", std::pair{1, 1}, {}, 1},
                        {"value (2, 3]", {}, std::pair{2.0, 3.0}, 1},
                        {"value (3, 4]", {}, std::pair{3.0, 4.0}, 0}};
  for (const Case& c : cases) {
    for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
      SCOPED_TRACE(c.what);
      EigenOptions o;
      o.orthogonality = mode;
      o.index_range = c.index;
      o.value_range = c.value;
      o.accuracy = true;
      const EigenResult r = eigenpairs(a, 1, o);
      ASSERT_EQ(r.values.size(), c.count);
      ASSERT_EQ(r.vectors.size(), c.count);
      ASSERT_TRUE(r.accuracy.has_value());
      if (c.count == 1) {
        EXPECT_EQ(r.values[0], 3.0);
        EXPECT_EQ(r.vectors[0], Complex(1.0, 0.0));
        EXPECT_EQ(r.accuracy->residual[0], 0.0);
        EXPECT_TRUE(std::isinf(r.accuracy->gap[0]));
      }
    }
  }
}

// Selections that contradict each other or lie outside the spectrum's indices.
TEST(Selection, RejectsContradictoryOrOutOfRangeSelections) {
  const Hermitian h = random_hermitian(4, 51);
  struct Bad {
    const char* what;
    EigenOptions options;
  };
  std::vector<Bad> cases(7);
  cases[0] = {"count and index range", {}};
  cases[0].options.count = 2;
  cases[0].options.index_range = std::pair{1, 2};
  cases[1] = {"index and value range", {}};
  cases[1].options.index_range = std::pair{1, 2};
  cases[1].options.value_range = std::pair{0.0, 1.0};
  cases[2] = {"il = 0", {}};
  cases[2].options.index_range = std::pair{0, 2};
  cases[3] = {"iu > n", {}};
  cases[3].options.index_range = std::pair{2, 5};
  cases[4] = {"il > iu", {}};
  cases[4].options.index_range = std::pair{3, 2};
  cases[5] = {"vl = vu", {}};
  cases[5].options.value_range = std::pair{1.0, 1.0};
  cases[6] = {"negative threads", {}};
  cases[6].options.threads = -1;
  for (Bad& c : cases) {
    for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
      SCOPED_TRACE(c.what);
      c.options.orthogonality = mode;
      EXPECT_THROW(eigenpairs(h.full, h.n, c.options), std::invalid_argument);
      EXPECT_THROW(generalized_eigenpairs(h.full, h.full, h.n, c.options), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace matdiag
