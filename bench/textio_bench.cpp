// Rendering benchmarks of the text-record layer.
//
//   BM_G126Field / BM_G126Floor            10^6 varied reals as g12.6, and the bare
//                                          std::to_chars(scientific, precision 5) on them
//   BM_FreeFormRealField / BM_FreeFormFloor 10^6 varied reals as free-form reals, and the
//                                          bare std::to_chars(scientific, precision 16)
//   BM_RealValue/<form>/<renderer>         ns per value of one field and one form: g12.6 and
//                                          the free-form real on values of their fixed form
//                                          and of their exponent form (2^16 values each), by
//                                          write_real_field and by the to_chars renderer
//                                          it falls back on (field_by_to_chars.h)
//   BM_ProgramValue/<field>/<renderer>     ns per value of g12.6 and the free-form real on a mix
//                                          like a run's output (matrix entries and eigenvector
//                                          components, random signs)
//   BM_IntegerValue/<renderer>             ns per value of i12 fields
//   BM_ListingRecord                       10^6 element records "(i3,3x,i3,5x,4(g12.6,x))"
//                                          assembled in memory
//   BM_ListingRecordToFile                 the same records written to a file through a unit
//
// Target: each field within 2x of its floor.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "field_by_to_chars.h"
#include "matdiag/textio/field.h"
#include "matdiag/textio/record.h"
#include "matdiag/textio/unit.h"

namespace {

using namespace matdiag::textio;

// The unit of the listing file, as the program numbers it.
constexpr int kListingUnit = 15;

constexpr std::size_t kValues = 1'000'000;

// Reals of both signs with magnitudes from 1e-8 to 1e9 (both forms of the field), a few
// exact zeros and small integers, from a fixed seed.
const std::vector<double>& varied_reals() {
  static const std::vector<double> values = [] {
    std::mt19937_64 gen(20240917);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<double> v(kValues);
    for (double& x : v) {
      const int k = kind(gen);
      if (k == 0) {
        x = 0.0;
      } else if (k == 1) {
        x = static_cast<double>(exponent(gen) + 9);
      } else {
        x = mantissa(gen) * std::pow(10.0, exponent(gen));
      }
      if (gen() & 1) x = -x;
    }
    return v;
  }();
  return values;
}

void render_fields(benchmark::State& state, const RealFieldFormat& field) {
  const auto& values = varied_reals();
  char out[64];
  for (auto _ : state) {
    for (double x : values) {
      write_real_field(out, x, field);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void render_floor(benchmark::State& state, int precision) {
  const auto& values = varied_reals();
  char out[64];
  for (auto _ : state) {
    for (double x : values) {
      auto r = std::to_chars(out, out + sizeof out, x, std::chars_format::scientific, precision);
      benchmark::DoNotOptimize(r.ptr);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void BM_G126Field(benchmark::State& state) { render_fields(state, general_field(12, 6)); }
void BM_G126Floor(benchmark::State& state) { render_floor(state, 5); }
void BM_FreeFormRealField(benchmark::State& state) { render_fields(state, kFreeFormReal); }
void BM_FreeFormFloor(benchmark::State& state) { render_floor(state, 16); }

constexpr std::size_t kFormValues = 1 << 16;

// Reals of both signs with magnitudes uniform in log between 10^low and 10^high.
std::vector<double> reals_between(double low, double high) {
  std::mt19937_64 gen(20261217);
  std::uniform_real_distribution<double> exponent(low, high);
  std::vector<double> v(kFormValues);
  for (double& x : v) {
    x = std::pow(10.0, exponent(gen));
    if (gen() & 1) x = -x;
  }
  return v;
}

using RealRenderer = std::size_t (*)(char*, double, const RealFieldFormat&);

// Sets the counter per_value: the time of one value (printed with its prefix, n for ns).
void count_values(benchmark::State& state, std::size_t per_iteration) {
  state.counters["per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(per_iteration),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Renders `values` in `field` once per iteration and counts the time of one value.
void render_values(benchmark::State& state, const std::vector<double>& values,
                   const RealFieldFormat& field, RealRenderer render) {
  char out[64];
  for (auto _ : state) {
    for (double x : values) {
      render(out, x, field);
      benchmark::DoNotOptimize(out);
    }
  }
  count_values(state, values.size());
}

void BM_RealValue(benchmark::State& state, const RealFieldFormat& field, double low, double high,
                  RealRenderer render) {
  render_values(state, reals_between(low, high), field, render);
}

using IntegerRenderer = std::size_t (*)(char*, std::int64_t, int);

void BM_IntegerValue(benchmark::State& state, IntegerRenderer render) {
  std::mt19937_64 gen(20261218);
  std::vector<std::int64_t> values(kFormValues);
  for (auto& v : values) v = static_cast<std::int32_t>(gen()) >> (gen() % 32);
  char out[16];
  for (auto _ : state) {
    for (std::int64_t v : values) {
      render(out, v, 12);
      benchmark::DoNotOptimize(out);
    }
  }
  count_values(state, values.size());
}

const RealFieldFormat kG126 = general_field(12, 6);
const auto kByToChars = &matdiag::textio::detail::write_real_field_by_to_chars;

// g12.6: fixed form from 0.1 to 10^6, exponent form from 10^-16 to 10^-2 (the small
// components of eigenvectors). Free-form real: fixed form from 0.1 to 10^16, exponent form
// from 10^-16 to 10^-3.
BENCHMARK_CAPTURE(BM_RealValue, g126_fixed / exact, kG126, -1.0, 6.0, &write_real_field);
BENCHMARK_CAPTURE(BM_RealValue, g126_fixed / to_chars, kG126, -1.0, 6.0, kByToChars);
BENCHMARK_CAPTURE(BM_RealValue, g126_exponent / exact, kG126, -16.0, -2.0, &write_real_field);
BENCHMARK_CAPTURE(BM_RealValue, g126_exponent / to_chars, kG126, -16.0, -2.0, kByToChars);
BENCHMARK_CAPTURE(BM_RealValue, free_form_fixed / exact, kFreeFormReal, -1.0, 16.0,
                  &write_real_field);
BENCHMARK_CAPTURE(BM_RealValue, free_form_fixed / to_chars, kFreeFormReal, -1.0, 16.0, kByToChars);
BENCHMARK_CAPTURE(BM_RealValue, free_form_exponent / exact, kFreeFormReal, -16.0, -3.0,
                  &write_real_field);
BENCHMARK_CAPTURE(BM_RealValue, free_form_exponent / to_chars, kFreeFormReal, -16.0, -3.0,
                  kByToChars);
// The values a run of order 200 writes: half a matrix entry in (-1, 1) with six decimals (the
// listing's echo), half an eigenvector component, normal with standard deviation 1/20; random
// signs throughout, so that the choice of form and the sign vary from value to value as they do
// in the files.
std::vector<double> program_values() {
  std::mt19937_64 gen(20261218);
  std::uniform_int_distribution<int> entry(-999999, 999999);
  std::normal_distribution<double> component(0.0, 0.05);
  std::vector<double> v(kFormValues);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = i % 2 == 0 ? entry(gen) / 1e6 : component(gen);
  }
  return v;
}

void BM_ProgramValue(benchmark::State& state, const RealFieldFormat& field, RealRenderer render) {
  render_values(state, program_values(), field, render);
}

BENCHMARK_CAPTURE(BM_ProgramValue, g126 / exact, kG126, &write_real_field);
BENCHMARK_CAPTURE(BM_ProgramValue, g126 / to_chars, kG126, kByToChars);
BENCHMARK_CAPTURE(BM_ProgramValue, free_form / exact, kFreeFormReal, &write_real_field);
BENCHMARK_CAPTURE(BM_ProgramValue, free_form / to_chars, kFreeFormReal, kByToChars);
BENCHMARK_CAPTURE(BM_IntegerValue, exact, &write_integer_field);
BENCHMARK_CAPTURE(BM_IntegerValue, to_chars,
                  &matdiag::textio::detail::write_integer_field_by_to_chars);

const EditFormat& element_format() {
  static const EditFormat format("(i3,3x,i3,5x,4(g12.6,x))");
  return format;
}

void BM_ListingRecord(benchmark::State& state) {
  const auto& values = varied_reals();
  const EditFormat& format = element_format();
  for (auto _ : state) {
    for (std::size_t k = 0; k + 3 < values.size(); k += 4) {
      EditedRecord r(format);
      r.add(static_cast<std::int32_t>(k % 200 + 1));
      r.add(static_cast<std::int32_t>(k / 200 % 200 + 1));
      r.add(std::complex<double>(values[k], values[k + 1]));
      r.add(std::complex<double>(values[k + 2], values[k + 3]));
      benchmark::DoNotOptimize(r.finish().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()) / 4);
}

void BM_ListingRecordToFile(benchmark::State& state) {
  const auto& values = varied_reals();
  const EditFormat& format = element_format();
  const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                           "/matdiag_textio_bench.txt";
  for (auto _ : state) {
    open_output(kListingUnit, path);
    for (std::size_t k = 0; k + 3 < values.size(); k += 4) {
      write_edited(kListingUnit, format, static_cast<std::int32_t>(k % 200 + 1),
                   static_cast<std::int32_t>(k / 200 % 200 + 1),
                   std::complex<double>(values[k], values[k + 1]),
                   std::complex<double>(values[k + 2], values[k + 3]));
    }
    close_unit(kListingUnit);
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()) / 4);
}

BENCHMARK(BM_G126Field)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G126Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeFormRealField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeFormFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingRecordToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
