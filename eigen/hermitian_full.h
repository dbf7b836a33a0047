// The Hermitian eigenproblem with eigenvectors orthonormal to working precision
// (Orthogonality::full of matdiag/hermitian.h): eigch's reduction to a real tridiagonal T and
// its back-transformation around tridiagonal_eigenpairs().
#pragma once

#include <vector>

#include "matdiag/eigen.h"
#include "tridiagonal_eigenpairs.h"

namespace matdiag::detail {

// Eigenvalues ascending and, when wanted, unit eigenvectors (n-by-values.size(), column-major).
// below / above: the eigenvalues next to the selection outside it, when asked for
// (tridiagonal_eigenpairs.h).
struct HermitianEigenpairs {
  std::vector<double> values;
  std::vector<Complex> vectors;
  double below = 0.0, above = 0.0;
};

// The selected eigenpairs of the Hermitian matrix in the lower triangle of a (n-by-n,
// column-major, n >= 1, every entry read finite), which the call overwrites. threads as for
// eigch_parallel (already resolved, >= 1); the results do not depend on it. A matrix far
// outside the phases' range is solved scaled by a power of two, as eigch does (range_exponent
// in phases.h), the slice's bounds scaled with it. Throws std::runtime_error when a vector
// does not converge and std::bad_alloc when storage cannot be had.
HermitianEigenpairs hermitian_eigenpairs_full(std::vector<Complex>& a, int n, SpectrumSlice slice,
                                              bool vectors, int threads, bool neighbours = false);

}  // namespace matdiag::detail
