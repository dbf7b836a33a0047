// Integer fields and the general real field (free-form real and gw.d).
#include "matdiag/textio/field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace matdiag::textio {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSmallestSubnormal = std::numeric_limits<double>::denorm_min();

std::string hex(double x) {
  std::ostringstream s;
  s << std::hexfloat << x << " (" << std::defaultfloat << x << ")";
  return s.str();
}

// Renders into a buffer with a guard byte after the field so overwrites show up.
std::string render_real(double x, const RealFieldFormat& field) {
  std::vector<char> buf(static_cast<std::size_t>(field.width) + 1, '#');
  const std::size_t n = write_real_field(buf.data(), x, field);
  EXPECT_EQ(n, static_cast<std::size_t>(field.width));
  EXPECT_EQ(buf.back(), '#') << "wrote past the field";
  return std::string(buf.data(), n);
}

std::string render_integer(std::int64_t v, int width) {
  std::vector<char> buf(static_cast<std::size_t>(width) + 1, '#');
  const std::size_t n = write_integer_field(buf.data(), v, width);
  EXPECT_EQ(n, static_cast<std::size_t>(width));
  EXPECT_EQ(buf.back(), '#') << "wrote past the field";
  return std::string(buf.data(), n);
}

struct IntegerCase {
  std::int64_t value;
  int width;
  std::string_view expected;
};

constexpr IntegerCase kIntegerCases[] = {
    // list items: 11 characters, right-justified
    {0, 11, "          0"},
    {1, 11, "          1"},
    {-1, 11, "         -1"},
    {2147483647, 11, " 2147483647"},
    {-2147483648LL, 11, "-2147483648"},
    // i3 / i5
    {0, 3, "  0"},
    {-99, 3, "-99"},
    {200, 3, "200"},
    {3, 5, "    3"},
    // too narrow: asterisks over the whole field
    {1000, 3, "***"},
    {-100, 3, "***"},
    {-1, 1, "*"},
    {7, 1, "7"},
};

TEST(IntegerField, RendersTable) {
  for (const auto& c : kIntegerCases) {
    SCOPED_TRACE(testing::Message() << "value=" << c.value << " width=" << c.width);
    EXPECT_EQ(render_integer(c.value, c.width), c.expected);
  }
}

struct RealCase {
  double value;
  std::string_view expected;
};

// The real list item: 25 characters.
const RealCase kFreeFormCases[] = {
    {1.0, "  1.0000000000000000     "},
    {0.0, "  0.0000000000000000     "},
    {-0.0, " -0.0000000000000000     "},
    {-2.5, " -2.5000000000000000     "},
    {0.1, " 0.10000000000000001     "},
    {1.0 / 3.0, " 0.33333333333333331     "},
    {-2.0 / 3.0, "-0.66666666666666663     "},
    {0.5, " 0.50000000000000000     "},
    {4.0, "  4.0000000000000000     "},
    {12345.678, "  12345.678000000000     "},
    {1e16, "  10000000000000000.     "},
    // exponent form
    {1e17, "  1.0000000000000000E+017"},
    {0.001, "  1.0000000000000000E-003"},
    {-0.001, " -1.0000000000000000E-003"},
    {1e-12, "  9.9999999999999998E-013"},
    {0.09999999999999999, "  9.9999999999999992E-002"},
    {-1e-300, " -1.0000000000000000E-300"},
    {1e100, "  1.0000000000000000E+100"},
    {kSmallestSubnormal, "  4.9406564584124654E-324"},
    {std::numeric_limits<double>::max(), "  1.7976931348623157E+308"},
    // words
    {kInf, "                 Infinity"},
    {-kInf, "                -Infinity"},
    {kNaN, "                      NaN"},
    {-kNaN, "                      NaN"},
};

TEST(FreeFormReal, RendersTable) {
  for (const auto& c : kFreeFormCases) {
    SCOPED_TRACE(hex(c.value));
    EXPECT_EQ(render_real(c.value, kFreeFormReal), c.expected);
  }
}

const RealCase kG126Cases[] = {
    // fixed form: d significant digits, then four blanks
    {0.5, "0.500000    "},
    {-0.25, "-.250000    "},
    {0.0, " 0.00000    "},
    {-0.0, "-0.00000    "},
    {1.0, " 1.00000    "},
    {-1.0, "-1.00000    "},
    {3.14159265, " 3.14159    "},
    {-12.5, "-12.5000    "},
    {100.0, " 100.000    "},
    {123456.7, " 123457.    "},
    {-123456.7, "-123457.    "},
    {0.1, "0.100000    "},
    {-0.1, "-.100000    "},
    // halfway cases go to the even last digit; 0.125 has only three decimals
    {123456.5, " 123456.    "},
    {12345.25, " 12345.2    "},
    {0.125, "0.125000    "},
    // upper boundary 10^d - 0.5: exponent form at the boundary, fixed just below
    {999999.5, "0.100000E+07"},
    {999999.4, " 999999.    "},
    // lower boundary decided in extended precision from the binary 0.1
    {0.09999995, "0.100000E+00"},
    {0.09999996, "0.100000    "},
    // T(6) equality moves to fewer decimals
    {99999.95, " 100000.    "},
    {99999.949, " 99999.9    "},
    // rounding up into the next power of ten keeps d significant digits
    {0.9999995, " 1.00000    "},
    {0.99999949, "0.999999    "},
    // exponent form
    {1234567.0, "0.123457E+07"},
    {9999995.0, "0.100000E+08"},  // tie rounds to even: carries into a new leading digit
    {0.0999999, "0.999999E-01"},
    {0.0625, "0.625000E-01"},
    {2.5e-5, "0.250000E-04"},
    {-2.5e-5, "-.250000E-04"},
    {1e-100, "0.100000E-99"},
    {1e100, "0.100000+101"},
    {-1e100, "-.100000+101"},
    {1e-320, "0.999989-320"},
    // words
    {kInf, "    Infinity"},
    {-kInf, "   -Infinity"},
    {kNaN, "         NaN"},
};

TEST(GeneralReal, RendersG126Table) {
  for (const auto& c : kG126Cases) {
    SCOPED_TRACE(hex(c.value));
    EXPECT_EQ(render_real(c.value, general_field(12, 6)), c.expected);
  }
}

struct GeneralCase {
  double value;
  int width;
  int digits;
  std::string_view expected;
};

const GeneralCase kOtherGeneralCases[] = {
    // one significant digit: fixed with one decimal, exponent with "0.D"
    {0.25, 7, 1, "0.2    "},
    {25.0, 7, 1, "0.2E+02"},
    {5.0, 8, 2, " 5.0    "},
    // too narrow for the fixed form, the exponent form, the words
    {5.0, 5, 2, "*****"},
    {1e10, 6, 2, "******"},
    {-kInf, 8, 2, "    -Inf"},
    {kInf, 8, 2, "Infinity"},
    {kInf, 3, 1, "Inf"},
    {-kInf, 3, 1, "***"},
    {kNaN, 2, 1, "**"},
    // a blank before the fixed form makes room for the zero before the point
    {0.5, 13, 6, " 0.500000    "},
    {-0.5, 13, 6, "-0.500000    "},
    // upper boundaries where the extended-precision product decides differently from double
    {99999999999.5, 20, 11, "   0.10000000000E+12"},
    {999999999999999.375, 25, 15, "     999999999999999.    "},
};

TEST(GeneralReal, RendersOtherWidthsAndDigits) {
  for (const auto& c : kOtherGeneralCases) {
    SCOPED_TRACE(testing::Message() << hex(c.value) << " g" << c.width << "." << c.digits);
    EXPECT_EQ(render_real(c.value, general_field(c.width, c.digits)), c.expected);
  }
}

struct FormCase {
  double value;
  int digits;
  bool exponent_form;
};

// Both sides of each boundary of the choice of form.
const FormCase kFormCases[] = {
    {999999.4, 6, false},
    {999999.5, 6, true},
    {-999999.5, 6, true},
    {0.09999996, 6, false},
    {0.09999995, 6, true},
    {0.0, 6, false},
    {-0.0, 6, false},
    {kInf, 6, false},
    {kNaN, 6, false},
    {9999999999999999.0, 17, false},
    {1e17, 17, true},
    {1e16, 17, false},
    {0.1, 17, false},
    {0.09999999999999999, 17, true},
    // (m + 0.5) * R in extended precision, not in double
    {99999999999.5, 11, true},
    {999999999999999.375, 15, false},
    {999.5, 3, false},
};

TEST(GeneralReal, ChoosesFormOnBothSidesOfEachBoundary) {
  for (const auto& c : kFormCases) {
    SCOPED_TRACE(testing::Message() << hex(c.value) << " d=" << c.digits);
    EXPECT_EQ(general_field_uses_exponent_form(c.value, c.digits), c.exponent_form);
  }
}

}  // namespace
}  // namespace matdiag::textio
