// The error estimates of EigenResult::accuracy and the canonical phase of the vectors
// (matdiag/hermitian.h), computed from the caller's matrices after the solve.
#pragma once

#include <span>
#include <vector>

#include "execution_policy.h"
#include "matdiag/eigen.h"
#include "matdiag/hermitian.h"

namespace matdiag::detail {

// The problem the pairs belong to: A (and B for the generalized problem; empty for the
// standard one), lower triangles read, and for B its factorization B = L^H D L as
// factor_hermitian_definite() leaves it (b_factored: L below the diagonal, s(i) = d(i)^(-1/2)
// on it).
struct PairProblem {
  std::span<const Complex> a;
  std::span<const Complex> b;
  std::span<const Complex> b_factored;
  int n = 0;
};

// The estimates for the pairs of r (values[j], column j), each vector taken at unit length
// (unit B-norm for the generalized problem) whatever length it was returned with. below and above
// are the eigenvalues next to the selection outside it (-infinity / +infinity when there is none):
// they take part in the gaps. Reads the vectors, never changes them. Costs two products of an
// n-by-n matrix with the n-by-k vectors (A V, and B V for the generalized problem), V^H V (or V^H B
// V), and for the generalized problem one triangular solve with L^H per vector.
// threads share the work (as many as the order makes worth it) and simd limits the vector
// instructions; neither changes a bit of the result.
EigenAccuracy measure_accuracy(const PairProblem& problem, const EigenResult& r, double below,
                               double above, int threads = 1, SimdLevel simd = best_simd_level());

// Multiplies each column of vectors (n rows) by the unit complex number that makes its
// component of largest modulus (the first such by row) real and positive; that component
// becomes exactly (|v_i|, 0), with |v_i| the correctly rounded modulus. Columns of zeros stay.
void canonical_phase(std::vector<Complex>& vectors, int n);

}  // namespace matdiag::detail
