// The driver's storage: matrices filled record by record in row order land column-major at
// every order, across every step by which a growing matrix takes more memory, and a paged
// array's new elements are zero while its old ones survive each growth.
#include "storage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace matdiag::testing {
namespace {

using driver::Fill;
using driver::MatrixFill;
using driver::PagedArray;
using driver::Storage;

// A value that tells its position apart from every other.
Complex element(std::int32_t i, std::int32_t j) { return Complex(i, -j); }

// Orders set aside in advance (3, 200) and grown ones: one element more than the first
// capacity (201), past a huge page (365: 2.1 MB), past several (700: 7.8 MB); orders not a
// multiple of the transposition's tiles.
TEST(MatrixFillTest, RowOrderRecordsLandColumnMajor) {
  for (const std::int32_t n : {3, 200, 201, 365, 700}) {
    SCOPED_TRACE(n);
    Storage s;
    s.reset();
    const Fill mode = s.fit_order(n);
    EXPECT_EQ(mode, n <= driver::kNmax ? Fill::kInPlace : Fill::kGrowing);
    MatrixFill fill(s.a, n, s.lda, mode);
    for (std::int32_t i = 1; i <= n; ++i) {
      for (std::int32_t j = 1; j <= n; ++j) fill.put(i, j, element(i, j));
    }
    fill.finish();
    s.complete_order();
    std::size_t wrong = 0;
    for (std::int32_t j = 1; j <= n; ++j) {
      for (std::int32_t i = 1; i <= n; ++i) wrong += s.a[s.at(i, j)] != element(i, j);
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_GE(s.v.size(), static_cast<std::size_t>(s.lda) * static_cast<std::size_t>(n));
    EXPECT_EQ(s.v[0], Complex(0.0, 0.0));
    EXPECT_EQ(s.v[s.at(n, n)], Complex(0.0, 0.0));
  }
}

// Growth from nothing in steps that cross pages and huge pages keeps every element written,
// and every element beyond them reads zero; assign_zero starts over with zeros.
TEST(PagedArrayTest, GrowthKeepsElementsAndAddsZeros) {
  PagedArray m;
  std::size_t written = 0;
  for (const std::size_t capacity : {1u, 300u, 40000u, 131073u, 600000u}) {
    SCOPED_TRACE(capacity);
    m.reserve(capacity);
    ASSERT_GE(m.capacity(), capacity);
    for (std::size_t k = 0; k < written; ++k) {
      ASSERT_EQ(m[k], Complex(static_cast<double>(k), 1.0)) << k;
    }
    std::size_t nonzero = 0;
    for (std::size_t k = written; k < m.capacity(); ++k) {
      nonzero += m.data()[k] != Complex(0.0, 0.0);
    }
    EXPECT_EQ(nonzero, 0u);
    while (m.size() < capacity) m.push_back(Complex(static_cast<double>(m.size()), 1.0));
    written = capacity;
  }
  m.assign_zero(1000);
  EXPECT_EQ(m.size(), 1000u);
  EXPECT_EQ(m[0], Complex(0.0, 0.0));
  EXPECT_EQ(m[999], Complex(0.0, 0.0));
  m.release();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.data(), nullptr);
}

// An array mapped in huge pages at any size takes whole huge pages from a huge-page boundary,
// reads zero throughout, and keeps its elements when it grows with ordinary requests.
TEST(PagedArrayTest, HugePagesAtAnySize) {
  constexpr std::size_t kHugeElements = (std::size_t{2} << 20) / sizeof(Complex);
  PagedArray m;
  m.assign_zero(1000, driver::Pages::kHuge);
  EXPECT_EQ(m.size(), 1000u);
  EXPECT_EQ(m.capacity(), kHugeElements);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data()) % (std::size_t{2} << 20), 0u);
  std::size_t nonzero = 0;
  for (std::size_t k = 0; k < m.capacity(); ++k) nonzero += m.data()[k] != Complex(0.0, 0.0);
  EXPECT_EQ(nonzero, 0u);
  m[999] = Complex(1.0, -1.0);
  m.reserve(kHugeElements + 1);
  EXPECT_EQ(m.capacity(), 2 * kHugeElements);
  EXPECT_EQ(m[999], Complex(1.0, -1.0));
  EXPECT_EQ(m.data()[kHugeElements], Complex(0.0, 0.0));
}

}  // namespace
}  // namespace matdiag::testing
