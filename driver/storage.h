// The driver's storage for one run: the matrices A, B and V, the eigenvalues and the work
// arrays of eigch, all column-major with one leading dimension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matdiag/eigen.h"
#include "paged_array.h"

namespace matdiag::driver {

// The order up to which the storage is set aside before the input is read, and the least
// leading dimension of every run.
inline constexpr std::int32_t kNmax = 200;

// The order from which A, B and V are mapped in huge pages (Pages::kHuge). Filled, each
// matrix of order n touches about n * nmax * 16 bytes, 0.8 n ordinary pages. On the virtual
// machine of the speed table (README) a page fault cost 8.5 microseconds and clearing a huge
// page 0.07 to 0.15 milliseconds: one thread at order 100 took 11.9 ms with huge pages against
// 13.7 without, while at order 10 the three huge pages made the run 0.5 ms slower.
inline constexpr std::int32_t kHugePagesFromOrder = 100;

// How the element records of an order are stored (Storage::fit_order).
enum class Fill {
  kInPlace,  // n <= nmax: straight into the nmax-by-nmax matrices set aside before the run
  kGrowing,  // n > nmax: lda = n, each matrix grows with the elements actually read
};

// Storage of one run. reset() sets aside nmax-by-nmax matrices, all zero, before the input is
// read; an order from kHugePagesFromOrder to nmax maps them again in huge pages before any
// element is read. An order above nmax gets lda = n, but memory only as the input delivers
// elements: A and B grow record by record (MatrixFill below) and V and the work arrays are
// allocated once both matrices are complete (complete_order()), all in huge pages. So no
// input, whatever order its header claims, makes the program set aside more than twice the
// elements it actually gave, rounded up to whole huge pages, plus the nmax-by-nmax storage,
// and only the pages written are held. A, B and V are PagedArrays: V's zero elements cost
// nothing until the solver writes them.
//
//   a, b   lda-by-lda complex; A and B as read (a is overwritten by eigch)
//   v      lda-by-lda complex; column j the eigenvector of e(j), zero until eigch writes it
//   e      lda reals, zero until eigch writes them (a refused order leaves them 0.0)
//   w      lda-by-kWorkColumns reals, work array of eigch
//   iw     lda integers, work array of eigch
struct Storage {
  std::int32_t lda = kNmax;
  PagedArray a, b, v;
  std::vector<double> e, w;
  std::vector<int> iw;

  // Sets aside the nmax-by-nmax storage, every element zero.
  void reset();

  // Prepares the storage for order n, read from the header. n <= nmax: kInPlace (A, B and V
  // zero, in huge pages from kHugePagesFromOrder on). A larger n: kGrowing, with lda = n and
  // every array emptied.
  Fill fit_order(std::int32_t n);

  // After A and B of order n have been read completely: sets aside V, e, w and iw for lda
  // (all zero) when they are not there yet.
  void complete_order();

  // Offset of element (i, j), 1-based, in a, b or v.
  std::size_t at(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i - 1) +
           static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(lda);
  }
};

// Puts the elements of one matrix of order n into a matrix of the storage as their records
// arrive, row by row (j fastest), each element once.
//   kInPlace  each element goes straight to its column-major place (i, j), leading
//             dimension lda.
//   kGrowing  the matrix (empty at first) grows by appending the elements in their row-major
//             order, its capacity nmax^2 elements at first, then doubling up to n^2;
//             finish() turns the complete square into column-major order in place (lda = n).
class MatrixFill {
 public:
  MatrixFill(PagedArray& m, std::int32_t n, std::int32_t lda, Fill fill)
      : m_(m), n_(n), lda_(lda), fill_(fill) {}

  // Stores element (i, j), the next one in row order.
  void put(std::int32_t i, std::int32_t j, Complex value) {
    if (fill_ == Fill::kGrowing && m_.size() < m_.capacity()) {
      m_.push_back(value);  // row-major offset (i-1) n + (j-1)
      return;
    }
    put_slowly(i, j, value);
  }

  // After the last element (n, n): puts a grown matrix into column-major order.
  void finish();

 private:
  // put() in place, or after growing the matrix.
  void put_slowly(std::int32_t i, std::int32_t j, Complex value);

  PagedArray& m_;
  std::int32_t n_;
  std::int32_t lda_;
  Fill fill_;
};

}  // namespace matdiag::driver
