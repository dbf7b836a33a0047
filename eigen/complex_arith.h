// Complex arithmetic written out component by component.
//
// The eigenvalue routines promise the same bits on every machine, so no complex operation
// may be left to std::complex's operators, whose grouping (and, for division, scaling) is
// the library's choice. Complex is only storage here; every formula below fixes the order
// and grouping of its real operations. The file is compiled with -ffp-contract=off, so no
// product is fused into a following addition.
#pragma once

#include <cmath>

#include "hypot.h"
#include "matdiag/eigen.h"

namespace matdiag::detail {

// (p + iq)(r + is) = (pr - qs) + i(ps + qr), the full product even when a factor is real.
inline Complex mul(Complex x, Complex y) {
  const double p = x.real(), q = x.imag(), r = y.real(), s = y.imag();
  return {p * r - q * s, p * s + q * r};
}

// conj(x) * y as the full product of (Re x, -Im x) and y.
inline Complex conj_mul(Complex x, Complex y) {
  const double p = x.real(), q = -x.imag(), r = y.real(), s = y.imag();
  return {p * r - q * s, p * s + q * r};
}

// x * conj(y) as the full product of x and (Re y, -Im y).
inline Complex mul_conj(Complex x, Complex y) {
  const double p = x.real(), q = x.imag(), r = y.real(), s = -y.imag();
  return {p * r - q * s, p * s + q * r};
}

// A real times a complex: both parts multiplied by the real.
inline Complex scale(double f, Complex x) { return {f * x.real(), f * x.imag()}; }

// Both parts divided by a real (a modulus, say).
inline Complex divide_by_real(Complex x, double d) { return {x.real() / d, x.imag() / d}; }

inline Complex add(Complex x, Complex y) { return {x.real() + y.real(), x.imag() + y.imag()}; }
inline Complex sub(Complex x, Complex y) { return {x.real() - y.real(), x.imag() - y.imag()}; }

// |x|: the hypotenuse of real and imaginary part, correctly rounded, without intermediate
// overflow.
inline double modulus(Complex x) { return correctly_rounded_hypot(x.real(), x.imag()); }

// 1 / (x + iy) by Smith's scaled method, in the reciprocal's own form:
//   |y| >  |x|: f = x/y, den = f*x + y, result (f/den, -1/den)
//   |y| <= |x|: f = y/x, den = f*y + x, result (1/den, -f/den)   (ties take this branch)
// No test for zero: 1/0 gives what IEEE division gives.
inline Complex reciprocal(Complex z) {
  const double x = z.real(), y = z.imag();
  if (std::fabs(y) > std::fabs(x)) {
    const double f = x / y;
    const double den = f * x + y;
    return {f / den, -1.0 / den};
  }
  const double f = y / x;
  const double den = f * y + x;
  return {1.0 / den, -f / den};
}

// z / d by Smith's scaled method:
//   |Im d| >  |Re d|: f = Re d/Im d, den = f*Re d + Im d,
//                     result ((Re z*f + Im z)/den, (Im z*f - Re z)/den)
//   |Im d| <= |Re d|: f = Im d/Re d, den = f*Im d + Re d,
//                     result ((Re z + Im z*f)/den, (Im z - Re z*f)/den)   (ties take this branch)
inline Complex divide(Complex z, Complex d) {
  const double dr = d.real(), di = d.imag(), zr = z.real(), zi = z.imag();
  if (std::fabs(di) > std::fabs(dr)) {
    const double f = dr / di;
    const double den = f * dr + di;
    return {(zr * f + zi) / den, (zi * f - zr) / den};
  }
  const double f = di / dr;
  const double den = f * di + dr;
  return {(zr + zi * f) / den, (zi - zr * f) / den};
}

}  // namespace matdiag::detail
