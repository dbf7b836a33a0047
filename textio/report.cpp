// The run-time error report and run_with_report().
#include "matdiag/textio/report.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "internal.h"
#include "matdiag/textio/write_all.h"

namespace matdiag::textio {

namespace {

// The header phrase of the reason line.
constexpr std::string_view kReasonHeader = "Runtime error: ";

void append_number(std::string& s, long value) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  s.append(digits, r.ptr);
}

// "At line <n> of file <source> (unit = <u>, file = '<name>')", or "... (unit = <u>)" when
// no file is named.
std::string location_line(const UnitRef& u, const std::string* file_name) {
  std::string s = "At line ";
  append_number(s, static_cast<long>(u.where.line()));
  s += " of file ";
  s += u.where.file_name();
  s += " (unit = ";
  append_number(s, u.unit);
  if (file_name != nullptr) {
    s += ", file = '";
    s += *file_name;
    s += '\'';
  }
  s += ')';
  return s;
}

// The two report lines (only the reason line when there is no location), each ended by a
// line feed, in one write.
void write_report(const std::string& location, const std::string& reason) {
  std::string text;
  if (!location.empty()) {
    text += location;
    text += '\n';
  }
  text += kReasonHeader;
  text += reason;
  text += '\n';
  // Errors on standard error have nowhere to be reported.
  write_all(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

RunTimeError::RunTimeError(std::string location_line, std::string reason)
    : location_(std::move(location_line)), reason_(std::move(reason)) {}

void raise_runtime_error_for_file(UnitRef u, const std::string* file_name, std::string reason) {
  throw RunTimeError(location_line(u, file_name), std::move(reason));
}

void raise_runtime_error(UnitRef u, std::string reason) {
  std::optional<std::string> name = output_file_name(u.unit);
  if (!name) {
    if (const std::string* input = detail::input_file_name(u.unit)) name = *input;
  }
  raise_runtime_error_for_file(u, name ? &*name : nullptr, std::move(reason));
}

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, in buf or static storage.
  return std::string(strerror_r(err, buf, sizeof buf));
}

std::string open_failure_reason(int err, std::string_view name) {
  const std::string n(name);
  switch (err) {
    case ENOENT: return "File '" + n + "' does not exist";
    case EACCES: return "Permission denied trying to open file '" + n + "'";
    case EISDIR: return "'" + n + "' is a directory";
    default: return system_error_text(err);
  }
}

// "At line <n> of file <source>": the location line of a failure outside any unit.
static std::string program_location_line(const std::source_location& where) {
  std::string s = "At line ";
  append_number(s, static_cast<long>(where.line()));
  s += " of file ";
  s += where.file_name();
  return s;
}

bool run_with_report(const std::function<void()>& body, std::source_location where) {
  bool reported = false;
  try {
    body();
  } catch (const RunTimeError& e) {
    write_report(e.location_line(), e.reason());
    reported = true;
  } catch (const std::bad_alloc&) {
    write_report(program_location_line(where), "Memory allocation failed");
    reported = true;
  } catch (const std::exception& e) {
    write_report(program_location_line(where), e.what());
    reported = true;
  }

  try {
    close_all_units();
  } catch (const RunTimeError& e) {
    if (!reported) {
      write_report(e.location_line(), e.reason());
      reported = true;
    }
  }
  return reported;
}

}  // namespace matdiag::textio
