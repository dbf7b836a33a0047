// Scanning benchmarks of the text-record layer: free-form reads of element records
// (integer, integer, real, real) from memory, beside the bare std::from_chars calls on the
// same four fields, whose boundaries are found before timing starts (the floor).
//
//   BM_ScanElementRecords/short   10^6 records "i j re im" with reals of 6 decimals
//                                 ("17 203 -0.037209 0.823369"), one read each
//   BM_FromCharsFloor/short       std::from_chars on the same 4 * 10^6 fields
//   BM_ScanElementRecords/long    10^6 records with reals of 17 significant digits and an
//                                 exponent ("-3.7209000000000001e-02")
//   BM_FromCharsFloor/long        std::from_chars on the same fields
//   BM_ScanElementRecords/dexp    10^6 records as "long" but with D exponents, which the
//                                 scanner rewrites before converting (floor: long)
//   BM_ScanElementRecords/program 10^6 records as tools/gen-input writes them: the indices of
//                                 an order-1000 matrix row by row, decimal fractions of 10^6
//                                 in (-1, 1) (the first half, "0.0" for the imaginary part on
//                                 the diagonal) and of 10^8 below 10^-2 (the second half)
//   BM_FromCharsFloor/program     std::from_chars on the same fields
//   BM_ScanElementRecords/*_stepwise   the same records read in the stepwise mode, which
//                                 shows what the fast path of plain numbers saves
//
// Every case reads 10^6 records per iteration, so its time in ms is the time in ns per record.
// Target: BM_ScanElementRecords within 2x of BM_FromCharsFloor on the same records.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "matdiag/textio/scanner.h"

namespace {

using matdiag::textio::InputItem;
using matdiag::textio::Scanner;

constexpr int kRecords = 1000000;

enum class Style { Short, Long, DExponent, Program };

struct Field {
  std::size_t begin, end;
};

// The records' text and the offsets of their fields, from a fixed seed.
struct Records {
  std::string text;
  std::vector<Field> fields;  // 4 per record
};

void append_field(Records& r, const char* begin, const char* end) {
  r.fields.push_back({r.text.size(), r.text.size() + static_cast<std::size_t>(end - begin)});
  r.text.append(begin, end);
}

// k / 10^digits as tools/gen-input writes it: [-]integer part, point, `digits` decimals.
std::string decimal_fraction(long long k, long long scale, int digits) {
  std::string s = k < 0 ? "-" : "";
  k = k < 0 ? -k : k;
  s += std::to_string(k / scale);
  s += '.';
  const std::string decimals = std::to_string(k % scale);
  s.append(static_cast<std::size_t>(digits) - decimals.size(), '0');
  return s + decimals;
}

// The element records of tools/gen-input for an order-1000 matrix, 10^6 of them.
Records make_program_records() {
  constexpr int kOrder = 1000;
  Records r;
  r.fields.reserve(4 * kRecords);
  std::mt19937_64 gen(20260101);
  // numerators of 10^6 (values in (-1, 1)) or of 10^8 (values below 10^-2)
  std::uniform_int_distribution<long long> numerator(-999999, 999999);
  for (int k = 0; k < kRecords; ++k) {
    const int i = k / kOrder + 1;
    const int j = k % kOrder + 1;
    const bool first_half = k < kRecords / 2;
    std::string fields[4] = {std::to_string(i), std::to_string(j), "", ""};
    for (int f = 2; f < 4; ++f) {
      if (f == 3 && first_half && i == j) {
        fields[f] = "0.0";
      } else {
        fields[f] = first_half ? decimal_fraction(numerator(gen), 1000000, 6)
                               : decimal_fraction(numerator(gen), 100000000, 8);
      }
    }
    for (int f = 0; f < 4; ++f) {
      append_field(r, fields[f].data(), fields[f].data() + fields[f].size());
      r.text += f == 3 ? '\n' : ' ';
    }
  }
  return r;
}

Records make_records(Style style) {
  if (style == Style::Program) return make_program_records();
  Records r;
  r.fields.reserve(4 * kRecords);
  std::mt19937_64 gen(20240601);
  std::uniform_int_distribution<int> index(1, 200);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  char buf[64];
  for (int k = 0; k < kRecords; ++k) {
    for (int f = 0; f < 2; ++f) {
      const auto res = std::to_chars(buf, buf + sizeof buf, index(gen));
      append_field(r, buf, res.ptr);
      r.text += ' ';
    }
    for (int f = 0; f < 2; ++f) {
      const double v = value(gen);
      const auto res =
          style == Style::Short
              ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6)
              : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 16);
      if (style == Style::DExponent) {
        for (char* p = buf; p != res.ptr; ++p) {
          if (*p == 'e') *p = 'D';
        }
      }
      append_field(r, buf, res.ptr);
      r.text += f == 0 ? ' ' : '\n';
    }
  }
  return r;
}

const Records& records(Style style) {
  static const Records kShort = make_records(Style::Short);
  static const Records kLong = make_records(Style::Long);
  static const Records kDExp = make_records(Style::DExponent);
  static const Records kProgram = make_records(Style::Program);
  switch (style) {
    case Style::Short: return kShort;
    case Style::Long: return kLong;
    case Style::DExponent: return kDExp;
    case Style::Program: return kProgram;
  }
  return kShort;
}

void BM_ScanElementRecords(benchmark::State& state, Style style,
                           Scanner::Mode mode = Scanner::Mode::Fast) {
  const Records& r = records(style);
  std::int32_t i = 0, j = 0;
  double re = 0.0, im = 0.0;
  const InputItem items[] = {InputItem::integer(i), InputItem::integer(j), InputItem::real(re),
                             InputItem::real(im)};
  for (auto _ : state) {
    Scanner scanner(r.text, mode);
    double sum = 0.0;
    for (int k = 0; k < kRecords; ++k) {
      if (scanner.read(items)) {
        state.SkipWithError("a record failed to scan");
        return;
      }
      sum += re + im + i + j;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.text.size()));
}

void BM_FromCharsFloor(benchmark::State& state, Style style) {
  const Records& r = records(style);
  const char* text = r.text.data();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t f = 0; f < r.fields.size(); f += 4) {
      std::int32_t i = 0, j = 0;
      double re = 0.0, im = 0.0;
      std::from_chars(text + r.fields[f].begin, text + r.fields[f].end, i);
      std::from_chars(text + r.fields[f + 1].begin, text + r.fields[f + 1].end, j);
      std::from_chars(text + r.fields[f + 2].begin, text + r.fields[f + 2].end, re);
      std::from_chars(text + r.fields[f + 3].begin, text + r.fields[f + 3].end, im);
      sum += re + im + i + j;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(r.text.size()));
}

BENCHMARK_CAPTURE(BM_ScanElementRecords, short, Style::Short)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromCharsFloor, short, Style::Short)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, long, Style::Long)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromCharsFloor, long, Style::Long)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, dexp, Style::DExponent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, program, Style::Program)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FromCharsFloor, program, Style::Program)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, short_stepwise, Style::Short, Scanner::Mode::Stepwise)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, long_stepwise, Style::Long, Scanner::Mode::Stepwise)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanElementRecords, program_stepwise, Style::Program, Scanner::Mode::Stepwise)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
