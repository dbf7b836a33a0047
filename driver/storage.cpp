#include "driver/storage.h"

#include <algorithm>

namespace matdiag::driver {

namespace {

// Number of columns of the work array w of eigch.
constexpr std::size_t kWorkColumns = 7;

// Allocates every array for leading dimension lda, all zero.
void allocate(Storage& s, std::int32_t lda) {
  const auto ld = static_cast<std::size_t>(lda);
  s.lda = lda;
  s.a.assign(ld * ld, Complex(0.0, 0.0));
  s.b.assign(ld * ld, Complex(0.0, 0.0));
  s.v.assign(ld * ld, Complex(0.0, 0.0));
  s.e.assign(ld, 0.0);
  s.w.assign(ld * kWorkColumns, 0.0);
  s.iw.assign(ld, 0);
}

}  // namespace

void Storage::reset() { allocate(*this, kNmax); }

bool Storage::fit_order(std::int32_t n, std::size_t reads_left) {
  if (n <= lda) return true;
  // Reads still needed after the header: two titles and n^2 element records per matrix.
  // n < 2^31, so 2 n^2 + 2 < 2^63 fits the 64-bit count.
  const auto order = static_cast<std::uint64_t>(n);
  const std::uint64_t reads_needed = 2 * order * order + 2;
  if (static_cast<std::uint64_t>(reads_left) < reads_needed) return false;
  allocate(*this, std::max(kNmax, n));
  return true;
}

}  // namespace matdiag::driver
