// Eigenvectors of the real symmetric tridiagonal matrix T by inverse iteration: one
// factorization of T - lambda I with partial pivoting per eigenvalue, two solves.
#include <cmath>
#include <cstdint>

#include "phases.h"

namespace matdiag::detail {

namespace {

constexpr double kZeroPivot = 1e-30;       // replaces a pivot that is exactly zero
constexpr std::int32_t kSeed = 584287;     // generator state at the start of each call
constexpr std::int32_t kMultiplier = 1229;
constexpr std::int32_t kIncrement = 351750;
constexpr std::int32_t kModulus = 1664501;
constexpr double kScale = 4.656613e-10;    // turns a generator state into a component

// Columns of w used per eigenvector, 0-based pointers to w(1,c).
struct Factor {
  const double* d;  // w(.,1) diagonal of T
  const double* b;  // w(.,2) off-diagonal of T
  double* piv;      // w(.,3) pivots of U
  double* sup1;     // w(.,4) first superdiagonal of U
  double* sup2;     // w(.,5) second superdiagonal of U
  double* mult;     // w(.,6) multipliers
  double* y;        // w(.,7) right-hand side and solution
};

// Gaussian elimination with partial pivoting of T - lambda I into the bands of U, the
// multipliers and the interchange flags. Both cases of a step are written as selections
// between values, so that the pivot chain is not broken by mispredicted branches; each
// stored value is the one its case computes:
//   interchange (|p| < |q|): mu = p/q, row i := (q, d'(i+1), s1(i+1)),
//                             d'(i+1) := s1(i) - mu d'(i+1), s1(i+1) := -(mu s1(i+1))
//   otherwise:               p := 1e-30 if p = 0, mu = q/p, s2(i) := 0,
//                             d'(i+1) := d'(i+1) - mu s1(i), s1(i+1) unchanged
void factor_shifted(const Factor& f, int n, double lambda, int* iw) {
  for (int i = 0; i < n; ++i) {
    f.piv[i] = f.d[i] - lambda;
    f.sup1[i] = f.b[i];
  }
  double p = f.piv[0];     // current pivot candidate w(i,3)
  double s1 = f.sup1[0];   // w(i,4)
  for (int i = 0; i < n - 1; ++i) {
    const double q = f.b[i];
    const double next_p = f.piv[i + 1];
    const double next_s1 = f.sup1[i + 1];
    const bool interchange = std::fabs(p) < std::fabs(q);
    const double pivot = p == 0 ? kZeroPivot : p;
    const double mu = (interchange ? p : q) / (interchange ? q : pivot);
    f.mult[i] = mu;
    iw[i] = interchange ? 1 : 0;
    f.piv[i] = interchange ? q : pivot;
    f.sup1[i] = interchange ? next_p : s1;
    f.sup2[i] = interchange ? next_s1 : 0.0;
    p = (interchange ? s1 : next_p) - mu * (interchange ? next_p : s1);
    s1 = interchange ? -(mu * next_s1) : next_s1;
  }
  f.piv[n - 1] = p == 0 ? kZeroPivot : p;
  f.sup1[n - 1] = s1;
}

// Solves U y = y in place (the three bands of U).
void back_substitute(const Factor& f, int n) {
  double* y = f.y;
  double y2 = y[n - 1] / f.piv[n - 1];
  y[n - 1] = y2;
  double y1 = (y[n - 2] - f.sup1[n - 2] * y2) / f.piv[n - 2];
  y[n - 2] = y1;
  for (int i = n - 3; i >= 0; --i) {
    const double yi = ((y[i] - f.sup1[i] * y1) - f.sup2[i] * y2) / f.piv[i];
    y[i] = yi;
    y2 = y1;
    y1 = yi;
  }
}

// Applies the elimination's row operations (interchanges and multipliers) to y.
void forward_sweep(const Factor& f, int n, const int* iw) {
  double* y = f.y;
  double t = y[0];
  for (int i = 0; i < n - 1; ++i) {
    const double next = y[i + 1];
    const bool interchange = iw[i] == 1;
    const double yi = interchange ? next : t;
    y[i] = yi;
    t = (interchange ? t : next) - f.mult[i] * yi;
  }
  y[n - 1] = t;
}

}  // namespace

void inverse_iterate(double* w, int n, int lda, int count, const double* e, double threshold,
                     int* iw, Complex* v) {
  const std::ptrdiff_t ld = lda;
  const Factor f{w, w + ld, w + 2 * ld, w + 3 * ld, w + 4 * ld, w + 5 * ld, w + 6 * ld};
  std::int32_t x = kSeed;

  for (int j = 0; j < count; ++j) {
    const double lambda = e[j];
    factor_shifted(f, n, lambda, iw);
    for (int i = 0; i < n; ++i) f.y[i] = 1.0;
    if (j >= 1 && std::fabs(e[j] - e[j - 1]) < threshold) {
      // A close eigenvalue starts from the pseudo-random vector, so that its vector does
      // not repeat its predecessor's.
      for (int i = 0; i < n; ++i) {
        x = (kMultiplier * x + kIncrement) % kModulus;
        f.y[i] = static_cast<double>(x) * kScale;
      }
    }
    back_substitute(f, n);
    forward_sweep(f, n, iw);
    back_substitute(f, n);
    Complex* vj = v + j * ld;
    for (int i = 0; i < n; ++i) vj[i] = Complex(f.y[i], 0.0);
  }
}

}  // namespace matdiag::detail
