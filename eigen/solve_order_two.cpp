// The order-two case of eigch: the matrix is already tridiagonal, so it is only stored in
// the reduction's form, and the two eigenvalues come from the closed form.
#include <cmath>

#include "complex_arith.h"
#include "phases.h"

namespace matdiag::detail {

void solve_order_two(Matrix<Complex> a, const Selection& s, Matrix<double> w, double* e) {
  Complex& a11 = a(1, 1);
  const Complex a21 = a(2, 1);
  const double d1 = a11.real();
  const double d2 = a(2, 2).real();
  const double b = modulus(a21);
  w(1, 1) = d1;
  w(2, 1) = d2;
  w(1, 2) = b;

  // Phase factor of the subdiagonal element, as the reduction's last step forms it.
  a11 = b != 0 ? divide_by_real(a21, b) : Complex(1.0, 0.0);

  // p = mean of the diagonal, q = determinant.
  const double p = (d1 + d2) * 0.5;
  const double q = d1 * d2 - b * b;
  // p*p - q >= 0 in exact arithmetic; a negative value is rounding and counts as +0.
  double disc = p * p - q;
  if (disc < 0) disc = 0.0;
  // r = sqrt(p*p - q) + |p|, with the sign of p: the root of larger magnitude.
  double r = std::sqrt(disc) + std::fabs(p);
  if (p < 0) r = -r;
  const double other = r == 0 ? 0.0 : q / r;

  double larger, smaller;
  if (p >= 0) {
    larger = r;
    smaller = other;
  } else {
    larger = other;
    smaller = r;
  }
  e[0] = s.smallest ? smaller : larger;
  if (s.values == 2) e[1] = s.smallest ? larger : smaller;
}

}  // namespace matdiag::detail
