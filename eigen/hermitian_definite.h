// The phases of eigcab, the generalized problem A x = lambda B x with A Hermitian and B
// Hermitian positive definite. eigcab runs them in this order around one call of eigch:
//
//   factor_hermitian_definite    B = L^H D L, rows n down to 1, in place in b and cw(.,1)
//   transform_to_standard        A := L^(-H) A L^(-1), steps r = n-1 down to 1
//   scale_to_standard            A := D^(-1/2) A D^(-1/2): the lower triangle holds C
//   (eigch on C)
//   back_transform_generalized   y := L^(-1) D^(-1/2) y for each eigenvector column
//
// Matrices are views of the caller's column-major arrays (matrix.h), indices 1-based.
// Every routine here expects 1 <= n <= lda; eigcab sees to that before it calls them.
#pragma once

#include <cstddef>

#include "matdiag/eigen.h"
#include "matrix.h"

namespace matdiag::detail {

class ThreadTeam;

// Principal square root: non-negative real part, imaginary part with the sign of Im z
// (signed zero included). For z = x + iy, with |z| = hypot(x, y):
//   z = 0 (either sign of either part):  (+0, y)
//   t = sqrt((|x| + |z|) * 0.5)
//   x >= 0:  (t, y / (t + t))
//   x <  0:  (|y| / (t + t), copysign(t, y))
// When |z| > 2^1020 (or overflows) the same formulas are applied to z/4 and both parts of
// the result doubled, so every finite argument has a finite root.
Complex principal_sqrt(Complex z);

// Factors B = L^H D L without square roots, for i = n down to 1:
//   sigma = sum_{l>i} (d(l) * b(l,i)) * conj(b(l,i));  d(i) = b(i,i) - sigma
//   rho = (1 + 0i) / d(i) (Smith's division);  b(i,i) := sqrt(rho) = s(i)
//   b(i,j) := (b(i,j) - sum_{l>i} (d(l) * conj(b(l,i))) * b(l,j)) * rho,  j = 1 .. i-1
//
//   b     in,out  lower triangle and diagonal of B; on exit L strictly below the diagonal
//                 and s(i) on it; the strictly upper triangle is never touched
//   cw    out     cw(i,1) := d(i), i = 1 .. n; the phases after this one read d from there
//   ierr  out     kIerrNegativePivot for each pivot with Re d(i) < 0, which also writes the
//                 warning record "\"D\" became imaginary number !!" to the message sink; the
//                 factoring goes on
void factor_hermitian_definite(Matrix<Complex> b, int n, Complex* cw, int& ierr);

// Replaces A by F^H A F, F = I - x e(r)^T with x = b(r+1..n, r), for r = n-1 down to 1,
// which gives L^(-H) A L^(-1). Each step reads the matrix as its lower triangle mirrored
// into the upper one: it forms the new row r left of the diagonal in t1 and the new column r
// below it in t2 (reading the diagonal conjugated), updates a(r,r) (reading it as it is) and
// then copies t1 and t2 into a.
//
//   a       in,out  lower triangle and diagonal read; both triangles written: for n >= 2 the
//                   strictly upper triangle ends as the conjugate mirror of the lower one
//                   before the last step (r = 1)
//   b       in      L strictly below the diagonal, as left by factor_hermitian_definite
//   t1, t2  work    n elements each, owned by the caller of this phase: t1[u-1] holds the
//                   new a(r,u), u < r, and t2[u-1] the new a(u,r), u > r
//   team    in      threads for each step: one forms the sums of a(r,r) while the others
//                   share the new row and column (each element still formed by one thread
//                   alone, as without them); nullptr: the caller alone
void transform_to_standard(Matrix<Complex> a, Matrix<const Complex> b, int n, Complex* t1,
                           Complex* t2, ThreadTeam* team = nullptr);

// a(s,s) := a(s,s) / d(s) (Smith's division by cw(s,1)); a(s,u) := (a(s,u) * s(u)) * s(s),
// u < s, with s(.) the diagonal of b. Afterwards the lower triangle and diagonal hold C.
void scale_to_standard(Matrix<Complex> a, Matrix<const Complex> b, const Complex* cw, int n);

// Turns each of the first nvec columns y of v into x = L^(-1) D^(-1/2) y: first
// v(i,j) := v(i,j) * s(i), then the forward substitution v(i,j) := v(i,j) - b(i,r) * v(r,j)
// for r = 1 .. n-1, i = r+1 .. n. Reads rows 1 .. n of columns 1 .. nvec only. With a team,
// its members take contiguous ranges of the columns.
void back_transform_generalized(Matrix<Complex> v, Matrix<const Complex> b, int n, long long nvec,
                                ThreadTeam* team = nullptr);

}  // namespace matdiag::detail
