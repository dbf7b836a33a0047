// The eigenvalue half of tridiagonal_eigenpairs(): the split of T into blocks, the selection
// of indices, and bisection on Sturm counts to full accuracy (tridiagonal_eigenpairs.h).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <vector>

#include "execution_policy.h"
#include "tridiagonal_eigenpairs.h"
#include "tridiagonal_parts.h"

namespace matdiag::detail {

int count_below(const double* d, const double* b2, int n, double x, double pivmin) {
  int count = 0;
  double q = d[0] - x;
  if (std::fabs(q) <= pivmin) q = -pivmin;
  count += q < 0.0 ? 1 : 0;
  for (int i = 1; i < n; ++i) {
    q = (d[i] - x) - b2[i - 1] / q;
    if (std::fabs(q) <= pivmin) q = -pivmin;
    count += q < 0.0 ? 1 : 0;
  }
  return count;
}

namespace {

constexpr int kShifts = 16;  // shifts counted at once (independent divisions)

// count_below() at kShifts shifts, each with the operations of the single count; the counts
// are kept as doubles (exact) so that the shifts share vector instructions (GCC's vector
// extension: four lanes, split into halves where the instruction set is narrower).
using Lanes = double __attribute__((vector_size(32)));
constexpr int kVectors = kShifts / 4;

inline __attribute__((always_inline)) void count_kernel(const Block& blk, const double* x,
                                                        double* counts) {
  Lanes q[kVectors], c[kVectors], xs[kVectors];
  const Lanes pivmin = Lanes{} + blk.pivmin, zero = Lanes{}, one = zero + 1.0;
  for (int v = 0; v < kVectors; ++v) {
    xs[v] = Lanes{x[4 * v], x[4 * v + 1], x[4 * v + 2], x[4 * v + 3]};
    const Lanes t = (zero + blk.d[0]) - xs[v];
    const Lanes magnitude = t < zero ? -t : t;
    q[v] = magnitude <= pivmin ? -pivmin : t;
    c[v] = q[v] < zero ? one : zero;
  }
  for (int i = 1; i < blk.m; ++i) {
    const Lanes d = zero + blk.d[i], b2 = zero + blk.b2[i - 1];
    for (int v = 0; v < kVectors; ++v) {
      const Lanes t = (d - xs[v]) - b2 / q[v];
      const Lanes magnitude = t < zero ? -t : t;
      q[v] = magnitude <= pivmin ? -pivmin : t;
      c[v] += q[v] < zero ? one : zero;
    }
  }
  for (int v = 0; v < kVectors; ++v)
    for (int l = 0; l < 4; ++l) counts[4 * v + l] = c[v][l];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void count_kernel_avx2(const Block& blk, const double* x,
                                                       double* counts) {
  count_kernel(blk, x, counts);
}
#endif
void count_kernel_base(const Block& blk, const double* x, double* counts) {
  count_kernel(blk, x, counts);
}

// count_below() at the first `shifts` of x (the rest are padding), the same bits with every
// instruction set.
void count_below_at(const Block& blk, double* x, int shifts, int* counts) {
  for (int s = shifts; s < kShifts; ++s) x[s] = x[0];
  double c[kShifts];
#if defined(__x86_64__)
  static const bool avx2 = best_simd_level() >= SimdLevel::kAvx2;
  if (avx2) {
    count_kernel_avx2(blk, x, c);
  } else {
    count_kernel_base(blk, x, c);
  }
#else
  count_kernel_base(blk, x, c);
#endif
  for (int s = 0; s < shifts; ++s) counts[s] = static_cast<int>(c[s]);
}

struct Interval {
  double lo, hi;
  int clo, chi;  // eigenvalues below lo, below hi
};

// Bisection of the block's eigenvalues with indices p .. q-1 inside [lo, hi), counts clo and
// chi at the ends; each value is the midpoint of a final interval no wider than atol.
void bisect_block(const Block& blk, Interval start, int p, int q, double atol, double* out) {
  std::vector<Interval> open{start};
  Interval batch[kShifts];
  double mid[kShifts];
  int counts[kShifts];
  while (!open.empty()) {
    int taken = 0;
    while (!open.empty() && taken < kShifts) {
      const Interval iv = open.back();
      open.pop_back();
      if (std::max(iv.clo, p) >= std::min(iv.chi, q)) continue;
      const double x = (iv.lo + iv.hi) * 0.5;
      if (iv.hi - iv.lo <= atol || !(x > iv.lo && x < iv.hi)) {
        for (int j = std::max(iv.clo, p); j < std::min(iv.chi, q); ++j) out[j - p] = x;
        continue;
      }
      batch[taken] = iv;
      mid[taken++] = x;
    }
    if (taken == 0) continue;
    count_below_at(blk, mid, taken, counts);
    for (int s = 0; s < taken; ++s) {
      const int c = std::clamp(counts[s], batch[s].clo, batch[s].chi);
      open.push_back({mid[s], batch[s].hi, c, batch[s].chi});
      open.push_back({batch[s].lo, mid[s], batch[s].clo, c});
    }
  }
}

// The index among the eigenvalues of T (all blocks) found by bisection of the whole
// spectrum: the final interval [lo, hi) of index j.
Interval locate_index(const std::vector<Block>& blocks, Interval whole, int j, double atol) {
  auto total = [&](double x) {
    int c = 0;
    for (const Block& blk : blocks) c += count_below(blk.d, blk.b2, blk.m, x, blk.pivmin);
    return c;
  };
  Interval iv = whole;
  for (;;) {
    const double x = (iv.lo + iv.hi) * 0.5;
    if (iv.hi - iv.lo <= atol || !(x > iv.lo && x < iv.hi)) return iv;
    const int c = total(x);
    if (c > j) {
      iv.hi = x;
      iv.chi = c;
    } else {
      iv.lo = x;
      iv.clo = c;
    }
  }
}

}  // namespace

SpectrumPlan plan_spectrum(const std::vector<Block>& blocks, const SpectrumSlice& slice,
                           const TridiagonalScale& scale) {
  const int n = blocks.empty() ? 0 : blocks.back().start + blocks.back().m;
  SpectrumPlan plan;
  if (slice.by_value) {
    plan.lo = std::nextafter(slice.lower, std::numeric_limits<double>::infinity());
    plan.hi = std::nextafter(slice.upper, std::numeric_limits<double>::infinity());
  } else {
    Interval whole{scale.lower, scale.upper, 0, n};
    plan.lo =
        slice.first == 0 ? scale.lower : locate_index(blocks, whole, slice.first, scale.atol).lo;
    plan.hi =
        slice.last == n ? scale.upper : locate_index(blocks, whole, slice.last - 1, scale.atol).hi;
  }
  int below = 0, to_hi = 0;
  for (const Block& blk : blocks) {
    const int p = count_below(blk.d, blk.b2, blk.m, plan.lo, blk.pivmin);
    const int q = count_below(blk.d, blk.b2, blk.m, plan.hi, blk.pivmin);
    plan.ranges.push_back({p, std::max(p, q)});
    below += p;
    to_hi += std::max(p, q);
  }
  if (!slice.by_value && !(plan.hi > plan.lo)) {
    plan.drop_low = plan.drop_high = 0;
  } else if (!slice.by_value) {
    plan.drop_low = std::max(0, slice.first - below);
    plan.drop_high = std::max(0, to_hi - slice.last);
  }
  return plan;
}

double eigenvalue_at(const std::vector<Block>& blocks, const TridiagonalScale& scale, int j) {
  const int n = blocks.back().start + blocks.back().m;
  const Interval iv = locate_index(blocks, Interval{scale.lower, scale.upper, 0, n}, j, scale.atol);
  return (iv.lo + iv.hi) * 0.5;
}

// The eigenvalues of the plan, ascending, each with its block and index within the block,
// the plan's drops made.
std::vector<Eigenvalue> bisect_plan(const std::vector<Block>& blocks, const SpectrumPlan& plan,
                                    double atol) {
  std::vector<Eigenvalue> all;
  std::vector<double> values;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto [p, q] = plan.ranges[b];
    if (p >= q) continue;
    values.assign(static_cast<std::size_t>(q - p), blocks[b].d[0]);  // order one: exact
    const Interval start{plan.lo, plan.hi, p, q};
    if (blocks[b].m > 1) bisect_block(blocks[b], start, p, q, atol, values.data());
    for (int j = p; j < q; ++j) {
      all.push_back({values[static_cast<std::size_t>(j - p)], static_cast<int>(b), j});
    }
  }
  std::sort(all.begin(), all.end(), [](const Eigenvalue& x, const Eigenvalue& y) {
    return std::tie(x.value, x.block, x.index) < std::tie(y.value, y.block, y.index);
  });
  const auto keep_low = static_cast<std::ptrdiff_t>(
      std::min<std::size_t>(static_cast<std::size_t>(plan.drop_low), all.size()));
  all.erase(all.begin(), all.begin() + keep_low);
  const auto drop_high =
      std::min<std::size_t>(static_cast<std::size_t>(plan.drop_high), all.size());
  all.resize(all.size() - drop_high);
  return all;
}

}  // namespace matdiag::detail
