// The program's input file matrix.in, read for the Python package.
#pragma once

#include <complex>
#include <string>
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

}  // namespace matdiag::python
