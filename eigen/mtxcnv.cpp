// mtxcnv: conversion of the real symmetric-definite pair (A, B) to the standard symmetric
// problem C z = lambda z, with B = L^T D L (L unit lower triangular, D diagonal) found
// without square roots from the last row upwards, and
//   C = D^(-1/2) L^(-T) A L^(-1) D^(-1/2).
// An eigenvector z of C gives x = L^(-1) D^(-1/2) z of the pair; that step is the caller's.
//
// Every sum starts at 0.0 and takes its terms one at a time in increasing index; products
// are grouped left to right as written above each statement.
#include <cmath>
#include <cstddef>

#include "matdiag/eigen.h"
#include "message_records.h"

namespace matdiag {
namespace {

// Column-major element (i, j), 1-based, of a matrix with leading dimension ld.
inline double& at(double* x, std::ptrdiff_t ld, int i, int j) {
  return x[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
}

// The two message records of the routine family, to the message sink.
void report_bad_arguments(int n, int n1) {
  detail::send_edited_message("(' (SUBR EIGAB) INVALID ARGUMENT.  N, N1 =',                 4I5)",
                              n, n1);
}

void report_not_positive_definite() {
  detail::send_edited_message("( ' (SUBR EIGAB) MATRIX B IS NOT POSITIVE DEFINITE.')");
}

// Factors B = L^T D L in place, rows n down to 1.
//
//   b   in,out  n1-by-n; lower triangle read. Row k is replaced once its pivot is known:
//               b(k,k) := 1/sqrt(d(k)), b(k,i) := L(k,i) for i < k. The strictly upper
//               triangle is never touched.
//   d   out     d(k) for every row that was factored
//   returns false at the first (bottom-most) row whose pivot p <= 0: that row and the rows
//   above it are left as they were. A pivot that is not a number passes the test.
bool factor_ldlt(double* b, int n, std::ptrdiff_t n1, double* d) {
  for (int k = n; k >= 1; --k) {
    // s = sum_{j>k} (b(j,k)^2) * d(j)
    double s = 0.0;
    for (int j = k + 1; j <= n; ++j) {
      const double bjk = at(b, n1, j, k);
      s = s + (bjk * bjk) * d[j - 1];
    }
    const double p = at(b, n1, k, k) - s;
    if (p <= 0.0) return false;
    d[k - 1] = p;
    const double r = 1.0 / p;
    at(b, n1, k, k) = std::sqrt(r);
    for (int i = 1; i <= k - 1; ++i) {
      // s = sum_{j>k} (d(j) * b(j,k)) * b(j,i);  L(k,i) = (b(k,i) - s) * r
      s = 0.0;
      for (int j = k + 1; j <= n; ++j) {
        s = s + (d[j - 1] * at(b, n1, j, k)) * at(b, n1, j, i);
      }
      at(b, n1, k, i) = (at(b, n1, k, i) - s) * r;
    }
  }
  return true;
}

// Replaces the lower triangle of A by that of L^(-T) A L^(-1), one step
// A := F(k)^T A F(k), F(k) = I - l(k) e(k)^T, for k = n-1 down to 1, where l(k) is column k
// of L below the diagonal (b(k+1..n, k)). Step k changes only row k left of the diagonal,
// column k below it and a(k,k); rows k+1..n hold what the earlier steps left.
void transform_by_factor(double* a, const double* b, int n, std::ptrdiff_t n1) {
  auto bl = [&](int i, int j) { return b[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * n1]; };
  for (int k = n - 1; k >= 1; --k) {
    // Row k, left part: a(k,i) := a(k,i) - sum_{j>k} b(j,k) * a(j,i)
    for (int i = 1; i <= k - 1; ++i) {
      double s = 0.0;
      for (int j = k + 1; j <= n; ++j) s = s + bl(j, k) * at(a, n1, j, i);
      at(a, n1, k, i) = at(a, n1, k, i) - s;
    }
    // Column k, lower part. s is (A l)_i read from the lower triangle only; t accumulates
    // l_i * (a(i,k) + s'_i), which is 2 (l^T A)_k - l^T A l.
    double t = 0.0;
    for (int i = k + 1; i <= n; ++i) {
      double s = 0.0;
      for (int j = k + 1; j <= i - 1; ++j) s = s + bl(j, k) * at(a, n1, i, j);
      for (int j = i; j <= n; ++j) s = s + bl(j, k) * at(a, n1, j, i);
      const double s_new = at(a, n1, i, k) - s;
      t = t + bl(i, k) * (at(a, n1, i, k) + s_new);
      at(a, n1, i, k) = s_new;
    }
    at(a, n1, k, k) = at(a, n1, k, k) - t;
  }
}

// Scales with D^(-1/2) on both sides and fills the strictly upper triangle by symmetry:
// a(i,i) := a(i,i) / d(i); a(i,j) := (a(i,j) * b(j,j)) * b(i,i), a(j,i) := a(i,j), j < i.
void scale_and_symmetrize(double* a, const double* b, int n, std::ptrdiff_t n1, const double* d) {
  auto bl = [&](int i, int j) { return b[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * n1]; };
  for (int i = 1; i <= n; ++i) {
    at(a, n1, i, i) = at(a, n1, i, i) / d[i - 1];
    for (int j = 1; j <= i - 1; ++j) {
      at(a, n1, i, j) = (at(a, n1, i, j) * bl(j, j)) * bl(i, i);
      at(a, n1, j, i) = at(a, n1, i, j);
    }
  }
}

}  // namespace

// Check, order-one test, factor, transform, scale: see the contract in eigen.h. Nothing is
// touched on invalid arguments; for order one only b(1,1) > 0 is tested.
void mtxcnv(double* a, double* b, int n, int n1, double* d, int& ierr) {
  if (n1 < 1 || n < 1 || n1 < n) {
    report_bad_arguments(n, n1);
    ierr = kIerrInvalidArguments;
    return;
  }
  if (n == 1) {
    if (b[0] <= 0.0) {
      report_not_positive_definite();
      ierr = kIerrNotPositiveDefinite;
    }
    return;
  }
  if (!factor_ldlt(b, n, n1, d)) {
    report_not_positive_definite();
    ierr = kIerrNotPositiveDefinite;
    return;
  }
  transform_by_factor(a, b, n, n1);
  scale_and_symmetrize(a, b, n, n1, d);
}

}  // namespace matdiag
