/*
 * Keeps a terminal status line current at little cost: stage() sets the text and the step between
 * looks, look() decides by the clock whether a redraw is due, and draw() composes the line.
 */
#include "progress.h"

#include <unistd.h>

#include <charconv>

#include "matdiag/textio/write_all.h"

namespace matdiag::driver {

namespace {

constexpr std::string_view kEraseLine = "\r\033[K";
constexpr std::string_view kProgram = "matdiag: ";

// The status line is best effort: a refused write leaves it as far as it got.
void write_text(int fd, std::string_view text) { textio::write_all(fd, text.data(), text.size()); }

}  // namespace

ProgressLine::ProgressLine(int fd) : fd_(fd), active_(::isatty(fd) == 1) {}

void ProgressLine::stage(std::string_view text, std::uint64_t total) {
  if (!active_) return;
  text_.assign(text);
  total_ = total;
  // A total of 5000 gives a step of 5; below 1000 the quotient is 0, so the step becomes 1.
  step_ = total / kLooksPerStage > 0 ? total / kLooksPerStage : 1;
  next_look_ = 0;
  look(0);
}

void ProgressLine::look(std::uint64_t done) {
  next_look_ = done + step_;
  const auto now = std::chrono::steady_clock::now();
  // A stage begun within the interval of the last draw first appears at a later look.
  if (drawn_once_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  drawn_once_ = true;
  draw(done);
}

void ProgressLine::draw(std::uint64_t done) {
  std::string line(kEraseLine);
  line += kProgram;
  line += text_;
  if (total_ > 0) {
    // Capped at the total and rounded down: 1999 of 2000 shows 99.
    const std::uint64_t percent = (done < total_ ? done : total_) * 100 / total_;
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, percent);
    line += ' ';
    line.append(digits, r.ptr);
    line += '%';
  }
  write_text(fd_, line);
  shown_ = true;
}

void ProgressLine::erase() {
  if (!shown_) return;
  write_text(fd_, kEraseLine);
  shown_ = false;
}

}  // namespace matdiag::driver
