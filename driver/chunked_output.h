// Output files written in chunks of records that several threads format ahead of the
// writing, each chunk written in order on the calling thread, so the file gets the same
// records in the same order as a serial run and a failing write stops at the same record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "matdiag/textio/record.h"
#include "matdiag/textio/unit.h"
#include "progress.h"

namespace matdiag::driver {

// How the records of a file are cut into chunks and by how many threads they are formatted.
struct Chunking {
  // Records per chunk when threads format: some 70 kB of text, so that the chunks in flight
  // (two per thread) stay in the processors' caches from their formatting to their writing
  // and a file of a few ten thousand records is cut into enough chunks to share evenly. At
  // order 200 on two cores chunks of 8192 records saved nothing against one thread (the
  // fresh blocks' first-touch page faults and the uneven last chunks ate the sharing), 2048
  // saved 8% and 1024 12%; at order 1000, 1024 was as fast as 8192.
  static constexpr std::size_t kDefaultRecords = 1024;
  // Records per chunk formatted by the writing thread alone: a chunk of some 40 kB stays in
  // the processor's cache from its formatting to its writing and its block stays small.
  static constexpr std::size_t kSerialRecords = 512;

  int threads = 1;                        // threads that format chunks; <= 1: the caller alone
  std::size_t records = kDefaultRecords;  // records per chunk, about

  // Rows of row_length records that make one chunk: records / row_length, at least 1.
  std::int64_t rows_per_chunk(std::int64_t row_length) const;
};

// Formats chunks 0 .. count-1 and writes them in order:
//   format(k, block)  fills the empty block with chunk k's records; called on one of
//                     chunking.threads threads, several chunks at a time, at most two chunks
//                     per thread ahead of the writing (on the calling thread alone when
//                     chunking.threads <= 1 or count <= 1, or no thread can be started);
//   write(k, block)   called on the calling thread for k = 0, 1, ... in order, each once
//                     chunk k is formatted.
// An exception from write(k) ends the call: formatting stops, every thread started here has
// ended, and the exception propagates; no later chunk is written. An exception from format(k)
// propagates the same way when chunk k's turn to be written comes, so every chunk before it
// is written first, as in a serial run.
void write_in_order(std::int64_t count, const Chunking& chunking,
                    const std::function<void(std::int64_t, textio::RecordBlock&)>& format,
                    const std::function<void(std::int64_t, const textio::RecordBlock&)>& write);

// Writes one record per element of an n-by-n array through `unit`, row by row (j fastest):
// add(block, i, j) appends the record of element (i, j), 1-based, and may run on any of the
// formatting threads. Rows are formatted in chunks as `chunking` says and written in order
// (write_in_order), so a failing write is reported at `unit`'s location, at the record where
// a serial run would meet it. The status line advances by one unit per row.
template <class AddRecord>
void write_rows(textio::UnitRef unit, std::int32_t n, const Chunking& chunking,
                ProgressLine& progress, const AddRecord& add) {
  const std::int64_t rows = chunking.rows_per_chunk(n);
  const std::int64_t chunks = n > 0 ? (n + rows - 1) / rows : 0;
  write_in_order(
      chunks, chunking,
      [&](std::int64_t k, textio::RecordBlock& block) {
        const std::int64_t last = std::min<std::int64_t>(n, (k + 1) * rows);
        for (auto i = static_cast<std::int32_t>(k * rows + 1); i <= last; ++i) {
          for (std::int32_t j = 1; j <= n; ++j) add(block, i, j);
        }
      },
      [&](std::int64_t k, const textio::RecordBlock& block) {
        textio::write_records(unit, block);
        progress.advance(static_cast<std::uint64_t>(std::min<std::int64_t>(n, (k + 1) * rows)));
      });
}

}  // namespace matdiag::driver
