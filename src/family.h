// The three families, each a small policy over the shared algorithms:
//
//                      G (Gamma)          S (Lnorm)            T (Pareto)
//   qualifying pair    a + b > u          a * b > u            a >= u and b >= u
//   found by           two-pointer scan   two-pointer scan     tail of exceedances
//   per-obs. partner   x_k + x_i > u      x_k * x_i > u        both >= u
//                                                              (ParetoStrict, the
//                                                              rule of var_pareto:
//                                                              min(x_i, x_k) > u)
//   unbiased guards    p = 0, theta       p = 0, theta         none
//   U^2, Up, p^2, n/p  double             double               extended
//   unbiased result    sign free          sign free            negative -> 0, NaN -> NA
//   band               variance first     variance first       tests first
//   resampled scaling  NA unless finite   NA unless finite     not tested
//
// Everything else (the scan, the resampling loops, the variance formulas, the
// band) is written once, in variance.cpp and bands.cpp.
#ifndef QUORLIN_FAMILY_H
#define QUORLIN_FAMILY_H

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "pairs.h"
#include "sample.h"

namespace quorlin {

// What the variance routines know about the full sample before a method runs.
struct Prologue {
  double theta;  // the statistic, or NA
  double p;      // the pair share
  double U;      // kernel sum over the qualifying pairs / pairs(n)
  double Q;      // number of qualifying pairs (whole, in a double)
};

// Sum test: monotone along the numbers of the sorted sample for every
// non-NaN x_k. Product test: monotone only when x_k > 0.
inline bool partners_contiguous(SumTest, double xk) { return !std::isnan(xk); }
inline bool partners_contiguous(ProductTest, double xk) { return xk > 0; }

// G and S: the families whose pairs come from the two-pointer scan.
template <class Test>
struct ScanFamily {
  // The qualifying pairs are not those of a tail of the sorted sample.
  static constexpr bool exceedance_pairs = false;
  // The unbiased variance's products of U and p in double.
  static constexpr bool extended_variance_terms = false;
  static constexpr bool clamp_unbiased = false;
  static constexpr bool unbiased_guards = true;
  static constexpr bool variance_first = true;
  static constexpr bool scale_if_finite = true;

  template <class Poll = NoPoll>
  static Prologue prologue(const Sorted& s, double u, Poll&& poll = Poll()) {
    const ScanSums r = pair_scan<Test>(Run{s.data(), s.n}, u, poll);
    const double np = (static_cast<double>(s.n - 1) * s.n) * 0.5;
    return {r.Q != 0 ? r.K / r.Q : NA_REAL, r.Q / np, r.K / np, r.Q};
  }

  // Whether the variance routine answers NA before looking at the method.
  static bool early_na(const Prologue&) { return false; }

  // The number of qualifying pairs alone, in O(n).
  static double pair_count(const Run& r, double u) {
    return pair_scan<Test, false>(r, u).Q;
  }

  // The statistic of a resample or leave-one-out sample.
  template <class R, class Poll = NoPoll>
  static double statistic(const R& run, double u, Poll&& poll = Poll()) {
    const ScanSums r = pair_scan<Test>(run, u, poll);
    return r.Q != 0 ? r.K / r.Q : NA_REAL;
  }

  // Leaving out any position below this one changes nothing in the scan: the
  // scan drops those positions, one by one, before its first counted pair.
  static int inactive_prefix(const Sorted& s, double u) {
    const int top = s.n - 1;
    const double b = s.v[top];
    int lo = 0;
    while (lo < top && !Test::pass(s.v[lo], b, u)) ++lo;
    return lo;
  }

  // The per-observation test of the unbiased variance, and whether the
  // partners of x_k among the numbers of the sorted sample form its tail.
  static bool obs_pass(double xk, double xi, double u) {
    return Test::pass(xk, xi, u);
  }
  static bool partners_suffix(double xk) {
    return partners_contiguous(Test(), xk);
  }
};

using Gamma = ScanFamily<SumTest>;
using Lnorm = ScanFamily<ProductTest>;

// The three components of T over the exceedances of a sorted sample: T,
// the kernel sum over pairs(n) and the pair share; all NA with fewer than
// two exceedances.
template <class Poll = NoPoll>
void t_components(const Sorted& s, double u, double& T, double& U, double& p,
                  Poll&& poll = Poll()) {
  const Run run{s.data(), s.n};
  const int first = first_exceedance(run, u);
  const int m = s.n - first;
  if (s.n == 0 || m <= 1) {
    T = U = p = NA_REAL;
    return;
  }
  const double K = exceedance_kernel_sum(run, first, poll);
  const double pm = pairs_of(m);
  const double pn = (static_cast<double>(s.n - 1) * s.n) * 0.5;
  T = K / pm;
  U = K / pn;
  p = pm / pn;
}

// T: the family whose pairs are all pairs of exceedances. Its per-
// observation partners follow the estimate's own rule, x_i and x_k both
// >= u (never true with a NaN), so the unbiased variance, the covariance
// and the jackknife count exactly the pairs of the estimate, also at a
// threshold equal to a sample value. The curve engine's "pareto".
struct Pareto {
  // The qualifying pairs are all the pairs of the exceedances: the rows
  // with partners are a tail [first, n), and every row of it pairs with
  // all the others (one start for every row, n - first - 1 partners).
  static constexpr bool exceedance_pairs = true;
  // The unbiased variance's products of U and p in extended precision.
  static constexpr bool extended_variance_terms = true;
  static constexpr bool clamp_unbiased = true;
  static constexpr bool unbiased_guards = false;
  static constexpr bool variance_first = false;
  static constexpr bool scale_if_finite = false;

  template <class Poll = NoPoll>
  static Prologue prologue(const Sorted& s, double u, Poll&& poll = Poll()) {
    Prologue pr{};
    t_components(s, u, pr.theta, pr.U, pr.p, poll);
    pr.Q = pair_count(Run{s.data(), s.n}, u);
    return pr;
  }

  // The number of qualifying pairs: those of the exceedances.
  static double pair_count(const Run& r, double u) {
    const int m = r.n - first_exceedance(r, u);
    return m >= 2 ? pairs_of(m) : 0.0;
  }

  // Fewer than two exceedances: no estimate, whatever the method.
  static bool early_na(const Prologue& pr) {
    return !std::isfinite(pr.p) || pr.p <= 0;
  }

  template <class R, class Poll = NoPoll>
  static double statistic(const R& run, double u, Poll&& poll = Poll()) {
    const int first = first_exceedance(run, u);
    const int m = run.size() - first;
    if (m <= 1) return NA_REAL;
    const double K = exceedance_kernel_sum(run, first, poll);
    return (K + K) / (static_cast<double>(m) * static_cast<double>(m - 1));
  }

  // Leaving out a value below the threshold leaves the exceedances as they
  // are.
  static int inactive_prefix(const Sorted& s, double u) {
    return first_exceedance(Run{s.data(), s.n}, u);
  }

  static bool obs_pass(double xk, double xi, double u) {
    return xk >= u && xi >= u;
  }
  // Along the numbers the partners of a number x_k form a tail.
  static bool partners_suffix(double xk) { return !std::isnan(xk); }
};

// T with the per-observation rule of var_pareto(): min(x_i, x_k) > u, with
// min(a, b) = a if a < b else b. For x_k > u this holds for every number
// x_i > u and for every NaN x_i (the min is then x_k); otherwise for no i.
// Along the numbers it is monotone. The same estimate as Pareto; the curve
// engine's "pareto_strict".
struct ParetoStrict : Pareto {
  static bool obs_pass(double xk, double xi, double u) {
    return (xi < xk ? xi : xk) > u;
  }
};

// The family whose per-observation partners are the pairs of the estimate:
// the family itself, except for ParetoStrict.
template <class Fam>
struct EstimateRule {
  using type = Fam;
};
template <>
struct EstimateRule<ParetoStrict> {
  using type = Pareto;
};

// factor * W, the scaling of a resampled variance; NA for a W that is not
// finite where the family says so.
template <class Fam>
double scaled(double factor, double W) {
  if (Fam::scale_if_finite && !std::isfinite(W)) return NA_REAL;
  return factor * W;
}

// Run<Fam>::call for the family named by `family`: the one place a name
// becomes a policy.
template <template <class> class Run>
auto by_family(const std::string& family) -> decltype(&Run<Gamma>::call) {
  if (family == "gamma") return Run<Gamma>::call;
  if (family == "lnorm") return Run<Lnorm>::call;
  if (family == "pareto") return Run<Pareto>::call;
  if (family == "pareto_strict") return Run<ParetoStrict>::call;
  throw std::invalid_argument(
      "Unknown family. Use 'gamma', 'lnorm', 'pareto' or 'pareto_strict'.");
}

}  // namespace quorlin

#endif
