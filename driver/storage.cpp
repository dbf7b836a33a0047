#include "storage.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace matdiag::driver {

namespace {

// First capacity of a growing matrix: as many elements as the storage set aside for nmax.
constexpr std::size_t kFirstCapacity = static_cast<std::size_t>(kNmax) * kNmax;

// Allocates the arrays other than A and B for leading dimension lda, all zero, V in the
// pages given.
void allocate_results(Storage& s, Pages pages) {
  const auto ld = static_cast<std::size_t>(s.lda);
  s.v.assign_zero(ld * ld, pages);
  s.e.assign(ld, 0.0);
  s.w.assign(ld * static_cast<std::size_t>(kWorkColumns), 0.0);
  s.iw.assign(ld, 0);
}

// Sets aside A, B and V for leading dimension lda, all zero, in the pages given, and the
// other arrays.
void set_aside(Storage& s, Pages pages) {
  const auto ld = static_cast<std::size_t>(s.lda);
  s.a.assign_zero(ld * ld, pages);
  s.b.assign_zero(ld * ld, pages);
  allocate_results(s, pages);
}

}  // namespace

void Storage::reset() {
  lda = kNmax;
  set_aside(*this, Pages::kBySize);
}

Fill Storage::fit_order(std::int32_t n) {
  if (n <= kNmax) {
    // Nothing is written yet: the zero matrices are mapped again, in huge pages.
    if (n >= kHugePagesFromOrder) set_aside(*this, Pages::kHuge);
    return Fill::kInPlace;
  }
  lda = n;
  // The storage of order nmax is given back: the matrices of order n grow from nothing.
  a.release();
  b.release();
  v.release();
  e = std::vector<double>();
  w = std::vector<double>();
  iw = std::vector<int>();
  return Fill::kGrowing;
}

void Storage::complete_order() {
  if (v.empty()) allocate_results(*this, Pages::kHuge);  // lda = n > nmax
}

void MatrixFill::put_slowly(std::int32_t i, std::int32_t j, Complex value) {
  switch (fill_) {
    case Fill::kInPlace:
      m_[static_cast<std::size_t>(i - 1) +
         static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(lda_)] = value;
      return;
    case Fill::kGrowing:
      if (m_.size() == m_.capacity()) {
        const std::size_t total = static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_);
        m_.reserve(std::min(total, std::max(kFirstCapacity, 2 * m_.capacity())), Pages::kHuge);
      }
      m_.push_back(value);  // row-major offset (i-1) n + (j-1)
      return;
  }
}

void MatrixFill::finish() {
  if (fill_ != Fill::kGrowing) return;
  // Row-major to column-major of a square: swap (i, j) with (j, i) above the diagonal, tile
  // by tile, so that the rows and columns of a tile stay in cache while it is swapped.
  constexpr std::size_t kTile = 16;
  const auto n = static_cast<std::size_t>(n_);
  for (std::size_t ib = 0; ib < n; ib += kTile) {
    const std::size_t ie = std::min(n, ib + kTile);
    for (std::size_t jb = ib; jb < n; jb += kTile) {
      const std::size_t je = std::min(n, jb + kTile);
      for (std::size_t i = ib; i < ie; ++i) {
        for (std::size_t j = std::max(jb, i + 1); j < je; ++j)
          std::swap(m_[i * n + j], m_[j * n + i]);
      }
    }
  }
}

}  // namespace matdiag::driver
