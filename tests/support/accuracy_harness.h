// The accuracy harness the LAPACK-type test and the per-type table share: the selections
// (all pairs, the middle third by index, about the middle third by value), the solvers run
// with a selection (matdiag's eigenpairs() with eps = 0 in either orthogonality mode, and
// LAPACK's zheevx), and LAPACK's two ratios of a result.
#pragma once

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "matdiag/hermitian.h"
#include "support/column_major.h"
#include "support/eigen_ratios.h"
#include "support/lapack.h"
#include "support/lapack_test_matrices.h"

namespace matdiag::testing_support {

// Which pairs a run asks for.
struct Selection {
  enum class Kind { all, index, value };
  Kind kind = Kind::all;
  std::pair<int, int> index{1, 1};            // il..iu, 1-based from the smallest
  std::pair<double, double> value{0.0, 0.0};  // (vl, vu]
};

inline const char* selection_name(Selection::Kind kind) {
  switch (kind) {
    case Selection::Kind::all: return "all";
    case Selection::Kind::index: return "index range";
    case Selection::Kind::value: return "value range";
  }
  return "?";
}

// The middle third by index: il = n/3 + 1, iu = 2n/3 (at least il).
inline std::pair<int, int> middle_third(int n) {
  const int il = n / 3 + 1;
  return {il, std::max(il, 2 * n / 3)};
}

// The interval ZDRVST gives zheevx with RANGE = 'V' for the indices il..iu of the ascending
// eigenvalues d: each end half way to the next eigenvalue outside (a half of the whole
// spread at the ends of the spectrum), and at least 10 ULP max |d| or 10 RTUNFL away.
inline std::pair<double, double> value_interval(const std::vector<double>& d,
                                                std::pair<int, int> index) {
  using C = LapackTestConstants;
  const std::size_t n = d.size(), il = to_size(index.first), iu = to_size(index.second);
  const double temp3 = std::max(std::abs(d.front()), std::abs(d.back()));
  const double floor = std::max(10.0 * C::ulp * temp3, 10.0 * C::rtunfl());
  const double below = il != 1 ? 0.5 * (d[il - 1] - d[il - 2]) : 0.5 * (d[n - 1] - d[0]);
  const double above = iu != n ? 0.5 * (d[iu] - d[iu - 1]) : 0.5 * (d[n - 1] - d[0]);
  return {d[il - 1] - std::max(below, floor), d[iu - 1] + std::max(above, floor)};
}

// The three selections of a matrix whose ascending eigenvalues are d.
inline std::vector<Selection> selections(const std::vector<double>& d) {
  const int n = static_cast<int>(d.size());
  Selection all, by_index, by_value;
  by_index.kind = Selection::Kind::index;
  by_index.index = middle_third(n);
  by_value.kind = Selection::Kind::value;
  by_value.value = value_interval(d, by_index.index);
  return {all, by_index, by_value};
}

// eigenpairs() of a (n-by-n, full) with the given mode, selection and eps.
inline EigenResult matdiag_pairs(const std::vector<std::complex<double>>& a, int n,
                                 Orthogonality mode, const Selection& s, double eps = 0.0) {
  EigenOptions o;
  o.eps = eps;
  o.orthogonality = mode;
  if (s.kind == Selection::Kind::index) o.index_range = s.index;
  if (s.kind == Selection::Kind::value) o.value_range = s.value;
  return eigenpairs(a, n, o);
}

// zheevx (lower triangle, ABSTOL = 2 DLAMCH('S') as LAPACK recommends for the most accurate
// eigenvalues) of a with the selection: values ascending, vectors n-by-m. Throws
// std::runtime_error when zheevx reports INFO != 0.
inline EigenResult zheevx_pairs(const std::vector<std::complex<double>>& a, int n,
                                const Selection& s) {
  std::vector<std::complex<double>> work_a(a);
  const char range = s.kind == Selection::Kind::all     ? 'A'
                     : s.kind == Selection::Kind::index ? 'I'
                                                        : 'V';
  const double abstol = 2.0 * LapackTestConstants::unfl;
  EigenResult r{n, std::vector<double>(to_size(n)),
                std::vector<std::complex<double>>(to_size(n) * to_size(n)), std::nullopt};
  std::vector<double> rwork(7 * to_size(n));
  std::vector<int> iwork(5 * to_size(n)), ifail(to_size(n));
  int m = 0, info = 0, lwork = -1;
  std::complex<double> query;
  auto call = [&](std::complex<double>* work) {
    zheevx_("V", &range, "L", &n, work_a.data(), &n, &s.value.first, &s.value.second,
            &s.index.first, &s.index.second, &abstol, &m, r.values.data(), r.vectors.data(), &n,
            work, &lwork, rwork.data(), iwork.data(), ifail.data(), &info, 1, 1, 1);
  };
  call(&query);
  lwork = static_cast<int>(query.real());
  std::vector<std::complex<double>> work(to_size(lwork));
  call(work.data());
  if (info != 0) throw std::runtime_error("zheevx reports INFO = " + std::to_string(info));
  r.values.resize(to_size(m));
  r.vectors.resize(to_size(n) * to_size(m));
  return r;
}

// zhegv (ITYPE 1, lower triangles) of A x = lambda B x: values ascending, vectors n-by-n
// with X^H B X = I. Throws std::runtime_error when zhegv reports INFO != 0.
inline EigenResult zhegv_pairs(const std::vector<std::complex<double>>& a,
                               const std::vector<std::complex<double>>& b, int n) {
  EigenResult r{n, std::vector<double>(to_size(n)), a, std::nullopt};
  std::vector<std::complex<double>> work_b(b);
  std::vector<double> rwork(3 * to_size(n));
  const int itype = 1;
  int info = 0, lwork = -1;
  std::complex<double> query;
  zhegv_(&itype, "V", "L", &n, r.vectors.data(), &n, work_b.data(), &n, r.values.data(), &query,
         &lwork, rwork.data(), &info, 1, 1);
  lwork = static_cast<int>(query.real());
  std::vector<std::complex<double>> work(to_size(lwork));
  zhegv_(&itype, "V", "L", &n, r.vectors.data(), &n, work_b.data(), &n, r.values.data(),
         work.data(), &lwork, rwork.data(), &info, 1, 1);
  if (info != 0) throw std::runtime_error("zhegv reports INFO = " + std::to_string(info));
  return r;
}

// LAPACK's two ratios of a result.
struct Ratios {
  double residual = 0.0, orthogonality = 0.0;
};

// The ratios of result r of a: for all pairs the decomposition ratio, for a selection the
// larger of the projected and the plain residual ratio; the orthogonality ratio of its vectors.
inline Ratios lapack_ratios(const std::vector<std::complex<double>>& a, int n, const EigenResult& r,
                            Selection::Kind kind) {
  const int m = static_cast<int>(r.values.size());
  Ratios q;
  if (kind == Selection::Kind::all) {
    q.residual = decomposition_ratio(a, n, r.values, r.vectors);
  } else {
    const double projected = projected_residual_ratio(a, n, r.values, r.vectors);
    const double plain = residual_ratio(a, n, r.values, r.vectors);
    q.residual = plain > projected || std::isnan(plain) ? plain : projected;
  }
  q.orthogonality = orthogonality_ratio(r.vectors, n, m);
  return q;
}

// The larger of two ratios, NaN if either is.
inline double worse(double x, double y) { return x > y || std::isnan(x) ? x : y; }

// One matrix of LAPACK's types with one selection of its pairs.
struct LapackCase {
  int type, n;
  LapackSeed seed;
  const std::vector<std::complex<double>>& a;
  Selection selection;
};

// Calls f(const LapackCase&) for every type 1..15, every order in `orders`, every seed of
// kLapackSeeds and the three selections, the value interval placed by zheevx's eigenvalues.
template <class Orders, class F>
void for_each_lapack_case(const Orders& orders, F&& f) {
  for (int type = 1; type <= kLapackTypes; ++type)
    for (int n : orders)
      for (const LapackSeed& seed : kLapackSeeds) {
        const std::vector<std::complex<double>> a = lapack_test_matrix(type, n, seed);
        const std::vector<double> d = zheevx_pairs(a, n, Selection{}).values;
        for (const Selection& s : selections(d)) f(LapackCase{type, n, seed, a, s});
      }
}

}  // namespace matdiag::testing_support
