// The hypotenuse sqrt(x^2 + y^2), correctly rounded.
#pragma once

namespace matdiag::detail {

// sqrt(x^2 + y^2) rounded to the nearest double, ties to the even significand, for all
// finite x and y: no intermediate overflow or underflow, subnormal inputs and results
// included; a result beyond the largest double is +infinity. Like C's hypot: an infinite
// argument gives +infinity (even with a NaN beside it), otherwise a NaN argument gives NaN.
// The same bits on every machine: the rounding is decided by exact integer arithmetic,
// not by the C library.
double correctly_rounded_hypot(double x, double y);

}  // namespace matdiag::detail
