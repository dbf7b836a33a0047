#include "rdmtx.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "matdiag/textio/input.h"
#include "matdiag/textio/record.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "program.h"
#include "thread_plan.h"

namespace matdiag::driver {

namespace {

using textio::InputItem;

// Length of the text that receives the titles.
constexpr std::size_t kTitleLength = 80;

// The values of the element record last read. They start as zero indices and a zero value,
// so a null index in the first element record never matches its position; a null value in a
// later record keeps what the record before it gave.
struct ElementRecord {
  std::int32_t ii = 0;
  std::int32_t jj = 0;
  double re = 0.0;
  double im = 0.0;
};

// Writes the index mismatch record on standard output (unless `quiet`) and ends the run with
// status 1, the record carried in the stop.
[[noreturn]] void stop_on_mismatch(std::int32_t i, std::int32_t j, const ElementRecord& r,
                                   ProgressLine& progress, bool quiet) {
  progress.erase();
  textio::ListRecord record;
  record.add("Error: Inconsistent (i,j): ");
  record.add(i);
  record.add(j);
  record.add(r.ii);
  record.add(r.jj);
  record.add(r.re);
  record.add(r.im);
  if (!quiet) textio::write_record(textio::kStdoutUnit, record.view());
  IndexMismatchStop stop;
  stop.status = 1;
  stop.record = std::string(record.view());
  throw stop;
}

// Reads one title record into `title` (kTitleLength characters, blank padded).
void read_title(char* title) {
  textio::read_list(kInputUnit, {InputItem::text(title, kTitleLength)});
}

// Reads the n^2 element records of one matrix in row order, checks the indices of each and
// hands the element to `fill`. Threads parse the input ahead as `ahead` says. The status line
// advances by one unit per row, from `rows_before`.
void read_matrix(MatrixFill fill, std::int32_t n, ElementRecord& r, const textio::ReadAhead& ahead,
                 ProgressLine& progress, std::uint64_t rows_before, bool quiet) {
  const std::int64_t row = n > 0 ? n : 0;
  // The position (i, j) of the next record: the reads come in order, k = 0, 1, ...
  std::int32_t i = 1;
  std::int32_t j = 1;
  textio::read_records(kInputUnit, row * row,
                       {InputItem::integer(r.ii), InputItem::integer(r.jj), InputItem::real(r.re),
                        InputItem::real(r.im)},
                       ahead, [&](std::int64_t) {
                         if (r.ii != i || r.jj != j) stop_on_mismatch(i, j, r, progress, quiet);
                         fill.put(i, j, Complex(r.re, r.im));
                         if (j < n) {
                           ++j;
                           return;
                         }
                         progress.advance(rows_before + static_cast<std::uint64_t>(i));
                         ++i;
                         j = 1;
                       });
  fill.finish();
}

}  // namespace

void rdmtx(std::string_view fname, Storage& s, std::int32_t& n, double& eps, int threads,
           ProgressLine& progress, InputExtras* extras) {
  const std::string stage = "reading " + std::string(fname);
  progress.stage(stage, 0);
  textio::open_input(kInputUnit, fname);
  textio::read_list(kInputUnit, {InputItem::integer(n), InputItem::real(eps)});
  const std::uint64_t rows = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  progress.stage(stage, 2 * rows);

  const Fill mode = s.fit_order(n);
  char title[kTitleLength];
  std::fill(title, title + kTitleLength, ' ');
  ElementRecord r;

  const textio::ReadAhead ahead{plan_threads(n, threads).read};
  const bool quiet = extras != nullptr;
  read_title(title);
  if (extras != nullptr) extras->title_a.assign(title, kTitleLength);
  read_matrix(MatrixFill(s.a, n, s.lda, mode), n, r, ahead, progress, 0, quiet);
  read_title(title);
  if (extras != nullptr) extras->title_b.assign(title, kTitleLength);
  read_matrix(MatrixFill(s.b, n, s.lda, mode), n, r, ahead, progress, rows, quiet);

  s.complete_order();
  textio::close_unit(kInputUnit);
}

}  // namespace matdiag::driver
