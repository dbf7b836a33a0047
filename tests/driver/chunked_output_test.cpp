// Output formatted in chunks by several threads and written in order: every chunk once and in
// order, failures stopping the writing where a serial run stops, and the listing and result
// files the same bytes for every chunking, also when a write is refused part way.
#include "chunked_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/program_runner.h"
#include "listing.h"
#include "matdiag/textio/report.h"
#include "saveeig.h"
#include "storage.h"

namespace matdiag::testing {
namespace {

using driver::Chunking;
using driver::write_in_order;
using textio::RecordBlock;

// The record bodies of chunk k: "k.0", "k.1", ... (k % 3 + 1 records, so chunk sizes vary).
void format_chunk(std::int64_t k, RecordBlock& block) {
  for (std::int64_t r = 0; r <= k % 3; ++r) block.add(std::to_string(k) + "." + std::to_string(r));
}

// What write_in_order hands to its writer: the bodies in the order handed over, and the text of
// the exception that ended the call ("" when none). Formatting or writing chunk fail_at fails
// when it is given.
struct Written {
  std::vector<std::string> records;
  std::string error;
};
Written written_records(std::int64_t count, const Chunking& chunking, std::int64_t fail_at = -1,
                        bool fail_in_format = false) {
  Written w;
  std::int64_t expected_chunk = 0;
  try {
    write_in_order(
        count, chunking,
        [=](std::int64_t k, RecordBlock& block) {
          EXPECT_TRUE(block.empty()) << "chunk " << k;
          if (fail_in_format && k == fail_at)
            throw std::runtime_error("format " + std::to_string(k));
          format_chunk(k, block);
        },
        [&](std::int64_t k, const RecordBlock& block) {
          EXPECT_EQ(k, expected_chunk++);
          if (!fail_in_format && k == fail_at)
            throw std::runtime_error("write " + std::to_string(k));
          for (std::size_t r = 0; r < block.size(); ++r) w.records.emplace_back(block[r]);
        });
  } catch (const std::runtime_error& e) {
    w.error = e.what();
  }
  return w;
}

// The bodies of chunks 0 .. count-1 formatted one after another.
std::vector<std::string> serial_records(std::int64_t count) {
  std::vector<std::string> want;
  for (std::int64_t k = 0; k < count; ++k) {
    RecordBlock block;
    format_chunk(k, block);
    for (std::size_t r = 0; r < block.size(); ++r) want.emplace_back(block[r]);
  }
  return want;
}

TEST(WriteInOrder, EveryChunkOnceInOrderForEveryThreadCount) {
  for (const std::int64_t count : {0, 1, 2, 5, 200}) {
    for (const int threads : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " threads " << threads);
      const Written w = written_records(count, Chunking{threads});
      EXPECT_EQ(w.error, "");
      EXPECT_EQ(w.records, serial_records(count));
    }
  }
}

// A failure formatting or writing chunk 6 of 40 propagates after the records of chunks 0 .. 5
// have been written, and nothing after them.
TEST(WriteInOrder, FailureStopsAtItsChunk) {
  for (const int threads : {1, 2, 3, 7}) {
    for (const bool in_format : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "threads " << threads << (in_format ? " format" : " write"));
      const Written w = written_records(40, Chunking{threads}, 6, in_format);
      EXPECT_EQ(w.error, in_format ? "format 6" : "write 6");
      EXPECT_EQ(w.records, serial_records(6));
    }
  }
}

// A problem of order n with distinct values in every element of A, B and V and in e, so that
// records written out of place or twice show.
driver::Storage problem(std::int32_t n) {
  driver::Storage s;
  s.reset();
  for (std::int32_t j = 1; j <= n; ++j) {
    for (std::int32_t i = 1; i <= n; ++i) {
      const double x = i * 0.125 + j * 1.0e-3;
      s.a[s.at(i, j)] = Complex(x, -x / 7);
      s.b[s.at(i, j)] = Complex(1 / x, x * x);
      s.v[s.at(i, j)] = Complex(-x / 3, x * 1e5);
    }
    s.e[static_cast<std::size_t>(j - 1)] = -j * 0.3;
  }
  return s;
}

// The listing and result files of order n written with `chunking`, in `dir`.
void write_files(const TempDir& dir, std::int32_t n, const Chunking& chunking) {
  const driver::Storage s = problem(n);
  driver::ProgressLine progress = driver::ProgressLine::inactive();
  driver::open_listing((dir / "matrix.txt").string());
  driver::list_problem(s, n, 1e-12, chunking, progress);
  driver::list_eigenpairs(s, n, chunking, progress);
  driver::saveeig((dir / "matrix.out").string(), s.e.data(), s.v.data(), s.lda, n, chunking,
                  progress);
  driver::close_listing();
}

// Chunks of one row, of two rows and a bit, of whole files, on one to seven threads.
std::vector<Chunking> chunkings(std::int32_t n) {
  const auto row = static_cast<std::size_t>(n);
  return {{1, 1}, {2, 1}, {3, 2 * row + 1}, {7, 1}, {3, 3 * row}, {2, Chunking::kDefaultRecords}};
}

TEST(ChunkedFiles, SameBytesForEveryChunking) {
  for (const std::int32_t n : {1, 2, 7, 23}) {
    TempDir serial;
    write_files(serial, n, Chunking{1, Chunking::kDefaultRecords});
    const std::string listing = read_file(serial / "matrix.txt");
    const std::string result = read_file(serial / "matrix.out");
    ASSERT_EQ(records_of(listing).size(), listing_records(n));
    ASSERT_EQ(records_of(result).size(), result_records(n));
    for (const Chunking& c : chunkings(n)) {
      SCOPED_TRACE(::testing::Message()
                   << "n " << n << " threads " << c.threads << " records " << c.records);
      TempDir dir;
      write_files(dir, n, c);
      EXPECT_TRUE(read_file(dir / "matrix.txt") == listing);
      EXPECT_TRUE(read_file(dir / "matrix.out") == result);
    }
  }
}

// Order of the listing written under a file size limit: larger than one output buffer.
constexpr std::int32_t kLimitedOrder = 40;

// Writes the listing of order kLimitedOrder with `chunking` under a file size limit, in a child
// process of a death test: exits 2 after the run-time error report, 0 without one.
void write_limited(const std::string& dir, const Chunking& chunking, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit r{limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &r) != 0) std::_Exit(99);
  const bool reported = textio::run_with_report([&] {
    const driver::Storage s = problem(kLimitedOrder);
    driver::ProgressLine progress = driver::ProgressLine::inactive();
    driver::open_listing(dir + "/matrix.txt");
    driver::list_problem(s, kLimitedOrder, 1e-12, chunking, progress);
    driver::list_eigenpairs(s, kLimitedOrder, chunking, progress);
    driver::close_listing();
  });
  std::_Exit(reported ? 2 : 0);
}

// A write refused part way (a file size limit) stops the run at the same record for every
// chunking: the same report, located in the listing's writer, and the same prefix.
// (The listing's records are 65 and 39 characters, so the limits fall inside records.)
TEST(ChunkedFiles, RefusedWriteLeavesTheSamePrefixForEveryChunking) {
  TempDir full;
  write_files(full, kLimitedOrder, Chunking{1, Chunking::kDefaultRecords});
  const std::string complete = read_file(full / "matrix.txt");
  // Refused in the problem's records, in the eigenvectors' records, at the close.
  for (const rlim_t limit :
       {rlim_t{70000}, rlim_t{complete.size() - 20000}, rlim_t{complete.size() - 1}}) {
    ASSERT_LT(limit, complete.size());
    for (const Chunking& c : chunkings(kLimitedOrder)) {
      SCOPED_TRACE(::testing::Message()
                   << "limit " << limit << " threads " << c.threads << " records " << c.records);
      TempDir dir;
      const std::string d = dir.path().string();
      EXPECT_EXIT(write_limited(d, c, limit), ::testing::ExitedWithCode(2),
                  "^At line [0-9]+ of file driver/listing.cpp \\(unit = 15, file = '" + d +
                      "/matrix.txt'\\)\nRuntime error: File too large\n$");
      EXPECT_TRUE(read_file(dir / "matrix.txt") == complete.substr(0, limit));
    }
  }
}

}  // namespace
}  // namespace matdiag::testing
