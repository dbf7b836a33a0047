#include "saveeig.h"

#include <cstddef>
#include <string>

#include "matdiag/textio/unit.h"
#include "program.h"

namespace matdiag::driver {

void saveeig(std::string_view fname, const double* e, const Complex* v, std::int32_t ldv,
             std::int32_t n, ProgressLine& progress) {
  progress.stage("writing " + std::string(fname), n > 0 ? static_cast<std::uint64_t>(n) : 0);
  textio::open_output(kResultUnit, fname);
  textio::write_list(kResultUnit, n);

  textio::write_list(kResultUnit, "Eigen values");
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::write_list(kResultUnit, i, e[i - 1]);
  }

  textio::write_list(kResultUnit, "Eigen vectors");
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n; ++j) {
      const Complex& c = v[static_cast<std::size_t>(i - 1) +
                           static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldv)];
      textio::write_list(kResultUnit, i, j, c.real(), c.imag());
    }
    progress.advance(static_cast<std::uint64_t>(i));
  }

  textio::close_unit(kResultUnit);
}

}  // namespace matdiag::driver
