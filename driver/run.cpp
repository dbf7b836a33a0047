#include "run.h"

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

#include "listing.h"
#include "matdiag/eigen.h"
#include "matdiag/messages.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"
#include "program.h"
#include "progress.h"
#include "rdmtx.h"
#include "saveeig.h"
#include "storage.h"
#include "thread_plan.h"

namespace matdiag {

namespace {

using driver::ProgressLine;
using driver::Storage;

// Everything one run keeps: the storage, the order and tolerance read, and eigch's error
// code.
struct RunState {
  Storage s;
  std::int32_t n_orb = 0;
  double eps = 0.0;
  int ierr = 0;
};

// The solver's phases as stages of the status line.
void report_solver_progress(ProgressLine& progress, SolverPhase phase, long long done,
                            long long total) {
  if (done == 0) {
    const char* text = "solving";
    switch (phase) {
      case SolverPhase::kReduce: text = "solving: reduction to tridiagonal"; break;
      case SolverPhase::kBisect: text = "solving: eigenvalues"; break;
      case SolverPhase::kInverseIterate: text = "solving: eigenvectors"; break;
      case SolverPhase::kBackTransform: text = "solving: back-transformation"; break;
    }
    progress.stage(text, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  } else {
    progress.advance(static_cast<std::uint64_t>(done));
  }
}

// The threads at hand for the run (plan_threads() gives them to the phases that pay for
// them): MATDIAG_THREADS when it holds a positive decimal number, else 0, every processor
// the process may run on. Results and files do not depend on it.
int solver_threads() {
  const char* text = std::getenv("MATDIAG_THREADS");
  if (text == nullptr) return 0;
  const char* end = text + std::strlen(text);
  int threads = 0;
  const auto [rest, ec] = std::from_chars(text, end, threads);
  return ec == std::errc() && rest == end && threads >= 1 ? threads : 0;
}

// All eigenvalues of A, largest first, and all eigenvectors, orthonormal, by eigch's
// algorithm on `threads` threads (as eigch_parallel). An order below 2 is refused: the
// solver sends its message, sets ierr and leaves e and v as they were (zero).
// The message goes to standard output through its unit, as every record of the run does;
// a write refused there ends the run with its report once eigch has returned.
void solve(RunState& st, int threads, ProgressLine& progress) {
  Storage& s = st.s;
  st.ierr = 0;
  progress.stage("solving", 0);
  SolverObserver observer;
  if (progress.active()) {
    observer = [&progress](SolverPhase phase, long long done, long long total) {
      report_solver_progress(progress, phase, done, total);
      return true;
    };
  }
  std::exception_ptr refused_write;
  {
    const ScopedMessageSink to_stdout_unit([&refused_write, &progress](std::string_view record) {
      progress.erase();
      try {
        textio::write_record(textio::kStdoutUnit, record);
      } catch (const textio::RunTimeError&) {
        if (!refused_write) refused_write = std::current_exception();
      }
    });
    eigch_parallel(s.a.data(), st.n_orb, s.lda, st.n_orb, st.n_orb, st.eps, s.w.data(), s.iw.data(),
                   s.e.data(), s.v.data(), st.ierr, threads, observer);
  }
  if (refused_write) std::rethrow_exception(refused_write);
}

// The run sequence: listing file open throughout, input read, problem listed, solved,
// results listed and saved. A refused order still writes every record, then ends with
// status 1. While it runs, a status line on standard error tells a person at a terminal
// what is being done; it is erased before the sequence ends in any way, so before any run-time
// error report, and it never appears when standard error is not a terminal.
void run_sequence(RunState& st) {
  st.s.reset();
  ProgressLine progress(STDERR_FILENO);

  driver::open_listing(driver::kListingFile);
  const int threads = parallel_threads(solver_threads());
  driver::rdmtx(driver::kInputFile, st.s, st.n_orb, st.eps, threads, progress);
  const driver::ThreadPlan plan = driver::plan_threads(st.n_orb, threads);
  const driver::Chunking chunking{plan.format, plan.format > 1 ? driver::Chunking::kDefaultRecords
                                                               : driver::Chunking::kSerialRecords};
  driver::list_problem(st.s, st.n_orb, st.eps, chunking, progress);
  solve(st, plan.solve, progress);
  driver::list_eigenpairs(st.s, st.n_orb, chunking, progress);
  driver::saveeig(driver::kResultFile, st.s.e.data(), st.s.v.data(), st.s.lda, st.n_orb, chunking,
                  progress);
  progress.stage("closing matrix.txt", 0);
  driver::close_listing();

  if (st.ierr != 0) throw driver::ProgramStop{1};
}

}  // namespace

int run_matdiag() {
  RunState st;
  return driver::run_program([&st] { run_sequence(st); });
}

}  // namespace matdiag
