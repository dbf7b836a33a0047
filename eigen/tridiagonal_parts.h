// The parts of tridiagonal_eigenpairs() (tridiagonal_eigenpairs.h) that its files share.
#pragma once

#include <utility>
#include <vector>

#include "tridiagonal_eigenpairs.h"

namespace matdiag::detail {

// One diagonal block of T: rows start .. start+m-1, its diagonal, off-diagonal and squared
// off-diagonal (pointers into the caller's arrays), and the smallest pivot magnitude of its
// Sturm counts.
struct Block {
  int start = 0, m = 0;
  const double* d = nullptr;
  const double* b = nullptr;
  const double* b2 = nullptr;
  double pivmin = 0.0;
};

// Norm-based quantities of T: ||T|| (largest absolute row sum), the bisection width atol,
// bounds lower < every eigenvalue < upper.
struct TridiagonalScale {
  double norm = 0.0, atol = 0.0, lower = 0.0, upper = 0.0;
};

// The eigenvalues to compute: indices ranges[b] = [p, q) of block b, inside [lo, hi); of
// the ascending merged list the drop_low smallest and drop_high largest are not wanted
// (ties at the ends of an index selection).
struct SpectrumPlan {
  double lo = 0.0, hi = 0.0;
  std::vector<std::pair<int, int>> ranges;
  int drop_low = 0, drop_high = 0;
};

struct Eigenvalue {
  double value;
  int block, index;
};

SpectrumPlan plan_spectrum(const std::vector<Block>& blocks, const SpectrumSlice& slice,
                           const TridiagonalScale& scale);
// Eigenvalue j (0-based, ascending) of all blocks together, by bisection of the whole spectrum.
double eigenvalue_at(const std::vector<Block>& blocks, const TridiagonalScale& scale, int j);
std::vector<Eigenvalue> bisect_plan(const std::vector<Block>& blocks, const SpectrumPlan& plan,
                                    double atol);

// Eigenvectors for the eigenvalues (ascending) by inverse iteration with orthogonalization
// within chains (tridiagonal_eigenpairs.h); column j of the n-by-|values| array vectors
// belongs to values[j]. Throws std::runtime_error when one does not converge.
void inverse_iterate_chains(const std::vector<Block>& blocks, const std::vector<Eigenvalue>& values,
                            double norm, int n, std::vector<double>& vectors, ThreadTeam* team);

}  // namespace matdiag::detail
