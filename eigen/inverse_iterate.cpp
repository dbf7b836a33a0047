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
// multipliers and the interchange flags.
void factor_shifted(const Factor& f, int n, double lambda, int* iw) {
  for (int i = 0; i < n; ++i) {
    f.piv[i] = f.d[i] - lambda;
    f.sup1[i] = f.b[i];
  }
  for (int i = 0; i < n - 1; ++i) {
    const double p = f.piv[i];
    const double q = f.b[i];
    if (std::fabs(p) < std::fabs(q)) {
      // Interchange rows i and i+1.
      const double mu = p / q;
      f.mult[i] = mu;
      iw[i] = 1;
      const double r = f.sup1[i];
      f.piv[i] = q;
      f.sup1[i] = f.piv[i + 1];
      f.sup2[i] = f.sup1[i + 1];
      f.piv[i + 1] = r - mu * f.sup1[i];
      f.sup1[i + 1] = -(mu * f.sup2[i]);
    } else {
      if (p == 0) f.piv[i] = kZeroPivot;
      const double mu = q / f.piv[i];
      f.mult[i] = mu;
      iw[i] = 0;
      f.piv[i + 1] = f.piv[i + 1] - mu * f.sup1[i];
      f.sup2[i] = 0.0;
    }
  }
  if (f.piv[n - 1] == 0) f.piv[n - 1] = kZeroPivot;
}

// Solves U y = y in place (the three bands of U).
void back_substitute(const Factor& f, int n) {
  double* y = f.y;
  y[n - 1] = y[n - 1] / f.piv[n - 1];
  y[n - 2] = (y[n - 2] - f.sup1[n - 2] * y[n - 1]) / f.piv[n - 2];
  for (int i = n - 3; i >= 0; --i) {
    y[i] = ((y[i] - f.sup1[i] * y[i + 1]) - f.sup2[i] * y[i + 2]) / f.piv[i];
  }
}

// Applies the elimination's row operations (interchanges and multipliers) to y.
void forward_sweep(const Factor& f, int n, const int* iw) {
  double* y = f.y;
  for (int i = 0; i < n - 1; ++i) {
    if (iw[i] == 1) {
      const double t = y[i];
      y[i] = y[i + 1];
      y[i + 1] = t - f.mult[i] * y[i];
    } else {
      y[i + 1] = y[i + 1] - f.mult[i] * y[i];
    }
  }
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
