// The matdiag program: diagonalizes the Hermitian matrix of matrix.in in the current
// directory. --help and --version as the first argument print the usage or the version
// instead; other arguments are ignored.
#include "run.h"
#include "usage.h"

int main(int argc, char** argv) {
  if (const auto status = matdiag::driver::answer_help_or_version(argc, argv)) return *status;
  return matdiag::run_matdiag();
}
