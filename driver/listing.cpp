/*
 * Writes the listing through kListingUnit: the free-form records go out directly on the calling
 * thread, and the element records follow through write_rows, which formats them in chunks.
 * open_listing has to come before the other calls and close_listing after them.
 */
#include "listing.h"

#include <cstddef>

#include "matdiag/textio/record.h"
#include "matdiag/textio/unit.h"
#include "program.h"

namespace matdiag::driver {

void open_listing(std::string_view fname) { textio::open_output(kListingUnit, fname); }

void list_problem(const Storage& s, std::int32_t n, double eps, const Chunking& chunking,
                  ProgressLine& progress) {
  // Built once, then shared by the formatting threads as a constant.
  static const textio::EditFormat kElementFormat("(i3,3x,i3,5x,4(g12.6,x))");
  // A negative n would turn into a huge unsigned total, so it counts as 0.
  progress.stage("listing the input", n > 0 ? static_cast<std::uint64_t>(n) : 0);
  textio::write_list(kListingUnit, "nOrb=", n, "   eps=", eps);
  write_rows(kListingUnit, n, chunking, progress,
             [&s](textio::RecordBlock& block, std::int32_t i, std::int32_t j) {
               block.add_edited(kElementFormat, i, j, s.a[s.at(i, j)], s.b[s.at(i, j)]);
             });
}

void list_eigenpairs(const Storage& s, std::int32_t n, const Chunking& chunking,
                     ProgressLine& progress) {
  static const textio::EditFormat kVectorFormat("(i3,3x,i3,5x,2(g12.6,x))");
  progress.stage("writing matrix.txt", n > 0 ? static_cast<std::uint64_t>(n) : 0);
  textio::write_list(kListingUnit, "Eigen values");
  for (std::int32_t i = 1; i <= n; ++i) {
    // i is 1-based like the indices in the records, while s.e starts at 0.
    textio::write_list(kListingUnit, "E=", s.e[static_cast<std::size_t>(i - 1)]);
  }
  write_rows(kListingUnit, n, chunking, progress,
             [&s](textio::RecordBlock& block, std::int32_t i, std::int32_t j) {
               block.add_edited(kVectorFormat, i, j, s.v[s.at(i, j)]);
             });
}

void close_listing() { textio::close_unit(kListingUnit); }

}  // namespace matdiag::driver
