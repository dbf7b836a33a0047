// Reading the program's files back for end-to-end checks: the problem of matrix.in, the
// eigenpairs of matrix.out and of matrix.txt, each record's layout checked on the way, and
// the numerical checks of an eigendecomposition.
//
// The layouts checked here are those of the listing and result files:
//   matrix.txt  header 52 | element lines 65 | " Eigen values" 13 | " E=" lines 29 |
//               eigenvector lines 39
//   matrix.out  order 12 | " Eigen values" 13 | eigenvalue records 38 | " Eigen vectors" 14 |
//               eigenvector records 76
// Failures are reported through GoogleTest assertions (ADD_FAILURE), so a caller sees each.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/program_runner.h"

namespace matdiag::testing {

using Cplx = std::complex<double>;

// A square complex matrix, column-major, element (i, j) 1-based.
struct Matrix {
  int n = 0;
  std::vector<Cplx> data;
  explicit Matrix(int order = 0) : n(order), data(to_size(order) * to_size(order)) {}
  Cplx& operator()(int i, int j) { return data[offset(i, j, n)]; }
  Cplx operator()(int i, int j) const { return data[offset(i, j, n)]; }
};

// Parses a decimal real such as 1.5, -.25, 1.0D-12, 0.100000E-04 or 0.999989-320 (an
// exponent sign without its letter); false when the text is not such a number.
inline bool parse_real(std::string_view t, double& x) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  std::string s(t);
  for (char& c : s) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  for (std::size_t k = 1; k < s.size(); ++k) {
    if ((s[k] == '+' || s[k] == '-') && std::isdigit(static_cast<unsigned char>(s[k - 1]))) {
      s.insert(k, 1, 'E');
      break;
    }
  }
  if (s.empty()) return false;
  const char* first = s.data();
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), x);
  return ec == std::errc() && end == s.data() + s.size();
}

inline bool parse_int(std::string_view t, long long& v) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty();
}

// The problem of an input file written one read per line (header, title, n^2 element lines,
// title, n^2 element lines), as the examples and the generated inputs are.
struct Problem {
  int n = 0;
  double eps = 0.0;
  Matrix a, b;
};

inline Problem parse_problem(const std::string& text) {
  Problem p;
  std::istringstream in(text);
  std::string line;
  auto fields = [](const std::string& l) {
    std::vector<std::string> f;
    std::istringstream s(l);
    for (std::string w; s >> w;) f.push_back(w);
    return f;
  };
  std::getline(in, line);
  auto head = fields(line);
  long long n = 0;
  if (head.size() < 2 || !parse_int(head[0], n) || !parse_real(head[1], p.eps)) {
    ADD_FAILURE() << "bad header line: " << line;
    return p;
  }
  p.n = static_cast<int>(n);
  p.a = Matrix(p.n);
  p.b = Matrix(p.n);
  for (Matrix* m : {&p.a, &p.b}) {
    std::getline(in, line);  // title
    for (int i = 1; i <= p.n; ++i) {
      for (int j = 1; j <= p.n; ++j) {
        std::getline(in, line);
        auto f = fields(line);
        double re = 0, im = 0;
        if (f.size() < 4 || !parse_real(f[2], re) || !parse_real(f[3], im)) {
          ADD_FAILURE() << "bad element line: " << line;
          return p;
        }
        (*m)(i, j) = Cplx(re, im);
      }
    }
  }
  return p;
}

// The eigenpairs as one output file gives them.
struct Eigenpairs {
  std::vector<double> e;
  Matrix v;
  double& E(int j) { return e[to_size(j - 1)]; }  // 1-based
  double E(int j) const { return e[to_size(j - 1)]; }
};

// Checks the layout of every record of a result file for order n >= 0 and returns its
// eigenpairs. Also returns the eigenvalue fields as text (for comparison with the listing).
inline Eigenpairs parse_result_file(const std::string& text, int n,
                                    std::vector<std::string>* value_fields = nullptr) {
  Eigenpairs r;
  r.e.assign(to_size(n), 0.0);
  r.v = Matrix(n);
  const auto rec = records_of(text);
  const std::size_t order = to_size(n);
  const std::size_t expected = result_records(n);
  EXPECT_EQ(rec.size(), expected) << "result file record count";
  if (rec.size() != expected) return r;
  long long iv = 0, jv = 0;
  EXPECT_EQ(rec[0].size(), 12u);
  EXPECT_TRUE(rec[0].size() == 12 && rec[0][0] == ' ' && parse_int(rec[0].substr(1), iv) && iv == n)
      << rec[0];
  EXPECT_EQ(rec[1], " Eigen values");
  for (int i = 1; i <= n; ++i) {
    const std::string& s = rec[to_size(1 + i)];
    if (s.size() != 38) {
      ADD_FAILURE() << "length " << s.size() << " of "
                    << "eigenvalue record " << i << ": |" << s << "|";
      return r;
    }
    EXPECT_TRUE(s[0] == ' ' && s[12] == ' ' && parse_int(s.substr(1, 11), iv) && iv == i) << s;
    EXPECT_TRUE(parse_real(s.substr(13, 25), r.E(i))) << s;
    if (value_fields) value_fields->push_back(s.substr(13, 25));
  }
  EXPECT_EQ(rec[2 + order], " Eigen vectors");
  std::size_t k = 3 + order;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j, ++k) {
      const std::string& s = rec[k];
      if (s.size() != 76) {
        ADD_FAILURE() << "length " << s.size() << " of "
                      << "eigenvector record (" << i << "," << j << "): |" << s << "|";
        return r;
      }
      double re = 0, im = 0;
      EXPECT_TRUE(s[0] == ' ' && s[12] == ' ' && s[24] == ' ' && s[50] == ' ' &&
                  parse_int(s.substr(1, 11), iv) && iv == i && parse_int(s.substr(13, 11), jv) &&
                  jv == j && parse_real(s.substr(25, 25), re) && parse_real(s.substr(51, 25), im))
          << s;
      r.v(i, j) = Cplx(re, im);
    }
  }
  return r;
}

// An index field of width 3 holding i (asterisks above 999).
inline bool index_field_is(std::string_view f, int i) {
  if (i > 999) return f == "***";
  long long v = 0;
  return f.size() == 3 && parse_int(f, v) && v == i;
}

// The listing file of a run of order n: checks every record's layout, that the header shows
// n, that the element lines show the problem's A and B to 6 significant digits, and returns
// the eigenpairs it lists (6 significant digits for v) and its eigenvalue fields as text.
inline Eigenpairs parse_listing_file(const std::string& text, const Problem& p,
                                     std::vector<std::string>* value_fields = nullptr) {
  const int n = p.n;
  Eigenpairs r;
  r.e.assign(to_size(n), 0.0);
  r.v = Matrix(n);
  const auto rec = records_of(text);
  const std::size_t expected = listing_records(n);
  EXPECT_EQ(rec.size(), expected) << "listing record count";
  if (rec.size() != expected) return r;
  long long iv = 0;
  EXPECT_EQ(rec[0].size(), 52u) << rec[0];
  EXPECT_EQ(rec[0].substr(0, 7), " nOrb= ");
  EXPECT_TRUE(parse_int(rec[0].substr(7, 11), iv) && iv == n) << rec[0];
  EXPECT_EQ(rec[0].substr(18, 9), "    eps= ");
  double eps = 0;
  EXPECT_TRUE(parse_real(rec[0].substr(27), eps) && eps == p.eps) << rec[0];

  // A g12.6 field shows x to 6 significant digits, with x's sign.
  auto same_to_6_digits = [](std::string_view field, double x) {
    double g = 0;
    if (field.size() != 12 || !parse_real(field, g)) return false;
    return std::signbit(g) == std::signbit(x) && std::abs(g - x) <= 5.0000001e-6 * std::abs(x);
  };
  std::size_t k = 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j, ++k) {
      const std::string& s = rec[k];
      if (s.size() != 65) {
        ADD_FAILURE() << "length " << s.size() << " of "
                      << "element line (" << i << "," << j << "): |" << s << "|";
        return r;
      }
      EXPECT_TRUE(index_field_is(s.substr(0, 3), i) && s.substr(3, 3) == "   " &&
                  index_field_is(s.substr(6, 3), j) && s.substr(9, 5) == "     " && s[26] == ' ' &&
                  s[39] == ' ' && s[52] == ' ' &&
                  same_to_6_digits(s.substr(14, 12), p.a(i, j).real()) &&
                  same_to_6_digits(s.substr(27, 12), p.a(i, j).imag()) &&
                  same_to_6_digits(s.substr(40, 12), p.b(i, j).real()) &&
                  same_to_6_digits(s.substr(53, 12), p.b(i, j).imag()))
          << "element line (" << i << "," << j << "): |" << s << "|";
    }
  }
  EXPECT_EQ(rec[k++], " Eigen values");
  for (int i = 1; i <= n; ++i, ++k) {
    const std::string& s = rec[k];
    if (s.size() != 29) {
      ADD_FAILURE() << "length " << s.size() << " of "
                    << "eigenvalue line " << i << ": |" << s << "|";
      return r;
    }
    EXPECT_EQ(s.substr(0, 4), " E= ");
    EXPECT_TRUE(parse_real(s.substr(4), r.E(i))) << s;
    if (value_fields) value_fields->push_back(s.substr(4));
  }
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j, ++k) {
      const std::string& s = rec[k];
      if (s.size() != 39) {
        ADD_FAILURE() << "length " << s.size() << " of "
                      << "eigenvector line (" << i << "," << j << "): |" << s << "|";
        return r;
      }
      double re = 0, im = 0;
      EXPECT_TRUE(index_field_is(s.substr(0, 3), i) && s.substr(3, 3) == "   " &&
                  index_field_is(s.substr(6, 3), j) && s.substr(9, 5) == "     " && s[26] == ' ' &&
                  parse_real(s.substr(14, 12), re) && parse_real(s.substr(27, 12), im))
          << "eigenvector line (" << i << "," << j << "): |" << s << "|";
      r.v(i, j) = Cplx(re, im);
    }
  }
  return r;
}

// Both files describe the same eigenpairs: identical eigenvalue fields, and every listed
// eigenvector component is the result file's value to 6 significant digits with its sign.
inline void expect_same_eigenpairs(const Eigenpairs& listed,
                                   const std::vector<std::string>& listed_fields,
                                   const Eigenpairs& saved,
                                   const std::vector<std::string>& saved_fields) {
  EXPECT_EQ(listed_fields, saved_fields);
  const int n = saved.v.n;
  int mismatches = 0;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const Cplx g = listed.v(i, j), x = saved.v(i, j);
      const bool same = std::signbit(g.real()) == std::signbit(x.real()) &&
                        std::signbit(g.imag()) == std::signbit(x.imag()) &&
                        std::abs(g.real() - x.real()) <= 5.0000001e-6 * std::abs(x.real()) &&
                        std::abs(g.imag() - x.imag()) <= 5.0000001e-6 * std::abs(x.imag());
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "v(" << i << "," << j << ") listed " << g << " saved " << x;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The Hermitian matrix the solver sees: the lower triangle and the real diagonal of a.
inline Matrix hermitian_from_lower(const Matrix& a) {
  Matrix h(a.n);
  for (int j = 1; j <= a.n; ++j) {
    for (int i = j; i <= a.n; ++i) {
      h(i, j) = (i == j) ? Cplx(a(i, i).real(), 0.0) : a(i, j);
      h(j, i) = std::conj(h(i, j));
    }
  }
  return h;
}

struct DecompositionErrors {
  double residual = 0;        // max_j ||H v_j - e_j v_j||_2
  double orthonormality = 0;  // max |(V^H V - I)(i,j)|
  bool descending = true;     // e(1) >= e(2) >= ...
};

inline DecompositionErrors decomposition_errors(const Matrix& h, const Eigenpairs& p) {
  DecompositionErrors d;
  const int n = h.n;
  for (int j = 1; j <= n; ++j) {
    if (j > 1 && p.E(j) > p.E(j - 1)) d.descending = false;
    double r2 = 0;
    for (int i = 1; i <= n; ++i) {
      Cplx s = 0;
      for (int k = 1; k <= n; ++k) s += h(i, k) * p.v(k, j);
      r2 += std::norm(s - p.E(j) * p.v(i, j));
    }
    d.residual = std::max(d.residual, std::sqrt(r2));
    for (int l = 1; l <= n; ++l) {
      Cplx s = 0;
      for (int k = 1; k <= n; ++k) s += std::conj(p.v(k, l)) * p.v(k, j);
      d.orthonormality = std::max(d.orthonormality, std::abs(s - (l == j ? 1.0 : 0.0)));
    }
  }
  return d;
}

// How far the computed eigenvalues may lie from the exact ones: the bisection stops at a
// half-width of eps times a norm bound of H, at most its largest absolute row sum; below
// that, rounding (n ulp of that bound). Twice the sum as margin.
inline double eigenvalue_tolerance(const Matrix& h, double eps) {
  double row_sum_bound = 0;
  for (int i = 1; i <= h.n; ++i) {
    double s = 0;
    for (int j = 1; j <= h.n; ++j) s += std::abs(h(i, j));
    row_sum_bound = std::max(row_sum_bound, s);
  }
  return 2 * (std::max(eps, 0.0) + h.n * 0x1p-52) * row_sum_bound;
}

}  // namespace matdiag::testing
