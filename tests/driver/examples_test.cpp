// The bundled examples (examples/order4, examples/order200): the program reproduces their
// listing and result files byte for byte, and those files hold the eigenpairs of A, checked
// by their residuals and orthonormality and against LAPACK's zheevd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/eigen_files.h"
#include "driver/program_runner.h"
#include "support/lapack.h"

namespace matdiag::testing {
namespace {

const char* const kExamples[] = {"order4", "order200"};

fs::path example_dir(const char* name) { return source_dir() / "examples" / name; }

TEST(Examples, RunReproducesTheExpectedFiles) {
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::copy_file(example_dir(name) / "matrix.in", dir / "matrix.in");
    const RunResult r = run_matdiag(dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const auto got_listing = records_of(read_file(dir / "matrix.txt"));
    const auto want_listing = records_of(read_file(example_dir(name) / "matrix.txt"));
    const auto got_result = records_of(read_file(dir / "matrix.out"));
    const auto want_result = records_of(read_file(example_dir(name) / "matrix.out"));
    // Byte for byte; a difference is shown as the first differing record below (the files
    // are too long to print).
    EXPECT_TRUE(read_file(dir / "matrix.txt") == read_file(example_dir(name) / "matrix.txt"));
    EXPECT_TRUE(read_file(dir / "matrix.out") == read_file(example_dir(name) / "matrix.out"));
    for (auto [got, want] :
         {std::pair{&got_listing, &want_listing}, std::pair{&got_result, &want_result}}) {
      const auto diff = std::mismatch(got->begin(), got->end(), want->begin(), want->end());
      if (diff.first != got->end() || diff.second != want->end()) {
        ADD_FAILURE() << "first differing record " << (diff.first - got->begin()) << ": got |"
                      << (diff.first != got->end() ? *diff.first : "<none>") << "| expected |"
                      << (diff.second != want->end() ? *diff.second : "<none>") << "|";
      }
    }
  }
}

// Eigenvalues of the Hermitian matrix h in descending order, by LAPACK.
std::vector<double> lapack_eigenvalues(const Matrix& h) {
  const int n = h.n;
  std::vector<std::complex<double>> a(h.data.begin(), h.data.end());
  std::vector<double> w(to_size(n));
  int info = 0, lwork = -1, lrwork = -1, liwork = -1, iwork_query = 0;
  std::complex<double> work_query;
  double rwork_query = 0;
  zheevd_("N", "L", &n, a.data(), &n, w.data(), &work_query, &lwork, &rwork_query, &lrwork,
          &iwork_query, &liwork, &info, 1, 1);
  lwork = static_cast<int>(work_query.real());
  lrwork = static_cast<int>(rwork_query);
  liwork = iwork_query;
  std::vector<std::complex<double>> work(to_size(lwork));
  std::vector<double> rwork(to_size(lrwork));
  std::vector<int> iwork(to_size(liwork));
  zheevd_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, rwork.data(), &lrwork,
          iwork.data(), &liwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  std::sort(w.begin(), w.end(), std::greater<>());
  return w;
}

TEST(Examples, ExpectedFilesHoldTheEigenpairsOfA) {
  for (const char* name : kExamples) {
    SCOPED_TRACE(name);
    const Problem p = parse_problem(read_file(example_dir(name) / "matrix.in"));
    ASSERT_GT(p.n, 0);
    std::vector<std::string> listed_fields, saved_fields;
    const Eigenpairs listed =
        parse_listing_file(read_file(example_dir(name) / "matrix.txt"), p, &listed_fields);
    const Eigenpairs saved =
        parse_result_file(read_file(example_dir(name) / "matrix.out"), p.n, &saved_fields);
    expect_same_eigenpairs(listed, listed_fields, saved, saved_fields);

    // Residuals within what the eigenvalues' accuracy allows, orthonormal to rounding.
    const Matrix h = hermitian_from_lower(p.a);
    const double tolerance = eigenvalue_tolerance(h, p.eps);
    const DecompositionErrors d = decomposition_errors(h, saved);
    EXPECT_TRUE(d.descending);
    EXPECT_LT(d.residual, tolerance);
    EXPECT_LT(d.orthonormality, 1e-12);

    const std::vector<double> reference = lapack_eigenvalues(h);
    for (int j = 1; j <= p.n; ++j) {
      EXPECT_NEAR(saved.E(j), reference[to_size(j - 1)], tolerance) << "eigenvalue " << j;
    }
  }
}

// A of examples/order4 is the circulant with first column (1.5, 0.75+0.75i, 1, 0.75-0.75i);
// its eigenvalues are the values of that column's discrete Fourier transform, 4, 2, 1, -1,
// and the eigenvector of 4 is the constant vector, of 1 the alternating one.
TEST(Examples, OrderFourHasTheCirculantsEigenpairs) {
  const Eigenpairs saved = parse_result_file(read_file(example_dir("order4") / "matrix.out"), 4);
  const double expected[] = {4.0, 2.0, 1.0, -1.0};
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(saved.E(j), expected[j - 1], 1e-11) << j;
  for (int i = 1; i <= 4; ++i) {
    // |component| = 1/2 for every eigenvector of a circulant of order 4.
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(std::abs(saved.v(i, j)), 0.5, 1e-12);
    // v(i,1) all equal; v(i,3) alternating in sign.
    EXPECT_NEAR(std::abs(saved.v(i, 1) - saved.v(1, 1)), 0.0, 1e-12);
    const double sign = (i % 2 == 1) ? 1.0 : -1.0;
    EXPECT_NEAR(std::abs(saved.v(i, 3) - sign * saved.v(1, 3)), 0.0, 1e-12);
  }
}

}  // namespace
}  // namespace matdiag::testing
