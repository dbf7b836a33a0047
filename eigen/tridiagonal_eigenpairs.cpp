// tridiagonal_eigenpairs(): the split of T into blocks and the order of the work
// (tridiagonal_eigenpairs.h).
#include "tridiagonal_eigenpairs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "tridiagonal_parts.h"

namespace matdiag::detail {

namespace {

// ||T||, the bisection width and eigenvalue bounds (Gershgorin, widened).
TridiagonalScale scale_of(const std::vector<double>& d, const std::vector<double>& b) {
  const std::size_t n = d.size();
  TridiagonalScale s;
  double lower = d[0], upper = d[0];
  for (std::size_t i = 0; i < n; ++i) {
    double r = 0.0;
    if (i > 0) r += std::fabs(b[i - 1]);
    if (i + 1 < n) r += std::fabs(b[i]);
    // Row i contributes the disc of centre d(i) and radius r. The largest |d(i)| + r is the
    // infinity norm, which bounds every eigenvalue's magnitude.
    s.norm = std::max(s.norm, std::fabs(d[i]) + r);
    lower = std::min(lower, d[i] - r);
    upper = std::max(upper, d[i] + r);
  }
  // For T = 0 this is 0, and bisection then stops once a midpoint no longer falls strictly between
  // its ends.
  s.atol = DBL_EPSILON * 2.0 * s.norm;
  // An eigenvalue can sit exactly on a bound: d = {2, 2}, b = {1} gives 1 and 3, both eigenvalues.
  // A zero pivot counts as negative, so the count at 1 would be 1, not the 0 assumed at the lower
  // end. The DBL_MIN term keeps the interval nonempty when T = 0.
  const double margin = s.norm * 0x1p-40 + DBL_MIN * 4.0;
  s.lower = lower - margin;
  s.upper = upper + margin;
  return s;
}

// The blocks of T after off-diagonals |b(i)| <= u ||T|| are taken as zero; b2 receives the
// squared off-diagonal (zero across a split).
std::vector<Block> split_blocks(const std::vector<double>& d, const std::vector<double>& b,
                                double norm, std::vector<double>& b2) {
  const int n = static_cast<int>(d.size());
  const double negligible = norm * (DBL_EPSILON * 0.5);
  b2.assign(d.size(), 0.0);
  std::vector<Block> blocks;
  int start = 0;
  for (int i = 0; i < n; ++i) {
    const bool ends = i == n - 1 || std::fabs(b[static_cast<std::size_t>(i)]) <= negligible;
    if (!ends) {
      b2[static_cast<std::size_t>(i)] =
          b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
      continue;
    }
    // Rows start .. i form a block. With n = 4 and only b(1) negligible, the blocks are rows 0-1
    // and 2-3. The pointers alias d, b and b2, which must outlive the blocks and not be resized.
    Block blk;
    blk.start = start;
    blk.m = i + 1 - start;
    blk.d = d.data() + start;
    blk.b = b.data() + start;
    blk.b2 = b2.data() + start;
    double largest = 1.0;
    for (int j = start; j < i; ++j) largest = std::max(largest, b2[static_cast<std::size_t>(j)]);
    // Pivots are kept at least this large, so b2 / q stays within 1 / DBL_MIN = 2^1022 and cannot
    // overflow.
    blk.pivmin = DBL_MIN * largest;
    blocks.push_back(blk);
    start = i + 1;
  }
  return blocks;
}

}  // namespace

TridiagonalEigenpairs tridiagonal_eigenpairs(const std::vector<double>& d,
                                             const std::vector<double>& b,
                                             const SpectrumSlice& slice, bool vectors,
                                             ThreadTeam* team, bool neighbours) {
  const TridiagonalScale scale = scale_of(d, b);
  std::vector<double> b_padded(b);
  b_padded.resize(d.size(), 0.0);
  std::vector<double> b2;
  const std::vector<Block> blocks = split_blocks(d, b_padded, scale.norm, b2);
  const SpectrumPlan plan = plan_spectrum(blocks, slice, scale);
  const std::vector<Eigenvalue> found = bisect_plan(blocks, plan, scale.atol);

  TridiagonalEigenpairs result;
  result.values.reserve(found.size());
  for (const Eigenvalue& ev : found) result.values.push_back(ev.value);
  if (neighbours) {
    // Summed over the blocks, p and q count the eigenvalues below plan.lo and plan.hi. The drops
    // trim these to the selection's global indices: 2 below plan.lo and drop_low = 1 give first =
    // 3, so the neighbour below has index 2.
    int first = 0, last = 0;
    for (const auto& [p, q] : plan.ranges) {
      first += p;
      last += q;
    }
    first += plan.drop_low;
    last -= plan.drop_high;
    const int n = static_cast<int>(d.size());
    result.below = first > 0 ? eigenvalue_at(blocks, scale, first - 1)
                             : -std::numeric_limits<double>::infinity();
    result.above =
        last < n ? eigenvalue_at(blocks, scale, last) : std::numeric_limits<double>::infinity();
  }
  if (vectors && !found.empty()) {
    inverse_iterate_chains(blocks, found, scale.norm, static_cast<int>(d.size()), result.vectors,
                           team);
  }
  return result;
}

}  // namespace matdiag::detail
