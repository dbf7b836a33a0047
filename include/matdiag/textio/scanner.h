// The free-form scanner: reads item lists from an in-memory buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace matdiag::textio {

// A destination of a free-form read.
struct InputItem {
  enum class Type { Integer, Real, Text };
  Type type;
  void* target;
  std::size_t length;  // Text: the fixed length L of the destination

  static InputItem integer(std::int32_t& v) { return {Type::Integer, &v, 0}; }
  static InputItem real(double& v) { return {Type::Real, &v, 0}; }
  static InputItem text(char* dst, std::size_t len) { return {Type::Text, dst, len}; }
};

}  // namespace matdiag::textio
