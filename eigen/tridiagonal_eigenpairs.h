// Eigenvalues of a real symmetric tridiagonal matrix T to full accuracy and eigenvectors
// orthonormal to working precision for every spectrum: the solver behind
// Orthogonality::full of matdiag/hermitian.h.
//
//   split       off-diagonals |b(i)| <= u ||T|| (u = 2^-53) are taken as zero: T becomes
//               independent blocks, whose vectors have disjoint supports
//   bisection   on Sturm counts of each block, to intervals no wider than 2^-51 ||T||
//               (four units in the last place of ||T||), several shifts counted at once
//   inverse     per vector: Gaussian elimination with partial pivoting of T - lambda I (pivots
//   iteration   raised to 2^-52 max |T - lambda I| of the block), a pseudo-random start fixed
//               by the vector's place; each iterate (not the start) orthogonalized by modified
//               Gram-Schmidt (a second pass when the first removes more than half the norm)
//               against the vectors of the same block whose eigenvalues lie within
//               delta = ||T|| min(1, 4 / m) (m the block's order), until the growth shows a
//               residual below 32 sqrt(m) 2^-52 ||T||, then one step more; at most kMaxSteps
//               (8) steps, else std::runtime_error
// Vectors of eigenvalues further apart than delta are left to inverse iteration: their inner
// products are about (residual / gap), below n u. Chains of eigenvalues closer than delta are
// independent of each other and shared among a team's members; no number depends on who
// computes it.
#pragma once

#include <vector>

namespace matdiag::detail {

class ThreadTeam;

// Which eigenvalues, counted from the smallest: the indices first .. last-1 (0-based), or
// (by_value) every eigenvalue in the half-open interval (lower, upper].
struct SpectrumSlice {
  bool by_value = false;
  int first = 0, last = 0;
  double lower = 0.0, upper = 0.0;
};

// The selected eigenvalues of T (diagonal d(0..n-1), off-diagonal b(0..n-2)) ascending, and
// when vectors is set their eigenvectors as the columns of an n-by-values.size() column-major
// array (unit 2-norm, orthonormal to working precision). n >= 1, every entry finite.
// Throws std::runtime_error when an eigenvector does not converge.
// When neighbours is set, below and above are the eigenvalues next to the selection outside
// it (-infinity / +infinity when there is none), each by bisection of the whole spectrum.
struct TridiagonalEigenpairs {
  std::vector<double> values;
  std::vector<double> vectors;
  double below = 0.0, above = 0.0;
};
TridiagonalEigenpairs tridiagonal_eigenpairs(const std::vector<double>& d,
                                             const std::vector<double>& b,
                                             const SpectrumSlice& slice, bool vectors,
                                             ThreadTeam* team, bool neighbours = false);

// The number of eigenvalues of T below x (Sturm count with pivots kept away from zero by
// pivmin), for T given by d and the squared off-diagonal b2.
int count_below(const double* d, const double* b2, int n, double x, double pivmin);

}  // namespace matdiag::detail
