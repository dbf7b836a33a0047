#include "driver/run.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "driver/rdmtx.h"
#include "driver/saveeig.h"
#include "driver/storage.h"
#include "matdiag/eigen.h"
#include "matdiag/messages.h"
#include "matdiag/textio/record.h"
#include "matdiag/textio/report.h"
#include "matdiag/textio/unit.h"

namespace matdiag {

namespace {

using driver::Storage;

constexpr std::string_view kInputFile = "matrix.in";
constexpr std::string_view kListingFile = "matrix.txt";
constexpr std::string_view kResultFile = "matrix.out";

// Everything one run keeps: the storage, the order and tolerance read, and eigch's error
// code. Reset at the start of every run.
struct RunState {
  Storage s;
  std::int32_t n_orb = 0;
  double eps = 0.0;
  int ierr = 0;
};

RunState& run_state() {
  static RunState state;
  return state;
}

// Listing of the problem: the header record
//   " nOrb=" n "   eps=" eps       (free-form)
// then one record per element, row by row: i, j, A(i,j), B(i,j) under
// (i3,3x,i3,5x,4(g12.6,x)), each complex value as its real and imaginary part.
void list_problem(const Storage& s, std::int32_t n, double eps) {
  static const textio::EditFormat kElementFormat("(i3,3x,i3,5x,4(g12.6,x))");
  textio::write_list(textio::kListingUnit, "nOrb=", n, "   eps=", eps);
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n; ++j) {
      textio::write_edited(textio::kListingUnit, kElementFormat, i, j, s.a[s.at(i, j)],
                           s.b[s.at(i, j)]);
    }
  }
}

// All eigenvalues of A, largest first, and all eigenvectors, orthonormal. An order below 2
// is refused: eigch sends its message, sets ierr and leaves e and v as they were (zero).
// The message goes to standard output through its unit, as every record of the run does;
// a write refused there ends the run with its report once eigch has returned.
void solve(RunState& st) {
  Storage& s = st.s;
  st.ierr = 0;
  std::exception_ptr refused_write;
  {
    const ScopedMessageSink to_stdout_unit([&refused_write](std::string_view record) {
      try {
        textio::write_record(textio::kStdoutUnit, record);
      } catch (const textio::RunTimeError&) {
        if (!refused_write) refused_write = std::current_exception();
      }
    });
    eigch(s.a.data(), st.n_orb, s.lda, st.n_orb, st.n_orb, st.eps, s.w.data(), s.iw.data(),
          s.e.data(), s.v.data(), st.ierr);
  }
  if (refused_write) std::rethrow_exception(refused_write);
}

// Listing of the results: "Eigen values", one record " E=" e(i) per eigenvalue (free-form),
// then one record per eigenvector component, row by row: i, j, v(i,j) under
// (i3,3x,i3,5x,2(g12.6,x)), component i of the eigenvector of e(j).
void list_eigenpairs(const Storage& s, std::int32_t n) {
  static const textio::EditFormat kVectorFormat("(i3,3x,i3,5x,2(g12.6,x))");
  textio::write_list(textio::kListingUnit, "Eigen values");
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::write_list(textio::kListingUnit, "E=", s.e[static_cast<std::size_t>(i - 1)]);
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = 1; j <= n; ++j) {
      textio::write_edited(textio::kListingUnit, kVectorFormat, i, j, s.v[s.at(i, j)]);
    }
  }
}

// The run sequence: listing file open throughout, input read, problem listed, solved,
// results listed and saved. A refused order still writes every record, then ends with
// status 1.
void run_sequence() {
  RunState& st = run_state();
  st = RunState{};
  st.s.reset();

  textio::open_output(textio::kListingUnit, kListingFile);
  driver::rdmtx(kInputFile, st.s, st.n_orb, st.eps);
  list_problem(st.s, st.n_orb, st.eps);
  solve(st);
  list_eigenpairs(st.s, st.n_orb);
  driver::saveeig(kResultFile, st.s.e.data(), st.s.v.data(), st.s.lda, st.n_orb);
  textio::close_unit(textio::kListingUnit);

  if (st.ierr != 0) throw textio::ProgramStop{1};
}

}  // namespace

int run_matdiag() { return textio::run_program(&run_sequence); }

}  // namespace matdiag
