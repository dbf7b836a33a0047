// The run-time error report as the tests expect it, written once: two lines on standard
// error,
//   At line <n> of file <source> (unit = <u>, file = '<name>')
//   Runtime error: <reason>
// where the unit part is "(unit = <u>)" when no file is connected, and absent for a failure
// outside any unit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace matdiag::testing_support {

// "(unit = <u>)".
inline std::string unit_part(int unit) { return "(unit = " + std::to_string(unit) + ")"; }

// "(unit = <u>, file = '<name>')".
inline std::string unit_part(int unit, const std::string& file) {
  return "(unit = " + std::to_string(unit) + ", file = '" + file + "')";
}

// The location line (no line end) for a statement at `line` of `source`; `units` is a unit
// part as above, or empty for a failure outside any unit.
inline std::string report_location(unsigned line, const std::string& source,
                                   const std::string& units = {}) {
  std::string s = "At line " + std::to_string(line) + " of file " + source;
  if (!units.empty()) s += " " + units;
  return s;
}

// The whole report, both lines with their line ends.
inline std::string report_text(unsigned line, const std::string& source, const std::string& units,
                               const std::string& reason) {
  return report_location(line, source, units) + "\nRuntime error: " + reason + "\n";
}

// `text` with every character that is special in a regular expression escaped.
inline std::string regex_quote(std::string_view text) {
  std::string s;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) s += '\\';
    s += c;
  }
  return s;
}

// The whole report as a regular expression for a death test: any line number, everything
// else literal.
inline std::string report_pattern(const std::string& source, const std::string& units,
                                  const std::string& reason) {
  std::string s = "^At line [0-9]+ of file " + regex_quote(source);
  if (!units.empty()) s += " " + regex_quote(units);
  return s + "\n" + regex_quote("Runtime error: " + reason) + "\n$";
}

// Checks that `err` is one whole report, made at a line not known in advance, of a statement
// in the file `source` (any file when empty) with the unit part `units` and the reason
// `reason` (any reason when empty).
inline void expect_report_text(const std::string& err, const std::string& units,
                               const std::string& source, const std::string& reason) {
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  const std::string location = err.substr(0, err.find('\n'));
  const std::string reason_line = err.substr(location.size() + 1);
  EXPECT_TRUE(location.starts_with("At line ")) << location;
  std::string tail;
  if (!units.empty()) tail = " " + units;
  if (!source.empty()) {
    EXPECT_NE(location.find(" of file " + source + tail), std::string::npos) << location;
  }
  EXPECT_TRUE(location.ends_with(tail)) << location;
  EXPECT_TRUE(reason_line.starts_with("Runtime error: ")) << reason_line;
  if (!reason.empty()) {
    EXPECT_EQ(reason_line, "Runtime error: " + reason + "\n");
  }
}

}  // namespace matdiag::testing_support
