// The text of an input file (matrix.in) for the tests, written once: the line "<n> <eps>",
// then for A and for B a quoted title line and one line "i j re im" for every element, row
// by row (i = 1 .. n, and j = 1 .. n within each row).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace matdiag::testing_support {

// "re im" of the element (i, j), 1-based.
using ElementText = std::function<std::string(int i, int j)>;

// The identity matrix: "1 0" on the diagonal, "0 0" elsewhere.
inline std::string identity_element(int i, int j) { return i == j ? "1 0" : "0 0"; }

inline std::string matrix_input(int n, std::string_view eps, std::string_view title_a,
                                const ElementText& a, std::string_view title_b = "B",
                                const ElementText& b = identity_element) {
  std::string s = std::to_string(n) + " " + std::string(eps) + "\n";
  for (const auto& [title, element] : {std::pair{title_a, &a}, std::pair{title_b, &b}}) {
    s += '\'';
    s += title;
    s += "'\n";
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) {
        s += std::to_string(i) + " " + std::to_string(j) + " " + (*element)(i, j) + "\n";
      }
    }
  }
  return s;
}

}  // namespace matdiag::testing_support
