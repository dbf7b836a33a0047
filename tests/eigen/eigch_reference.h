// A second, deliberately plain transcription of eigch's numerics (no argument checks, no
// message): every loop in the order the algorithm states, one element at a time, with its
// own written-out complex arithmetic. The product code may block, interleave and vectorize;
// eigch_reference_test.cpp asserts that it still gives these bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "hypot.h"
#include "matdiag/eigen.h"

namespace matdiag::reference {

// Solves a Hermitian eigenproblem from the lower triangle alone. The outer routine brings extreme
// magnitudes into range and hands over to the phases: reduction to a real tridiagonal matrix,
// bisection, inverse iteration and back-transformation; order two gets its eigenvalues in closed
// form instead of the first two. The phases communicate through the caller's arrays, so their
// order is fixed: the reduction leaves its reflection vectors below the diagonal of a, unit phases
// on it, and the tridiagonal matrix in columns 1 and 2 of w, while the later columns are scratch
// that successive phases overwrite.
struct Cx {
  double re, im;
};
inline Cx cmul(Cx x, Cx y) { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }
inline Cx cconj(Cx x) { return {x.re, -x.im}; }
inline Cx cadd(Cx x, Cx y) { return {x.re + y.re, x.im + y.im}; }
inline Cx csub(Cx x, Cx y) { return {x.re - y.re, x.im - y.im}; }
inline Cx creal(double f, Cx x) { return {f * x.re, f * x.im}; }
inline Cx crecip(Cx z) {
  // Dividing the smaller part by the larger keeps |f| <= 1 and forms no square of a large part.
  if (std::fabs(z.im) > std::fabs(z.re)) {
    const double f = z.re / z.im, den = f * z.re + z.im;
    return {f / den, -1.0 / den};
  }
  const double f = z.im / z.re, den = f * z.im + z.re;
  return {1.0 / den, -f / den};
}

// The phases of eigch on the matrix as given.
inline void eigch_phases(Complex* ap, int n, int lda, int m, int k, double& eps, double* wp,
                         int* iw, double* e, Complex* vp) {
  // The wide type makes the index products below 64-bit on 64-bit platforms, beyond int range.
  const std::ptrdiff_t ld = lda;
  auto A = [&](int i, int j) -> Cx {
    const Complex z = ap[(i - 1) + (j - 1) * ld];
    return {z.real(), z.imag()};
  };
  auto setA = [&](int i, int j, Cx z) { ap[(i - 1) + (j - 1) * ld] = Complex(z.re, z.im); };
  auto W = [&](int i, int c) -> double& { return wp[(i - 1) + (c - 1) * ld]; };
  auto V = [&](int i, int j) -> Cx {
    const Complex z = vp[(i - 1) + (j - 1) * ld];
    return {z.real(), z.imag()};
  };
  auto setV = [&](int i, int j, Cx z) { vp[(i - 1) + (j - 1) * ld] = Complex(z.re, z.im); };
  const int am = m < 0 ? -m : m, ak = k < 0 ? -k : k;
  if (eps < 0) eps = 1e-14;

  double bound = 0.0;
  auto row_bound = [&]() {
    const double r1 = std::fabs(W(1, 1)) + std::fabs(W(1, 2));
    const double rn = std::fabs(W(n - 1, 2)) + std::fabs(W(n, 1));
    // A NaN r1 is replaced by rn, because no later comparison with a NaN b could succeed.
    double b = (rn > r1 || r1 != r1) ? rn : r1;
    for (int i = 2; i <= n - 1; ++i) {
      const double t = (std::fabs(W(i - 1, 2)) + std::fabs(W(i, 1))) + std::fabs(W(i, 2));
      if (t > b) b = t;
    }
    return b;
  };

  if (n == 2) {
    W(1, 1) = A(1, 1).re;
    W(2, 1) = A(2, 2).re;
    W(1, 2) = detail::correctly_rounded_hypot(A(2, 1).re, A(2, 1).im);
    if (W(1, 2) != 0) {
      setA(1, 1, {A(2, 1).re / W(1, 2), A(2, 1).im / W(1, 2)});
    } else {
      setA(1, 1, {1.0, 0.0});
    }
    const double p = (W(1, 1) + W(2, 1)) * 0.5;
    const double q = W(1, 1) * W(2, 1) - W(1, 2) * W(1, 2);
    // Rounding can push the discriminant of a double root just below zero, where sqrt would give
    // NaN.
    double disc = p * p - q;
    if (disc < 0) disc = 0;
    // The root of larger magnitude is formed without cancellation and the other comes from the
    // product q. For diagonal 1, 3 and no coupling: p = 2, q = 3, r = 3, o = 1.
    double r = std::sqrt(disc) + std::fabs(p);
    if (p < 0) r = -r;
    const double o = r == 0 ? 0.0 : q / r;
    const double big = p >= 0 ? r : o, small = p >= 0 ? o : r;
    e[0] = m > 0 ? big : small;
    if (am == 2) e[1] = m > 0 ? small : big;
  } else {
    // Reduction.
    for (int i = 1; i <= n; ++i) W(i, 1) = A(i, i).re;
    for (int i = 1; i <= n - 2; ++i) {
      double s = 0.0;
      for (int j = i + 1; j <= n; ++j) s = s + (A(j, i).re * A(j, i).re + A(j, i).im * A(j, i).im);
      const double sigma = std::sqrt(s);
      const double alpha = detail::correctly_rounded_hypot(A(i + 1, i).re, A(i + 1, i).im);
      // Stored before the skip below, so a zero column leaves -0 here and the back-transformation
      // skips its reflection too.
      W(i, 2) = -sigma;
      Cx phi{1.0, 0.0};
      if (alpha != 0) phi = {A(i + 1, i).re / alpha, A(i + 1, i).im / alpha};
      setA(i, i, phi);
      if (s == 0) continue;
      // h is 2 / |u|^2 for the reflection vector u formed next. Adding sigma along the phase of
      // the leading entry only lengthens it, so nothing cancels.
      const double h = 1.0 / (alpha * sigma + s);
      setA(i + 1, i, cadd(A(i + 1, i), creal(sigma, phi)));
      // h A u is collected on the diagonal of a, free because the real diagonal lives in w.
      // Entries above the diagonal are taken as conjugates of those below.
      for (int j = i + 1; j <= n; ++j) {
        Cx t{0.0, 0.0};
        for (int l = i + 1; l <= j - 1; ++l) t = cadd(t, cmul(A(j, l), A(l, i)));
        t = cadd(t, creal(W(j, 1), A(j, i)));
        for (int l = j + 1; l <= n; ++l) t = cadd(t, cmul(cconj(A(l, j)), A(l, i)));
        setA(j, j, creal(h, t));
      }
      Cx r{0.0, 0.0};
      for (int j = i + 1; j <= n; ++j) r = cadd(r, cmul(cconj(A(j, i)), A(j, j)));
      // Subtracting K u turns the two-sided reflection into one rank-two update, A - u q^H - q
      // u^H, with q on the diagonal.
      const Cx K = creal(0.5 * h, r);
      for (int j = i + 1; j <= n; ++j) setA(j, j, csub(A(j, j), cmul(K, A(j, i))));
      for (int j = i + 1; j <= n; ++j)
        W(j, 1) = W(j, 1) - 2.0 * (A(j, j).re * A(j, i).re + A(j, j).im * A(j, i).im);
      for (int j = i + 2; j <= n; ++j)
        for (int l = i + 1; l <= j - 1; ++l)
          setA(j, l,
               csub(csub(A(j, l), cmul(A(j, i), cconj(A(l, l)))), cmul(A(j, j), cconj(A(l, i)))));
    }
    W(n - 1, 2) = detail::correctly_rounded_hypot(A(n, n - 1).re, A(n, n - 1).im);
    if (W(n - 1, 2) != 0) {
      setA(n - 1, n - 1, {A(n, n - 1).re / W(n - 1, 2), A(n, n - 1).im / W(n - 1, 2)});
    } else {
      setA(n - 1, n - 1, {1.0, 0.0});
    }

    // Bisection.
    bound = row_bound();
    const double tau = eps * bound;
    for (int i = 1; i <= n - 1; ++i) W(i, 3) = W(i, 2) * W(i, 2);
    // Counts the eigenvalues >= x. After a zero term the next would be minus infinity for a
    // nonzero coupling, hence uncounted, and the one after it just d - x; skipping a row gives the
    // same without dividing by zero.
    auto count_at = [&](double x) {
      int c = 0, i = 1;
      double q = W(1, 1) - x;
      while (true) {
        if (q >= 0) c = c + 1;
        if (q == 0) {
          i = i + 2;
          if (i > n) break;
          q = W(i, 1) - x;
        } else {
          i = i + 1;
          if (i > n) break;
          q = (W(i, 1) - x) - W(i - 1, 3) / q;
        }
      }
      return c;
    };
    double B = bound;
    // A negative B mirrors the search: L starts at the top, H at the bottom, and n - c counts the
    // eigenvalues below x, so they come out in ascending order.
    if (m < 0) B = -B;
    double H = B;
    for (int j = 1; j <= am; ++j) e[j - 1] = -B;
    for (int j = 1; j <= am; ++j) {
      double L = e[j - 1];
      while (true) {
        const double x = (L + H) * 0.5;
        // The negated form also stops on NaN, and with tau = 0 once the midpoint rounds to an end.
        if (!(std::fabs(L - x) > tau && std::fabs(H - x) > tau)) {
          e[j - 1] = x;
          break;
        }
        int c = count_at(x);
        if (m < 0) c = n - c;
        if (c < j) {
          H = x;
        } else {
          L = x;
          // Eigenvalues j to c all lie on this side of x, so their searches start from it. H
          // likewise carries over from one j to the next.
          for (int l = j; l <= (c < am ? c : am); ++l) e[l - 1] = x;
        }
      }
    }
  }
  if (k == 0) return;
  if (n == 2) bound = row_bound();

  // Inverse iteration.
  std::int32_t x = 584287;
  for (int j = 1; j <= ak; ++j) {
    const double lam = e[j - 1];
    for (int i = 1; i <= n; ++i) {
      W(i, 3) = W(i, 1) - lam;
      W(i, 4) = W(i, 2);
      W(i, 7) = 1.0;
    }
    for (int i = 1; i <= n - 1; ++i) {
      const double p = W(i, 3), q = W(i, 2);
      // Partial pivoting: an interchange creates a second superdiagonal, kept in column 5. Columns
      // 6 and iw record the multipliers and interchanges for the elimination between the solves.
      if (std::fabs(p) < std::fabs(q)) {
        const double mu = p / q;
        W(i, 6) = mu;
        iw[i - 1] = 1;
        const double r = W(i, 4);
        W(i, 3) = q;
        W(i, 4) = W(i + 1, 3);
        W(i, 5) = W(i + 1, 4);
        W(i + 1, 3) = r - mu * W(i, 4);
        W(i + 1, 4) = -(mu * W(i, 5));
      } else {
        // Here q is zero as well unless it is NaN, so the tiny pivot gives a zero multiplier
        // instead of 0/0.
        if (p == 0) W(i, 3) = 1e-30;
        const double mu = q / W(i, 3);
        W(i, 6) = mu;
        iw[i - 1] = 0;
        W(i + 1, 3) = W(i + 1, 3) - mu * W(i, 4);
        W(i, 5) = 0;
      }
    }
    if (W(n, 3) == 0) W(n, 3) = 1e-30;
    // Pseudo-random start: closer than the closeness threshold, or (k > 0) in the group of
    // the previous eigenvalue.
    if (j >= 2 && (std::fabs(e[j - 1] - e[j - 2]) < 1e-14 * bound ||
                   (k > 0 && !(std::fabs(e[j - 1] - e[j - 2]) > eps)))) {
      for (int i = 1; i <= n; ++i) {
        // The product peaks at 1229 * 1664500 + 351750 = 2046022250, which still fits in 32 bits.
        // The first draw is 718440473 % 1664501 = 1040542.
        x = (1229 * x + 351750) % 1664501;
        W(i, 7) = static_cast<double>(x) * 4.656613e-10;
      }
    }
    auto solve = [&]() {
      W(n, 7) = W(n, 7) / W(n, 3);
      W(n - 1, 7) = (W(n - 1, 7) - W(n - 1, 4) * W(n, 7)) / W(n - 1, 3);
      for (int i = n - 2; i >= 1; --i)
        W(i, 7) = (W(i, 7) - W(i, 4) * W(i + 1, 7) - W(i, 5) * W(i + 2, 7)) / W(i, 3);
    };
    // The start counts as already eliminated, so this solve uses U alone; the loop after it
    // applies the recorded elimination, and the second solve completes a full inverse step.
    solve();
    for (int i = 1; i <= n - 1; ++i) {
      if (iw[i - 1] == 1) {
        const double t = W(i, 7);
        W(i, 7) = W(i + 1, 7);
        W(i + 1, 7) = t - W(i, 6) * W(i, 7);
      } else {
        W(i + 1, 7) = W(i + 1, 7) - W(i, 6) * W(i, 7);
      }
    }
    solve();
    for (int i = 1; i <= n; ++i) setV(i, j, {W(i, 7), 0.0});
  }

  // Back-transformation.
  Cx c{1.0, 0.0};
  for (int i = 2; i <= n; ++i) {
    // c accumulates the phases that made the off-diagonal entries real; row 1 keeps phase 1.
    c = cmul(A(i - 1, i - 1), c);
    for (int j = 1; j <= ak; ++j) setV(i, j, cmul(V(i, j), c));
  }
  if (n >= 3) {
    for (int j = 1; j <= ak; ++j) {
      // Last reflection first, undoing the reduction in reverse.
      for (int l = n - 2; l >= 1; --l) {
        // With u(l+1) = phi (alpha + sigma), g equals sigma (alpha + sigma), the reciprocal of the
        // reduction's h, which was not stored.
        const Cx g = creal(-W(l, 2), cmul(A(l + 1, l), cconj(A(l, l))));
        if (g.re == 0 && g.im == 0) continue;
        const Cx z = crecip(g);
        Cx s{0.0, 0.0};
        for (int i = l + 1; i <= n; ++i) s = cadd(s, cmul(cconj(A(i, l)), V(i, j)));
        const Cx t = cmul(z, s);
        for (int i = l + 1; i <= n; ++i) setV(i, j, csub(V(i, j), cmul(A(i, l), t)));
      }
    }
  }
  for (int j = 1; j <= ak; ++j) {
    int r = 1;
    double big = std::fabs(V(1, j).re) + std::fabs(V(1, j).im);
    for (int i = 2; i <= n; ++i) {
      const double s = std::fabs(V(i, j).re) + std::fabs(V(i, j).im);
      if (s > big) {
        big = s;
        r = i;
      }
    }
    if (V(r, j).re == 0 && V(r, j).im == 0) continue;
    const Cx z = crecip(V(r, j));
    for (int i = 1; i <= n; ++i) setV(i, j, cmul(V(i, j), z));
  }
  // For k < 0 the vectors stay scaled to a largest component of 1, without orthogonalization.
  if (k < 0) return;
  int g = 1;
  for (int j = 1; j <= ak; ++j) {
    // Only neighbours are compared, so a chain such as 1, 1.5, 2 with eps = 0.5 is one group.
    if (j == 1 || std::fabs(e[j - 1] - e[j - 2]) > eps) g = j;
    for (int i = g; i <= j - 1; ++i) {
      Cx s{0.0, 0.0};
      // The product uses column j as already updated, and needs no division because the earlier
      // vectors have unit length, or are zero.
      for (int l = 1; l <= n; ++l) s = cadd(s, cmul(cconj(V(l, i)), V(l, j)));
      for (int l = 1; l <= n; ++l) setV(l, j, csub(V(l, j), cmul(V(l, i), s)));
    }
    double q = 0.0;
    for (int l = 1; l <= n; ++l) q = q + (V(l, j).re * V(l, j).re + V(l, j).im * V(l, j).im);
    if (q == 0) continue;
    const double f = std::sqrt(1.0 / q);
    for (int l = 1; l <= n; ++l) setV(l, j, creal(f, V(l, j)));
  }
}

// eigch for valid arguments (n >= 2, lda >= n, 1 <= |m| <= n, |k| <= |m|): a matrix whose
// largest read magnitude M = f 2^t (0.5 <= f < 1) is finite and above 2^256 or nonzero and
// below 2^-40 is solved times 2^-t, and its eigenvalues are multiplied by 2^t.
inline void eigch(Complex* ap, int n, int lda, int m, int k, double& eps, double* wp, int* iw,
                  double* e, Complex* vp) {
  const std::ptrdiff_t ld = lda;
  double big = 0.0;
  bool finite = true;
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) {
      const Complex z = ap[(i - 1) + (j - 1) * ld];
      // The imaginary part of a diagonal entry is never used by the phases, so it must not
      // influence the scaling.
      const double parts[2] = {std::fabs(z.real()), i == j ? 0.0 : std::fabs(z.imag())};
      for (double x : parts) {
        if (!std::isfinite(x)) finite = false;
        if (x > big) big = x;
      }
    }
  }
  int t = 0;
  if (finite && (big > 0x1p256 || (big > 0 && big < 0x1p-40))) {
    // For big = 2^300, frexp gives 0.5 and t = 301, so the largest part becomes 0.5.
    std::frexp(big, &t);
    for (int j = 1; j <= n; ++j) {
      for (int i = j; i <= n; ++i) {
        Complex& z = ap[(i - 1) + (j - 1) * ld];
        z = Complex(std::ldexp(z.real(), -t), i == j ? z.imag() : std::ldexp(z.imag(), -t));
      }
    }
  }
  if (eps < 0) eps = 1e-14;
  eigch_phases(ap, n, lda, m, k, eps, wp, iw, e, vp);
  const int am = m < 0 ? -m : m;
  // Only the eigenvalues are scaled back; a and w keep the scaled problem, and eps was compared
  // with scaled differences.
  if (t != 0) {
    for (int j = 0; j < am; ++j) e[j] = std::ldexp(e[j], t);
  }
}

}  // namespace matdiag::reference
