// The listing file matrix.txt: the problem as read, then the eigenvalues and eigenvectors,
// written through the listing unit (program.h). The file is connected before the input is
// read and closed after the result file is written, so that every record of the run lands
// in one connection.
#pragma once

#include <cstdint>
#include <string_view>

#include "chunked_output.h"
#include "progress.h"
#include "storage.h"

namespace matdiag::driver {

// Connects the listing file `fname` (trailing blanks ignored) to the listing unit. A failed
// open ends the run with a run-time error report.
void open_listing(std::string_view fname);

// The problem: the header record
//   " nOrb=" n "   eps=" eps       (free-form)
// then one record per element, row by row: i, j, A(i,j), B(i,j) under
// (i3,3x,i3,5x,4(g12.6,x)), each complex value as its real and imaginary part. The element
// records are formatted in chunks of rows as `chunking` says, the file's bytes the same for
// every chunking. The status line advances by one unit per row.
void list_problem(const Storage& s, std::int32_t n, double eps, const Chunking& chunking,
                  ProgressLine& progress);

// The results: "Eigen values", one record " E=" e(i) per eigenvalue (free-form), then one
// record per eigenvector component, row by row: i, j, v(i,j) under (i3,3x,i3,5x,2(g12.6,x)),
// component i of the eigenvector of e(j). The component records are formatted in chunks of
// rows as `chunking` says, the file's bytes the same for every chunking. The status line
// advances by one unit per row.
void list_eigenpairs(const Storage& s, std::int32_t n, const Chunking& chunking,
                     ProgressLine& progress);

// Closes the listing file: its buffered records reach it (textio::close_unit).
void close_listing();

}  // namespace matdiag::driver
