// Links the installed library and solves a 2-by-2 problem: eigenvalues 3 and 1.
#include <matdiag/eigen.h>

int main() {
  using matdiag::Complex;
  Complex a[4] = {{2.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}, {2.0, 0.0}};
  double w[2 * matdiag::kWorkColumns];
  int iw[2];
  double e[2];
  Complex v[4];
  double eps = -1.0;
  int ierr = 0;
  matdiag::eigch(a, 2, 2, 2, 2, eps, w, iw, e, v, ierr);
  return (ierr == 0 && e[0] == 3.0 && e[1] == 1.0 && eps == 1e-14) ? 0 : 1;
}
