// saveeig: the writer of the result file matrix.out.
#pragma once

#include <cstdint>
#include <string_view>

#include "chunked_output.h"
#include "matdiag/eigen.h"
#include "progress.h"

namespace matdiag::driver {

// Writes the eigenvalues and eigenvectors into the result file `fname` (trailing blanks
// ignored) through the result unit (8), every record a free-form write:
//   n                          order
//   "Eigen values"
//   i e(i)                     i = 1 .. n
//   "Eigen vectors"
//   i j re(v(i,j)) im(v(i,j))  i = 1 .. n (outer), j = 1 .. n (inner): component i of
//                              eigenvector j, the two parts as two reals
// For n <= 0 only the order and the two title records. The file is created when missing,
// emptied by its first record, written from its start and closed on return; a failed open or
// write ends the run with a run-time error report.
//
//   fname  in  name of the result file
//   e      in  e(1..n)
//   v      in  ldv-by-n complex, column-major; column j the eigenvector of e(j)
//   ldv    in  leading dimension of v, ldv >= n
//   n      in  order
//   chunking   how the component records are formatted in chunks of rows (the file's bytes
//              are the same for every chunking)
//   progress   the status line: the stage "writing <fname>", advanced row by row
void saveeig(std::string_view fname, const double* e, const Complex* v, std::int32_t ldv,
             std::int32_t n, const Chunking& chunking, ProgressLine& progress);

}  // namespace matdiag::driver
