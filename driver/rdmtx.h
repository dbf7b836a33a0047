// rdmtx: the reader of the input file matrix.in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "program.h"
#include "progress.h"
#include "storage.h"

namespace matdiag::driver {

// The index mismatch stop of rdmtx: exit status 1, and the record that reports it.
struct IndexMismatchStop : ProgramStop {
  std::string record;
};

// What a reader other than the program asks of rdmtx: the two titles as read (80 characters,
// blank padded), and the mismatch record carried in the stop instead of written.
struct InputExtras {
  std::string title_a, title_b;
};

// Reads the order, the tolerance and the matrices A and B from the input file `fname`
// (trailing blanks ignored) through the input unit (4), with one free-form read per record:
//   n eps                      header
//   title                      title of A, discarded
//   i j re im                  n^2 element records of A, row by row (j runs fastest)
//   title                      title of B, discarded
//   i j re im                  n^2 element records of B, row by row
// Each element record must carry the indices (i, j) of its position; its value is then
// stored at s.a or s.b (i, j). The first record that does not ends the run with the index
// mismatch stop: one record on standard output
//   "Error: Inconsistent (i,j): " i j ii jj re im
// and exit status 1 (IndexMismatchStop, a ProgramStop of program.h, carrying the record). A missing
// file, a malformed value or an early end of the file end the run with a run-time error report
// (textio::RunTimeError).
//
//   fname  in      name of the input file
//   s      in,out  storage set aside by Storage::reset(). For n > nmax, lda becomes n and A
//                  and B grow with the elements read (Storage::fit_order, MatrixFill), V and
//                  the work arrays are set aside once both are complete.
//   n      in,out  order; keeps its value when the header gives a null value
//   eps    in,out  tolerance, as read; keeps its value when the header gives a null value
//   threads in     threads at hand (>= 1); plan_threads(n, threads).read of them parse the
//                  element records ahead (textio::read_records). Values, reports and the
//                  mismatch stop are the same for every count.
//   progress  the status line: the stage "reading <fname>", advanced row by row; erased
//             before the mismatch record is written
//   extras    null for the program; otherwise the titles are stored there and the mismatch
//             record is not written (only carried in the stop)
// Elements outside the leading n-by-n blocks keep their contents. The file is closed on
// return; after a stop or a run-time error the caller closes it (textio::close_unit(kInputUnit)).
void rdmtx(std::string_view fname, Storage& s, std::int32_t& n, double& eps, int threads,
           ProgressLine& progress, InputExtras* extras = nullptr);

}  // namespace matdiag::driver
