// Householder reduction of a complex Hermitian matrix to real symmetric tridiagonal form.
//
// Step i works on the trailing matrix, rows and columns i+1 .. n; its reflector u is column i
// below the diagonal, u(j) = a(j,i). The step's two O(n^2) parts, p = h A u and the rank-two
// update, are arranged for the cache, for SIMD and for the members of a thread team while
// every element keeps its own operation order:
//   - p(j) is one accumulator t(j), kept in the diagonal a(j,j) or, when the call has its
//     storage, in an array of its own, where q is then formed and saved from (a pass over a
//     range of rows finds the accumulators side by side there, not each on a page of its
//     own: the reduction at order 2000 took about 35% less time on one thread, and with two
//     members 5% less at order 1000 and about 8% less at order 4000; a team keeps each
//     pipeline stage's accumulators together on a page of their own, StagePages). t(j) takes, in
//     this order, the terms a(j,l) u(l) for l < j, w(j,1) u(j), and conj(a(l,j)) u(l) for l > j.
//     The trailing matrix is visited in tiles of kBlock columns by a range of rows: within a tile,
//     row j's terms are added in increasing l and the block's accumulators walk down the
//     rows in increasing order, kBlock independent chains at a time. Any visit that reaches
//     each row's column blocks in increasing order, and each block's rows in increasing order,
//     forms every sum in the same order: alone, whole column blocks one after the other; with
//     a team, rows in stages of kStageRows, each member taking a range of column blocks in
//     each stage once the member to its left has finished the stage. The ranges move right
//     from stage to stage to keep the members' shares as the step's weight sets them (even,
//     until the members' waits in a step show one side slower), and a member begins the
//     columns it takes over from the member to its right once that member has finished them
//     in the stage before.
//   - every element of the rank-two update is independent of the others; with a team the
//     members update ranges of columns.
//   - the fused pass carries the update of step i into step i+1: it reaches each column block
//     just before step i+1's p = h A u reads that block, so the block is loaded once for both;
//     every element is still updated by step i before step i+1 uses it.
// The complex products are those of complex_simd.h, bit for bit those of complex_arith.h.
// Vectorization is written out by hand here (complex_simd.h); the compiler's own vectorizer
// is off for the solver (cmake/floating_point.cmake).
//
// Three drivers run the steps, all with the same bits; plan_reduction() chooses, once a call:
//
//   steps                driver                               when
//   1 .. n-kTeamColumns  team pipeline (ReduceColumnsShare)   a team of two or more members,
//                                                             n > kTeamColumns, and the storage
//   the others           fused pass (reduce_columns_fused),   four-wide registers (AVX2) and
//                        saved update on the stack            n <= kFusedRows
//                        fused pass, saved update in the      the storage was had
//                        storage
//                        separate update (reduce_columns)     otherwise
//
// The storage, 4 n complex numbers for the saved update and, after them, the accumulators (n
// complex numbers, or the team's stage pages: see StagePages), is asked for when the policy allows
// work storage and n > kFusedRows; when it is refused the calling thread runs every step, by the
// separate update.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "complex_arith.h"
#include "complex_simd.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

using simd::V2;
using simd::V4;

constexpr int kBlock = 4;      // columns whose accumulators run down together
constexpr int kRowChunk = 64;  // rows whose terms the rank-two update gathers at a time
// Rows of one pipeline stage of p = h A u (a multiple of kBlock). Two members at order 2000:
// 64 rows took about 10% less time for the reduction than 128, and 256 more.
constexpr int kStageRows = 64;
// The team's accumulators lie on pages of this many bytes, one a pipeline stage (StagePages).
constexpr std::size_t kPageBytes = 4096;
constexpr int kStagePageSize = static_cast<int>(kPageBytes / sizeof(Complex));
static_assert(kStageRows <= kStagePageSize, "a stage's accumulators fit on its page");
// The rank-two update asks for the element this many columns to the right of the one it
// updates, in the same row: the tile that the same pass reaches two column blocks later. The
// hardware's prefetchers do not follow a pass that jumps from column to column every few
// rows; asked for this way, the data arrives while the update computes. Two members at order
// 2000 took about 20% less time for the reduction with 8, 12 or 16 than without.
constexpr int kPrefetchColumns = 2 * kBlock;

// The tuned constants of the drivers' table (file comment).
// A team shares the steps whose trailing matrix has at least this many columns; the last
// steps run on the calling thread alone. With two members the whole reduction took about 2.0
// times the processor time of one thread at order 400 and 1.35 times at order 1000 (the
// pipeline's start, the waits and the barriers), so two processors gain from about 400 on.
constexpr int kTeamColumns = 384;
// Orders up to this many rows fuse each step's rank-two update into the next step's p = h A u
// with the saved vectors, 4 * 16 bytes per row, on the stack. The fused pass pays while a
// block of columns and the saved vectors stay in the L1 cache together; at order 400 it was
// measured slower than the separate update.
constexpr int kFusedRows = 256;

// The drivers of one call, after the table in the file comment.
struct ReductionPlan {
  int team_steps;       // steps 1 .. team_steps by the team's pipeline (with the storage); 0: none
  bool wants_storage;   // storage for the saved update is asked for
  bool fused_on_stack;  // with four-wide registers, the fused pass with the update on the stack
};

ReductionPlan plan_reduction(int n, const ExecutionPolicy& policy) {
  static_assert(kTeamColumns >= 2, "the team's steps end by step n-2");
  ReductionPlan plan{0, false, n <= kFusedRows};
  if (policy.team != nullptr && policy.team->size() > 1 && n > kTeamColumns) {
    plan.team_steps = n - kTeamColumns;
  }
  // Beyond the stack's orders the fused pass with the storage reads the matrix once a step
  // instead of twice and keeps the accumulators off the diagonal: one thread, reduction alone,
  // took 7-15% less time than the separate update at every order measured from 257 to 1000.
  plan.wants_storage = policy.may_allocate && n > kFusedRows;
  return plan;
}

// Where the accumulators t(j) of p = h A u live, by row j: the diagonal a(j,j) itself, or an
// array of their own, row j at index j - 1.
struct OnDiagonal {
  Matrix<Complex> a;
  MATDIAG_SIMD_INLINE Complex* at(int j) const { return &a(j, j); }
};
struct InArray {
  Complex* t;
  MATDIAG_SIMD_INLINE Complex* at(int j) const { return t + (j - 1); }
};
// The team's accumulators in step i: the rows of each pipeline stage (kStageRows from row
// first = i+1 on) on a page of their own, row j at offset (j - first) % kStageRows of page
// (j - first) / kStageRows. Each stage's rows are one member's while its neighbour works on the
// stage before; in one array, the neighbour's sequential accesses led the processor's
// prefetchers into the rows next to them, and each member's stores then waited for the lines
// to come back. The prefetchers do not cross a page. Two members on processors of different dies:
// the reduction took about 12% less time at order 1000 and 22% less at order 2000 than with the
// accumulators in one array.
struct StagePages {
  Complex* pages;  // kPageBytes-aligned, a page for each stage of the longest step
  int first;
  MATDIAG_SIMD_INLINE Complex* at(int j) const {
    const unsigned k = static_cast<unsigned>(j - first);
    return pages + (k / kStageRows) * kStagePageSize + k % kStageRows;
  }
};

// The complex numbers of the storage after the saved update: the accumulators of one thread
// (n), or with a team the stage pages of the longest step (rows 2 .. n) and one page of slack
// for their alignment, which the steps after the team's also use as n accumulators (a page
// holds at least a stage's rows, so the pages hold at least n).
std::size_t accumulator_storage(int n, bool team) {
  if (!team) return static_cast<std::size_t>(n);
  const std::size_t stages = static_cast<std::size_t>((n + kStageRows - 1) / kStageRows);
  return (stages + 1) * static_cast<std::size_t>(kStagePageSize);
}

// The first kPageBytes-aligned address at or after p.
Complex* page_aligned(Complex* p) {
  const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t up = (x + (kPageBytes - 1)) & ~static_cast<std::uintptr_t>(kPageBytes - 1);
  return p + (up - x) / sizeof(Complex);
}

// Rows r0 .. r1-1, all below the column block l0 .. l0+nb-1 (nb = kCols when kCols > 0, so
// that the column loop has a fixed trip count), of step i's p = h A u: row j's accumulator
// acc.at(j) gains a(j,l) u(l) for the block's columns in increasing l, column l's accumulator
// tl[l - l0] gains conj(a(j,l)) u(j) for the rows in increasing j.
template <class V, int kCols, class Acc>
MATDIAG_SIMD_INLINE void below_block(Matrix<Complex> a, Acc acc, int i, int l0, int r0, int r1,
                                     V2* tl, const V* ul_re, const V* ul_im, const V2* ul1,
                                     const V2* ul1_turn, int nb_runtime = 0) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  const int nb = kCols > 0 ? kCols : nb_runtime;
  int j = r0;
  if constexpr (C == 2) {
    // Two rows at a time. The products take the parts of u, not of x, in broadcast form, so
    // that x needs one shuffle (its swap) instead of two; each part of each product is the
    // same pair of factors, and each sum the same pair of terms, as in mul() and conj_mul():
    //   conj(x) u(j) = (ur, -ur) x + (ui, ui) swap(x)     (re: xr ur + xi ui,  im: xr ui - xi ur)
    //   x u(l)       = (ur, ur) x + (-ui, ui) swap(x)     (re: xr ur - xi ui,  im: xr ui + xi ur)
    // with a + (-b) for a - b, both exact, and a + b = b + a.
    for (; j + 1 < r1; j += 2) {
      const V uj = load<V>(&a(j, i));
      const V uj_re = dup_re(uj) * pair<V>(1.0, -1.0), uj_im = dup_im(uj);
      V tj = join(load<V2>(acc.at(j)), load<V2>(acc.at(j + 1)));
      for (int c = 0; c < nb; ++c) {
        const V x = load<V>(&a(j, l0 + c));
        const V x_swap = swap(x);
        const V p = uj_re * x + uj_im * x_swap;  // conj(a(j,l)) u(j), two rows
        tl[c] = (tl[c] + piece(p, 0)) + piece(p, 1);
        tj = tj + (ul_re[c] * x + ul_im[c] * x_swap);  // a(j,l) u(l), two rows
      }
      store(acc.at(j), piece(tj, 0));
      store(acc.at(j + 1), piece(tj, 1));
    }
  }
  for (; j < r1; ++j) {
    const V2 uj = load<V2>(&a(j, i));
    const V2 uj_turn_conj = turn_conj(uj);
    V2 tj = load<V2>(acc.at(j));
    for (int c = 0; c < nb; ++c) {
      const V2 x = load<V2>(&a(j, l0 + c));
      tl[c] = tl[c] + conj_mul(x, uj, uj_turn_conj);
      tj = tj + mul(x, ul1[c], ul1_turn[c]);
    }
    store(acc.at(j), tj);
  }
}

// The tile of step i's p = h A u made of the column block l0 .. l0+nb-1 (nb <= kBlock) and
// the rows r0 .. r1-1, where r0 = l0 (the tile starts with the block's own triangle, whose
// rows lie below r1) or r0 >= l0 + nb. The accumulators t(j) are acc's;
// w(l,1) is the current diagonal of the matrix.
template <class V, class Acc>
MATDIAG_SIMD_INLINE void times_reflector_tile(Matrix<Complex> a, Acc acc, Matrix<const double> w,
                                              int i, int l0, int nb, int r0, int r1) {
  using namespace simd;
  if (r0 == l0) {
    // The block's own triangle, one element at a time in the stated order.
    for (int l = l0; l < l0 + nb; ++l) {
      const V2 ul = load<V2>(&a(l, i));
      const V2 ul_turn = turn(ul);
      V2 tl = load<V2>(acc.at(l));
      tl = tl + splat<V2>(w(l, 1)) * ul;
      for (int j = l + 1; j < l0 + nb; ++j) {
        const V2 x = load<V2>(&a(j, l));
        const V2 uj = load<V2>(&a(j, i));
        tl = tl + conj_mul(x, uj, turn_conj(uj));
        store(acc.at(j), load<V2>(acc.at(j)) + mul(x, ul, ul_turn));
      }
      store(acc.at(l), tl);
    }
    r0 = l0 + nb;
  }
  if (r0 >= r1) return;

  V2 tl[kBlock];
  V ul_re[kBlock], ul_im[kBlock];  // (ur, ur) and (-ui, ui) in every pair of slots
  V2 ul1[kBlock], ul1_turn[kBlock];
  for (int c = 0; c < nb; ++c) {
    tl[c] = load<V2>(acc.at(l0 + c));
    ul1[c] = load<V2>(&a(l0 + c, i));
    ul1_turn[c] = turn(ul1[c]);
    ul_re[c] = splat<V>(ul1[c][0]);
    ul_im[c] = pair<V>(-ul1[c][1], ul1[c][1]);
  }
  if (nb == kBlock) {
    below_block<V, kBlock>(a, acc, i, l0, r0, r1, tl, ul_re, ul_im, ul1, ul1_turn);
  } else {
    below_block<V, 0>(a, acc, i, l0, r0, r1, tl, ul_re, ul_im, ul1, ul1_turn, nb);
  }
  for (int c = 0; c < nb; ++c) store(acc.at(l0 + c), tl[c]);
}

// t = A u of step i into the accumulators acc, j = i+1 .. n, one whole column block after
// the other. When pending is given, each column block first receives the previous step's
// rank-two update (PendingUpdate::columns), so that it is read once for both.
template <class V, class Pending, class Acc>
MATDIAG_SIMD_INLINE void hermitian_times_reflector(Matrix<Complex> a, Matrix<const double> w, int n,
                                                   int i, Pending* pending, Acc acc) {
  for (int j = i + 1; j <= n; ++j) simd::store(acc.at(j), V2{0.0, 0.0});
  for (int l0 = i + 1; l0 <= n; l0 += kBlock) {
    const int nb = n + 1 - l0 < kBlock ? n + 1 - l0 : kBlock;
    if (pending != nullptr) pending->template columns<V>(a, n, l0, l0 + nb);
    times_reflector_tile<V>(a, acc, w, i, l0, nb, l0, n + 1);
  }
}

// Polls that the members of a team spent in one step waiting for their left and for their
// right neighbours in the pipeline.
struct PipelineWaits {
  std::atomic<long long> left{0}, right{0};
};

// The balance of the team's pipeline: the weight that stage_boundary() gives the members' shares
// (kEvenWeight: even), moved by kWeightStep a step within [kMinWeight, kMaxWeight]. Members
// that run at different speeds (a processor shared with other work, say) then still finish
// their stages together. Any split gives the same bits. Two members at order 2000 on a host
// that slowed one of them: with even shares the member on the right waited for the one on its
// left 0.35-1.15 s of a reduction of 2.3-3.2 s; rebalanced, both waited 0.45-0.55 s in all and
// the reduction took 2.1-2.6 s.
constexpr int kEvenWeight = 1024;
constexpr int kWeightStep = 8;
constexpr int kMinWeight = kEvenWeight / 2;
constexpr int kMaxWeight = kEvenWeight * 3 / 2;

// Member t's columns in stage s of a step with a team, as an offset from the first trailing
// column: the boundary between members t-1 and t (t = 0 .. parts; parts gives the stage's
// whole width). Stage s holds the rows first + s kStageRows .. r1 - 1 and the columns to their
// left, width(s) = r1 - first; member t's share starts near (t / parts) (weight / kEvenWeight)
// of the stage's work, (s + 1/2) kStageRows columns of kStageRows rows, at a multiple of
// kBlock. From one stage to the next a boundary only moves right, and by at most the width
// that the member to its right had in the stage before:
//   B(t, s) = min(target(t, s), B(t+1, s-1)),  B(parts, s) = width(s),
// so that the columns member t takes over in stage s were member t+1's in stage s-1.
int stage_boundary(int m, int parts, int t, int s, int weight) {
  auto width = [m](int stage) {
    const long long w = static_cast<long long>(stage + 1) * kStageRows;
    return w < m ? static_cast<int>(w) : m;
  };
  int boundary = width(s);
  for (int k = 0; t + k <= parts && s - k >= 0; ++k) {
    const int stage = s - k, member = t + k;
    int target = width(stage);
    if (member < parts) {
      const long long share = static_cast<long long>(member) *
                              (2LL * stage * kStageRows + kStageRows) * weight /
                              (2LL * parts * kEvenWeight);
      const long long blocks = (share + kBlock / 2) / kBlock * kBlock;
      if (blocks < target) target = static_cast<int>(blocks);
    }
    if (target < boundary) boundary = target;
  }
  return boundary;
}

// Member t's part of t = A u of step i with a team, through the rows in stages of kStageRows
// from row first = i+1 on; in stage s the member takes the column blocks of its share
// (stage_boundary), left to right. Stage s is taken once member t-1 has published it, so that
// each row receives the terms of the columns to its left first; member 0 clears the stage's
// accumulators before its first term. The columns that member t takes over from member t+1
// in stage s are begun once member t+1 has handed them over, having finished them in stage
// s-1, so that each column receives its rows in order; member t hands its own over as soon as
// it has finished them. When pending is given, each tile first receives the previous step's
// rank-two update (PendingUpdate::block), so that it is read once for both. The shares are
// those of `weight` (stage_boundary); before its last stage is published, the member adds to
// `balance` how long it waited for the member on its left (after stage 0, which the member on
// the left always starts first) and for the one on its right.
template <class V, class Pending>
MATDIAG_SIMD_INLINE void hermitian_times_reflector_share(Matrix<Complex> a, StagePages acc,
                                                         Matrix<const double> w, int n, int i,
                                                         const Pending* pending, ThreadTeam& team,
                                                         int t, int weight,
                                                         PipelineWaits& balance) {
  const int first = i + 1, m = n - i, parts = team.size();
  const int stage_count = (n - first) / kStageRows + 1;
  long long waited_left = 0, waited_right = 0;
  for (int s = 0; s < stage_count; ++s) {
    const int r0 = first + s * kStageRows;
    const int r1 = n + 1 - r0 < kStageRows ? n + 1 : r0 + kStageRows;
    if (t == 0) {
      for (int j = r0; j < r1; ++j) simd::store(acc.at(j), V2{0.0, 0.0});
    } else {
      const int polls = team.stages(t - 1).wait_for(s + 1);
      if (s > 0) waited_left += polls;
    }
    const int c0 = first + stage_boundary(m, parts, t, s, weight);
    const int c1 = first + stage_boundary(m, parts, t + 1, s, weight);
    // Columns c0 .. handed-1 go to member t-1 in the next stage; received .. c1-1 were member
    // t+1's in the stage before.
    const int handed = t > 0 ? first + stage_boundary(m, parts, t, s + 1, weight) : c0;
    const int received =
        t + 1 < parts && s > 0 ? first + stage_boundary(m, parts, t + 1, s - 1, weight) : c1;
    bool handed_over = t == 0, have_received = received >= c1;
    for (int l0 = c0; l0 < c1 && l0 < r1; l0 += kBlock) {
      const int nb = c1 - l0 < kBlock ? c1 - l0 : kBlock;
      if (!handed_over && l0 >= handed) {
        team.handovers(t).publish(s + 1);
        handed_over = true;
      }
      if (!have_received && l0 + nb > received) {
        waited_right += team.handovers(t + 1).wait_for(s);
        have_received = true;
      }
      const int tile_r0 = r0 > l0 ? r0 : l0;
      if (pending != nullptr) pending->template block<V>(a, l0, l0 + nb, tile_r0, r1);
      times_reflector_tile<V>(a, acc, w, i, l0, nb, tile_r0, r1);
    }
    if (!handed_over) team.handovers(t).publish(s + 1);
    if (s + 1 == stage_count) {
      balance.left.fetch_add(waited_left, std::memory_order_relaxed);
      balance.right.fetch_add(waited_right, std::memory_order_relaxed);
    }
    team.stages(t).publish(s + 1);
  }
}

// The weight of the step after one in which the members waited `left` polls in all for their
// left neighbours and `right` for their right ones: the left members take less when they were
// the slower, more when the right ones were.
int rebalanced(int weight, long long left, long long right) {
  if (left > right) weight -= kWeightStep;
  if (right > left) weight += kWeightStep;
  return weight < kMinWeight ? kMinWeight : weight > kMaxWeight ? kMaxWeight : weight;
}

// Per column l of the rank-two update: conj(q(l)) and conj(u(l)), each part broadcast.
template <class V>
struct ColumnTerms {
  V q_re, q_im, u_re, u_im;
  MATDIAG_SIMD_INLINE ColumnTerms(const Complex* ql, const Complex* ul) {
    q_re = simd::splat<V>(ql->real());
    q_im = simd::splat<V>(-ql->imag());
    u_re = simd::splat<V>(ul->real());
    u_im = simd::splat<V>(-ul->imag());
  }
};

// u(j), q(j) and their turned companions gathered for rows first .. first + count - 1, row j
// at index j - first, so that the update reads each row's terms from one small array.
struct GatheredRows {
  Complex* us;
  Complex* us_turn;
  Complex* qs;
  Complex* qs_turn;
  int first;

  // Gathers rows r0 .. r1-1 of step i: u(j) = a(j,i), q(j) from q.at(j).
  template <class Acc>
  MATDIAG_SIMD_INLINE void gather(Matrix<const Complex> a, Acc q, int i, int r0, int r1) const {
    using namespace simd;
    for (int j = r0; j < r1; ++j) {
      const V2 uj = load<V2>(&a(j, i)), qj = load<V2>(q.at(j));
      store(us + (j - first), uj);
      store(us_turn + (j - first), turn(uj));
      store(qs + (j - first), qj);
      store(qs_turn + (j - first), turn(qj));
    }
  }
};

// Asks the processor to fetch, for writing, the element kPrefetchColumns columns to the right
// of x. Only a hint: the address is formed as an integer, and fetching one outside the matrix
// is harmless.
MATDIAG_SIMD_INLINE void prefetch_right_of(const Complex* x, std::ptrdiff_t ld) {
  const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(x) +
                               static_cast<std::uintptr_t>(kPrefetchColumns * ld) * sizeof(Complex);
  __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1, 3);
}

// One element a(j,l) of the rank-two update.
MATDIAG_SIMD_INLINE void update_one(Matrix<Complex> a, int j, int l, const GatheredRows& g,
                                    const ColumnTerms<V2>& c) {
  using simd::load;
  const int k = j - g.first;
  const V2 p1 = c.q_re * load<V2>(g.us + k) + c.q_im * load<V2>(g.us_turn + k);
  const V2 p2 = c.u_re * load<V2>(g.qs + k) + c.u_im * load<V2>(g.qs_turn + k);
  simd::store(&a(j, l), (load<V2>(&a(j, l)) - p1) - p2);
}

// The rank-two update of the columns c0 .. c1-1 in the rows r0 .. r1-1, elements below the
// diagonal only:
//   a(j,l) := (a(j,l) - u(j) conj(q(l))) - q(j) conj(u(l)),  c0 <= l < c1, max(l+1, r0) <= j < r1.
// u(j) conj(q(l)) is formed as conj(q(l)) u(j), which has the same bits (both products and
// sums commute). The rows' terms come from g (rows r0 .. r1-1 gathered), column l's from
// q_of(l) and u_of(l). Columns go in pairs, so that each row's terms serve two elements; the
// SIMD slots run over consecutive rows of one column. Every element is independent of the
// others, so any split of the columns or rows gives the same bits.
template <class V, class QOf, class UOf>
MATDIAG_SIMD_INLINE void update_columns(Matrix<Complex> a, int c0, int c1, int r0, int r1,
                                        const GatheredRows& g, QOf q_of, UOf u_of) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  int l = c0;
  for (; l + 1 < c1 && l + 2 < r1; l += 2) {
    const ColumnTerms<V> t0(q_of(l), u_of(l)), t1(q_of(l + 1), u_of(l + 1));
    const ColumnTerms<V2> d0(q_of(l), u_of(l)), d1(q_of(l + 1), u_of(l + 1));
    int j = l + 1 > r0 ? l + 1 : r0;
    if (j == l + 1) {  // row l+1 lies only in column l
      update_one(a, j, l, g, d0);
      ++j;
    }
    for (; j + C <= r1; j += C) {
      const int k = j - g.first;
      const V uj = load<V>(g.us + k), uj_turn = load<V>(g.us_turn + k);
      const V qj = load<V>(g.qs + k), qj_turn = load<V>(g.qs_turn + k);
      Complex* x0 = &a(j, l);
      Complex* x1 = &a(j, l + 1);
      prefetch_right_of(x0, a.ld());
      prefetch_right_of(x1, a.ld());
      store(x0, (load<V>(x0) - (t0.q_re * uj + t0.q_im * uj_turn)) -
                    (t0.u_re * qj + t0.u_im * qj_turn));
      store(x1, (load<V>(x1) - (t1.q_re * uj + t1.q_im * uj_turn)) -
                    (t1.u_re * qj + t1.u_im * qj_turn));
    }
    for (; j < r1; ++j) {
      update_one(a, j, l, g, d0);
      update_one(a, j, l + 1, g, d1);
    }
  }
  for (; l < c1; ++l) {
    const ColumnTerms<V> t0(q_of(l), u_of(l));
    const ColumnTerms<V2> d0(q_of(l), u_of(l));
    int j = l + 1 > r0 ? l + 1 : r0;
    for (; j + C <= r1; j += C) {
      const int k = j - g.first;
      const V p1 = t0.q_re * load<V>(g.us + k) + t0.q_im * load<V>(g.us_turn + k);
      const V p2 = t0.u_re * load<V>(g.qs + k) + t0.u_im * load<V>(g.qs_turn + k);
      Complex* x = &a(j, l);
      prefetch_right_of(x, a.ld());
      store(x, (load<V>(x) - p1) - p2);
    }
    for (; j < r1; ++j) update_one(a, j, l, g, d0);
  }
}

// The rank-two update of step i in the columns c0 .. c1-1 (i < c0, c1 <= n), all their rows
// below the diagonal, q in the diagonal; rows in chunks of kRowChunk whose terms are
// gathered once on the stack.
template <class V>
MATDIAG_SIMD_INLINE void rank_two_update(Matrix<Complex> a, int n, int i, int c0, int c1) {
  if (c0 >= c1) return;
  Complex us[kRowChunk], us_turn[kRowChunk], qs[kRowChunk], qs_turn[kRowChunk];
  auto q_of = [a](int l) -> const Complex* { return &a(l, l); };
  auto u_of = [a, i](int l) -> const Complex* { return &a(l, i); };
  for (int j0 = c0 + 1; j0 <= n; j0 += kRowChunk) {
    const int j1 = n + 1 - j0 < kRowChunk ? n + 1 : j0 + kRowChunk;
    const GatheredRows g{us, us_turn, qs, qs_turn, j0};
    g.gather(a, OnDiagonal{a}, i, j0, j1);
    update_columns<V>(a, c0, c1 < j1 - 1 ? c1 : j1 - 1, j0, j1, g, q_of, u_of);
  }
}

// The rank-two update of one step kept for later: u(j), q(j) and their turned companions in
// storage of 4 n complex numbers, row j at index j - 1 (rows i+1..n of step i valid), so that
// the diagonal may take the next step's p.
struct PendingUpdate {
  Complex* us;
  Complex* us_turn;
  Complex* qs;
  Complex* qs_turn;

  PendingUpdate(Complex* storage, int n)
      : us(storage), us_turn(storage + n), qs(storage + 2 * n), qs_turn(storage + 3 * n) {}

  GatheredRows rows() const { return GatheredRows{us, us_turn, qs, qs_turn, 1}; }

  // Saves u = column i and q from q.at(j), rows i+1..n.
  template <class Acc>
  MATDIAG_SIMD_INLINE void save(Matrix<const Complex> a, Acc q, int n, int i) const {
    rows().gather(a, q, i, i + 1, n + 1);
  }

  // The saved update of the columns c0 .. c1-1 in the rows r0 .. r1-1 below the diagonal.
  template <class V>
  MATDIAG_SIMD_INLINE void block(Matrix<Complex> a, int c0, int c1, int r0, int r1) const {
    const Complex* q = qs;
    const Complex* u = us;
    update_columns<V>(
        a, c0, c1, r0, r1, rows(), [q](int l) { return q + (l - 1); },
        [u](int l) { return u + (l - 1); });
  }

  // The saved update of the columns c0 .. c1-1, all their rows below the diagonal.
  template <class V>
  MATDIAG_SIMD_INLINE void columns(Matrix<Complex> a, int n, int c0, int c1) const {
    block<V>(a, c0, c1, 1, n + 1);
  }
};

// The start of Householder step i on column i: s = sum of |x(j)|^2 below the diagonal (each
// term re^2 + im^2), sigma, alpha = |x(i+1)|, the off-diagonal w(i,2) = -sigma and the phase
// factor phi into a(i,i). Returns false when s = 0 (the step ends there); otherwise sets
// h = 1 / (alpha sigma + s) and turns the column into the reflector u, u(i+1) = x(i+1)
// + sigma phi.
MATDIAG_SIMD_INLINE bool begin_step(Matrix<Complex> a, Matrix<double> w, int n, int i, double& h) {
  double s = 0.0;
  for (int j = i + 1; j <= n; ++j) {
    const Complex x = a(j, i);
    s = s + (x.real() * x.real() + x.imag() * x.imag());
  }
  const double sigma = std::sqrt(s);
  const double alpha = modulus(a(i + 1, i));
  w(i, 2) = -sigma;
  const Complex phi = alpha == 0 ? Complex(1.0, 0.0) : divide_by_real(a(i + 1, i), alpha);
  a(i, i) = phi;
  if (s == 0) return false;
  h = 1.0 / (alpha * sigma + s);
  a(i + 1, i) = add(a(i + 1, i), scale(sigma, phi));
  return true;
}

// After t = A u of step i sits in the accumulators acc, j > i: p = h t; K = (0.5 h) * sum
// conj(u(j)) p(j); q = p - K u into the accumulators; then w(j,1) -= 2 Re(u(j) conj(q(j))).
// Finally a(n,n) = q(n): no later step writes a(n,n), so that the matrix ends the same
// wherever the accumulators were kept (with them on the diagonal, this changes nothing).
template <class Acc>
MATDIAG_SIMD_INLINE void form_q_and_update_diagonal(Matrix<Complex> a, Acc acc, Matrix<double> w,
                                                    int n, int i, double h) {
  for (int j = i + 1; j <= n; ++j) *acc.at(j) = scale(h, *acc.at(j));
  Complex r(0.0, 0.0);
  for (int j = i + 1; j <= n; ++j) r = add(r, conj_mul(a(j, i), *acc.at(j)));
  const Complex K = scale(0.5 * h, r);
  for (int j = i + 1; j <= n; ++j) *acc.at(j) = sub(*acc.at(j), mul(K, a(j, i)));
  for (int j = i + 1; j <= n; ++j) {
    const Complex q = *acc.at(j), u = a(j, i);
    w(j, 1) = w(j, 1) - 2.0 * (q.real() * u.real() + q.imag() * u.imag());
  }
  a(n, n) = *acc.at(n);
}

// The fused pass's step i after begin_step(): p = h A u, into which the previous step's
// update is carried when have_pending, then q, the diagonal, and the step's update saved; the
// accumulators in acc.
template <class V, class Acc>
MATDIAG_SIMD_INLINE void fused_step(Matrix<Complex> a, Matrix<double> w, int n, int i, double h,
                                    bool have_pending, const PendingUpdate& pending, Acc acc) {
  hermitian_times_reflector<V>(a, w, n, i, have_pending ? &pending : nullptr, acc);
  form_q_and_update_diagonal(a, acc, w, n, i, h);
  pending.save(a, acc, n, i);
}

// The Householder steps as reduce_columns() computes them, with the rank-two update of step
// i carried into step i + 1: column i+1 is updated before step i+1 reads it, and every later
// column block just before step i+1's p = h A u reads it. Each element still receives the
// update of step i before any use in step i+1, with the same operations. Steps first .. n-2;
// t in accumulators (n complex numbers) or, when that is nullptr, in the diagonal.
template <class V>
MATDIAG_SIMD_INLINE void reduce_columns_fused(Matrix<Complex> a, int n, Matrix<double> w, int first,
                                              const PendingUpdate& pending,
                                              const ExecutionPolicy& policy,
                                              Complex* accumulators) {
  bool have_pending = false;  // the update of step i-1 for columns i .. n-1
  for (int i = first; i <= n - 2; ++i) {
    if (have_pending) pending.columns<V>(a, n, i, i + 1);
    double h = 0.0;
    if (!begin_step(a, w, n, i, h)) {
      if (have_pending) pending.columns<V>(a, n, i + 1, n);
      have_pending = false;
    } else {
      if (accumulators != nullptr) {
        fused_step<V>(a, w, n, i, h, have_pending, pending, InArray{accumulators});
      } else {
        fused_step<V>(a, w, n, i, h, have_pending, pending, OnDiagonal{a});
      }
      have_pending = true;
    }
    if (!policy.report(SolverPhase::kReduce, i, n - 2)) return;  // cancelled
  }
  if (have_pending) pending.columns<V>(a, n, n - 1, n);
}

// The Householder steps i = first .. n-2: reflector, p = h A u, q = p - K u, and the update
// of the diagonal and of the strictly lower part.
template <class V>
MATDIAG_SIMD_INLINE void reduce_columns(Matrix<Complex> a, int n, Matrix<double> w, int first,
                                        const ExecutionPolicy& policy) {
  for (int i = first; i <= n - 2; ++i) {
    double h = 0.0;
    if (begin_step(a, w, n, i, h)) {
      hermitian_times_reflector<V>(a, w, n, i, static_cast<PendingUpdate*>(nullptr), OnDiagonal{a});
      form_q_and_update_diagonal(a, OnDiagonal{a}, w, n, i, h);
      rank_two_update<V>(a, n, i, i + 1, n);
    }
    if (!policy.report(SolverPhase::kReduce, i, n - 2)) return;  // cancelled
  }
}

// Column boundary t (0 .. parts) of step i's rank-two update among parts members, as an
// offset from the first updated column: the m - 1 columns i+1 .. n-1, column x holding m - 1 - x
// elements, split into parts of equal area. Member 0 always takes column i+1.
int update_boundary(int m, int parts, int t) {
  const int columns = m - 1;
  if (t >= parts) return columns;
  const double size = columns;
  const int x = static_cast<int>(size * (1.0 - std::sqrt(1.0 - static_cast<double>(t) / parts)));
  return t > 0 && x < 1 ? 1 : x;
}

// What member 0 hands to the others between barriers, for steps of either parity (a member
// may still read step i's while member 0 writes step i+1's; in a step without a reflection
// member 0 waits for nobody before the barrier): whether the step goes on, whether the
// previous step's rank-two update is pending, and whether the observer cancelled the call at
// the step. h is member 0's alone.
struct SharedStep {
  bool go[2] = {false, false};
  bool pending[2] = {false, false};
  bool stop[2] = {false, false};
  int weight[2] = {kEvenWeight, kEvenWeight};  // the pipeline's balance (stage_boundary)
  PipelineWaits waits;                         // of the current step, reset by member 0
  double h = 0.0;
};

// Member t's part of the steps first .. last with the team, one barrier a step: t = A u, a
// pipeline over the members' column blocks in which each tile first receives the previous
// step's rank-two update; then member 0, once the last member has finished, forms q and the
// diagonal, saves the step's update, applies it to the next column and starts the next step.
// After the last step the members update shares of the remaining columns. begin_step() of
// step first has run; the accumulators are on the stage pages from `pages`.
struct ReduceColumnsShare {
  template <class V>
  MATDIAG_SIMD_INLINE static void run(Matrix<Complex> a, int n, Matrix<double> w, int first,
                                      int last, SharedStep* step, const PendingUpdate* pending,
                                      Complex* pages, ThreadTeam* team, int t,
                                      const ExecutionPolicy* policy) {
    const int parts = team->size();
    for (int i = first; i <= last; ++i) {
      const StagePages acc{pages, i + 1};
      if (step->go[i % 2]) {
        hermitian_times_reflector_share<V>(a, acc, w, n, i,
                                           step->pending[i % 2] ? pending : nullptr, *team, t,
                                           step->weight[i % 2], step->waits);
      }
      if (t == 0) {
        bool next_pending = false;
        step->weight[(i + 1) % 2] = step->weight[i % 2];
        if (step->go[i % 2]) {
          // Every member's last stage published means that all of t is complete, and that no
          // member reads a stage counter or adds to the waits any more: they start again from 0
          // for the next step.
          team->stages(parts - 1).wait_for((n - i - 1) / kStageRows + 1);
          for (int member = 0; member < parts; ++member) {
            team->stages(member).reset();
            team->handovers(member).reset();
          }
          step->weight[(i + 1) % 2] = rebalanced(
              step->weight[i % 2], step->waits.left.exchange(0, std::memory_order_relaxed),
              step->waits.right.exchange(0, std::memory_order_relaxed));
          form_q_and_update_diagonal(a, acc, w, n, i, step->h);
          pending->save(a, acc, n, i);
          pending->columns<V>(a, n, i + 1, i + 2);
          next_pending = true;
        }
        step->stop[i % 2] = !policy->report(SolverPhase::kReduce, i, n - 2);
        if (i < last) {
          const bool next_go = begin_step(a, w, n, i + 1, step->h);
          if (!next_go && next_pending) {
            pending->columns<V>(a, n, i + 2, n);
            next_pending = false;
          }
          step->go[(i + 1) % 2] = next_go;
        }
        step->pending[(i + 1) % 2] = next_pending;
      }
      team->barrier();
      if (step->stop[i % 2]) return;  // cancelled: every member leaves after the same step
    }
    if (step->pending[(last + 1) % 2]) {
      const int c0 = last + 2, m = n - (last + 1);
      pending->columns<V>(a, n, c0 + update_boundary(m, parts, t),
                          c0 + update_boundary(m, parts, t + 1));
    }
  }
};

// The Householder steps first .. n-2 at one vector width, on the calling thread, by the
// driver that the plan names: the fused pass with the saved update on the stack or in the
// storage (5 n complex numbers, the accumulators in the last n, or nullptr when not had), else
// the separate update.
struct ReduceColumns {
  template <class V>
  MATDIAG_SIMD_INLINE static void run(Matrix<Complex> a, int n, Matrix<double> w, int first,
                                      const ReductionPlan* plan, const ExecutionPolicy* policy,
                                      Complex* storage) {
    if constexpr (simd::kComplexPer<V> == 2) {
      if (plan->fused_on_stack) {
        Complex on_stack[4 * kFusedRows];
        reduce_columns_fused<V>(a, n, w, first, PendingUpdate(on_stack, n), *policy, nullptr);
        return;
      }
    }
    if (storage != nullptr) {
      reduce_columns_fused<V>(a, n, w, first, PendingUpdate(storage, n), *policy, storage + 4 * n);
      return;
    }
    reduce_columns<V>(a, n, w, first, *policy);
  }
};

}  // namespace

void reduce_to_tridiagonal(Matrix<Complex> a, int n, Matrix<double> w,
                           const ExecutionPolicy& policy) {
  for (int i = 1; i <= n; ++i) w(i, 1) = a(i, i).real();
  if (!policy.report(SolverPhase::kReduce, 0, n - 2)) return;  // cancelled
  const ReductionPlan plan = plan_reduction(n, policy);
  std::unique_ptr<Complex[]> storage;
  if (plan.wants_storage) {
    const std::size_t size =
        4 * static_cast<std::size_t>(n) + accumulator_storage(n, plan.team_steps > 0);
    storage.reset(new (std::nothrow) Complex[size]);
  }
  int first = 1;
  if (plan.team_steps > 0 && storage != nullptr) {
    const int team_steps = plan.team_steps;
    SharedStep step;
    step.go[1] = begin_step(a, w, n, 1, step.h);
    const PendingUpdate pending(storage.get(), n);
    ThreadTeam& team = *policy.team;
    team.run([&](int t) {
      simd::with_simd_level<ReduceColumnsShare>(policy.simd, a, n, w, 1, team_steps, &step,
                                                &pending, page_aligned(storage.get() + 4 * n),
                                                &team, t, &policy);
    });
    first = team_steps + 1;
    if (policy.stopped()) return;
  }
  simd::with_simd_level<ReduceColumns>(policy.simd, a, n, w, first, &plan, &policy, storage.get());
  if (policy.stopped()) return;

  // Last subdiagonal element: real modulus and its phase factor.
  const double last = modulus(a(n, n - 1));
  w(n - 1, 2) = last;
  a(n - 1, n - 1) = last != 0 ? divide_by_real(a(n, n - 1), last) : Complex(1.0, 0.0);
}

}  // namespace matdiag::detail
