// measure_accuracy() and canonical_phase() (eigen_accuracy.h).
#include "eigen_accuracy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "complex_arith.h"
#include "hypot.h"

namespace matdiag::detail {

namespace {

constexpr double kUnit = DBL_EPSILON / 2;  // u = 2^-53
constexpr double kInfinity = std::numeric_limits<double>::infinity();

constexpr int kBlock = 8;  // vectors per pass over the matrix

// The Hermitian M held in its lower triangle (the diagonal's real part), in full.
std::vector<Complex> full_hermitian(std::span<const Complex> m, int n) {
  const auto rows = static_cast<std::size_t>(n);
  std::vector<Complex> f(rows * rows);
  for (std::size_t c = 0; c < rows; ++c) {
    f[c * rows + c] = Complex(m[c * rows + c].real(), 0.0);
    for (std::size_t i = c + 1; i < rows; ++i) {
      f[c * rows + i] = m[c * rows + i];
      f[i * rows + c] = std::conj(m[c * rows + i]);
    }
  }
  return f;
}

// Y := M X for M in full and the `count` <= kBlock columns of X (n rows each, column-major),
// column by column of M (each column of Y summed over c in increasing order), one pass over M.
void hermitian_times(const std::vector<Complex>& m, int n, const Complex* x, Complex* y,
                     int count) {
  const auto rows = static_cast<std::size_t>(n);
  std::fill(y, y + rows * static_cast<std::size_t>(count), Complex(0.0, 0.0));
  for (std::size_t c = 0; c < rows; ++c) {
    const Complex* col = m.data() + c * rows;
    for (int v = 0; v < count; ++v) {
      const std::size_t o = static_cast<std::size_t>(v) * rows;
      const double xr = x[o + c].real(), xi = x[o + c].imag();
      Complex* yv = y + o;
      for (std::size_t i = 0; i < rows; ++i) {
        const double mr = col[i].real(), mi = col[i].imag();
        yv[i] = Complex(yv[i].real() + (mr * xr - mi * xi), yv[i].imag() + (mr * xi + mi * xr));
      }
    }
  }
}

double norm2(const Complex* x, std::size_t count) {
  double s = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    s += x[i].real() * x[i].real();
    s += x[i].imag() * x[i].imag();
  }
  return std::sqrt(s);
}

// The largest absolute column sum of the Hermitian M held in its lower triangle.
double norm_one(std::span<const Complex> m, int n) {
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> sums(rows, 0.0);
  for (std::size_t c = 0; c < rows; ++c) {
    sums[c] += std::fabs(m[c * rows + c].real());
    for (std::size_t i = c + 1; i < rows; ++i) {
      const double x = correctly_rounded_hypot(m[c * rows + i].real(), m[c * rows + i].imag());
      sums[c] += x;
      sums[i] += x;
    }
  }
  return rows == 0 ? 0.0 : *std::max_element(sums.begin(), sums.end());
}

// ||r||_{B^-1} = ||D^(-1/2) L^(-H) r||_2 with B = L^H D L as factored.
double inverse_b_norm(std::span<const Complex> f, int n, std::vector<Complex> r) {
  const auto rows = static_cast<std::size_t>(n);
  for (std::size_t i = rows; i-- > 0;) {
    Complex z = r[i];
    for (std::size_t l = i + 1; l < rows; ++l) z = z - conj_mul(f[i * rows + l], r[l]);
    r[i] = z;
  }
  for (std::size_t i = 0; i < rows; ++i) r[i] = scale(f[i * rows + i].real(), r[i]);
  return norm2(r.data(), rows);
}

// Gaps: the distance of each value to the nearest other one among the values, below and above.
std::vector<double> gaps_of(const std::vector<double>& values, double below, double above) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
  std::vector<double> gap(values.size(), kInfinity);
  for (std::size_t p = 0; p < order.size(); ++p) {
    const double v = values[order[p]];
    const double lower = p > 0 ? values[order[p - 1]] : below;
    const double upper = p + 1 < order.size() ? values[order[p + 1]] : above;
    gap[order[p]] = std::min(v - lower, upper - v);
  }
  return gap;
}

// max |(V^H W - I)_pq| / (n u) over the k columns, W = V or B V (V^H W Hermitian: the
// pairs q <= p), in tiles of four by four columns.
double orthogonality_of(const std::vector<Complex>& v, const std::vector<Complex>& w, int n,
                        std::size_t k) {
  const auto rows = static_cast<std::size_t>(n);
  double worst = 0.0;
  for (std::size_t p0 = 0; p0 < k; p0 += 4) {
    for (std::size_t q0 = 0; q0 <= p0; q0 += 4) {
      double re[4][4] = {}, im[4][4] = {};
      const std::size_t pe = std::min<std::size_t>(4, k - p0),
                        qe = std::min<std::size_t>(4, k - q0);
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t p = 0; p < pe; ++p) {
          const Complex x = v[(p0 + p) * rows + i];
          for (std::size_t q = 0; q < qe; ++q) {
            const Complex y = w[(q0 + q) * rows + i];
            re[p][q] += x.real() * y.real() + x.imag() * y.imag();
            im[p][q] += x.real() * y.imag() - x.imag() * y.real();
          }
        }
      }
      for (std::size_t p = 0; p < pe; ++p)
        for (std::size_t q = 0; q < qe; ++q) {
          const double d = p0 + p == q0 + q ? re[p][q] - 1.0 : re[p][q];
          worst = std::max(worst, correctly_rounded_hypot(d, im[p][q]));
        }
    }
  }
  return worst / (n * kUnit);
}

}  // namespace

EigenAccuracy measure_accuracy(const PairProblem& problem, const EigenResult& r, double below,
                               double above) {
  const int n = problem.n;
  const auto rows = static_cast<std::size_t>(n);
  const std::size_t k = r.values.size();
  const bool generalized = !problem.b.empty();
  EigenAccuracy acc;
  acc.gap = gaps_of(r.values, below, above);
  // Rounding allowance of a computed residual: (n + 2) u ||A||_1 ||x||.
  const double allowance = (n + 2) * kUnit * norm_one(problem.a, n);
  const std::vector<Complex> a_full = full_hermitian(problem.a, n);
  const std::vector<Complex> b_full =
      generalized ? full_hermitian(problem.b, n) : std::vector<Complex>();
  std::vector<Complex> ax(rows * kBlock), bx(rows * kBlock), res(rows);
  std::vector<Complex> unit(rows * k), bunit(generalized ? rows * k : 0);
  for (std::size_t j0 = 0; j0 < k; j0 += kBlock) {
    const int count = static_cast<int>(std::min<std::size_t>(kBlock, k - j0));
    const Complex* x0 = r.vectors.data() + j0 * rows;
    hermitian_times(a_full, n, x0, ax.data(), count);
    if (generalized) {
      hermitian_times(b_full, n, x0, bx.data(), count);
    } else {
      std::copy(x0, x0 + rows * static_cast<std::size_t>(count), bx.begin());
    }
    for (int c = 0; c < count; ++c) {
      const std::size_t j = j0 + static_cast<std::size_t>(c),
                        o = static_cast<std::size_t>(c) * rows;
      const Complex* x = x0 + o;
      // ||x|| (the B-norm for the generalized problem): the pair is measured at unit length.
      double xbx = 0.0;
      for (std::size_t i = 0; i < rows; ++i) xbx += conj_mul(x[i], bx[o + i]).real();
      const double length = std::sqrt(xbx);
      for (std::size_t i = 0; i < rows; ++i) {
        res[i] = ax[o + i] - scale(r.values[j], bx[o + i]);
        unit[j * rows + i] = divide_by_real(x[i], length);
        if (generalized) bunit[j * rows + i] = divide_by_real(bx[o + i], length);
      }
      acc.residual.push_back(norm2(res.data(), rows) / length);
      // Some eigenvalue lies within ||r||_{B^-1} / ||x||_B (||r|| / ||x|| when B = I).
      const double r_norm =
          generalized ? inverse_b_norm(problem.b_factored, n, res) : norm2(res.data(), rows);
      const double bound = (r_norm + allowance * norm2(x, rows)) / length;
      acc.value_bound.push_back(bound);
      const double g = acc.gap[j];
      acc.angle_bound.push_back(g > bound ? bound / g : kInfinity);
    }
  }
  acc.orthogonality = orthogonality_of(unit, generalized ? bunit : unit, n, k);
  return acc;
}

void canonical_phase(std::vector<Complex>& vectors, int n) {
  const auto rows = static_cast<std::size_t>(n);
  for (std::size_t j = 0; rows > 0 && j < vectors.size() / rows; ++j) {
    Complex* col = vectors.data() + j * rows;
    std::size_t top = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
      const double m = correctly_rounded_hypot(col[i].real(), col[i].imag());
      if (m > largest) {
        largest = m;
        top = i;
      }
    }
    if (!(largest > 0.0)) continue;
    // Multiply by conj(v_top) / |v_top|.
    const Complex unit(col[top].real() / largest, -col[top].imag() / largest);
    for (std::size_t i = 0; i < rows; ++i) col[i] = mul(col[i], unit);
    col[top] = Complex(largest, 0.0);
  }
}

}  // namespace matdiag::detail
