// EigenResult::accuracy and EigenOptions::canonical_phase of matdiag/hermitian.h: the
// estimates against independent computations, the selection's outside neighbours in the
// gaps, a loss of orthogonality made visible, and results unchanged by either option.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eigch_support.h"
#include "eigen_accuracy.h"
#include "matdiag/hermitian.h"

namespace matdiag {
namespace {

using testing_support::Hermitian;
using testing_support::random_hermitian;
using testing_support::same_bits;

// ||A v - lambda v||_2 / ||v||_2 computed here in long form (eigch's vectors for count < 0
// are not of unit length).
double residual_of(const Hermitian& h, const EigenResult& r, int j) {
  const auto v = r.column(j);
  double v2 = 0;
  for (const Complex& z : v) v2 += std::norm(z);
  double r2 = 0;
  for (int i = 1; i <= h.n; ++i) {
    Complex s(0, 0);
    for (int l = 1; l <= h.n; ++l) s += h.at(i, l) * v[static_cast<std::size_t>(l - 1)];
    r2 += std::norm(s - r.values[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(i - 1)]);
  }
  return std::sqrt(r2 / v2);
}

// A x = lambda x with eigenvalues 1 + 1e-13 i / 24 (i < 25) and 25 more spread over [-1, 0.5]:
// diag(d) turned by a few Householder reflections.
Hermitian tight_cluster(int n) {
  Hermitian h{n, std::vector<Complex>(static_cast<std::size_t>(n * n))};
  for (int i = 1; i <= n; ++i)
    h.entry(i, i) = i <= n / 2 ? 1.0 + 1e-13 * (i - 1) / (n / 2 - 1)
                               : -1.0 + 1.5 * (i - n / 2 - 1) / (n - n / 2 - 1);
  testing_support::SplitMix rng(77);
  for (int r = 0; r < 3; ++r) {
    std::vector<Complex> u(static_cast<std::size_t>(n));
    double nu = 0;
    for (auto& z : u) {
      z = Complex(rng.uniform(), rng.uniform());
      nu += std::norm(z);
    }
    // A := H A H, H = I - 2 u u^H / |u|^2; u_(i) and s_(i) are 1-based.
    std::vector<Complex> s(static_cast<std::size_t>(n));
    const auto u_ = [&u](int i) { return u[testing_support::to_size(i - 1)]; };
    const auto s_ = [&s](int i) -> Complex& { return s[testing_support::to_size(i - 1)]; };
    for (int i = 1; i <= n; ++i)
      for (int l = 1; l <= n; ++l) s_(i) += h.at(i, l) * u_(l);
    Complex usu(0, 0);
    for (int i = 1; i <= n; ++i) usu += std::conj(u_(i)) * s_(i);
    const double c = 2 / nu;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        h.entry(i, j) += -c * u_(i) * std::conj(s_(j)) - c * s_(i) * std::conj(u_(j)) +
                         c * c * usu * u_(i) * std::conj(u_(j));
  }
  return h;
}

// The estimates agree with a long-form residual, the gaps with the whole spectrum (neighbours
// outside a selection included), the bounds follow from them; in both modes.
TEST(Accuracy, EstimatesAgreeWithIndependentComputations) {
  const Hermitian h = random_hermitian(60, 3);
  EigenOptions all;
  all.index_range = std::pair{1, h.n};
  all.orthogonality = Orthogonality::full;
  const std::vector<double> spectrum = eigenpairs(h.full, h.n, all).values;  // ascending
  struct Case {
    const char* what;
    std::optional<std::pair<int, int>> index;
    int count;
    int first;  // ascending index of the first value returned, for the gaps
  };
  const Case cases[] = {{"all", {}, 0, 0},
                        {"index 5..9", std::pair{5, 9}, 0, 4},
                        {"count -3", {}, -3, 0},
                        {"count 4", {}, 4, 56}};
  for (const Case& c : cases) {
    for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
      SCOPED_TRACE(std::string(c.what) + (mode == Orthogonality::full ? " full" : " eigch"));
      EigenOptions o;
      o.orthogonality = mode;
      o.index_range = c.index;
      o.count = c.count;
      o.accuracy = true;
      const EigenResult r = eigenpairs(h.full, h.n, o);
      ASSERT_TRUE(r.accuracy.has_value());
      const EigenAccuracy& acc = *r.accuracy;
      ASSERT_EQ(acc.residual.size(), r.values.size());
      for (std::size_t j = 0; j < r.values.size(); ++j) {
        const double res = residual_of(h, r, static_cast<int>(j));
        EXPECT_NEAR(acc.residual[j], res, 1e-3 * res + 1e-15);
        EXPECT_GE(acc.value_bound[j], acc.residual[j]);
        EXPECT_LE(acc.value_bound[j], 1e-11);
        // Gap: to the ascending neighbours in the whole spectrum.
        const auto it = std::min_element(spectrum.begin(), spectrum.end(), [&](double x, double y) {
          return std::abs(x - r.values[j]) < std::abs(y - r.values[j]);
        });
        const auto p = static_cast<std::size_t>(it - spectrum.begin());
        double gap = std::numeric_limits<double>::infinity();
        if (p > 0) gap = std::min(gap, spectrum[p] - spectrum[p - 1]);
        if (p + 1 < spectrum.size()) gap = std::min(gap, spectrum[p + 1] - spectrum[p]);
        EXPECT_NEAR(acc.gap[j], gap, 1e-12);
        EXPECT_DOUBLE_EQ(acc.angle_bound[j], acc.value_bound[j] / acc.gap[j]);
      }
      EXPECT_LE(acc.orthogonality, 10.0);
    }
  }
}

// A cluster 1e-13 wide: eigch's vectors lose their orthogonality and the estimate says so;
// full's keep it. Asking for the estimates changes no bit of the values or vectors.
TEST(Accuracy, ShowsLostOrthogonalityAndChangesNothing) {
  const Hermitian h = tight_cluster(50);
  for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
    EigenOptions o;
    o.orthogonality = mode;
    const EigenResult plain = eigenpairs(h.full, h.n, o);
    o.accuracy = true;
    const EigenResult r = eigenpairs(h.full, h.n, o);
    ASSERT_EQ(r.vectors.size(), plain.vectors.size());
    for (std::size_t i = 0; i < r.vectors.size(); ++i)
      ASSERT_TRUE(same_bits(r.vectors[i], plain.vectors[i]));
    for (std::size_t j = 0; j < r.values.size(); ++j)
      ASSERT_TRUE(same_bits(r.values[j], plain.values[j]));
    if (mode == Orthogonality::full) {
      EXPECT_LE(r.accuracy->orthogonality, 10.0);
    } else {
      EXPECT_GE(r.accuracy->orthogonality, 1e6);
    }
    // Inside the cluster the gaps are below the residuals' reach: no angle is promised.
    EXPECT_TRUE(std::any_of(r.accuracy->angle_bound.begin(), r.accuracy->angle_bound.end(),
                            [](double x) { return std::isinf(x) || x > 1e-4; }));
  }
}

// The generalized problem: residuals of A x - lambda B x, orthogonality in the B inner product.
TEST(Accuracy, GeneralizedInTheBNorm) {
  const Hermitian a = random_hermitian(40, 8);
  const Hermitian b = testing_support::definite_b(40, 9, 0.05, 3.0);
  for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
    EigenOptions o;
    o.orthogonality = mode;
    o.accuracy = true;
    o.index_range = std::pair{3, 30};
    const EigenResult r = generalized_eigenpairs(a.full, b.full, a.n, o);
    ASSERT_TRUE(r.accuracy.has_value());
    EXPECT_LE(r.accuracy->orthogonality, 10.0);
    for (std::size_t j = 0; j < r.values.size(); ++j) {
      EXPECT_LE(r.accuracy->residual[j], 1e-12);
      EXPECT_GT(r.accuracy->value_bound[j], 0.0);
      EXPECT_LT(r.accuracy->gap[j], 1.0);
    }
  }
}

// The estimates are shared among threads in tiles of rows, vectors and columns: every thread
// count gives the same bits. Orders and selections that fill no tile evenly (partial tiles of
// rows, of vectors and of the orthogonality's columns), standard and generalized.
TEST(Accuracy, SameBitsForEveryThreadCount) {
  struct Case {
    int n;
    std::optional<std::pair<int, int>> index_range;
    bool generalized;
  };
  const Case cases[] = {{150, std::nullopt, false},
                        {131, std::pair{2, 130}, false},
                        {140, std::nullopt, true},
                        {117, std::pair{5, 75}, true}};
  for (const Case& c : cases) {
    const Hermitian a = random_hermitian(c.n, 21);
    const Hermitian b = testing_support::definite_b(c.n, 22, 0.05, 3.0);
    std::optional<EigenAccuracy> first;
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE("n = " + std::to_string(c.n) + ", threads = " + std::to_string(threads));
      EigenOptions o;
      o.orthogonality = Orthogonality::full;
      o.accuracy = true;
      o.threads = threads;
      o.index_range = c.index_range;
      const EigenResult r = c.generalized ? generalized_eigenpairs(a.full, b.full, a.n, o)
                                          : eigenpairs(a.full, a.n, o);
      ASSERT_TRUE(r.accuracy.has_value());
      const EigenAccuracy& acc = *r.accuracy;
      EXPECT_LE(acc.orthogonality, 10.0);
      EXPECT_GT(acc.orthogonality, 0.0);
      if (!first) {
        first = acc;
        continue;
      }
      ASSERT_TRUE(same_bits(acc.orthogonality, first->orthogonality));
      for (const auto& [got, want] : {std::pair{&acc.residual, &first->residual},
                                      {&acc.gap, &first->gap},
                                      {&acc.value_bound, &first->value_bound},
                                      {&acc.angle_bound, &first->angle_bound}}) {
        ASSERT_EQ(got->size(), want->size());
        for (std::size_t j = 0; j < got->size(); ++j) ASSERT_TRUE(same_bits((*got)[j], (*want)[j]));
      }
    }
  }
}

// Every SIMD level the processor has gives the same bits, with and without threads: the
// kernels' lanes hold independent outputs. The generalized problem's triangular solve is run
// with some lower triangle (its bits are what is compared, not its meaning).
TEST(Accuracy, SameBitsForEverySimdLevel) {
  std::vector<detail::SimdLevel> levels = {detail::SimdLevel::kSse2};
  if (detail::best_simd_level() >= detail::SimdLevel::kAvx2)
    levels.push_back(detail::SimdLevel::kAvx2);
  if (detail::best_simd_level() >= detail::SimdLevel::kAvx512)
    levels.push_back(detail::SimdLevel::kAvx512);
  const int n = 133;
  const Hermitian a = random_hermitian(n, 31), b = random_hermitian(n, 32);
  EigenOptions o;
  o.orthogonality = Orthogonality::full;
  o.index_range = std::pair{4, 110};
  const EigenResult r = eigenpairs(a.full, n, o);
  for (const bool generalized : {false, true}) {
    const detail::PairProblem problem{
        a.full, generalized ? std::span<const Complex>(b.full) : std::span<const Complex>(),
        generalized ? std::span<const Complex>(b.full) : std::span<const Complex>(), n};
    const EigenAccuracy want = detail::measure_accuracy(problem, r, -1.0, 1.0, 1, levels[0]);
    for (const detail::SimdLevel level : levels) {
      for (const int threads : {1, 2}) {
        const EigenAccuracy got = detail::measure_accuracy(problem, r, -1.0, 1.0, threads, level);
        EXPECT_TRUE(same_bits(got.orthogonality, want.orthogonality));
        for (std::size_t j = 0; j < r.values.size(); ++j) {
          ASSERT_TRUE(same_bits(got.residual[j], want.residual[j]));
          ASSERT_TRUE(same_bits(got.value_bound[j], want.value_bound[j]));
        }
      }
    }
  }
}

TEST(Accuracy, NeedsTheVectors) {
  const Hermitian h = random_hermitian(5, 1);
  EigenOptions o;
  o.accuracy = true;
  o.vectors = false;
  EXPECT_THROW(eigenpairs(h.full, h.n, o), std::invalid_argument);
}

// Each vector's first component of largest modulus becomes real and positive; the vector is
// the same one times a unit number; two solvers' vectors of a well separated spectrum agree.
TEST(CanonicalPhase, LargestComponentRealPositiveAndSolversAgree) {
  const Hermitian h = random_hermitian(30, 12);
  EigenResult got[2];
  for (const Orthogonality mode : {Orthogonality::full, Orthogonality::eigch}) {
    EigenOptions o;
    o.orthogonality = mode;
    const EigenResult plain = eigenpairs(h.full, h.n, o);
    o.canonical_phase = true;
    const EigenResult r = eigenpairs(h.full, h.n, o);
    for (int j = 0; j < h.n; ++j) {
      const auto v = r.column(j), w = plain.column(j);
      std::size_t top = 0;
      for (std::size_t i = 1; i < v.size(); ++i)
        if (std::abs(v[i]) > std::abs(v[top]) * (1 + 1e-15)) top = i;
      EXPECT_EQ(v[top].imag(), 0.0);
      EXPECT_GT(v[top].real(), 0.0);
      Complex s(0, 0);
      for (std::size_t i = 0; i < v.size(); ++i) s += std::conj(w[i]) * v[i];
      EXPECT_NEAR(std::abs(s), 1.0, 1e-13);
    }
    got[mode == Orthogonality::full ? 0 : 1] = r;
  }
  for (std::size_t i = 0; i < got[0].vectors.size(); ++i)
    EXPECT_NEAR(std::abs(got[0].vectors[i] - got[1].vectors[i]), 0.0, 1e-10);
}

}  // namespace
}  // namespace matdiag
