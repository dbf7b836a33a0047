// The I/O floor of the matdiag program, and eigch alone, for bench/run_program_bench.sh.
//
//   io_floor           in a directory holding matrix.in (one read per line, as
//                      tools/gen-input writes it): parses it with std::from_chars and writes
//                      matrix.txt and matrix.out with the program's records (same record
//                      counts and widths, numbers by std::to_chars), without solving
//                      anything: the diagonal of A stands in for the eigenvalues and A for
//                      the eigenvectors. Both files go through 64 KiB buffers. This is
//                      what any implementation must at least spend.
//   io_floor --eigch   parses matrix.in the same way, then times eigch alone on A (all
//                      eigenvalues and eigenvectors, lda = max(200, n)) and prints
//                      "eigch_seconds <wall> eigch_cpu_seconds <process CPU time>".
//   io_floor --measure PROGRAM [ARGS...]
//                      runs PROGRAM in the current directory and prints
//                      "seconds <wall> cpu_seconds <user + system> maxrss_kb <peak
//                      resident set> status <exit status>" (from getrusage of the child),
//                      for machines without /usr/bin/time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "matdiag/eigen.h"

namespace {

using Complex = std::complex<double>;

[[noreturn]] void die(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::exit(3);
}

std::string read_all(const char* name) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) die("cannot open matrix.in");
  std::string s;
  struct stat st {};
  if (::fstat(fd, &st) == 0) s.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(r));
  ::close(fd);
  return s;
}

// An output file written through a 64 KiB buffer, as a buffered record layer would.
class Sink {
 public:
  explicit Sink(const char* name) : fd_(::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (fd_ < 0) die("cannot create an output file");
  }
  ~Sink() {
    flush();
    ::close(fd_);
  }
  void append(std::string_view s) {
    if (len_ + s.size() > sizeof buf_) flush();
    std::memcpy(buf_ + len_, s.data(), s.size());
    len_ += s.size();
  }
  void append(std::size_t count, char c) {
    if (len_ + count > sizeof buf_) flush();
    std::memset(buf_ + len_, c, count);
    len_ += count;
  }
  void push_back(char c) { append(1, c); }

 private:
  void flush() {
    for (std::size_t done = 0; done < len_;) {
      const ssize_t r = ::write(fd_, buf_ + done, len_ - done);
      if (r <= 0) die("write failed");
      done += static_cast<std::size_t>(r);
    }
    len_ = 0;
  }
  int fd_;
  std::size_t len_ = 0;
  char buf_[1 << 16];
};

// A cursor over the input text: blank-separated integers and reals, one read per line.
struct Cursor {
  const char* p;
  const char* end;
  void skip_blanks() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  }
  void next_line() {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    p = (p == nullptr) ? end : p + 1;
  }
  std::int32_t integer() {
    skip_blanks();
    std::int32_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) die("bad integer");
    p = r.ptr;
    return v;
  }
  double real() {
    skip_blanks();
    // Exponent letters D and Q are read as E; only the header's tolerance needs it.
    const char* q = p;
    while (q < end && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n') ++q;
    char buf[64];
    const std::size_t len = std::min<std::size_t>(static_cast<size_t>(q - p), sizeof buf);
    std::memcpy(buf, p, len);
    for (std::size_t k = 0; k < len; ++k) {
      if (buf[k] == 'D' || buf[k] == 'd' || buf[k] == 'Q' || buf[k] == 'q') buf[k] = 'E';
    }
    double v = 0;
    const auto r = std::from_chars(buf, buf + len, v);
    if (r.ec != std::errc()) die("bad real");
    p = q;
    return v;
  }
};

struct Problem {
  std::int32_t n = 0;
  std::int32_t lda = 200;
  double eps = 0;
  std::vector<Complex> a, b;
};

Problem parse(const std::string& text) {
  Problem pb;
  Cursor c{text.data(), text.data() + text.size()};
  pb.n = c.integer();
  pb.eps = c.real();
  c.next_line();
  pb.lda = std::max(200, pb.n);
  const auto ld = static_cast<std::size_t>(pb.lda);
  pb.a.assign(ld * ld, Complex());
  pb.b.assign(ld * ld, Complex());
  for (auto* m : {&pb.a, &pb.b}) {
    c.next_line();  // title
    for (std::int32_t i = 1; i <= pb.n; ++i) {
      for (std::int32_t j = 1; j <= pb.n; ++j) {
        const std::int32_t ii = c.integer(), jj = c.integer();
        if (ii != i || jj != j) die("indices out of order");
        const double re = c.real(), im = c.real();
        (*m)[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * ld] = Complex(re, im);
        c.next_line();
      }
    }
  }
  return pb;
}

// Field writers: the program's widths, digits from std::to_chars.
void right(Sink& out, std::string_view s, std::size_t width) {
  if (s.size() < width) out.append(width - s.size(), ' ');
  out.append(s);
}
void int_field(Sink& out, std::int32_t v, std::size_t width) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::size_t len = static_cast<std::size_t>(r.ptr - buf);
  if (len > width)
    out.append(width, '*');
  else
    right(out, std::string_view(buf, len), width);
}
// A real with `digits` significant digits in `width` characters: fixed form between 0.1 and
// 10^digits (then `trail` blanks), exponent form otherwise.
void real_field(Sink& out, double x, int digits, std::size_t width, std::size_t trail) {
  char buf[64];
  const double m = std::fabs(x);
  std::to_chars_result r;
  static constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  if (m == 0 || (m >= 0.1 && m < kPow10[digits])) {
    int before = 0;
    while (before < digits && m >= kPow10[before]) ++before;
    if (m == 0) before = 1;  // zero shows digits - 1 decimals
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits - before);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    if (text.size() > width - trail && text.starts_with("-0.")) {
      buf[1] = '-';  // -0.25 shows as -.25 when the field is full
      text.remove_prefix(1);
    }
    right(out, text, width - trail);
    out.append(trail, ' ');
  } else {
    r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits - 1);
    right(out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)), width);
  }
}
void list_real(Sink& out, double x) { real_field(out, x, 17, 25, 5); }
void g12(Sink& out, double x) { real_field(out, x, 6, 12, 4); }

// A listing record of element (i, j) with its values: "(i3,3x,i3,5x,k(g12.6,x))".
void element_record(Sink& out, std::int32_t i, std::int32_t j,
                    std::initializer_list<double> values) {
  int_field(out, i, 3);
  out.append("   ");
  int_field(out, j, 3);
  out.append("     ");
  const char* separator = "";
  for (const double x : values) {
    out.append(separator);
    g12(out, x);
    separator = " ";
  }
  out.append("\r\n");
}

void write_floor(const Problem& pb) {
  const auto ld = static_cast<std::size_t>(pb.lda);
  const auto at = [ld](std::int32_t i, std::int32_t j) {
    return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * ld;
  };
  Sink txt("matrix.txt");
  txt.append(" nOrb= ");
  int_field(txt, pb.n, 11);
  txt.append("    eps= ");
  list_real(txt, pb.eps);
  txt.append("\r\n");
  for (std::int32_t i = 1; i <= pb.n; ++i) {
    for (std::int32_t j = 1; j <= pb.n; ++j) {
      const Complex a = pb.a[at(i, j)], b = pb.b[at(i, j)];
      element_record(txt, i, j, {a.real(), a.imag(), b.real(), b.imag()});
    }
  }
  txt.append(" Eigen values\r\n");
  for (std::int32_t i = 1; i <= pb.n; ++i) {
    txt.append(" E= ");
    list_real(txt, pb.a[at(i, i)].real());
    txt.append("\r\n");
  }
  for (std::int32_t i = 1; i <= pb.n; ++i) {
    for (std::int32_t j = 1; j <= pb.n; ++j) {
      element_record(txt, i, j, {pb.a[at(i, j)].real(), pb.a[at(i, j)].imag()});
    }
  }

  Sink out("matrix.out");
  out.push_back(' ');
  int_field(out, pb.n, 11);
  out.append("\r\n Eigen values\r\n");
  for (std::int32_t i = 1; i <= pb.n; ++i) {
    out.push_back(' ');
    int_field(out, i, 11);
    out.push_back(' ');
    list_real(out, pb.a[at(i, i)].real());
    out.append("\r\n");
  }
  out.append(" Eigen vectors\r\n");
  for (std::int32_t i = 1; i <= pb.n; ++i) {
    for (std::int32_t j = 1; j <= pb.n; ++j) {
      out.push_back(' ');
      int_field(out, i, 11);
      out.push_back(' ');
      int_field(out, j, 11);
      out.push_back(' ');
      list_real(out, pb.a[at(i, j)].real());
      out.push_back(' ');
      list_real(out, pb.a[at(i, j)].imag());
      out.append("\r\n");
    }
  }
}

double cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct EigchTime {
  double wall, cpu;
};

EigchTime time_eigch(Problem& pb) {
  const auto ld = static_cast<std::size_t>(pb.lda);
  std::vector<double> w(ld * static_cast<std::size_t>(matdiag::kWorkColumns)), e(ld);
  std::vector<int> iw(ld);
  std::vector<Complex> v(ld * ld);
  int ierr = 0;
  const double cpu_start = cpu_now();
  const auto start = std::chrono::steady_clock::now();
  matdiag::eigch(pb.a.data(), pb.n, pb.lda, pb.n, pb.n, pb.eps, w.data(), iw.data(), e.data(),
                 v.data(), ierr);
  const auto stop = std::chrono::steady_clock::now();
  const double cpu_stop = cpu_now();
  if (ierr != 0) die("eigch refused the order");
  return {std::chrono::duration<double>(stop - start).count(), cpu_stop - cpu_start};
}

std::string fixed(double x, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

int measure(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int wstatus = 0;
  rusage ru{};
  if (::wait4(pid, &wstatus, 0, &ru) < 0) die("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  const std::string line =
      "seconds " + fixed(std::chrono::duration<double>(stop - start).count(), 6) + " cpu_seconds " +
      fixed(cpu, 6) + " maxrss_kb " + std::to_string(ru.ru_maxrss) + " status " +
      std::to_string(status) + "\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--measure") return measure(argv + 2);
  Problem pb = parse(read_all("matrix.in"));
  if (argc > 1 && std::string_view(argv[1]) == "--eigch") {
    const EigchTime t = time_eigch(pb);
    const std::string line =
        "eigch_seconds " + fixed(t.wall, 6) + " eigch_cpu_seconds " + fixed(t.cpu, 6) + "\n";
    std::fputs(line.c_str(), stdout);
    return 0;
  }
  write_floor(pb);
  return 0;
}
