// The program's input file from Python: read by the program's own reader (rdmtx), whose
// reports become the text of the error.
#include "files.h"

#include <mutex>
#include <string>

#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "program.h"
#include "progress.h"
#include "rdmtx.h"
#include "storage.h"

namespace matdiag::python {

namespace {

// The reader works through the process's table of units: one read at a time.
std::mutex reader_lock;

std::vector<Complex> leading_block(const driver::PagedArray& x, int n, int lda) {
  const auto order = static_cast<std::size_t>(n);
  std::vector<Complex> m(order * order);
  for (std::size_t j = 0; j < order; ++j) {
    for (std::size_t i = 0; i < order; ++i) {
      m[i + j * order] = x[i + j * static_cast<std::size_t>(lda)];
    }
  }
  return m;
}

}  // namespace

InputFile read_input_file(const std::string& path) {
  std::lock_guard<std::mutex> guard(reader_lock);
  InputFile f;
  driver::Storage s;
  driver::InputExtras extras;
  driver::ProgressLine quiet = driver::ProgressLine::inactive();
  std::int32_t n = 0;
  try {
    s.reset();
    driver::rdmtx(path, s, n, f.eps, 1, quiet, &extras);
  } catch (const textio::RunTimeError& e) {
    textio::close_unit(driver::kInputUnit);
    f.error = e.location_line() + "\nRuntime error: " + e.reason();
    return f;
  } catch (const driver::IndexMismatchStop& stop) {
    textio::close_unit(driver::kInputUnit);
    f.error = stop.record;
    return f;
  }
  f.n = n;
  f.title_a = extras.title_a;
  f.title_b = extras.title_b;
  if (n >= 1) {
    f.a = leading_block(s.a, n, s.lda);
    f.b = leading_block(s.b, n, s.lda);
  }
  return f;
}

}  // namespace matdiag::python
