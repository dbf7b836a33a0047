// PagedArray: an array of complex elements in anonymous memory mappings of its own, grown
// without copying (mremap) and given back to the system as soon as it is emptied.
#pragma once

#include <cstddef>

#include "matdiag/eigen.h"

namespace matdiag::driver {

// How an array's memory is mapped.
enum class Pages {
  kBySize,  // huge pages from the size of one huge page on, ordinary pages below it
  kHuge,    // whole huge pages at any size: for an array most of whose pages will be written,
            // where one fault that clears a huge page costs less than the faults of the
            // ordinary pages it replaces
};

// An array of complex elements in memory pages of its own, taken from the system as needed:
// new elements are zero without being written (the pages come zeroed), and the array grows
// in place or by moving its pages, never by copying its elements. Large arrays (and any array
// mapped with Pages::kHuge) ask for huge pages, so that filling them costs few page faults.
// Memory is given back at once when the array is emptied or destroyed. A failure to obtain
// memory throws std::bad_alloc.
class PagedArray {
 public:
  PagedArray() = default;
  PagedArray(PagedArray&& other) noexcept;
  PagedArray& operator=(PagedArray&& other) noexcept;
  PagedArray(const PagedArray&) = delete;
  PagedArray& operator=(const PagedArray&) = delete;
  ~PagedArray() { release(); }

  // n elements, all zero, in place of the old contents (whose pages are given back first).
  void assign_zero(std::size_t n, Pages pages = Pages::kBySize);
  // Room for n elements in all (the new ones zero); the contents stay.
  void reserve(std::size_t n, Pages pages = Pages::kBySize);
  // Appends one element; the capacity must be larger than the size (reserve()).
  void push_back(Complex value) { data_[size_++] = value; }
  // No elements and no memory.
  void release() noexcept;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  Complex* data() { return data_; }
  const Complex* data() const { return data_; }
  Complex& operator[](std::size_t k) { return data_[k]; }
  const Complex& operator[](std::size_t k) const { return data_[k]; }

 private:
  Complex* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t bytes_ = 0;  // mapped bytes, a whole number of pages
};

}  // namespace matdiag::driver
