// The program: its run sequence from the input file to the listing and result files.
#pragma once

namespace matdiag {

// Runs the program once in the current directory and returns its exit status:
//   0  complete run: matrix.txt and matrix.out written
//   1  input rejected: the index mismatch stop of the reader (matrix.txt and matrix.out
//      untouched), or an order below 2 refused by eigch (every record still written)
//   2  run-time error report on standard error (missing or malformed input, failed open or
//      write)
// Every file is closed on return. Each call starts from fresh storage, so a process may run
// the program more than once.
int run_matdiag();

}  // namespace matdiag
