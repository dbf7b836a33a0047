// The driver's storage for one run: the matrices A, B and V, the eigenvalues and the work
// arrays of eigch, all column-major with one leading dimension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matdiag/eigen.h"

namespace matdiag::driver {

// The order up to which the storage is set aside before the input is read, and the least
// leading dimension of every run.
inline constexpr std::int32_t kNmax = 200;

// Storage of one run. reset() sets aside nmax-by-nmax matrices, all zero, before the input is
// read; fit_order() grows them to the order read from the header when that order is above
// nmax and the input file still holds enough lines to fill them.
//
//   a, b   lda-by-lda complex; A and B as read (a is overwritten by eigch)
//   v      lda-by-lda complex; column j the eigenvector of e(j), zero until eigch writes it
//   e      lda reals, zero until eigch writes them (a refused order leaves them 0.0)
//   w      lda-by-7 reals, work array of eigch
//   iw     lda integers, work array of eigch
struct Storage {
  std::int32_t lda = kNmax;
  std::vector<Complex> a, b, v;
  std::vector<double> e, w;
  std::vector<int> iw;

  // Sets aside the nmax-by-nmax storage, every element zero.
  void reset();

  // Makes the matrices hold order n and returns true, or returns false when they cannot:
  // n <= nmax always fits; a larger n gets lda = n only when `reads_left` (an upper bound on
  // the reads the input file can still satisfy) covers the 2 n^2 + 2 reads that fill A and B.
  // Otherwise nothing is allocated: the input ends before the matrices would be complete.
  bool fit_order(std::int32_t n, std::size_t reads_left);

  // Offset of element (i, j), 1-based, in a, b or v.
  std::size_t at(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(lda);
  }
};

}  // namespace matdiag::driver
