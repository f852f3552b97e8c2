// Variance at one threshold: the prologue, the method dispatch, and the
// unbiased, bootstrap and jackknife estimates, each written once for the
// three families (their differences are the policies of family.h).
#include "variance.h"

#include <R_ext/Arith.h>
#include <R_ext/Random.h>
#include <Rcpp/Lighter>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core.h"
#include "family.h"
#include "resample.h"
#include "interrupt.h"
#include "process.h"
#include "replicate_variance.h"
#include "rows.h"

namespace quorlin {

namespace {

// Row by row, each row visiting its partners in increasing position (the
// row function of rows.h, shared with the curve engine).
template <class Fam>
ObservationTotals observation_totals(const Sorted& s, double u,
                                     InterruptPoll& poll) {
  ObservationTotals t;
  for (int k = 0; k < s.n; ++k) {
    const RowSums r = row_sums<Fam>(s, k, u);
    t.add(r.a, r.v, static_cast<ext>(r.w));
    poll.add(static_cast<double>(r.visited) + 32.0);
  }
  return t;
}

// Unbiased estimate of n * p * Var(theta), theta = U / p a ratio of two
// U-statistics, from per-observation sums held in extended precision.
template <class Fam>
double unbiased(const Sorted& s, double u, const Prologue& pr,
                InterruptPoll& poll) {
  if (quadruples(s.n) <= 0) return NA_REAL;
  if (Fam::unbiased_guards && (pr.p == 0 || !R_finite(pr.theta))) {
    return NA_REAL;
  }
  return unbiased_from_totals<Fam>(s.n, pr,
                                   observation_totals<Fam>(s, u, poll));
}

// B resamples of the sorted sample, drawn with n uniforms each. A resample
// indexes the sorted sample, so sorting it is a counting sort of the drawn
// positions: the same ascending values as a comparison sort, in O(n).
template <class Fam>
double bootstrap(const Sorted& s, double u, double p, int B,
                 InterruptPoll& poll) {
  Rcpp::RNGScope scope;
  // A negative count (NA_integer_ included) fails as reserving room for B
  // replicates would: std::length_error "vector::reserve", before any draw.
  if (B < 0) throw std::length_error("vector::reserve");
  if (B == 0) return NA_REAL;

  const int n = s.n;
  const double dn = static_cast<double>(n);
  std::vector<int> count(static_cast<std::size_t>(n));
  std::vector<double> resample(static_cast<std::size_t>(n));
  RoutineOnePassVariance acc;
  for (int b = 0; b < B; ++b) {
    poll.add(dn);
    draw_resample(s, count, resample.data());
    acc.add(Fam::statistic(Run{resample.data(), n}, u, poll));
  }
  if (acc.count() < 2) return NA_REAL;
  return scaled<Fam>(dn * p, acc.variance());
}

// The n leave-one-out samples, each a view of the sorted sample with one
// position skipped. Leaving out a position below Fam::inactive_prefix gives
// the same computation as leaving out position 0, so that value is reused.
template <class Fam>
double jackknife(const Sorted& s, double u, double p, InterruptPoll& poll) {
  const int n = s.n;
  const int inactive = Fam::inactive_prefix(s, u);
  const double shared =
      inactive > 0 ? Fam::statistic(SkipRun{s.data(), n - 1, 0}, u, poll)
                   : NA_REAL;
  RoutineOnePassVariance acc;
  for (int i = 0; i < n; ++i) {
    acc.add(i < inactive
                ? shared
                : Fam::statistic(SkipRun{s.data(), n - 1, i}, u, poll));
  }
  if (acc.count() < 2) return NA_REAL;
  const double nm1 = static_cast<double>(n) - 1.0;
  return scaled<Fam>((nm1 * nm1) * p, acc.variance());
}

template <class Fam>
double variance_of(const double* x, std::size_t len, double u,
                   const std::string& method, int B) {
  // the sorted copy and the bootstrap's scratch
  check_memory(20.0 * static_cast<double>(len),
               "A sample of " + std::to_string(len) + " values (`x`)");
  const Sorted s = make_sorted(x, len);
  if (s.n < 2) return NA_REAL;
  InterruptPoll poll;
  return variance_after<Fam>(s, u, Fam::prologue(s, u, poll), method, B, poll);
}

}  // namespace

template <class Fam>
double variance_after(const Sorted& s, double u, const Prologue& pr,
                      const std::string& method, int B, InterruptPoll& poll) {
  if (Fam::early_na(pr)) return NA_REAL;
  if (method == "unbiased") return unbiased<Fam>(s, u, pr, poll);
  if (method == "bootstrap") return bootstrap<Fam>(s, u, pr.p, B, poll);
  if (method == "jackknife") return jackknife<Fam>(s, u, pr.p, poll);
  Rcpp::stop("Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.");
}

template double variance_after<Gamma>(const Sorted&, double, const Prologue&,
                                      const std::string&, int, InterruptPoll&);
template double variance_after<Lnorm>(const Sorted&, double, const Prologue&,
                                      const std::string&, int, InterruptPoll&);
template double variance_after<ParetoStrict>(const Sorted&, double,
                                             const Prologue&,
                                             const std::string&, int,
                                             InterruptPoll&);

double var_gamma(const double* x, std::size_t n, double u,
                 const std::string& method, int B) {
  return variance_of<Gamma>(x, n, u, method, B);
}
double var_lnorm(const double* x, std::size_t n, double u,
                 const std::string& method, int B) {
  return variance_of<Lnorm>(x, n, u, method, B);
}
double var_pareto(const double* x, std::size_t n, double u,
                  const std::string& method, int B) {
  return variance_of<ParetoStrict>(x, n, u, method, B);
}

}  // namespace quorlin
