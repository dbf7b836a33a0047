// Householder reduction of a complex Hermitian matrix to real symmetric tridiagonal form.
//
// Each step's two O(n^2) parts, p = h A u and the rank-two update, are arranged for the
// cache and for SIMD while every element keeps its own operation order:
//   - p(j) is one accumulator t(j) that takes, in this order, the terms a(j,l) u(l) for
//     l < j, w(j,1) u(j), and conj(a(l,j)) u(l) for l > j. Columns are visited in blocks of
//     kBlock in increasing order; within a block, row j's terms from the block's columns are
//     added in increasing l, and the block's own accumulators walk down their columns in
//     increasing row order, kBlock independent chains at a time.
//   - every element of the rank-two update is independent of the others. With AVX2 and
//     orders up to kFusedRows, the update of step i reaches each column block just before
//     step i+1's p = h A u reads that block, so the block is loaded once for both; every
//     element is still updated by step i before step i+1 uses it.
// The complex products are those of complex_simd.h, bit for bit those of complex_arith.h.
// Vectorization is written out by hand here (complex_simd.h); the compiler's own vectorizer
// is off for the solver (cmake/floating_point.cmake).

#include <cmath>

#include "complex_arith.h"
#include "complex_simd.h"
#include "phases.h"

namespace matdiag::detail {

namespace {

using simd::V2;
using simd::V4;

constexpr int kBlock = 4;      // columns whose accumulators run down together
constexpr int kRowChunk = 64;  // rows whose terms the rank-two update gathers at a time

// Rows first_row..n-1 below the column block l0 .. l0+nb-1 (nb = kCols when kCols > 0, so
// that the column loop has a fixed trip count).
template <class V, int kCols, class At>
MATDIAG_SIMD_INLINE void below_block(At at, const Complex* u, int n, int l0, int first_row,
                                     simd::V2* tl, const V* ul, const V* ul_turn,
                                     const simd::V2* ul1, const simd::V2* ul1_turn,
                                     int nb_runtime = 0) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  const int nb = kCols > 0 ? kCols : nb_runtime;
  int j = first_row;
  if constexpr (C == 2) {
    for (; j + 1 < n; j += 2) {
      const V uj = load<V>(u + j);
      const V uj_turn_conj = turn_conj(uj);
      V tj = join(load<V2>(at(j, j)), load<V2>(at(j + 1, j + 1)));
      for (int c = 0; c < nb; ++c) {
        const V x = load<V>(at(j, l0 + c));
        const V xr = dup_re(x), xi = dup_im(x);
        const V p = xr * uj + xi * uj_turn_conj;  // conj(a(j,l)) u(j), two rows
        tl[c] = (tl[c] + piece(p, 0)) + piece(p, 1);
        tj = tj + (xr * ul[c] + xi * ul_turn[c]);  // a(j,l) u(l), two rows
      }
      store(at(j, j), piece(tj, 0));
      store(at(j + 1, j + 1), piece(tj, 1));
    }
  }
  for (; j < n; ++j) {
    const V2 uj = load<V2>(u + j);
    const V2 uj_turn_conj = turn_conj(uj);
    V2 tj = load<V2>(at(j, j));
    for (int c = 0; c < nb; ++c) {
      const V2 x = load<V2>(at(j, l0 + c));
      tl[c] = tl[c] + conj_mul(x, uj, uj_turn_conj);
      tj = tj + mul(x, ul1[c], ul1_turn[c]);
    }
    store(at(j, j), tj);
  }
}

// t(j) for j = first..n-1 (0-based) into the diagonal a(j,j): the sums of p = h A u before
// the factor h. u = column first-1 (rows first..n-1), d = the current diagonal w(.,1).
// Below each column block the SIMD slots run over kComplexPer<V> consecutive rows: their
// t(j) gain the block's terms in column order, and each column's accumulator takes the
// rows' terms one after the other.
// When pending is given, each column block first receives the previous step's rank-two
// update (PendingUpdate::columns), so that it is read once for both.
template <class V, class Pending>
MATDIAG_SIMD_INLINE void hermitian_times_reflector(Complex* a, std::ptrdiff_t ld, int n, int first,
                                                   const Complex* u, const double* d,
                                                   Pending* pending) {
  using namespace simd;
  auto at = [a, ld](int r, int c) { return a + r + c * ld; };
  for (int j = first; j < n; ++j) store(at(j, j), V2{0.0, 0.0});

  for (int l0 = first; l0 < n; l0 += kBlock) {
    const int nb = n - l0 < kBlock ? n - l0 : kBlock;
    if (pending != nullptr) pending->template columns<V>(a, ld, n, l0, l0 + nb);
    // The block's own triangle, one element at a time in the stated order.
    for (int l = l0; l < l0 + nb; ++l) {
      const V2 ul = load<V2>(u + l);
      const V2 ul_turn = turn(ul);
      V2 tl = load<V2>(at(l, l));
      tl = tl + splat<V2>(d[l]) * ul;
      for (int j = l + 1; j < l0 + nb; ++j) {
        const V2 x = load<V2>(at(j, l));
        const V2 uj = load<V2>(u + j);
        tl = tl + conj_mul(x, uj, turn_conj(uj));
        store(at(j, j), load<V2>(at(j, j)) + mul(x, ul, ul_turn));
      }
      store(at(l, l), tl);
    }
    if (l0 + nb >= n) break;

    // Rows below the block.
    V2 tl[kBlock];
    V ul[kBlock], ul_turn[kBlock];
    V2 ul1[kBlock], ul1_turn[kBlock];
    for (int c = 0; c < nb; ++c) {
      tl[c] = load<V2>(at(l0 + c, l0 + c));
      ul1[c] = load<V2>(u + l0 + c);
      ul1_turn[c] = turn(ul1[c]);
      ul[c] = splat<V>(Complex(ul1[c][0], ul1[c][1]));
      ul_turn[c] = turn(ul[c]);
    }
    int j = l0 + nb;
    if (nb == kBlock) {
      below_block<V, kBlock>(at, u, n, l0, j, tl, ul, ul_turn, ul1, ul1_turn);
    } else {
      below_block<V, 0>(at, u, n, l0, j, tl, ul, ul_turn, ul1, ul1_turn, nb);
    }
    for (int c = 0; c < nb; ++c) store(at(l0 + c, l0 + c), tl[c]);
  }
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

// u(j), q(j) and their turned companions gathered for rows first .. first + count - 1 (0-based),
// row j at index j - first, so that the update reads each row's terms from one small array.
struct GatheredRows {
  Complex* us;
  Complex* us_turn;
  Complex* qs;
  Complex* qs_turn;
  int first;

  // Gathers rows r0 .. r1-1 from u and from the diagonal of a, where q sits.
  MATDIAG_SIMD_INLINE void gather(const Complex* a, std::ptrdiff_t ld, const Complex* u, int r0,
                                  int r1) const {
    using namespace simd;
    for (int j = r0; j < r1; ++j) {
      const V2 uj = load<V2>(u + j), qj = load<V2>(a + j + j * ld);
      store(us + (j - first), uj);
      store(us_turn + (j - first), turn(uj));
      store(qs + (j - first), qj);
      store(qs_turn + (j - first), turn(qj));
    }
  }
};

// One element a(j,l) of the rank-two update.
MATDIAG_SIMD_INLINE void update_one(Complex* col, int j, const GatheredRows& g,
                                    const ColumnTerms<V2>& c) {
  using simd::load;
  const int k = j - g.first;
  const V2 p1 = c.q_re * load<V2>(g.us + k) + c.q_im * load<V2>(g.us_turn + k);
  const V2 p2 = c.u_re * load<V2>(g.qs + k) + c.u_im * load<V2>(g.qs_turn + k);
  simd::store(col + j, (load<V2>(col + j) - p1) - p2);
}

// The rank-two update of the columns c0 .. c1-1 in the rows r0 .. r1-1 (0-based), elements
// below the diagonal only:
//   a(j,l) := (a(j,l) - u(j) conj(q(l))) - q(j) conj(u(l)),  c0 <= l < c1, max(l+1, r0) <= j < r1.
// u(j) conj(q(l)) is formed as conj(q(l)) u(j), which has the same bits (both products and
// sums commute). The rows' terms come from g (rows r0 .. r1-1 gathered), column l's from
// q_of(l) and u_of(l). Columns go in pairs, so that each row's terms serve two elements; the
// SIMD slots run over consecutive rows of one column. Every element is independent of the
// others, so any split of the columns or rows gives the same bits.
template <class V, class QOf, class UOf>
MATDIAG_SIMD_INLINE void update_columns(Complex* a, std::ptrdiff_t ld, int c0, int c1, int r0,
                                        int r1, const GatheredRows& g, QOf q_of, UOf u_of) {
  using namespace simd;
  constexpr int C = kComplexPer<V>;
  int l = c0;
  for (; l + 1 < c1 && l + 2 < r1; l += 2) {
    const ColumnTerms<V> t0(q_of(l), u_of(l)), t1(q_of(l + 1), u_of(l + 1));
    const ColumnTerms<V2> d0(q_of(l), u_of(l)), d1(q_of(l + 1), u_of(l + 1));
    Complex* col0 = a + l * ld;
    Complex* col1 = a + (l + 1) * ld;
    int j = l + 1 > r0 ? l + 1 : r0;
    if (j == l + 1) {  // row l+1 lies only in column l
      update_one(col0, j, g, d0);
      ++j;
    }
    for (; j + C <= r1; j += C) {
      const int k = j - g.first;
      const V uj = load<V>(g.us + k), uj_turn = load<V>(g.us_turn + k);
      const V qj = load<V>(g.qs + k), qj_turn = load<V>(g.qs_turn + k);
      store(col0 + j, (load<V>(col0 + j) - (t0.q_re * uj + t0.q_im * uj_turn)) -
                          (t0.u_re * qj + t0.u_im * qj_turn));
      store(col1 + j, (load<V>(col1 + j) - (t1.q_re * uj + t1.q_im * uj_turn)) -
                          (t1.u_re * qj + t1.u_im * qj_turn));
    }
    for (; j < r1; ++j) {
      update_one(col0, j, g, d0);
      update_one(col1, j, g, d1);
    }
  }
  for (; l < c1; ++l) {
    const ColumnTerms<V> t0(q_of(l), u_of(l));
    const ColumnTerms<V2> d0(q_of(l), u_of(l));
    Complex* col = a + l * ld;
    int j = l + 1 > r0 ? l + 1 : r0;
    for (; j + C <= r1; j += C) {
      const int k = j - g.first;
      const V p1 = t0.q_re * load<V>(g.us + k) + t0.q_im * load<V>(g.us_turn + k);
      const V p2 = t0.u_re * load<V>(g.qs + k) + t0.u_im * load<V>(g.qs_turn + k);
      store(col + j, (load<V>(col + j) - p1) - p2);
    }
    for (; j < r1; ++j) update_one(col, j, g, d0);
  }
}

// The whole rank-two update of the step whose reflector u is column first-1 (0-based), q in
// the diagonal: columns first .. n-2, rows in chunks of kRowChunk whose terms are gathered
// once on the stack.
template <class V>
MATDIAG_SIMD_INLINE void rank_two_update(Complex* a, std::ptrdiff_t ld, int n, int first,
                                         const Complex* u) {
  Complex us[kRowChunk], us_turn[kRowChunk], qs[kRowChunk], qs_turn[kRowChunk];
  auto q_of = [a, ld](int l) -> const Complex* { return a + l + l * ld; };
  auto u_of = [u](int l) { return u + l; };
  for (int j0 = first + 1; j0 < n; j0 += kRowChunk) {
    const int j1 = n - j0 < kRowChunk ? n : j0 + kRowChunk;
    const GatheredRows g{us, us_turn, qs, qs_turn, j0};
    g.gather(a, ld, u, j0, j1);
    update_columns<V>(a, ld, first, j1 - 1, j0, j1, g, q_of, u_of);
  }
}

// Orders up to this many rows fuse each step's rank-two update into the next step's p = h A u
// (reduce_columns_fused); the saved vectors take 4 * 16 bytes per row on the stack. The fused
// pass pays while a block of columns and the saved vectors stay in the L1 cache together;
// at order 400 it was measured slower than the separate update.
constexpr int kFusedRows = 256;

// The rank-two update of one step kept for later: u(j), q(j) and their turned companions,
// indexed by row (rows first..n-1 valid), so that the diagonal may take the next step's p.
struct PendingUpdate {
  Complex us[kFusedRows], us_turn[kFusedRows], qs[kFusedRows], qs_turn[kFusedRows];

  GatheredRows rows() { return GatheredRows{us, us_turn, qs, qs_turn, 0}; }

  // Saves u = column first-1 and q = the diagonal, rows first..n-1.
  MATDIAG_SIMD_INLINE void save(const Complex* a, std::ptrdiff_t ld, int n, int first) {
    rows().gather(a, ld, a + (first - 1) * ld, first, n);
  }

  // The saved update of the columns c0 .. c1-1, all their rows below the diagonal.
  template <class V>
  MATDIAG_SIMD_INLINE void columns(Complex* a, std::ptrdiff_t ld, int n, int c0, int c1) {
    const Complex* q = qs;
    const Complex* u = us;
    update_columns<V>(
        a, ld, c0, c1, 0, n, rows(), [q](int l) { return q + l; }, [u](int l) { return u + l; });
  }
};

// The start of Householder step i (0-based) on column i: s = sum of |x(j)|^2 below the
// diagonal (each term re^2 + im^2), sigma, alpha = |x(i+1)|, the off-diagonal -sigma and the
// phase factor phi into a(i,i). Returns false when s = 0 (the step ends there); otherwise
// sets h = 1 / (alpha sigma + s) and turns the column into the reflector u, u(i+1) = x(i+1)
// + sigma phi.
MATDIAG_SIMD_INLINE bool begin_step(Complex* a, std::ptrdiff_t ld, int n, int i, double* b,
                                    double& h) {
  Complex* u = a + i * ld;
  double s = 0.0;
  for (int j = i + 1; j < n; ++j) s = s + (u[j].real() * u[j].real() + u[j].imag() * u[j].imag());
  const double sigma = std::sqrt(s);
  const double alpha = modulus(u[i + 1]);
  b[i] = -sigma;
  const Complex phi = alpha == 0 ? Complex(1.0, 0.0) : divide_by_real(u[i + 1], alpha);
  a[i + i * ld] = phi;
  if (s == 0) return false;
  h = 1.0 / (alpha * sigma + s);
  u[i + 1] = add(u[i + 1], scale(sigma, phi));
  return true;
}

// After t = A u of step i sits in the diagonal a(j,j), j > i: p = h t; K = (0.5 h) * sum
// conj(u(j)) p(j); q = p - K u into the diagonal; then w(j,1) -= 2 Re(u(j) conj(q(j))).
MATDIAG_SIMD_INLINE void form_q_and_update_diagonal(Complex* a, std::ptrdiff_t ld, int n, int i,
                                                    const Complex* u, double h, double* d) {
  auto at = [a, ld](int r, int c) -> Complex& { return a[r + c * ld]; };
  for (int j = i + 1; j < n; ++j) at(j, j) = scale(h, at(j, j));
  Complex r(0.0, 0.0);
  for (int j = i + 1; j < n; ++j) r = add(r, conj_mul(u[j], at(j, j)));
  const Complex K = scale(0.5 * h, r);
  for (int j = i + 1; j < n; ++j) at(j, j) = sub(at(j, j), mul(K, u[j]));
  for (int j = i + 1; j < n; ++j) {
    const Complex q = at(j, j);
    d[j] = d[j] - 2.0 * (q.real() * u[j].real() + q.imag() * u[j].imag());
  }
}

// The Householder steps as reduce_columns() computes them, with the rank-two update of step
// i carried into step i + 1: column i+1 is updated before step i+1 reads it, and every later
// column block just before step i+1's p = h A u reads it. Each element still receives the
// update of step i before any use in step i+1, with the same operations. n <= kFusedRows.
template <class V>
MATDIAG_SIMD_INLINE void reduce_columns_fused(Complex* a, int n, std::ptrdiff_t ld, double* d,
                                              double* b, PendingUpdate& pending,
                                              const ExecutionPolicy& policy) {
  bool have_pending = false;  // the update of step i-1 for columns i .. n-2
  for (int i = 0; i < n - 2; ++i) {
    if (have_pending) pending.columns<V>(a, ld, n, i, i + 1);
    Complex* u = a + i * ld;
    double h = 0.0;
    if (!begin_step(a, ld, n, i, b, h)) {
      if (have_pending) pending.columns<V>(a, ld, n, i + 1, n - 1);
      have_pending = false;
    } else {
      hermitian_times_reflector<V>(a, ld, n, i + 1, u, d, have_pending ? &pending : nullptr);
      form_q_and_update_diagonal(a, ld, n, i, u, h, d);
      pending.save(a, ld, n, i + 1);
      have_pending = true;
    }
    policy.report(SolverPhase::kReduce, i + 1, n - 2);
  }
  if (have_pending) pending.columns<V>(a, ld, n, n - 2, n - 1);
}

// The Householder steps i = 0 .. n-3 (0-based): reflector, p = h A u, q = p - K u, and the
// update of the diagonal and of the strictly lower part.
template <class V>
MATDIAG_SIMD_INLINE void reduce_columns(Complex* a, int n, std::ptrdiff_t ld, double* d, double* b,
                                        const ExecutionPolicy& policy) {
  for (int i = 0; i < n - 2; ++i) {
    Complex* u = a + i * ld;  // column i; rows i+1..n-1 become the reflector vector
    double h = 0.0;
    if (begin_step(a, ld, n, i, b, h)) {
      // t = A u into the diagonal, then p = h t, q and the diagonal of the trailing matrix.
      hermitian_times_reflector<V>(a, ld, n, i + 1, u, d, static_cast<PendingUpdate*>(nullptr));
      form_q_and_update_diagonal(a, ld, n, i, u, h, d);
      rank_two_update<V>(a, ld, n, i + 1, u);
    }
    policy.report(SolverPhase::kReduce, i + 1, n - 2);
  }
}

// The Householder steps at one vector width. With AVX2 and orders up to kFusedRows each
// step's rank-two update is carried into the next step's p = h A u.
struct ReduceColumns {
  template <class V>
  MATDIAG_SIMD_INLINE static void run(Matrix<Complex> a, int n, Matrix<double> w,
                                      const ExecutionPolicy* policy) {
    if constexpr (simd::kComplexPer<V> == 2) {
      if (n <= kFusedRows) {
        PendingUpdate pending;
        reduce_columns_fused<V>(a.col(1), n, a.ld(), w.col(1), w.col(2), pending, *policy);
        return;
      }
    }
    reduce_columns<V>(a.col(1), n, a.ld(), w.col(1), w.col(2), *policy);
  }
};

}  // namespace

void reduce_to_tridiagonal(Matrix<Complex> a, int n, Matrix<double> w,
                           const ExecutionPolicy& policy) {
  for (int i = 1; i <= n; ++i) w(i, 1) = a(i, i).real();
  policy.report(SolverPhase::kReduce, 0, n - 2);
  simd::with_simd_level<ReduceColumns>(policy.simd, a, n, w, &policy);

  // Last subdiagonal element: real modulus and its phase factor.
  const double last = modulus(a(n, n - 1));
  w(n - 1, 2) = last;
  a(n - 1, n - 1) = last != 0 ? divide_by_real(a(n, n - 1), last) : Complex(1.0, 0.0);
}

}  // namespace matdiag::detail
