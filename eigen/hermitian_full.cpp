// hermitian_eigenpairs_full(): reduction, tridiagonal eigenpairs, back-transformation and
// normalization (hermitian_full.h).
#include "hermitian_full.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "complex_arith.h"
#include "execution_policy.h"
#include "phases.h"
#include "thread_team.h"

namespace matdiag::detail {

namespace {

// Each column divided by its 2-norm (squares summed in row order).
void normalize_columns(std::vector<Complex>& v, int n, std::size_t count) {
  const auto rows = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < count; ++j) {
    Complex* col = v.data() + j * rows;
    double sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
      // For a column holding only 3 + 4i this gives 9, then 25, so the norm is 5 and the entry
      // becomes 0.6 + 0.8i.
      sum += col[i].real() * col[i].real();
      sum += col[i].imag() * col[i].imag();
    }
    const double norm = std::sqrt(sum);
    // A column of zeros stays as it is, since dividing by its norm would give NaN.
    if (norm > 0.0) {
      for (std::size_t i = 0; i < rows; ++i) col[i] = divide_by_real(col[i], norm);
    }
  }
}

}  // namespace

HermitianEigenpairs hermitian_eigenpairs_full(std::vector<Complex>& a, int n, SpectrumSlice slice,
                                              bool vectors, int threads, bool neighbours) {
  ExecutionPolicy policy;
  policy.threads = threads;
  policy.may_allocate = true;
  ThreadTeam team(n < kParallelOrder ? 1 : threads);
  // With a single member the policy gets no team from here, and tridiagonal_eigenpairs() below
  // receives the same pointer.
  if (team.size() > 1) policy.team = &team;

  const Matrix<Complex> a_mat(a.data(), n);
  const int t = n == 1 ? 0 : range_exponent(a_mat, n);
  if (t != 0) {
    scale_lower(a_mat, n, -t);
    // The bounds are compared with eigenvalues of the scaled matrix: for t = 600, a bound of 3 *
    // 2^600 becomes 3.
    slice.lower = times_power_of_two(slice.lower, -t);
    slice.upper = times_power_of_two(slice.upper, -t);
  }
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> w(rows * kWorkColumns, 0.0);
  const Matrix<double> w_mat(w.data(), n);
  if (n == 1) {
    w[0] = a[0].real();
  } else if (n == 2) {
    double e[2];
    // Only the tridiagonal form left in w is used; the eigenvalues written to e are dropped.
    solve_order_two(a_mat, Selection::of(2, 0), w_mat, e);
  } else {
    reduce_to_tridiagonal(a_mat, n, w_mat, policy);
  }
  const std::vector<double> d(w.begin(), w.begin() + n);
  // Column 2 of w starts at offset n and holds n-1 off-diagonal elements: for n = 3, d is w[0..2]
  // and b is w[3..4]. For n = 1, b is empty.
  const std::vector<double> b(w.begin() + n, w.begin() + n + (n - 1));
  TridiagonalEigenpairs tri = tridiagonal_eigenpairs(d, b, slice, vectors, policy.team, neighbours);

  HermitianEigenpairs result;
  const std::size_t count = tri.values.size();
  if (vectors && count > 0) {
    result.vectors.resize(rows * count);
    for (std::size_t i = 0; i < rows * count; ++i) result.vectors[i] = Complex(tri.vectors[i], 0.0);
    tri.vectors = {};
    if (n >= 2) {
      // Reads what the reduction left in a and w, so neither may change in between.
      back_transform(a_mat, n, w_mat,
                     Selection::of(-static_cast<int>(count), -static_cast<int>(count)),
                     tri.values.data(), 0.0, Matrix<Complex>(result.vectors.data(), n), policy);
    }
    normalize_columns(result.vectors, n, count);
  }
  // Moved only now because back_transform() reads tri.values.
  result.values = std::move(tri.values);
  result.below = tri.below;
  result.above = tri.above;
  // Only eigenvalues are scaled back; multiplying a matrix by a power of two leaves its
  // eigenvectors unchanged.
  if (t != 0) {
    for (double& x : result.values) x = times_power_of_two(x, t);
    result.below = times_power_of_two(result.below, t);
    result.above = times_power_of_two(result.above, t);
  }
  return result;
}

}  // namespace matdiag::detail
