// Eigenvalues of the real symmetric tridiagonal matrix T by bisection on Sturm counts.
#include <cmath>

#include "phases.h"

namespace matdiag::detail {

double norm_bound(const double* w, int n, int lda) {
  const double* d = w;
  const double* b = w + lda;
  const double first = std::fabs(d[0]) + std::fabs(b[0]);
  const double last = std::fabs(b[n - 2]) + std::fabs(d[n - 1]);
  double bound = (last > first || std::isnan(first)) ? last : first;
  for (int i = 1; i < n - 1; ++i) {
    const double t = (std::fabs(b[i - 1]) + std::fabs(d[i])) + std::fabs(b[i]);
    if (t > bound) bound = t;
  }
  return bound;
}

int sturm_count(const double* d, const double* b2, int n, double x) {
  int c = 0;
  int i = 0;
  double q = d[0] - x;
  for (;;) {
    if (q >= 0) ++c;
    if (q == 0) {
      // The next term counts as negative; the recurrence starts afresh below it.
      i += 2;
      if (i >= n) break;
      q = d[i] - x;
    } else {
      ++i;
      if (i >= n) break;
      // q(i) = (d(i) - x) - b2(i-1) / q(i-1)
      q = (d[i] - x) - b2[i - 1] / q;
    }
  }
  return c;
}

double bisect_eigenvalues(double* w, int n, int lda, int m, double eps, double* e) {
  const std::ptrdiff_t ld = lda;
  const double* d = w;
  const double* b = w + ld;
  double* b2 = w + 2 * ld;

  const double bound = norm_bound(w, n, lda);
  const double tau = eps * bound;
  for (int i = 0; i < n - 1; ++i) b2[i] = b[i] * b[i];

  // For m < 0 the search runs mirrored: inside bounds start at +B, the shared bound at -B,
  // and a count is turned into the number of eigenvalues below the shift.
  const int count = m < 0 ? -m : m;
  const double start = m < 0 ? -bound : bound;
  double upper = start;  // the shared bound H, carried from search to search
  for (int j = 0; j < count; ++j) e[j] = -start;

  for (int j = 1; j <= count; ++j) {
    double lower = e[j - 1];
    for (;;) {
      const double x = (lower + upper) * 0.5;
      if (!(std::fabs(lower - x) > tau && std::fabs(upper - x) > tau)) {
        e[j - 1] = x;
        break;
      }
      int c = sturm_count(d, b2, n, x);
      if (m < 0) c = n - c;
      if (c < j) {
        upper = x;
      } else {
        lower = x;
        const int last = c < count ? c : count;
        for (int l = j; l <= last; ++l) e[l - 1] = x;
      }
    }
  }
  return bound;
}

}  // namespace matdiag::detail
