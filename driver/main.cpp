// The matdiag program: diagonalizes the Hermitian matrix of matrix.in in the current
// directory. Arguments are ignored.
#include "run.h"

int main() { return matdiag::run_matdiag(); }
