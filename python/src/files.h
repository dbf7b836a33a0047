// The program's input file matrix.in, read for the Python package.
#pragma once

#include <complex>
#include <string>
#include <string_view>
#include <vector>

namespace matdiag::python {

// What read_input_file() gives: the order, tolerance and titles as read, A and B column-major
// n-by-n; or, when the reader refused the file, error holds its report (the run-time error's
// two lines, or the index mismatch record) and the rest is to be ignored.
struct InputFile {
  int n = 0;
  double eps = 0.0;
  std::string title_a, title_b;
  std::vector<std::complex<double>> a, b;
  std::string error;
};

// Reads `path` as the program reads matrix.in (rdmtx), one file at a time in the process.
InputFile read_input_file(const std::string& path);

// What parse_results() gives: the order, the eigenvalues and the eigenvectors (column-major
// n-by-n) of a result file; or, when the text is not one, error says where
// ("line <number>: <what>") and the rest is to be ignored.
struct ResultFile {
  int n = 0;
  std::vector<double> values;
  std::vector<std::complex<double>> vectors;
  std::string error;
};

// Parses the text of a result file matrix.out as saveeig writes it: the order; " Eigen
// values" and n records "j value"; " Eigen vectors" and n^2 records "i j re im", i outer;
// records ended by CR LF or LF, numbers in any form std::from_chars reads (the exponent
// letter E or D).
ResultFile parse_results(std::string_view text);

}  // namespace matdiag::python
