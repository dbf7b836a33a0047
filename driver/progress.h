// The status line: what a run is doing and how far it has got, for a person watching a
// terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace matdiag::driver {

// One line on a terminal, rewritten in place: "matdiag: <stage> <percent>%". It is shown only
// when the file descriptor is a terminal; otherwise every member does nothing and nothing is
// ever written, so files, standard output, exit status and error reports are untouched.
//
// The line is redrawn at most ten times a second, each time with one write of
// "\r\033[K" (carriage return, erase to the end of the line) and the text, and erased the
// same way by erase() and the destructor, so nothing of it is left when the run ends or
// something else is written to the terminal. Draw errors are ignored.
class ProgressLine {
 public:
  // Shows the line on `fd` if isatty(fd). inactive() gives one that never shows.
  explicit ProgressLine(int fd);
  static ProgressLine inactive() { return ProgressLine(); }
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool active() const { return active_; }

  // Starts a stage of `total` units of work (0: unknown, no percentage) with its text.
  void stage(std::string_view text, std::uint64_t total);

  // `done` of the stage's units are done. Cheap enough for every record: the clock is read
  // only when done has reached the next point of a thousand per stage.
  void advance(std::uint64_t done) {
    if (done >= next_look_) look(done);
  }

  // Takes the line off the terminal (it comes back with the next redraw).
  void erase();

 private:
  ProgressLine() = default;
  void look(std::uint64_t done);
  void draw(std::uint64_t done);

  // Units between two looks at the clock: a thousandth of the stage.
  static constexpr std::uint64_t kLooksPerStage = 1000;
  // Least time between two draws.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  int fd_ = -1;
  bool active_ = false;
  bool shown_ = false;
  bool drawn_once_ = false;
  std::string text_;
  std::uint64_t total_ = 0;
  std::uint64_t step_ = 1;
  std::uint64_t next_look_ = UINT64_MAX;  // never, while inactive
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace matdiag::driver
