// What makes the text-record layer's units this program's: its files with their unit numbers,
// its stops and its exit statuses.
#pragma once

#include <functional>
#include <source_location>
#include <string_view>

namespace matdiag::driver {

// The program's files and the units they are connected to. Standard output (messages) is
// textio::kStdoutUnit.
inline constexpr int kInputUnit = 4;  // the input file, read by rdmtx
inline constexpr std::string_view kInputFile = "matrix.in";
inline constexpr int kResultUnit = 8;  // the result file, written by saveeig
inline constexpr std::string_view kResultFile = "matrix.out";
inline constexpr int kListingUnit = 15;  // the listing file (listing.h)
inline constexpr std::string_view kListingFile = "matrix.txt";

// A stop of the program with an exit status: the reader's index mismatch stop and a refused
// order end the run with status 1.
struct ProgramStop {
  int status;
};

// Runs `body` as the whole program run and returns its exit status: 0 when it returns, the
// status of a ProgramStop, or 2 after a run-time error report on standard error (see
// textio::run_with_report, which also closes every unit at the end).
int run_program(const std::function<void()>& body,
                std::source_location where = std::source_location::current());

}  // namespace matdiag::driver
