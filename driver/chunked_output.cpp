/*
 * Cuts a file's rows into chunks and leaves their threaded formatting and ordered writing to
 * produce_in_order, which passes a RecordBlock from format to write.
 */
#include "chunked_output.h"

#include <algorithm>

#include "matdiag/textio/ordered_chunks.h"

namespace matdiag::driver {

std::int64_t Chunking::rows_per_chunk(std::int64_t row_length) const {
  if (row_length <= 0) return 1;
  // With 1024 records, rows of 200 give 5 per chunk; rows of 2000 give 0, raised to 1.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(records) / row_length);
}

void write_in_order(std::int64_t count, const Chunking& chunking,
                    const std::function<void(std::int64_t, textio::RecordBlock&)>& format,
                    const std::function<void(std::int64_t, const textio::RecordBlock&)>& write) {
  textio::produce_in_order<textio::RecordBlock>(
      count, chunking.threads,
      [&format](std::int64_t k, textio::RecordBlock& block) {
        // format is promised an empty block.
        block.clear();
        format(k, block);
      },
      [&write](std::int64_t k, textio::RecordBlock& block) {
        write(k, block);
        return true;
      });
}

}  // namespace matdiag::driver
