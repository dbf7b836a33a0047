// Record assembly: one record's characters, without the CR LF terminator and without I/O.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace matdiag::textio {

// A free-form record: the record opener (one blank) before the first item, one blank between
// items (none between two text items), each item rendered as a list item.
class ListRecord {
 public:
  void add(std::string_view text);
  void add(const char* text) { add(std::string_view(text)); }
  void add(std::int32_t value);
  void add(double value);
  void add(std::complex<double> value);
  std::string_view view() const { return buf_; }

 private:
  std::string buf_;
  bool first_ = true;
  bool last_was_text_ = false;
};

// A compiled edit format such as "(i3,3x,i3,5x,4(g12.6,x))": descriptors iw, nx, gw.d and
// apostrophe texts, repeat counts and parenthesized groups. Compile once, use many times.
class EditFormat {
 public:
  explicit EditFormat(std::string_view text);

  struct Step {
    enum class Kind { Integer, Real, Blanks, Text } kind;
    int width = 0;   // Integer, Real: field width; Blanks: count
    int digits = 0;  // Real: significant digits
    std::string text;  // Text
  };
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// An edited record under an EditFormat: items take the data descriptors in order; blank
// skips are written only when something follows them in the record.
class EditedRecord {
 public:
  explicit EditedRecord(const EditFormat& format);
  void add(std::int32_t value);
  void add(double value);
  void add(std::complex<double> value);  // two items: real part, imaginary part
  // Processes the descriptors up to the next data descriptor or the end, returns the body.
  std::string_view finish();

 private:
  const EditFormat* format_;
  std::size_t next_ = 0;
  int pending_blanks_ = 0;
  std::string buf_;
};

}  // namespace matdiag::textio
