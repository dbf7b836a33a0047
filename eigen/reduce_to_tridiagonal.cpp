// Householder reduction of a complex Hermitian matrix to real symmetric tridiagonal form.
//
// Each step's two O(n^2) parts, p = h A u and the rank-two update, are arranged for the
// cache and for SIMD while every element keeps its own operation order:
//   - p(j) is one accumulator t(j) that takes, in this order, the terms a(j,l) u(l) for
//     l < j, w(j,1) u(j), and conj(a(l,j)) u(l) for l > j. Columns are visited in blocks of
//     kBlock in increasing order; within a block, row j's terms from the block's columns are
//     added in increasing l, and the block's own accumulators walk down their columns in
//     increasing row order, kBlock independent chains at a time.
//   - every element of the rank-two update is independent of the others.
// The complex products are those of complex_simd.h, bit for bit those of complex_arith.h.
#include <cmath>

#include "complex_arith.h"
#include "complex_simd.h"
#include "phases.h"

namespace matdiag::detail {

namespace {

using simd::V2;

constexpr int kBlock = 4;  // columns whose accumulators run down together

// t(j) for j = first..n-1 (0-based) into the diagonal a(j,j): the sums of step 2.8 before
// the factor h. u = column first-1 (rows first..n-1), d = the current diagonal w(.,1).
__attribute__((noinline)) void hermitian_times_reflector(Complex* a, std::ptrdiff_t ld, int n, int first,
                               const Complex* u, const double* d) {
  auto at = [a, ld](int r, int c) { return a + r + c * ld; };
  for (int j = first; j < n; ++j) simd::store(at(j, j), V2{0.0, 0.0});

  for (int l0 = first; l0 < n; l0 += kBlock) {
    const int nb = n - l0 < kBlock ? n - l0 : kBlock;
    // The block's own triangle, one element at a time in the stated order.
    for (int l = l0; l < l0 + nb; ++l) {
      const V2 ul = simd::load<V2>(u + l);
      const V2 ul_turn = simd::turn(ul);
      V2 tl = simd::load<V2>(at(l, l));
      tl = tl + simd::splat<V2>(d[l]) * ul;
      for (int j = l + 1; j < l0 + nb; ++j) {
        const V2 x = simd::load<V2>(at(j, l));
        const V2 uj = simd::load<V2>(u + j);
        tl = tl + simd::conj_mul(x, uj, simd::turn_conj(uj));
        simd::store(at(j, j), simd::load<V2>(at(j, j)) + simd::mul(x, ul, ul_turn));
      }
      simd::store(at(l, l), tl);
    }
    if (l0 + nb >= n) break;
    // Rows below the block: kBlock accumulators down the columns, row j's terms in l order.
    V2 tl[kBlock], ul[kBlock], ul_turn[kBlock];
    for (int c = 0; c < nb; ++c) {
      tl[c] = simd::load<V2>(at(l0 + c, l0 + c));
      ul[c] = simd::load<V2>(u + l0 + c);
      ul_turn[c] = simd::turn(ul[c]);
    }
    if (nb == kBlock) {
      for (int j = l0 + kBlock; j < n; ++j) {
        const V2 uj = simd::load<V2>(u + j);
        const V2 uj_turn_conj = simd::turn_conj(uj);
        V2 tj = simd::load<V2>(at(j, j));
        for (int c = 0; c < kBlock; ++c) {
          const V2 x = simd::load<V2>(at(j, l0 + c));
          tl[c] = tl[c] + simd::conj_mul(x, uj, uj_turn_conj);
          tj = tj + simd::mul(x, ul[c], ul_turn[c]);
        }
        simd::store(at(j, j), tj);
      }
    } else {
      for (int j = l0 + nb; j < n; ++j) {
        const V2 uj = simd::load<V2>(u + j);
        const V2 uj_turn_conj = simd::turn_conj(uj);
        V2 tj = simd::load<V2>(at(j, j));
        for (int c = 0; c < nb; ++c) {
          const V2 x = simd::load<V2>(at(j, l0 + c));
          tl[c] = tl[c] + simd::conj_mul(x, uj, uj_turn_conj);
          tj = tj + simd::mul(x, ul[c], ul_turn[c]);
        }
        simd::store(at(j, j), tj);
      }
    }
    for (int c = 0; c < nb; ++c) simd::store(at(l0 + c, l0 + c), tl[c]);
  }
}

// a(j,l) := (a(j,l) - u(j) conj(q(l))) - q(j) conj(u(l)) for first <= l < j <= n-1
// (0-based), q in the diagonal. u(j) conj(q(l)) is formed as conj(q(l)) u(j), which has the
// same bits (both products and sums commute). Rows go in chunks of kRowChunk whose u(j),
// q(j) and their turned companions are gathered once on the stack.
constexpr int kRowChunk = 64;

__attribute__((noinline)) void rank_two_update(Complex* a, std::ptrdiff_t ld, int n, int first, const Complex* u) {
  auto at = [a, ld](int r, int c) { return a + r + c * ld; };
  struct RowTerms {
    V2 u, u_turn, q, q_turn;
  };
  RowTerms rows[kRowChunk];
  for (int j0 = first + 1; j0 < n; j0 += kRowChunk) {
    const int j1 = n - j0 < kRowChunk ? n : j0 + kRowChunk;
    for (int j = j0; j < j1; ++j) {
      RowTerms& t = rows[j - j0];
      t.u = simd::load<V2>(u + j);
      t.u_turn = simd::turn(t.u);
      t.q = simd::load<V2>(at(j, j));
      t.q_turn = simd::turn(t.q);
    }
    for (int l = first; l < j1 - 1; ++l) {
      const V2 conj_ql = simd::load<V2>(at(l, l)) * V2{1.0, -1.0};
      const V2 conj_ul = simd::load<V2>(u + l) * V2{1.0, -1.0};
      const V2 ql_re = simd::dup_re(conj_ql), ql_im = simd::dup_im(conj_ql);
      const V2 ul_re = simd::dup_re(conj_ul), ul_im = simd::dup_im(conj_ul);
      Complex* col = at(0, l);
      for (int j = l + 1 > j0 ? l + 1 : j0; j < j1; ++j) {
        const RowTerms& t = rows[j - j0];
        const V2 p1 = ql_re * t.u + ql_im * t.u_turn;
        const V2 p2 = ul_re * t.q + ul_im * t.q_turn;
        simd::store(col + j, (simd::load<V2>(col + j) - p1) - p2);
      }
    }
  }
}

}  // namespace

void reduce_to_tridiagonal(Complex* a, int n, int lda, double* w, SimdLevel level) {
  (void)level;
  const std::ptrdiff_t ld = lda;
  auto at = [a, ld](int r, int c) -> Complex& { return a[r + c * ld]; };
  double* d = w;
  double* b = w + ld;

  for (int r = 0; r < n; ++r) d[r] = at(r, r).real();

  for (int i = 0; i < n - 2; ++i) {
    Complex* u = a + i * ld;  // column i; rows i+1..n-1 become the reflector vector
    // s = sum of |x(j)|^2 below the diagonal, each term re^2 + im^2.
    double s = 0.0;
    for (int j = i + 1; j < n; ++j) s = s + (u[j].real() * u[j].real() + u[j].imag() * u[j].imag());
    const double sigma = std::sqrt(s);
    const double alpha = modulus(u[i + 1]);
    b[i] = -sigma;
    const Complex phi = alpha == 0 ? Complex(1.0, 0.0) : divide_by_real(u[i + 1], alpha);
    at(i, i) = phi;
    if (s == 0) continue;

    const double h = 1.0 / (alpha * sigma + s);
    u[i + 1] = add(u[i + 1], scale(sigma, phi));

    // p = h A u into the diagonal.
    hermitian_times_reflector(a, ld, n, i + 1, u, d);
    for (int j = i + 1; j < n; ++j) at(j, j) = scale(h, at(j, j));
    // K = (0.5 h) * sum conj(u(j)) p(j); q = p - K u.
    Complex r(0.0, 0.0);
    for (int j = i + 1; j < n; ++j) r = add(r, conj_mul(u[j], at(j, j)));
    const Complex K = scale(0.5 * h, r);
    for (int j = i + 1; j < n; ++j) at(j, j) = sub(at(j, j), mul(K, u[j]));
    // Diagonal: w(j,1) -= 2 Re(u(j) conj(q(j))).
    for (int j = i + 1; j < n; ++j) {
      const Complex q = at(j, j);
      d[j] = d[j] - 2.0 * (q.real() * u[j].real() + q.imag() * u[j].imag());
    }
    rank_two_update(a, ld, n, i + 1, u);
  }

  // Last subdiagonal element: real modulus and its phase factor.
  const double last = modulus(at(n - 1, n - 2));
  b[n - 2] = last;
  at(n - 2, n - 2) = last != 0 ? divide_by_real(at(n - 1, n - 2), last) : Complex(1.0, 0.0);
}

}  // namespace matdiag::detail
