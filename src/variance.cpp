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

template <class Fam>
double scaled(double factor, double W) {
  if (Fam::scale_if_finite && !R_finite(W)) return NA_REAL;
  return factor * W;
}

typedef long double ext;

// The six totals over the per-observation sums of the unbiased variance:
// for each position k, a_k (sum of the kernels h_ki over the partners i of
// k, in increasing i), v_k (sum of h_ki^2) and w_k (number of partners).
struct ObservationTotals {
  ext Sa2 = 0, Saw = 0, Sw2 = 0, Sa = 0, Sw = 0, Sv = 0;

  void add(ext a, ext v, ext w) {
    Sa2 += a * a;
    Saw += a * w;
    Sw2 += w * w;
    Sa += a;
    Sw += w;
    Sv += v;
  }
};

inline double pair_h(double xi, double xk) {
  return std::fabs(xi - xk) / (xk + xi);
}

// Visits, in increasing order, the positions i other than k
// that pass the per-observation test with x_k. Along the numbers of the
// sorted sample the passing positions form a tail wherever the family says
// so; that tail is found by bisection with the test itself.
template <class Fam, class F>
void visit_partners(const Sorted& s, int k, double u, F visit) {
  const double* x = s.data();
  const double xk = x[k];
  for (int i = 0; i < s.nnan; ++i) {
    if (i != k && Fam::obs_pass(xk, x[i], u)) visit(i);
  }
  const int start = s.nnan;
  if (Fam::partners_suffix(xk)) {
    const int j = first_passing(start, s.n, [&](int i) {
      return Fam::obs_pass(xk, x[i], u);
    });
    for (int i = j; i < s.n; ++i) {
      if (i != k) visit(i);
    }
  } else {
    for (int i = start; i < s.n; ++i) {
      if (i != k && Fam::obs_pass(xk, x[i], u)) visit(i);
    }
  }
}

// Row by row, each row visiting its partners in increasing position. w_k is
// a count of ones, exact in any order, so it is kept as an integer.
template <class Fam>
ObservationTotals observation_totals(const Sorted& s, double u) {
  const double* x = s.data();
  ObservationTotals t;
  for (int k = 0; k < s.n; ++k) {
    ext a = 0, v = 0;
    long long w = 0;
    visit_partners<Fam>(s, k, u, [&](int i) {
      const double h = pair_h(x[i], x[k]);
      a += h;
      v += rounded(h * h);
      ++w;
    });
    t.add(a, v, static_cast<ext>(w));
  }
  return t;
}

// Unbiased estimate of n * p * Var(theta), theta = U / p a ratio of two
// U-statistics, from per-observation sums held in extended precision.
template <class Fam>
double unbiased(const Sorted& s, double u, const Prologue& pr) {
  // Number of ordered quadruples of distinct positions; none for n < 4.
  const ext N = s.n;
  const ext D = (((N - 1) * N) * (N - 2)) * (N - 3);
  if (D <= 0) return NA_REAL;

  const double theta = pr.theta, p = pr.p, U = pr.U;
  if (Fam::unbiased_guards && (p == 0 || !R_finite(theta))) return NA_REAL;

  const ObservationTotals t = observation_totals<Fam>(s, u);
  const ext Sa2 = t.Sa2, Saw = t.Saw, Sw2 = t.Sw2, Sa = t.Sa, Sw = t.Sw,
            Sv = t.Sv;

  const ext E = 4 * N - 6;
  const ext F = (N - 2) * (N - 3);
  ext U2, Up, p2, np;
  if (Fam::wide_terms) {
    U2 = static_cast<ext>(U) * U;
    Up = static_cast<ext>(U) * p;
    p2 = static_cast<ext>(p) * p;
    np = N / p;
  } else {
    U2 = U * U;
    Up = U * p;
    p2 = p * p;
    np = static_cast<double>(s.n) / p;
  }
  const ext theta2 = theta * theta;
  const ext two_theta = static_cast<ext>(theta) + theta;

  const ext VU = (4 * Sa2 - 2 * Sv) / D - E * U2 / F;
  const ext CUp = (4 * Saw - 2 * Sa) / D - E * Up / F;
  const ext Vp = (4 * Sw2 - 2 * Sw) / D - E * p2 / F;
  const ext L = (VU - CUp * two_theta) + theta2 * Vp;
  const double est = static_cast<double>(L * np);
  // T's estimate is a variance: a negative value is set to 0. A NaN (the
  // sums met a NaN or an infinite value) means no estimate could be formed,
  // and is NA rather than a zero that would claim certainty.
  if (Fam::clamp_unbiased) {
    if (std::isnan(est)) return NA_REAL;
    return est > 0 ? est : 0.0;
  }
  return est;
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
  for (int b = 0; b < B; ++b) {
    std::fill(count.begin(), count.end(), 0);
    for (int i = 0; i < n; ++i) {
      const double j = std::floor(unif_rand() * dn);
      int pos = static_cast<int>(j);
      if (pos == n) pos = n - 1;
      ++count[pos];
    }
    double* out = resample.data();
    for (int j = 0; j < n; ++j) {
      for (int c = count[j]; c > 0; --c) *out++ = s.v[j];
    }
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
  for (int i = 0; i < n; ++i) {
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
