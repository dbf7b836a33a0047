// The program's input file from Python: read by the program's own reader (rdmtx), whose
// reports become the text of the error.
#include "files.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "matdiag/eigen.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "program.h"
#include "progress.h"
#include "rdmtx.h"
#include "storage.h"

namespace matdiag::python {

using Complex = std::complex<double>;

namespace {

// The reader works through the process's table of units: one read at a time.
std::mutex reader_lock;

std::vector<Complex> leading_block(const driver::PagedArray& x, int n, int lda) {
  const auto order = static_cast<std::size_t>(n);
  std::vector<Complex> m(order * order);
  for (std::size_t j = 0; j < order; ++j) {
    for (std::size_t i = 0; i < order; ++i) {
      m[i + j * order] = x[i + j * static_cast<std::size_t>(lda)];
    }
  }
  return m;
}

}  // namespace

InputFile read_input_file(const std::string& path) {
  std::lock_guard<std::mutex> guard(reader_lock);
  InputFile f;
  driver::Storage s;
  driver::InputExtras extras;
  driver::ProgressLine quiet = driver::ProgressLine::inactive();
  std::int32_t n = 0;
  try {
    s.reset();
    driver::rdmtx(path, s, n, f.eps, 1, quiet, &extras);
  } catch (const textio::RunTimeError& e) {
    textio::close_unit(driver::kInputUnit);
    f.error = e.location_line() + "\nRuntime error: " + e.reason();
    return f;
  } catch (const driver::IndexMismatchStop& stop) {
    textio::close_unit(driver::kInputUnit);
    f.error = stop.record;
    return f;
  }
  f.n = n;
  f.title_a = extras.title_a;
  f.title_b = extras.title_b;
  if (n >= 1) {
    f.a = leading_block(s.a, n, s.lda);
    f.b = leading_block(s.b, n, s.lda);
  }
  return f;
}

namespace {

// The records of a text, one at a time, with their numbers.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // The next record without its line end; false at the end of the text.
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number_;
    return true;
  }
  long long number() const { return number_; }
  // The text not read yet.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
  long long number_ = 0;
};

// The blank-separated fields of a record, read in turn.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}

  bool integer(long long& x) {
    const std::string_view f = field();
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), x);
    return !f.empty() && ec == std::errc() && end == f.data() + f.size();
  }
  bool real(double& x) {
    const std::string_view f = field();
    if (f.find_first_of("Dd") == std::string_view::npos) return number(f, x);
    std::string e(f);  // a Fortran exponent letter D read as E
    std::replace_if(
        e.begin(), e.end(), [](char c) { return c == 'D' || c == 'd'; }, 'E');
    return number(e, x);
  }
  bool at_end() { return field().empty(); }
  static bool number(std::string_view f, double& x) {
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), x);
    return !f.empty() && ec == std::errc() && end == f.data() + f.size();
  }

 private:
  std::string_view field() {
    const std::size_t first = rest_.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    rest_.remove_prefix(first);
    const std::size_t end = std::min(rest_.find(' '), rest_.size());
    const std::string_view f = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return f;
  }
  std::string_view rest_;
};

struct ParseError {
  long long line;
  std::string what;
};

std::string_view next_line(Lines& lines) {
  std::string_view line;
  if (!lines.next(line)) throw ParseError{lines.number() + 1, "the file ends early"};
  return line;
}

void expect_heading(Lines& lines, std::string_view heading) {
  std::string_view line = next_line(lines);
  const std::size_t first = line.find_first_not_of(' ');
  line = first == std::string_view::npos ? std::string_view() : line.substr(first);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line != heading) {
    throw ParseError{lines.number(), "\"" + std::string(heading) + "\" expected"};
  }
}

// The component records of rows first .. last-1 (0-based) of the n-by-n eigenvector
// matrix, from text that begins with row first, whose first line has the number `line`.
void parse_rows(std::string_view text, long long line, std::size_t first, std::size_t last,
                std::size_t n, Complex* v) {
  Lines lines(text);
  for (std::size_t i = first; i < last; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      std::string_view record;
      if (!lines.next(record)) throw ParseError{line + lines.number(), "the file ends early"};
      Fields f(record);
      long long ii = 0, jj = 0;
      double re = 0.0, im = 0.0;
      if (!f.integer(ii) || !f.integer(jj) || !f.real(re) || !f.real(im) || !f.at_end()) {
        throw ParseError{line + lines.number() - 1, "a component record \"i j re im\" expected"};
      }
      if (ii != static_cast<long long>(i) + 1 || jj != static_cast<long long>(j) + 1) {
        throw ParseError{line + lines.number() - 1, "component (" + std::to_string(i + 1) + ", " +
                                                        std::to_string(j + 1) + ") expected"};
      }
      v[i + j * n] = Complex(re, im);
    }
  }
}

// The n^2 component records that open `text` (its first line has the number `line`) into the
// column-major v. Decimal conversion is most of the time of a large file, so the rows are
// shared among threads: the text is cut where rows begin, and of the errors the threads meet
// the one of the lowest line is raised, as a reading in order would.
void parse_components(std::string_view text, long long line, std::size_t n, Complex* v) {
  const std::size_t parts =
      std::min<std::size_t>({static_cast<std::size_t>(parallel_threads(0)), n, std::size_t{8}});
  std::vector<std::size_t> row_at(parts + 1, 0);  // first row of each part
  std::vector<std::string_view> piece(parts);
  std::size_t offset = 0;
  for (std::size_t t = 0; t < parts; ++t) {
    row_at[t + 1] = n * (t + 1) / parts;
    piece[t] = text.substr(std::min(offset, text.size()));
    for (std::size_t k = (row_at[t + 1] - row_at[t]) * n; k > 0 && offset < text.size(); --k) {
      const std::size_t end = text.find('\n', offset);
      offset = end == std::string_view::npos ? text.size() : end + 1;
    }
  }
  std::vector<std::optional<ParseError>> failure(parts);
  auto parse_part = [&](std::size_t t) {
    try {
      parse_rows(piece[t], line + static_cast<long long>(row_at[t] * n), row_at[t], row_at[t + 1],
                 n, v);
    } catch (const ParseError& e) {
      failure[t] = e;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < parts; ++t) helpers.emplace_back(parse_part, t);
  } catch (const std::system_error&) {
    for (std::size_t t = helpers.size() + 1; t < parts; ++t) parse_part(t);
  }
  parse_part(0);
  for (std::thread& h : helpers) h.join();
  for (const auto& f : failure) {
    if (f) throw *f;  // the parts in order: the first failure has the lowest line
  }
}

void parse_into(std::string_view text, ResultFile& r) {
  Lines lines(text);
  long long n = 0;
  {
    Fields f(next_line(lines));
    if (!f.integer(n) || !f.at_end()) throw ParseError{1, "the order is not an integer"};
  }
  if (n < 1 || n > 1000000) throw ParseError{1, "order " + std::to_string(n)};
  const auto order = static_cast<std::size_t>(n);
  expect_heading(lines, "Eigen values");
  r.values.resize(order);
  for (std::size_t j = 0; j < order; ++j) {
    Fields f(next_line(lines));
    long long index = 0;
    if (!f.integer(index) || !f.real(r.values[j]) || !f.at_end()) {
      throw ParseError{lines.number(), "an eigenvalue record \"j value\" expected"};
    }
    if (index != static_cast<long long>(j) + 1) {
      throw ParseError{lines.number(), "eigenvalue " + std::to_string(j + 1) + " expected"};
    }
  }
  expect_heading(lines, "Eigen vectors");
  r.vectors.resize(order * order);
  parse_components(lines.rest(), lines.number() + 1, order, r.vectors.data());
  r.n = static_cast<int>(n);
}

}  // namespace

ResultFile parse_results(std::string_view text) {
  ResultFile r;
  try {
    parse_into(text, r);
  } catch (const ParseError& e) {
    r = ResultFile();
    r.error = "line " + std::to_string(e.line) + ": " + e.what;
  }
  return r;
}

}  // namespace matdiag::python
