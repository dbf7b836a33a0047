// The accuracy table of LAPACK's Hermitian eigensolver test matrices (types 1..15, built with
// libtmglib as LAPACK's driver test builds them) and of the hard spectra, for three solvers:
// eigenpairs() in eigch mode and in full mode, both with eps = 0, and LAPACK's zheevx
// (ABSTOL = 2 DLAMCH('S')). Not a timing: a plain program that prints figures.
//
//   lapack_types_table [ORDER ...]     default orders: 2 17 60 100
//
// Per type: the worst residual and orthogonality ratio (LAPACK's, see
// tests/support/eigen_ratios.h) over the orders and the three seeds, and the number of runs
// whose worse ratio exceeds LAPACK's threshold 50 and the target 5; one table for all pairs,
// one for the selections (the middle third by index, about the middle third by value).
// "n/a" marks a mode or selection the library refuses (std::invalid_argument); a run that
// throws anything else counts as a failure above both thresholds. Then the generalized problem
// with A of each type and the B of LAPACK's generalized driver test, all pairs, beside zhegv.
// Last, per hard spectrum: the residual ratio and max |V^H V - I| / (n u) of all pairs, with
// eps = 0 and with the default eps (zheevx the same in both).
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "matdiag/hermitian.h"
#include "support/accuracy_harness.h"
#include "support/hard_eigenproblems.h"

namespace {

using matdiag::EigenResult;
using matdiag::Orthogonality;
using namespace matdiag::testing_support;

constexpr std::size_t kSolvers = 3;
using Names = std::array<const char*, kSolvers>;
constexpr Names kSolverNames = {"eigch", "full", "zheevx"};
constexpr Names kGeneralizedNames = {"eigch", "full", "zhegv"};

// Runs solver `s` (0 eigch, 1 full, 2 zheevx) on a with the selection (eps for eigenpairs()).
EigenResult solve(int s, const std::vector<std::complex<double>>& a, int n, const Selection& sel,
                  double eps = 0.0) {
  if (s == 2) return zheevx_pairs(a, n, sel);
  return matdiag_pairs(a, n, s == 0 ? Orthogonality::eigch : Orthogonality::full, sel, eps);
}

// The worst figures of one solver over one type's matrices.
struct Worst {
  double residual = 0.0, orthogonality = 0.0;
  int over50 = 0, over5 = 0, runs = 0, refused = 0;
};

void record(Worst& w, const Ratios& q) {
  ++w.runs;
  w.residual = worse(q.residual, w.residual);
  w.orthogonality = worse(q.orthogonality, w.orthogonality);
  const double r = worse(q.residual, q.orthogonality);
  if (!(r <= 50.0)) ++w.over50;
  if (!(r <= 5.0)) ++w.over5;
}

using Row = std::array<Worst, kSolvers>;

// Records the ratios ratios_of() returns, a refusal (std::invalid_argument) or a failure
// (any other exception: NaN, above both thresholds, its text on standard error after `what`).
template <class F>
void record_run(Worst& w, const std::string& what, F&& ratios_of) {
  try {
    record(w, ratios_of());
  } catch (const std::invalid_argument&) {
    ++w.refused;
  } catch (const std::exception& e) {
    record(w, Ratios{NAN, NAN});
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.what());
  }
}

std::string case_name(int type, int n, const char* solver, const char* selection) {
  return "type " + std::to_string(type) + " n=" + std::to_string(n) + " " + solver + " " +
         selection;
}

void run_case(Row& row, const LapackCase& c) {
  for (std::size_t s = 0; s < row.size(); ++s)
    record_run(row[s], case_name(c.type, c.n, kSolverNames[s], selection_name(c.selection.kind)),
               [&] {
                 const EigenResult r = solve(static_cast<int>(s), c.a, c.n, c.selection);
                 return lapack_ratios(c.a, c.n, r, c.selection.kind);
               });
}

void print_cell(const Worst& w) {
  if (w.runs == 0) {
    std::printf(" %12s %12s", "n/a", "n/a");
  } else {
    std::printf(" %12.3g %12.3g", w.residual, w.orthogonality);
  }
}

void print_header(const Names& names) {
  std::printf("%-26s", "");
  for (const char* name : names) std::printf(" %12s %12s", name, "");
  std::printf("\n%-26s", "");
  for (std::size_t s = 0; s < kSolvers; ++s) std::printf(" %12s %12s", "residual", "orthog.");
}

// One table: a row per type, the runs of one kind of selection.
void print_table(const char* title, const std::vector<Row>& table,
                 const Names& names = kSolverNames) {
  std::printf("\n%s\n", title);
  print_header(names);
  std::printf("   runs/>50/>5: %s %s %s\n", names[0], names[1], names[2]);
  Worst total[kSolvers];
  for (std::size_t t = 0; t < table.size(); ++t) {
    std::printf("type %-21zu", t + 1);
    for (const Worst& w : table[t]) print_cell(w);
    std::printf("  ");
    for (std::size_t s = 0; s < kSolvers; ++s) {
      const Worst& w = table[t][s];
      std::printf(" %d/%d/%d", w.runs, w.over50, w.over5);
      total[s].runs += w.runs;
      total[s].over50 += w.over50;
      total[s].over5 += w.over5;
      total[s].refused += w.refused;
    }
    std::printf("\n");
  }
  for (std::size_t s = 0; s < kSolvers; ++s)
    std::printf("%s: %d runs, %d with a ratio > 50, %d with a ratio > 5, %d refused\n", names[s],
                total[s].runs, total[s].over50, total[s].over5, total[s].refused);
}

// The tables of all pairs and of the selections (index and value ranges together).
void print_types_tables(const std::vector<int>& orders) {
  std::vector<Row> all(kLapackTypes), selected(kLapackTypes);
  for_each_lapack_case(orders, [&](const LapackCase& c) {
    std::vector<Row>& table = c.selection.kind == Selection::Kind::all ? all : selected;
    run_case(table[to_size(c.type - 1)], c);
  });
  std::printf("LAPACK types 1-15, orders");
  for (int n : orders) std::printf(" %d", n);
  std::printf(", %zu seeds, eps = 0; worst ratios over orders and seeds\n",
              std::size(kLapackSeeds));
  print_table("All pairs", all);
  print_table("Selections: middle third by index, about a third by value", selected);
}

// The generalized problem, all pairs: A of each type, ZDRVSG's B; eigenpairs in both modes
// beside zhegv.
void print_generalized_table(const std::vector<int>& orders) {
  std::vector<Row> table(kLapackTypes);
  for (int type = 1; type <= kLapackTypes; ++type)
    for (int n : orders)
      for (const LapackSeed& seed : kLapackSeeds) {
        const std::vector<std::complex<double>> a = lapack_test_matrix(type, n, seed);
        const std::vector<std::complex<double>> b = lapack_definite_matrix(n, seed);
        for (std::size_t s = 0; s < kSolvers; ++s)
          record_run(table[to_size(type - 1)][s],
                     case_name(type, n, kGeneralizedNames[s], "generalized"), [&] {
                       matdiag::EigenOptions o;
                       o.eps = 0.0;
                       o.orthogonality = s == 0 ? Orthogonality::eigch : Orthogonality::full;
                       const EigenResult r =
                           s == 2 ? zhegv_pairs(a, b, n) : generalized_eigenpairs(a, b, n, o);
                       return Ratios{generalized_residual_ratio(a, b, n, r.values, r.vectors),
                                     b_orthogonality_ratio(b, r.vectors, n, n)};
                     });
      }
  print_table(
      "Generalized A x = lambda B x, all pairs, B of condition <= 10: "
      "||A X - B X E|| / (||A|| ||X|| n u), ||I - X^H B X|| / (n u)",
      table, kGeneralizedNames);
}

void print_hard_spectra(double eps, const char* eps_text) {
  std::printf("\nHard spectra, all pairs, eps = %s: residual ratio, max|V^H V - I| / (n u)\n",
              eps_text);
  print_header(kSolverNames);
  std::printf("\n");
  for (const HardSpectrum& h : hard_spectra()) {
    std::printf("%-26s", (h.name + ", n=" + std::to_string(h.n)).c_str());
    for (std::size_t s = 0; s < kSolvers; ++s) {
      try {
        const EigenResult r = solve(static_cast<int>(s), h.a, h.n, Selection{}, eps);
        const double res = decomposition_ratio(h.a, h.n, r.values, r.vectors);
        const double orth = orthogonality_max(r.vectors, h.n, static_cast<int>(r.values.size())) /
                            (h.n * kLapackUlp);
        std::printf(" %12.3g %12.3g", res, orth);
      } catch (const std::invalid_argument&) {
        std::printf(" %12s %12s", "n/a", "n/a");
      } catch (const std::exception& e) {
        std::printf(" %12s %12s", "error", "error");
        std::fprintf(stderr, "%s %s: %s\n", h.name.c_str(), kSolverNames[s], e.what());
      }
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> orders;
  for (int i = 1; i < argc; ++i) {
    const int n = std::atoi(argv[i]);
    if (n < 1) {
      std::fprintf(stderr, "usage: %s [ORDER ...]   (orders >= 1; default 2 17 60 100)\n", argv[0]);
      return 2;
    }
    orders.push_back(n);
  }
  if (orders.empty()) orders = {2, 17, 60, 100};
  print_types_tables(orders);
  print_generalized_table(orders);
  print_hard_spectra(0.0, "0");
  print_hard_spectra(-1.0, "default (1e-14)");
  return 0;
}
