// The phases of eigcab (see hermitian_definite.h for their contracts). Complex sums start at
// +0 + 0i and take their terms one at a time in increasing index; every complex product is
// the written-out (pr - qs) + i(ps + qr) of complex_arith.h, grouped as in the comment above
// the statement.
#include "hermitian_definite.h"

#include <cmath>

#include "complex_arith.h"
#include "hypot.h"
#include "message_records.h"
#include "thread_team.h"

namespace matdiag::detail {
namespace {

// Both parts +0: the start of every complex sum.
constexpr Complex kZero{0.0, 0.0};

// Above this modulus |x| + |z| could overflow; principal_sqrt then works on z/4.
constexpr double kLargeModulus = 0x1p1020;

// (Re z, -Im z): exact, so a mirrored element keeps every bit of the one it mirrors.
Complex conjugate(Complex z) { return {z.real(), -z.imag()}; }

// a(u,s) := conj(a(s,u)) for 1 <= u < s <= n: the strictly upper triangle becomes the mirror
// of the lower one; the diagonal is left alone.
void mirror_strictly_lower(Matrix<Complex> a, int n) {
  for (int u = 1; u <= n - 1; ++u) {
    for (int s = u + 1; s <= n; ++s) a(u, s) = conjugate(a(s, u));
  }
}

}  // namespace

Complex principal_sqrt(Complex z) {
  const double x = z.real();
  const double y = z.imag();
  if (x == 0.0 && y == 0.0) return {0.0, y};
  double xs = x, ys = y, root_scale = 1.0;
  double m = correctly_rounded_hypot(x, y);
  if (m > kLargeModulus) {
    // sqrt(z) = 2 sqrt(z/4); the quarter is exact at this size and keeps |x| + |z| finite
    xs = x * 0.25;
    ys = y * 0.25;
    m = correctly_rounded_hypot(xs, ys);
    root_scale = 2.0;
  }
  const double t = std::sqrt((std::fabs(xs) + m) * 0.5);
  if (x >= 0.0) return {t * root_scale, (ys / (t + t)) * root_scale};
  return {(std::fabs(ys) / (t + t)) * root_scale, std::copysign(t * root_scale, y)};
}

void factor_hermitian_definite(Matrix<Complex> b, int n, Complex* cw, int& ierr) {
  for (int i = n; i >= 1; --i) {
    // sigma = sum_{l>i} (d(l) * b(l,i)) * conj(b(l,i))
    Complex sigma = kZero;
    for (int l = i + 1; l <= n; ++l) {
      const Complex bli = b(l, i);
      sigma = add(sigma, mul_conj(mul(cw[l - 1], bli), bli));
    }
    const Complex d = sub(b(i, i), sigma);
    if (d.real() < 0.0) {
      send_list_message("\"D\" became imaginary number !!");
      ierr = kIerrNegativePivot;
    }
    cw[i - 1] = d;
    // rho = (1 + 0i) / d by the division formula; its zero signs differ from those of the
    // reciprocal's own short form, so the general division is used on purpose.
    const Complex rho = divide(Complex(1.0, 0.0), d);
    b(i, i) = principal_sqrt(rho);
    for (int j = 1; j <= i - 1; ++j) {
      // tau = sum_{l>i} (d(l) * conj(b(l,i))) * b(l,j);  L(i,j) = (b(i,j) - tau) * rho
      Complex tau = kZero;
      for (int l = i + 1; l <= n; ++l) {
        tau = add(tau, mul(mul_conj(cw[l - 1], b(l, i)), b(l, j)));
      }
      b(i, j) = mul(sub(b(i, j), tau), rho);
    }
  }
}

namespace {

// The new row r left of the diagonal for u = first .. last (within 1 .. r-1):
//   t1[u-1] = a(r,u) - sum_{q>r} conj(x(q)) * a(q,u),  x(q) = b(q,r)
void form_new_row(Matrix<const Complex> a, Matrix<const Complex> b, int n, int r, int first,
                  int last, Complex* t1) {
  for (int u = first; u <= last; ++u) {
    Complex s = kZero;
    for (int q = r + 1; q <= n; ++q) s = add(s, conj_mul(b(q, r), a(q, u)));
    t1[u - 1] = sub(a(r, u), s);
  }
}

// The new column r below the diagonal for u = first .. last (within r+1 .. n):
//   t2[u-1] = a(u,r) - sum_{q>r} x(q) * a'(u,q),  x(q) = b(q,r),
// with a' the mirrored matrix whose diagonal is conjugated. The sums are formed together,
// column q of a' at a time, each still taking its terms in increasing q.
void form_new_column(Matrix<const Complex> a, Matrix<const Complex> b, int n, int r, int first,
                     int last, Complex* t2) {
  for (int u = first; u <= last; ++u) t2[u - 1] = kZero;
  for (int q = r + 1; q <= n; ++q) {
    const Complex xq = b(q, r);
    const int above = q - 1 < last ? q - 1 : last;
    for (int u = first; u <= above; ++u) t2[u - 1] = add(t2[u - 1], mul(xq, a(u, q)));
    if (q >= first && q <= last) t2[q - 1] = add(t2[q - 1], mul(xq, conjugate(a(q, q))));
    const int below = q + 1 > first ? q + 1 : first;
    for (int u = below; u <= last; ++u) t2[u - 1] = add(t2[u - 1], mul(xq, a(u, q)));
  }
  for (int u = first; u <= last; ++u) t2[u - 1] = sub(a(u, r), t2[u - 1]);
}

}  // namespace

void transform_to_standard(Matrix<Complex> a, Matrix<const Complex> b, int n, Complex* t1,
                           Complex* t2, ThreadTeam* team) {
  if (n < 2) return;
  // The strictly upper triangle is kept the mirror of the lower one from here on: a step
  // changes row r and column r of the lower triangle only, so only their mirrors are renewed
  // (the last step renews none, which leaves the mirror of the lower triangle before it).
  // Where a step reads the conjugated diagonal it conjugates the element itself.
  mirror_strictly_lower(a, n);
  const Matrix<const Complex> a_read(a.col(1), a.ld());
  for (int r = n - 1; r >= 1; --r) {
    // x(q) = b(q,r) = L(q,r), q > r
    auto x = [&](int q) { return b(q, r); };

    // a(r,r) := ((a(r,r) - sigma1) - sigma2) + sigma3 with
    //   sigma1 = sum_u conj(x(u)) * a(u,r),  sigma2 = sum_u x(u) * a(r,u),
    //   sigma3 = sum_u sum_q (conj(x(q)) * x(u)) * a(q,u),   u, q = r+1 .. n
    Complex sigma1 = kZero;
    Complex sigma2 = kZero;
    Complex sigma3 = kZero;
    auto form_sigmas = [&] {
      for (int u = r + 1; u <= n; ++u) {
        sigma1 = add(sigma1, conj_mul(x(u), a(u, r)));
        sigma2 = add(sigma2, mul(x(u), a(r, u)));
        for (int q = r + 1; q <= n; ++q) {
          sigma3 = add(sigma3, mul(conj_mul(x(q), x(u)), a(q, u)));
        }
      }
    };
    if (team == nullptr || team->size() < 2) {
      form_new_row(a_read, b, n, r, 1, r - 1, t1);
      form_new_column(a_read, b, n, r, r + 1, n, t2);
      form_sigmas();
    } else {
      // The sums of a(r,r) are one chain of additions: member 0 forms them while the others
      // share the new row and column; all only read a until the run ends.
      const int parts = team->size() - 1;
      team->run([&](int t) {
        if (t == 0) {
          form_sigmas();
          return;
        }
        const Range row = share(r - 1, parts, t - 1);
        form_new_row(a_read, b, n, r, row.begin + 1, row.end, t1);
        const Range column = share(n - r, parts, t - 1);
        form_new_column(a_read, b, n, r, r + column.begin + 1, r + column.end, t2);
      });
    }
    a(r, r) = add(sub(sub(a(r, r), sigma1), sigma2), sigma3);

    for (int u = 1; u <= r - 1; ++u) a(r, u) = t1[u - 1];
    for (int u = r + 1; u <= n; ++u) a(u, r) = t2[u - 1];
    if (r > 1) {
      for (int u = 1; u <= r - 1; ++u) a(u, r) = conjugate(t1[u - 1]);
      for (int u = r + 1; u <= n; ++u) a(r, u) = conjugate(t2[u - 1]);
    }
  }
}

void scale_to_standard(Matrix<Complex> a, Matrix<const Complex> b, const Complex* cw, int n) {
  for (int s = 1; s <= n; ++s) {
    a(s, s) = divide(a(s, s), cw[s - 1]);
    for (int u = 1; u <= s - 1; ++u) {
      // (a(s,u) * s(u)) * s(s)
      a(s, u) = mul(mul(a(s, u), b(u, u)), b(s, s));
    }
  }
}

void back_transform_generalized(Matrix<Complex> v, Matrix<const Complex> b, int n, long long nvec,
                                ThreadTeam* team) {
  auto columns = [&](long long first, long long last) {
    for (long long j = first; j <= last; ++j) {
      Complex* y = v.col(1) + (j - 1) * v.ld();  // column j, y[i-1] = v(i,j)
      for (int i = 1; i <= n; ++i) y[i - 1] = mul(y[i - 1], b(i, i));
      // Forward substitution with the unit lower triangular L
      for (int r = 1; r <= n - 1; ++r) {
        const Complex q = y[r - 1];
        for (int i = r + 1; i <= n; ++i) y[i - 1] = sub(y[i - 1], mul(b(i, r), q));
      }
    }
  };
  if (team == nullptr) {
    columns(1, nvec);
    return;
  }
  const int parts = team->size();
  team->run([&](int t) {
    // nvec <= n, so the column count is an int
    const Range mine = share(static_cast<int>(nvec), parts, t);
    columns(mine.begin + 1LL, mine.end);
  });
}

}  // namespace matdiag::detail
