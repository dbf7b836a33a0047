// The one way the solver's phases address the caller's column-major arrays.
#pragma once

#include <cstddef>
#include <type_traits>

namespace matdiag::detail {

// A view of a column-major matrix in the caller's storage with leading dimension ld:
// element (i, j), 1-based as in the routines' comments, lies at data[(i-1) + (j-1)*ld].
// Scalar code names elements as a(i, j); vector kernels take a column as a plain array,
// a.col(j)[i-1] being element (i, j). The view owns nothing and checks nothing.
template <class T>
class Matrix {
 public:
  constexpr Matrix(T* data, std::ptrdiff_t ld) noexcept : data_(data), ld_(ld) {}
  // A view of non-const elements is also a view of const ones.
  template <class U>
  requires std::is_same_v<const U, T> &&
      (!std::is_same_v<U, T>)constexpr Matrix(Matrix<U> m) noexcept
      : data_(m.col(1)), ld_(m.ld()) {}

  T& operator()(int i, int j) const { return data_[(i - 1) + (j - 1) * ld_]; }
  T* col(int j) const { return data_ + (j - 1) * ld_; }
  std::ptrdiff_t ld() const { return ld_; }
  // The columns j, j+1, ... as a matrix of their own.
  Matrix from_col(int j) const { return Matrix(col(j), ld_); }

 private:
  T* data_;
  std::ptrdiff_t ld_;
};

}  // namespace matdiag::detail
