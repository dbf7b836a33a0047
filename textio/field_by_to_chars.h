// The fields rendered through std::to_chars: the general real field's text taken from
// to_chars' correctly rounded fixed and scientific forms, the integer field from its integer
// form. write_real_field() falls back on the same code outside the range of its exact digit
// generator (decimal_digits.h), and the tests hold the two renderers to the same bytes.
// Not installed: used by field.cpp (and the text layer's tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "matdiag/textio/field.h"

namespace matdiag::textio::detail {

// write_real_field() with every digit from std::to_chars.
std::size_t write_real_field_by_to_chars(char* out, double x, const RealFieldFormat& field);

// write_integer_field() with the digits from std::to_chars.
std::size_t write_integer_field_by_to_chars(char* out, std::int64_t value, int width);

}  // namespace matdiag::textio::detail
