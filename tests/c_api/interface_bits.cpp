// The C++ interface's results as bits, for comparison with the other doors (the C interface,
// the Python package).
//
//   interface_bits            every problem of cases.h: for each, a line "case <index>", the
//                             number k of pairs, the k values, the vectors' components (real,
//                             imaginary) and, with accuracy, its residuals, gaps, value bounds,
//                             angle bounds and orthogonality, one per line, each as 16 hex
//                             digits (a double's bits; k as an unsigned integer)
//   interface_bits FILE       one problem from FILE, written by the Python tests: int64 n,
//                             count, vectors, threads, generalized, orthogonality (0 eigch,
//                             1 full), use_index_range, index_first, index_last,
//                             use_value_range, canonical_phase, accuracy, then double eps,
//                             value_low, value_high, then A (and B when generalized) as n*n
//                             interleaved column-major doubles; its results in the same text
//                             form on standard output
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
  std::printf("%016llx\n", static_cast<unsigned long long>(r.values.size()));
  for (double x : r.values) print_bits(x);
  for (const Complex& z : r.vectors) {
    print_bits(z.real());
    print_bits(z.imag());
  }
  if (!r.accuracy) return;
  for (const auto* figures : {&r.accuracy->residual, &r.accuracy->gap, &r.accuracy->value_bound,
                              &r.accuracy->angle_bound}) {
    for (double x : *figures) print_bits(x);
  }
  print_bits(r.accuracy->orthogonality);
}

// The options of a problem, as the C test sets its matdiag_options.
matdiag::EigenOptions options_of(const bit_case& c) {
  matdiag::EigenOptions options;
  options.count = c.count;
  options.vectors = c.vectors != 0;
  options.eps = c.eps;
  options.threads = c.threads;
  options.orthogonality =
      c.orthogonality != 0 ? matdiag::Orthogonality::full : matdiag::Orthogonality::eigch;
  if (c.index_first != 0 || c.index_last != 0) options.index_range = {c.index_first, c.index_last};
  if (c.use_value_range != 0) options.value_range = {c.value_low, c.value_high};
  options.canonical_phase = c.canonical_phase != 0;
  options.accuracy = c.accuracy != 0;
  return options;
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
    std::printf("case %d\n", index++);
    print_result(solve(case_matrix_of(c.n, 0), case_matrix_of(c.n, 1), c.n, options_of(c),
                       c.generalized != 0));
  }
  return 0;
}

int one_problem(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t header[12] = {};
  double reals[3] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  in.read(reinterpret_cast<char*>(reals), sizeof reals);
  const auto field = [&](int i) { return static_cast<int>(header[i]); };
  const bool index_range = header[6] != 0;
  const bit_case c = {.n = field(0),
                      .count = field(1),
                      .vectors = field(2),
                      .eps = reals[0],
                      .threads = field(3),
                      .generalized = field(4),
                      .orthogonality = field(5),
                      .index_first = index_range ? field(7) : 0,
                      .index_last = index_range ? field(8) : 0,
                      .use_value_range = field(9),
                      .value_low = reals[1],
                      .value_high = reals[2],
                      .canonical_phase = field(10),
                      .accuracy = field(11)};
  const int n = c.n;
  const bool generalized = c.generalized != 0;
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
  print_result(solve(a, b, n, options_of(c), generalized));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return argc > 1 ? one_problem(argv[1]) : all_cases(); }
