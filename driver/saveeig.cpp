/*
 * Writes the order, the eigenvalues and the eigenvector components in turn through one unit,
 * opened and closed here; write_rows drives the component loop and calls back for each record.
 */
#include "saveeig.h"

#include <cstddef>
#include <string>

#include "matdiag/textio/record.h"
#include "matdiag/textio/unit.h"
#include "program.h"

namespace matdiag::driver {

void saveeig(std::string_view fname, const double* e, const Complex* v, std::int32_t ldv,
             std::int32_t n, const Chunking& chunking, ProgressLine& progress) {
  // A negative n cast to unsigned would become a huge total, so it counts as 0.
  progress.stage("writing " + std::string(fname), n > 0 ? static_cast<std::uint64_t>(n) : 0);
  textio::open_output(kResultUnit, fname);
  textio::write_list(kResultUnit, n);

  textio::write_list(kResultUnit, "Eigen values");
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::write_list(kResultUnit, i, e[i - 1]);
  }

  textio::write_list(kResultUnit, "Eigen vectors");
  const auto ld = static_cast<std::size_t>(ldv);
  write_rows(kResultUnit, n, chunking, progress,
             [v, ld](textio::RecordBlock& block, std::int32_t i, std::int32_t j) {
               // Offset in column-major order: with ld = 200, component (2, 3) is v[1 + 2 * 200] =
               // v[401].
               const Complex& c =
                   v[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld];
               block.add_list(i, j, c.real(), c.imag());
             });

  textio::close_unit(kResultUnit);
}

}  // namespace matdiag::driver
