// Householder reduction of a complex Hermitian matrix to real symmetric tridiagonal form.
#include <cmath>

#include "complex_arith.h"
#include "phases.h"

namespace matdiag::detail {

void reduce_to_tridiagonal(Complex* a, int n, int lda, double* w) {
  const std::ptrdiff_t ld = lda;
  auto A = [a, ld](int i, int j) -> Complex& { return a[(i - 1) + (j - 1) * ld]; };
  auto W = [w, ld](int i, int c) -> double& { return w[(i - 1) + (c - 1) * ld]; };

  for (int i = 1; i <= n; ++i) W(i, 1) = A(i, i).real();

  for (int i = 1; i <= n - 2; ++i) {
    // s = sum of |x(j)|^2 below the diagonal, each term re^2 + im^2.
    double s = 0.0;
    for (int j = i + 1; j <= n; ++j) {
      const Complex x = A(j, i);
      s = s + (x.real() * x.real() + x.imag() * x.imag());
    }
    const double sigma = std::sqrt(s);
    const double alpha = modulus(A(i + 1, i));
    W(i, 2) = -sigma;
    const Complex phi = alpha == 0 ? Complex(1.0, 0.0) : divide_by_real(A(i + 1, i), alpha);
    A(i, i) = phi;
    if (s == 0) continue;

    const double h = 1.0 / (alpha * sigma + s);
    // u = x + sigma * phi * e1, in place in column i.
    A(i + 1, i) = add(A(i + 1, i), scale(sigma, phi));
    auto u = [&](int j) -> Complex { return A(j, i); };

    // p = h * A u on the trailing matrix, into the diagonal of a:
    // t = sum_{l<j} a(j,l) u(l) + w(j,1) u(j) + sum_{l>j} conj(a(l,j)) u(l), one accumulator.
    for (int j = i + 1; j <= n; ++j) {
      Complex t(0.0, 0.0);
      for (int l = i + 1; l <= j - 1; ++l) t = add(t, mul(A(j, l), u(l)));
      t = add(t, scale(W(j, 1), u(j)));
      for (int l = j + 1; l <= n; ++l) t = add(t, conj_mul(A(l, j), u(l)));
      A(j, j) = scale(h, t);
    }
    // K = (0.5 h) * sum conj(u(j)) p(j)
    Complex r(0.0, 0.0);
    for (int j = i + 1; j <= n; ++j) r = add(r, conj_mul(u(j), A(j, j)));
    const Complex K = scale(0.5 * h, r);
    // q = p - K u
    for (int j = i + 1; j <= n; ++j) A(j, j) = sub(A(j, j), mul(K, u(j)));
    // Diagonal: w(j,1) -= 2 Re(u(j) conj(q(j))).
    for (int j = i + 1; j <= n; ++j) {
      const Complex q = A(j, j), uj = u(j);
      W(j, 1) = W(j, 1) - 2.0 * (q.real() * uj.real() + q.imag() * uj.imag());
    }
    // Strictly lower part: a(j,l) = (a(j,l) - u(j) conj(q(l))) - q(j) conj(u(l)).
    for (int j = i + 2; j <= n; ++j) {
      for (int l = i + 1; l <= j - 1; ++l) {
        A(j, l) = sub(sub(A(j, l), mul_conj(u(j), A(l, l))), mul_conj(A(j, j), u(l)));
      }
    }
  }

  // Last subdiagonal element: real modulus and its phase factor.
  const double b = modulus(A(n, n - 1));
  W(n - 1, 2) = b;
  A(n - 1, n - 1) = b != 0 ? divide_by_real(A(n, n - 1), b) : Complex(1.0, 0.0);
}

}  // namespace matdiag::detail
