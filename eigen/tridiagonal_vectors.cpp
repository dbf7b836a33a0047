// The eigenvector half of tridiagonal_eigenpairs(): inverse iteration with modified
// Gram-Schmidt against the close eigenvalues' vectors (tridiagonal_eigenpairs.h).
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "thread_team.h"
#include "tridiagonal_parts.h"

namespace matdiag::detail {

namespace {

constexpr int kMaxSteps = 8;  // inverse iteration steps per vector, the extra one included

// Gaussian elimination with partial pivoting of T - lambda I for one block: U in dd (the
// diagonal), du and du2 (the two upper diagonals), the multipliers in dl and the row
// interchanges in swapped.
struct Factorization {
  std::vector<double> dl, dd, du, du2;
  std::vector<char> swapped;
  double floor = 0.0;  // pivots smaller in magnitude are taken as +-floor: 2^-52 max |T - lambda I|

  void factor(const Block& blk, double lambda) {
    const auto m = static_cast<std::size_t>(blk.m);
    dl.assign(blk.b, blk.b + m - 1);
    du.assign(blk.b, blk.b + m - 1);
    du2.assign(m, 0.0);
    swapped.assign(m, 0);
    dd.resize(m);
    double largest = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      dd[i] = blk.d[i] - lambda;
      largest = std::max(largest, std::fabs(dd[i]));
      if (i + 1 < m) largest = std::max(largest, std::fabs(blk.b[i]));
    }
    floor = DBL_EPSILON * largest;
    for (std::size_t i = 0; i + 1 < m; ++i) {
      if (std::fabs(dd[i]) >= std::fabs(dl[i])) {
        const double f = dd[i] == 0.0 ? 0.0 : dl[i] / dd[i];
        dl[i] = f;
        dd[i + 1] = dd[i + 1] - f * du[i];
      } else {
        const double f = dd[i] / dl[i];
        dd[i] = dl[i];
        dl[i] = f;
        const double t = du[i];
        du[i] = dd[i + 1];
        dd[i + 1] = t - f * dd[i + 1];
        if (i + 2 < m) {
          du2[i] = du[i + 1];
          du[i + 1] = -f * du[i + 1];
        }
        swapped[i] = 1;
      }
    }
  }

  double pivot(std::size_t i) const {
    return std::fabs(dd[i]) >= floor ? dd[i] : std::copysign(floor, dd[i]);
  }

  // x := (T - lambda I)^(-1) x.
  void solve(double* x) const {
    const std::size_t m = dd.size();
    for (std::size_t i = 0; i + 1 < m; ++i) {
      if (swapped[i] != 0) std::swap(x[i], x[i + 1]);
      x[i + 1] = x[i + 1] - dl[i] * x[i];
    }
    x[m - 1] = x[m - 1] / pivot(m - 1);
    if (m >= 2) x[m - 2] = (x[m - 2] - du[m - 2] * x[m - 1]) / pivot(m - 2);
    for (std::size_t i = m - 2; i-- > 0;) {
      x[i] = ((x[i] - du[i] * x[i + 1]) - du2[i] * x[i + 2]) / pivot(i);
    }
  }
};

double dot(const double* x, const double* y, int m) {
  double s = 0.0;
  for (int i = 0; i < m; ++i) s += x[i] * y[i];
  return s;
}

// x := x - sum (z^T x) z over the given columns, modified Gram-Schmidt, a second pass when
// the first removed more than half of the norm. Returns ||x||_2.
double orthogonalize(double* x, int m, double* const* columns, int count) {
  double norm = std::sqrt(dot(x, x, m));
  for (int pass = 0; pass < 2 && count > 0; ++pass) {
    for (int c = 0; c < count; ++c) {
      const double* z = columns[c];
      const double h = dot(z, x, m);
      for (int i = 0; i < m; ++i) x[i] = x[i] - h * z[i];
    }
    const double after = std::sqrt(dot(x, x, m));
    const bool enough = after > norm * 0.5;
    norm = after;
    if (enough) break;
  }
  return norm;
}

// Entries in [-1, 1) from a counter-based generator: the start of vector `index` of the
// block that begins at row `start`, independent of every other vector.
void random_start(double* x, int m, int start, int index) {
  std::uint64_t state = (static_cast<std::uint64_t>(start) << 32) ^
                        static_cast<std::uint64_t>(index) * 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < m; ++i) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    x[i] = static_cast<double>(z >> 11) * 0x1p-52 - 1.0;
  }
}

// A run of one block's eigenvalues, each closer than delta to the next: positions[begin..end)
// of the ascending list.
struct Chain {
  int block;
  std::vector<int> positions;
};

// The vectors of one chain, into their columns of vectors (rows outside the block zero).
bool solve_chain(const Block& blk, const Chain& chain, const std::vector<Eigenvalue>& values,
                 double norm, int n, double* vectors, Factorization& lu) {
  const int m = blk.m;
  const double delta = norm * std::min(1.0, 4.0 / m);
  const double tolerance = 32.0 * std::sqrt(static_cast<double>(m)) * DBL_EPSILON * norm;
  std::vector<double*> columns;
  std::size_t window = 0;
  for (std::size_t c = 0; c < chain.positions.size(); ++c) {
    const Eigenvalue& ev = values[static_cast<std::size_t>(chain.positions[c])];
    double* const col =
        vectors + static_cast<std::size_t>(chain.positions[c]) * static_cast<std::size_t>(n);
    double* const x = col + blk.start;
    while (window < c &&
           !(ev.value - values[static_cast<std::size_t>(chain.positions[window])].value < delta)) {
      ++window;
    }
    const int count = static_cast<int>(c - window);
    double* const* earlier = columns.data() + window;
    if (m == 1) {
      x[0] = 1.0;
      columns.push_back(x);
      continue;
    }
    lu.factor(blk, ev.value);
    random_start(x, m, blk.start, ev.index);
    double nrm = std::sqrt(dot(x, x, m));
    for (int i = 0; i < m; ++i) x[i] = x[i] / nrm;
    bool converged = false, done = false;
    for (int step = 0; step < kMaxSteps && !done; ++step) {
      lu.solve(x);
      nrm = orthogonalize(x, m, earlier, count);
      if (!std::isfinite(nrm) || nrm == 0.0) return false;
      for (int i = 0; i < m; ++i) x[i] = x[i] / nrm;
      done = converged;
      converged = converged || nrm * tolerance >= 1.0;
    }
    if (!done) return false;
    columns.push_back(x);
  }
  return true;
}

// The chains of every block in block order.
std::vector<Chain> chains_of(const std::vector<Block>& blocks,
                             const std::vector<Eigenvalue>& values, double norm) {
  std::vector<std::vector<int>> per_block(blocks.size());
  for (std::size_t j = 0; j < values.size(); ++j) {
    per_block[static_cast<std::size_t>(values[j].block)].push_back(static_cast<int>(j));
  }
  std::vector<Chain> chains;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const double delta = norm * std::min(1.0, 4.0 / blocks[b].m);
    const std::vector<int>& list = per_block[b];
    for (std::size_t j = 0; j < list.size(); ++j) {
      const bool joins = j > 0 && values[static_cast<std::size_t>(list[j])].value -
                                          values[static_cast<std::size_t>(list[j - 1])].value <
                                      delta;
      if (!joins) chains.push_back({static_cast<int>(b), {}});
      chains.back().positions.push_back(list[j]);
    }
  }
  return chains;
}

}  // namespace

void inverse_iterate_chains(const std::vector<Block>& blocks, const std::vector<Eigenvalue>& values,
                            double norm, int n, std::vector<double>& vectors, ThreadTeam* team) {
  vectors.assign(static_cast<std::size_t>(n) * values.size(), 0.0);
  const std::vector<Chain> chains = chains_of(blocks, values, norm);
  std::vector<int> first_vector{0};
  for (const Chain& c : chains) {
    first_vector.push_back(first_vector.back() + static_cast<int>(c.positions.size()));
  }
  const int parts = team == nullptr ? 1 : team->size();
  std::atomic<bool> failed{false};
  auto work = [&](int t) {
    const Range r = share(first_vector.back(), parts, t);
    try {
      Factorization lu;
      for (std::size_t c = 0; c < chains.size(); ++c) {
        if (first_vector[c] < r.begin || first_vector[c] >= r.end) continue;
        const Block& blk = blocks[static_cast<std::size_t>(chains[c].block)];
        if (!solve_chain(blk, chains[c], values, norm, n, vectors.data(), lu)) failed = true;
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  };
  if (team == nullptr) {
    work(0);
  } else {
    team->run(work);
  }
  if (failed) {
    throw std::runtime_error(
        "matdiag: inverse iteration did not converge to an eigenvector of the tridiagonal "
        "matrix");
  }
}

}  // namespace matdiag::detail
