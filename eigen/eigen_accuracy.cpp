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
#include "complex_simd.h"
#include "hypot.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

constexpr double kUnit = DBL_EPSILON / 2;  // u = 2^-53
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The members that share the estimates' work (each output element is computed by one of
// them, with the same operations whatever their number), the SIMD level of the kernels, and
// per member scratch storage of a fixed size.
class Team {
 public:
  Team(int threads, SimdLevel level, std::size_t scratch)
      : simd(level),
        team_(threads),
        per_member_(scratch),
        scratch_(per_member_ * static_cast<std::size_t>(team_.size())) {}
  int size() const { return team_.size(); }
  // Calls f(t, scratch of member t) on every member t.
  template <class F>
  void run(F&& f) {
    team_.run([&](int t) { f(t, scratch_.data() + per_member_ * static_cast<std::size_t>(t)); });
  }

  const SimdLevel simd;

 private:
  ThreadTeam team_;
  std::size_t per_member_;
  std::vector<Complex> scratch_;
};

// The Hermitian M held in its lower triangle times vectors, in tiles: kTileRows by kTileCols
// elements of M are packed (read from the lower triangle, the upper part as conjugates) into
// strips of kStrip rows, each strip column contiguous, and the tile is applied to every vector
// while it stays in cache.
constexpr int kStrip = 4;       // rows of a strip: a multiple of the complex numbers per register
constexpr int kTileRows = 64;   // a multiple of kStrip
constexpr int kTileCols = 128;  // tile: 128 KiB, in L2; a strip column block of 4 vectors: in L1
constexpr int kVectorsPerPass = 4;

// tile[(s kTileCols + c) kStrip + q] = M(i0 + s kStrip + q, c0 + c) for the tile's rows (zero
// past row n) and its `cols` columns.
void pack_tile(std::span<const Complex> m, std::size_t rows, std::size_t i0, std::size_t c0,
               std::size_t cols, Complex* tile) {
  for (std::size_t s = 0; s < kTileRows / kStrip; ++s) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t col = c0 + c;
      Complex* out = tile + (s * kTileCols + c) * kStrip;
      for (std::size_t q = 0; q < kStrip; ++q) {
        const std::size_t i = i0 + s * kStrip + q;
        Complex value(0.0, 0.0);
        if (i < rows && i > col) value = m[col * rows + i];
        if (i < rows && i == col) value = Complex(m[col * rows + col].real(), 0.0);
        if (i < col) value = std::conj(m[i * rows + col]);
        out[q] = value;
      }
    }
  }
}

// One complex number in every complex lane of V.
template <class V>
MATDIAG_SIMD_INLINE V broadcast(const Complex* p) {
  if constexpr (simd::kComplexPer<V> == 1) {
    return simd::load<V>(p);
  } else {
    return simd::join(simd::load<simd::V2>(p), simd::load<simd::V2>(p));
  }
}

// y(strip rows, j) += sum over the tile's columns c, in increasing order, of M(row, c) x(c, j)
// for NV vectors, x as TileTimesVectors lays it out in xp: each element's real and imaginary
// parts add (mr xr - mi xi) and (mr xi + mi xr) one column at a time, lanes holding
// different rows.
template <class V, int NV>
MATDIAG_SIMD_INLINE void strip_times(const Complex* strip, int cols, const Complex* xp, Complex* y,
                                     std::size_t ldy) {
  constexpr int kPer = simd::kComplexPer<V>;
  constexpr int kRegs = kStrip / kPer;
  V acc[NV][kRegs];
  for (int j = 0; j < NV; ++j)
    for (int r = 0; r < kRegs; ++r)
      acc[j][r] = simd::load<V>(y + static_cast<std::size_t>(j) * ldy + r * kPer);
  for (int c = 0; c < cols; ++c) {
    V re[kRegs], im[kRegs];
    for (int r = 0; r < kRegs; ++r) {
      const V a = simd::load<V>(strip + c * kStrip + r * kPer);
      re[r] = simd::dup_re(a);
      im[r] = simd::dup_im(a);
    }
    for (int j = 0; j < NV; ++j) {
      const Complex* xc = xp + (c * kVectorsPerPass + j) * 2;
      const V xs = broadcast<V>(xc), xt = broadcast<V>(xc + 1);
      for (int r = 0; r < kRegs; ++r) acc[j][r] = acc[j][r] + (re[r] * xs + im[r] * xt);
    }
  }
  for (int j = 0; j < NV; ++j)
    for (int r = 0; r < kRegs; ++r)
      simd::store(y + static_cast<std::size_t>(j) * ldy + r * kPer, acc[j][r]);
}

// One packed tile applied to the k vectors x (offset to the tile's first column, ldx apart),
// adding into y (offset to the tile's first row, ldy apart), kVectorsPerPass at a time; their
// elements in the tile's columns are first laid out as (xr, xi), (-xi, xr) for each column
// and vector, ready to be broadcast.
struct TileTimesVectors {
  template <class V>
  static MATDIAG_SIMD_INLINE void run(const Complex* tile, int cols, const Complex* x,
                                      std::size_t ldx, int k, Complex* y, std::size_t ldy) {
    Complex xp[kTileCols * kVectorsPerPass * 2];
    for (int j0 = 0; j0 < k; j0 += kVectorsPerPass) {
      const int nv = std::min(kVectorsPerPass, k - j0);
      for (int c = 0; c < cols; ++c)
        for (int j = 0; j < nv; ++j) {
          const Complex xc =
              x[static_cast<std::size_t>(j0 + j) * ldx + static_cast<std::size_t>(c)];
          xp[(c * kVectorsPerPass + j) * 2] = xc;
          xp[(c * kVectorsPerPass + j) * 2 + 1] = Complex(-xc.imag(), xc.real());
        }
      Complex* yj = y + static_cast<std::size_t>(j0) * ldy;
      for (int s = 0; s < kTileRows / kStrip; ++s) {
        const Complex* strip = tile + static_cast<std::size_t>(s) * kTileCols * kStrip;
        Complex* ys = yj + s * kStrip;
        if (nv == 4) strip_times<V, 4>(strip, cols, xp, ys, ldy);
        if (nv == 3) strip_times<V, 3>(strip, cols, xp, ys, ldy);
        if (nv == 2) strip_times<V, 2>(strip, cols, xp, ys, ldy);
        if (nv == 1) strip_times<V, 1>(strip, cols, xp, ys, ldy);
      }
    }
  }
};

// Y := M X for the Hermitian M held in its lower triangle and the k columns of X (n rows,
// column-major); Y has ldy >= rows rounded up to kTileRows rows per column. Each element is
// summed over the columns of M in increasing order; the team's members take whole tile rows.
void hermitian_times(std::span<const Complex> m, int n, const Complex* x, int k,
                     std::vector<Complex>& y, std::size_t ldy, Team& team) {
  const auto rows = static_cast<std::size_t>(n);
  std::fill(y.begin(), y.end(), Complex(0.0, 0.0));
  const int tile_rows = (n + kTileRows - 1) / kTileRows;
  team.run([&](int t, Complex* tile) {
    const Range mine = share(tile_rows, team.size(), t);
    for (int b = mine.begin; b < mine.end; ++b) {
      const std::size_t i0 = static_cast<std::size_t>(b) * kTileRows;
      for (std::size_t c0 = 0; c0 < rows; c0 += kTileCols) {
        const std::size_t cols = std::min<std::size_t>(kTileCols, rows - c0);
        pack_tile(m, rows, i0, c0, cols, tile);
        simd::with_simd_level<TileTimesVectors>(team.simd, static_cast<const Complex*>(tile),
                                                static_cast<int>(cols), x + c0, rows, k,
                                                y.data() + i0, ldy);
      }
    }
  });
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

// ||r_j||_{B^-1} = ||D^(-1/2) L^(-H) r_j||_2 with B = L^H D L as factored, for kSolveBlock
// residuals side by side in z (row i of all of them at z + i kSolveBlock): z_i := z_i -
// sum over l > i, increasing, of conj(L(l, i)) z_l for i from n - 1 down, then z_i := s_i z_i.
// Lanes hold different residuals.
constexpr int kSolveBlock = 8;
struct SolveWithLH {
  template <class V>
  static MATDIAG_SIMD_INLINE void run(const Complex* f, std::size_t rows, Complex* z) {
    constexpr int kPer = simd::kComplexPer<V>;
    constexpr int kRegs = kSolveBlock / kPer;
    for (std::size_t i = rows; i-- > 0;) {
      const Complex* col = f + i * rows;
      V acc[kRegs];
      for (int r = 0; r < kRegs; ++r) acc[r] = simd::load<V>(z + i * kSolveBlock + r * kPer);
      for (std::size_t l = i + 1; l < rows; ++l) {
        const V lr = simd::splat<V>(col[l].real()), li = simd::splat<V>(col[l].imag());
        for (int r = 0; r < kRegs; ++r) {
          const V zl = simd::load<V>(z + l * kSolveBlock + r * kPer);
          acc[r] = acc[r] - (lr * zl + li * simd::turn_conj(zl));
        }
      }
      for (int r = 0; r < kRegs; ++r) simd::store(z + i * kSolveBlock + r * kPer, acc[r]);
    }
    for (std::size_t i = 0; i < rows; ++i) {
      const V s = simd::splat<V>(f[i * rows + i].real());
      for (int r = 0; r < kRegs; ++r) {
        Complex* zi = z + i * kSolveBlock + r * kPer;
        simd::store(zi, s * simd::load<V>(zi));
      }
    }
  }
};

// ||r_j||_{B^-1} for the k residuals res (n rows each, column-major); the members take whole
// blocks of kSolveBlock residuals.
std::vector<double> inverse_b_norms(std::span<const Complex> f, int n,
                                    const std::vector<Complex>& res, std::size_t k, Team& team) {
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> norms(k);
  const int blocks = static_cast<int>((k + kSolveBlock - 1) / kSolveBlock);
  team.run([&](int t, Complex* z) {
    const Range mine = share(blocks, team.size(), t);
    for (int b = mine.begin; b < mine.end; ++b) {
      const std::size_t j0 = static_cast<std::size_t>(b) * kSolveBlock;
      const std::size_t count = std::min<std::size_t>(kSolveBlock, k - j0);
      std::fill(z, z + rows * kSolveBlock, Complex(0.0, 0.0));
      for (std::size_t j = 0; j < count; ++j)
        for (std::size_t i = 0; i < rows; ++i) z[i * kSolveBlock + j] = res[(j0 + j) * rows + i];
      simd::with_simd_level<SolveWithLH>(team.simd, f.data(), rows, z);
      for (std::size_t j = 0; j < count; ++j) {
        double s = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
          const Complex x = z[i * kSolveBlock + j];
          s += x.real() * x.real();
          s += x.imag() * x.imag();
        }
        norms[j0 + j] = std::sqrt(s);
      }
    }
  });
  return norms;
}

// V^H W in blocks of kGramColumns columns q: for each block, chunks of kGramRows rows of the
// vectors, and in each chunk tiles of kGramTile columns p by two registers of columns q, whose
// sums go on from where the previous chunk left them (each element summed over the rows in
// increasing order). Lanes hold different columns q.
constexpr int kGramTile = 4;      // p per tile; the padded column count is a multiple of it
constexpr int kGramColumns = 64;  // q per block: a multiple of kGramTile
constexpr int kGramRows = 128;    // rows per chunk: a chunk of W^T's block is 128 KiB, in L2

struct GramTile {
  // g(p0 + p, q) += sum over rows [i0, i1) of conj(v(i, p0 + p)) wt(i, q) for p < kGramTile
  // and the columns q in [qa, qe) (qe - qa a multiple of kGramTile); g's row p0 + p starts at
  // g + p kGramColumns and holds the block's columns from qb.
  template <class V>
  static MATDIAG_SIMD_INLINE void run(const Complex* v, std::size_t rows, const Complex* wt,
                                      std::size_t ldw, std::size_t i0, std::size_t i1,
                                      std::size_t p0, std::size_t qa, std::size_t qe,
                                      std::size_t qb, Complex* g) {
    constexpr std::size_t kWidth = 2 * simd::kComplexPer<V>;
    for (std::size_t q0 = qa; q0 < qe; q0 += kWidth)
      columns<V>(v, rows, wt + q0, ldw, i0, i1, p0, g + (q0 - qb));
  }
  template <class V>
  static MATDIAG_SIMD_INLINE void columns(const Complex* v, std::size_t rows, const Complex* wt,
                                          std::size_t ldw, std::size_t i0, std::size_t i1,
                                          std::size_t p0, Complex* g) {
    constexpr int kPer = simd::kComplexPer<V>;
    V acc[kGramTile][2];
    for (int p = 0; p < kGramTile; ++p)
      for (int h = 0; h < 2; ++h) acc[p][h] = simd::load<V>(g + p * kGramColumns + h * kPer);
    for (std::size_t i = i0; i < i1; ++i) {
      const V w[2] = {simd::load<V>(wt + i * ldw), simd::load<V>(wt + i * ldw + kPer)};
      const V t[2] = {simd::turn_conj(w[0]), simd::turn_conj(w[1])};
      for (int p = 0; p < kGramTile; ++p) {
        const Complex x = v[(p0 + static_cast<std::size_t>(p)) * rows + i];
        const V xr = simd::splat<V>(x.real()), xi = simd::splat<V>(x.imag());
        for (int h = 0; h < 2; ++h) acc[p][h] = acc[p][h] + (xr * w[h] + xi * t[h]);
      }
    }
    for (int p = 0; p < kGramTile; ++p)
      for (int h = 0; h < 2; ++h) simd::store(g + p * kGramColumns + h * kPer, acc[p][h]);
  }
};

// The first of member t's tiles when count tiles, tile i holding i + 1 units of work, are split
// into parts contiguous ranges of about equal work.
int balanced_start(int count, int parts, int t) {
  return static_cast<int>(std::lround(count * std::sqrt(static_cast<double>(t) / parts)));
}

// The largest |(V^H W - I)_pq| over q <= p < k: v the vectors (column-major, `padded` columns,
// those past k zero), wt = W^T (row-major, `padded` columns, padded a multiple of
// kGramColumns). The members take whole tiles of rows p of V^H W.
double largest_departure(const std::vector<Complex>& v, const std::vector<Complex>& wt,
                         std::size_t rows, std::size_t k, std::size_t padded, Team& team) {
  const int tiles = static_cast<int>((k + kGramTile - 1) / kGramTile);
  std::vector<Complex> g(padded * kGramColumns);
  std::vector<double> worst(static_cast<std::size_t>(team.size()), 0.0);
  team.run([&](int t, Complex*) {
    const int end = balanced_start(tiles, team.size(), t + 1);
    for (std::size_t qb = 0; qb < k; qb += kGramColumns) {
      const int begin =
          std::max(balanced_start(tiles, team.size(), t), static_cast<int>(qb / kGramTile));
      const auto first = static_cast<std::size_t>(begin) * kGramTile;
      const auto last = static_cast<std::size_t>(std::max(begin, end)) * kGramTile;
      std::fill(g.begin() + static_cast<std::ptrdiff_t>(first * kGramColumns),
                g.begin() + static_cast<std::ptrdiff_t>(last * kGramColumns), Complex(0.0, 0.0));
      const std::size_t qend = std::min<std::size_t>(qb + kGramColumns, padded);
      for (std::size_t i0 = 0; i0 < rows; i0 += kGramRows) {
        const std::size_t i1 = std::min<std::size_t>(rows, i0 + kGramRows);
        for (std::size_t p0 = first; p0 < last; p0 += kGramTile)
          simd::with_simd_level<GramTile>(team.simd, v.data(), rows, wt.data(), padded, i0, i1, p0,
                                          qb, std::min(qend, p0 + kGramTile), qb,
                                          g.data() + p0 * kGramColumns);
      }
      for (std::size_t p = first; p < std::min(last, k); ++p)
        for (std::size_t q = qb; q <= p && q < qend; ++q) {
          const Complex x = g[p * kGramColumns + (q - qb)];
          const double d = p == q ? x.real() - 1.0 : x.real();
          worst[static_cast<std::size_t>(t)] =
              std::max(worst[static_cast<std::size_t>(t)], correctly_rounded_hypot(d, x.imag()));
        }
    }
  });
  return *std::max_element(worst.begin(), worst.end());
}

// Per pair: the residual r_j = A x_j - lambda_j B x_j (B x_j = x_j for the standard problem),
// the pair's length ||x_j|| (B-norm), and x_j and B x_j at unit length, the latter
// transposed (row-major, `padded` columns).
struct Residuals {
  std::vector<Complex> r, unit, unit_b_t;
  std::vector<double> length;
};

Residuals residuals_of(const EigenResult& r, std::size_t rows, std::size_t padded,
                       const std::vector<Complex>& ax, const std::vector<Complex>& bx,
                       std::size_t ld) {
  const std::size_t k = r.values.size();
  Residuals s{std::vector<Complex>(rows * k), std::vector<Complex>(rows * padded),
              std::vector<Complex>(rows * padded), std::vector<double>(k)};
  for (std::size_t j = 0; j < k; ++j) {
    const Complex* x = r.vectors.data() + j * rows;
    const Complex* b = bx.empty() ? x : bx.data() + j * ld;
    const Complex* a = ax.data() + j * ld;
    double xbx = 0.0;
    for (std::size_t i = 0; i < rows; ++i) xbx += conj_mul(x[i], b[i]).real();
    const double length = std::sqrt(xbx);
    s.length[j] = length;
    for (std::size_t i = 0; i < rows; ++i) {
      s.r[j * rows + i] = a[i] - scale(r.values[j], b[i]);
      s.unit[j * rows + i] = divide_by_real(x[i], length);
      s.unit_b_t[i * padded + j] = divide_by_real(b[i], length);
    }
  }
  return s;
}

}  // namespace

EigenAccuracy measure_accuracy(const PairProblem& problem, const EigenResult& r, double below,
                               double above, int threads, SimdLevel simd) {
  const int n = problem.n;
  const auto rows = static_cast<std::size_t>(n);
  const std::size_t k = r.values.size();
  const bool generalized = !problem.b.empty();
  EigenAccuracy acc;
  acc.gap = gaps_of(r.values, below, above);
  // Rounding allowance of a computed residual: (n + 2) u ||A||_1 ||x||.
  const double allowance = (n + 2) * kUnit * norm_one(problem.a, n);
  Team team(n < kParallelOrder ? 1 : threads, simd,
            std::max<std::size_t>(kTileRows * kTileCols, rows * kSolveBlock));
  const std::size_t ld = (rows + kTileRows - 1) / kTileRows * kTileRows;
  const std::size_t padded = (k + kGramColumns - 1) / kGramColumns * kGramColumns;
  std::vector<Complex> ax(ld * k), bx(generalized ? ld * k : 0);
  hermitian_times(problem.a, n, r.vectors.data(), static_cast<int>(k), ax, ld, team);
  if (generalized)
    hermitian_times(problem.b, n, r.vectors.data(), static_cast<int>(k), bx, ld, team);
  const Residuals s = residuals_of(r, rows, padded, ax, bx, ld);
  // Some eigenvalue lies within ||r||_{B^-1} / ||x||_B (||r|| / ||x|| when B = I).
  const std::vector<double> r_norms =
      generalized ? inverse_b_norms(problem.b_factored, n, s.r, k, team) : std::vector<double>();
  for (std::size_t j = 0; j < k; ++j) {
    const double length = s.length[j];
    const double norm = norm2(s.r.data() + j * rows, rows);
    acc.residual.push_back(norm / length);
    const double r_norm = generalized ? r_norms[j] : norm;
    const double bound = (r_norm + allowance * norm2(r.vectors.data() + j * rows, rows)) / length;
    acc.value_bound.push_back(bound);
    const double g = acc.gap[j];
    acc.angle_bound.push_back(g > bound ? bound / g : kInfinity);
  }
  acc.orthogonality = largest_departure(s.unit, s.unit_b_t, rows, k, padded, team) / (n * kUnit);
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
