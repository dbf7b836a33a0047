// The constants of the general real field's choice of form, computed in x87 extended
// arithmetic (extended_float.h) exactly as the form rules state them:
//   10^d    d successive multiplications of 1 by ten
//   R       1 / 10^d
//   L       0.1 - 0.1 * 0.5 * R, with 0.1 the double nearest one tenth
//   T(t)    10^(t-1) * S with S = 1 - 0.5 * R, the product rounded to double; t = 1 .. d + 1
// Not installed: used by field.cpp (and the text layer's tests).
#pragma once

#include <array>

#include "extended_float.h"
#include "matdiag/textio/field.h"

namespace matdiag::textio::detail {

struct GeneralFieldConstants {
  Extended r;
  Extended lower;
  std::array<double, kMaxRealDigits + 2> threshold;  // threshold[t] = T(t), t = 1 .. d + 1
  // The choice of form for a double m > 0 as two comparisons in double:
  //   m < L               exactly when m < lower_limit (the smallest double >= L)
  //   (m + 0.5) * R >= 1  exactly when m >= upper_limit
  double lower_limit;
  double upper_limit;
};

// The constants for d = 1 .. kMaxRealDigits significant digits, computed once.
const GeneralFieldConstants& general_field_constants(int d);

}  // namespace matdiag::textio::detail
