// The two arguments the program answers instead of running: --help and --version.
#pragma once

#include <optional>

namespace matdiag::driver {

// The usage text that --help prints, and the version line of --version.
extern const char* const kUsageText;
extern const char* const kVersionText;

// When the first argument is exactly --help or --version, writes the usage text or the version
// line to standard output and returns the exit status: 0, or 2 when standard output refuses
// the text. No file is opened. Otherwise returns nothing, and the program runs as usual (it
// ignores its arguments).
std::optional<int> answer_help_or_version(int argc, const char* const* argv);

}  // namespace matdiag::driver
