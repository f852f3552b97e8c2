// Variance at one threshold: the prologue, the method dispatch, and the
// unbiased, bootstrap and jackknife estimates, each written once for the
// three families (their differences are the policies of family.h).
#include "variance.h"

#include <R_ext/Arith.h>
#include <R_ext/Random.h>
#include <Rcpp/Lighter>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core.h"
#include "family.h"
#include "resample.h"
#include "interrupt.h"
#include "rows.h"

namespace quorlin {

namespace {

// Running count, sum and sum of squares of the finite values of a sequence,
// and their one-pass sample variance.
class Moments {
 public:
  void add(double v) {
    if (!R_finite(v)) return;
    ++k_;
    sum_ += v;
    sum2_ += rounded(v * v);
  }
  int count() const { return k_; }
  // (sum2 - (k * mean) * mean) / (k - 1), centred on the values' own mean.
  double variance() const {
    const double k = static_cast<double>(k_);
    const double mean = sum_ / k;
    return (sum2_ - rounded((k * mean) * mean)) / static_cast<double>(k_ - 1);
  }

 private:
  int k_ = 0;
  double sum_ = 0.0;
  double sum2_ = 0.0;
};

// Row by row, each row visiting its partners in increasing position (the
// row function of rows.h, shared with the curve engine).
template <class Fam>
ObservationTotals observation_totals(const Sorted& s, double u) {
  ObservationTotals t;
  InterruptPoll poll;
  for (int k = 0; k < s.n; ++k) {
    const RowSums r = row_sums<Fam>(s, k, u);
    t.add(r.a, r.v, static_cast<ext>(r.w));
    poll.add(static_cast<double>(r.w) + 32.0);
  }
  return t;
}

// Unbiased estimate of n * p * Var(theta), theta = U / p a ratio of two
// U-statistics, from per-observation sums held in extended precision.
template <class Fam>
double unbiased(const Sorted& s, double u, const Prologue& pr) {
  if (quadruples(s.n) <= 0) return NA_REAL;
  if (Fam::unbiased_guards && (pr.p == 0 || !R_finite(pr.theta))) {
    return NA_REAL;
  }
  return unbiased_from_totals<Fam>(s.n, pr, observation_totals<Fam>(s, u));
}

// B resamples of the sorted sample, drawn with n uniforms each. A resample
// indexes the sorted sample, so sorting it is a counting sort of the drawn
// positions: the same ascending values as a comparison sort, in O(n).
template <class Fam>
double bootstrap(const Sorted& s, double u, double p, int B) {
  Rcpp::RNGScope scope;
  if (B < 0) throw std::length_error("vector::reserve");
  if (B == 0) return NA_REAL;

  const int n = s.n;
  const double dn = static_cast<double>(n);
  std::vector<int> count(static_cast<std::size_t>(n));
  std::vector<double> resample(static_cast<std::size_t>(n));
  Moments acc;
  InterruptPoll poll;
  const double work = dn + p * pairs_of(n);
  for (int b = 0; b < B; ++b) {
    poll.add(work);
    draw_resample(s, count, resample.data());
    acc.add(Fam::statistic(Run{resample.data(), n}, u));
  }
  if (acc.count() < 2) return NA_REAL;
  return scaled<Fam>(dn * p, acc.variance());
}

// The n leave-one-out samples, each a view of the sorted sample with one
// position skipped. Leaving out a position below Fam::inactive_prefix gives
// the same computation as leaving out position 0, so that value is reused.
template <class Fam>
double jackknife(const Sorted& s, double u, double p) {
  const int n = s.n;
  const int inactive = Fam::inactive_prefix(s, u);
  const double shared =
      inactive > 0 ? Fam::statistic(SkipRun{s.data(), n - 1, 0}, u) : NA_REAL;
  Moments acc;
  InterruptPoll poll;
  const double work = static_cast<double>(n) + p * pairs_of(n);
  for (int i = 0; i < n; ++i) {
    if (i >= inactive) poll.add(work);
    acc.add(i < inactive ? shared
                         : Fam::statistic(SkipRun{s.data(), n - 1, i}, u));
  }
  if (acc.count() < 2) return NA_REAL;
  const double nm1 = static_cast<double>(n) - 1.0;
  return scaled<Fam>((nm1 * nm1) * p, acc.variance());
}

template <class Fam>
double variance_of(const double* x, std::size_t len, double u,
                   const std::string& method, int B) {
  return variance<Fam>(make_sorted(x, len), u, method, B);
}

}  // namespace

template <class Fam>
double variance(const Sorted& s, double u, const std::string& method, int B) {
  if (s.n < 2) return NA_REAL;
  return variance_after<Fam>(s, u, Fam::prologue(s, u), method, B);
}

template <class Fam>
double variance_after(const Sorted& s, double u, const Prologue& pr,
                      const std::string& method, int B) {
  if (Fam::early_na(pr)) return NA_REAL;
  if (method == "unbiased") return unbiased<Fam>(s, u, pr);
  if (method == "bootstrap") return bootstrap<Fam>(s, u, pr.p, B);
  if (method == "jackknife") return jackknife<Fam>(s, u, pr.p);
  Rcpp::stop("Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.");
}

template double variance_after<Gamma>(const Sorted&, double, const Prologue&,
                                      const std::string&, int);
template double variance<Gamma>(const Sorted&, double, const std::string&,
                                int);
template double variance_after<Lnorm>(const Sorted&, double, const Prologue&,
                                      const std::string&, int);
template double variance<Lnorm>(const Sorted&, double, const std::string&,
                                int);
template double variance_after<Pareto>(const Sorted&, double, const Prologue&,
                                      const std::string&, int);
template double variance<Pareto>(const Sorted&, double, const std::string&,
                                 int);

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
  return variance_of<Pareto>(x, n, u, method, B);
}

}  // namespace quorlin
