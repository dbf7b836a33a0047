// Blank runs of fields and records written without a call: a field's padding and the blank
// skips of a record are a few characters, where a call to memset costs more than the stores.
// Not installed: used by field.cpp and record.cpp.
#pragma once

#include <cstddef>
#include <cstring>

namespace matdiag::textio::detail {

// Fills out[0 .. n) with blanks, eight at a time with the last eight overlapping (four, two
// or one for the shortest runs).
inline void fill_blanks(char* out, std::size_t n) {
  static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(out + i, kBlanks, 8);
    std::memcpy(out + n - 8, kBlanks, 8);
  } else if (n >= 4) {
    std::memcpy(out, kBlanks, 4);
    std::memcpy(out + n - 4, kBlanks, 4);
  } else if (n >= 2) {
    std::memcpy(out, kBlanks, 2);
    std::memcpy(out + n - 2, kBlanks, 2);
  } else if (n == 1) {
    out[0] = ' ';
  }
}

}  // namespace matdiag::textio::detail
