// The C++ interface's results as bits, for comparison with the other doors (the C interface,
// the Python package).
//
//   interface_bits            every problem of cases.h: for each, a line "case <index>" and
//                             one line per value, then per vector component (real, imaginary),
//                             each the 16 hex digits of the double's bits
//   interface_bits FILE       one problem from FILE, written by the Python tests: int64 n,
//                             count, vectors, threads, generalized, then double eps, then A
//                             (and B when generalized) as n*n interleaved column-major
//                             doubles; its results in the same text form on standard output
#include <bit>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "cases.h"
#include "matdiag/hermitian.h"

namespace {

using Complex = std::complex<double>;

void print_bits(double x) {
  std::printf("%016llx\n", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
}

void print_result(const matdiag::EigenResult& r) {
  for (double x : r.values) print_bits(x);
  for (const Complex& z : r.vectors) {
    print_bits(z.real());
    print_bits(z.imag());
  }
}

matdiag::EigenResult solve(const std::vector<Complex>& a, const std::vector<Complex>& b, int n,
                           const matdiag::EigenOptions& options, bool generalized) {
  return generalized ? matdiag::generalized_eigenpairs(a, b, n, options)
                     : matdiag::eigenpairs(a, n, options);
}

std::vector<Complex> case_matrix_of(int n, int which) {
  std::vector<Complex> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  case_matrix(n, which, reinterpret_cast<double*>(x.data()));
  return x;
}

int all_cases() {
  int index = 0;
  for (const bit_case& c : kBitCases) {
    matdiag::EigenOptions options;
    options.count = c.count;
    options.vectors = c.vectors != 0;
    options.eps = c.eps;
    options.threads = c.threads;
    std::printf("case %d\n", index++);
    print_result(
        solve(case_matrix_of(c.n, 0), case_matrix_of(c.n, 1), c.n, options, c.generalized != 0));
  }
  return 0;
}

int one_problem(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t header[5] = {};
  double eps = 0.0;
  in.read(reinterpret_cast<char*>(header), sizeof header);
  in.read(reinterpret_cast<char*>(&eps), sizeof eps);
  const int n = static_cast<int>(header[0]);
  matdiag::EigenOptions options;
  options.count = static_cast<int>(header[1]);
  options.vectors = header[2] != 0;
  options.threads = static_cast<int>(header[3]);
  options.eps = eps;
  const bool generalized = header[4] != 0;
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<Complex> a(size), b(generalized ? size : 0);
  in.read(reinterpret_cast<char*>(a.data()), static_cast<std::streamsize>(size * sizeof(Complex)));
  if (generalized) {
    in.read(reinterpret_cast<char*>(b.data()),
            static_cast<std::streamsize>(size * sizeof(Complex)));
  }
  if (!in) {
    std::cerr << "interface_bits: cannot read the problem in " << path << '\n';
    return 2;
  }
  print_result(solve(a, b, n, options, generalized));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return argc > 1 ? one_problem(argv[1]) : all_cases(); }
