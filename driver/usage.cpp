/*
 * Answers --help and --version from two constant texts, written straight to the standard output
 * descriptor instead of through a textio unit; the optional returned tells an exit status apart
 * from "run as usual".
 */
#include "usage.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "matdiag/textio/write_all.h"

namespace matdiag::driver {

const char* const kUsageText =
    "Usage: matdiag [--help | --version]\n"
    "Diagonalizes the complex Hermitian matrix A of matrix.in in the current directory:\n"
    "lists the input into matrix.txt, then writes every eigenvalue and eigenvector of A\n"
    "into matrix.txt and matrix.out. Other arguments are ignored.\n"
    "\n"
    "Exit status:\n"
    "  0  complete run\n"
    "  1  input rejected: an element record with unexpected indices (output files left\n"
    "     as they were), or an order below 2 (message on standard output)\n"
    "  2  run-time error, reported on standard error (missing or malformed input,\n"
    "     failed open or write)\n"
    "\n"
    "Environment:\n"
    "  MATDIAG_THREADS=N  threads for solving, reading and formatting: N >= 1 (1: all in\n"
    "                     the main thread); unset or any other value: every processor.\n"
    "                     The files are the same for every count.\n"
    "\n"
    "Manual: man matdiag (in the source tree: man -l doc/matdiag.1)\n";

// MATDIAG_VERSION must expand to a string literal, because the three pieces are joined at compile
// time.
const char* const kVersionText = "matdiag " MATDIAG_VERSION "\n";

std::optional<int> answer_help_or_version(int argc, const char* const* argv) {
  // argv[1] holds an argument only from argc = 2 on.
  if (argc < 2) return std::nullopt;
  // The string_view makes the comparisons below go by characters; == on two char pointers would
  // compare addresses.
  const std::string_view option = argv[1];
  const char* text = nullptr;
  if (option == "--help") {
    text = kUsageText;
  } else if (option == "--version") {
    text = kVersionText;
  } else {
    return std::nullopt;
  }
  // A refused write gives 2, the status the usage text lists for a failed write.
  return textio::write_all(STDOUT_FILENO, text, std::strlen(text)) == 0 ? 0 : 2;
}

}  // namespace matdiag::driver
