// Rendering benchmarks of the text-record layer.
//
//   BM_G126Field / BM_G126Floor            10^6 varied reals as g12.6, and the bare
//                                          std::to_chars(scientific, precision 5) on them
//   BM_FreeFormRealField / BM_FreeFormFloor 10^6 varied reals as free-form reals, and the
//                                          bare std::to_chars(scientific, precision 16)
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
