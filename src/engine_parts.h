// The parts of the curve engine that its backends share (engine.cpp,
// engine_exact.cpp, engine_nested.cpp, engine_bootstrap.cpp,
// engine_covariance.cpp): what the thresholds share, a threshold's outputs,
// the rows' partners, the per-thread scratch, the jackknife from rows, and
// the one rule that sends a threshold to the fast or the exact backend.
#ifndef QUORLIN_ENGINE_PARTS_H
#define QUORLIN_ENGINE_PARTS_H

#include <R_ext/Arith.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "expsum.h"
#include "family.h"
#include "interrupt.h"
#include "pairs.h"
#include "replicate_variance.h"
#include "rows.h"
#include "sample.h"

namespace quorlin {

// What the thresholds share: the sorted sample and what is known of it.
struct Setup {
  const Sorted& s;
  int n;
  double np;      // pairs(n)
  bool positive;  // every value positive and finite: the fast backend applies
};

// The outputs of one threshold, and what the covariance needs of it.
struct Point {
  double estimate = NA_REAL;
  double Q = 0.0;
  double p = NA_REAL;
  double exceed = NA_REAL;
  double unbiased = NA_REAL;
  double jackknife = NA_REAL;
  bool fast = false;
  ObservationTotals totals;  // over the rows of the variance's partner rule
  // the first row with partners under the variance's rule: rows below it
  // add nothing to the covariance
  int lo = 0;
  // an exact threshold's prologue, for its variance once its rows are in
  Prologue pr{NA_REAL, NA_REAL, NA_REAL, NA_REAL};
};

// Room for n values in v, allocated (and first touched, in polled steps)
// once per thread; the contents are whatever the last threshold left.
template <class T>
void room_for(std::vector<T>& v, int n, SharedPoll& poll) {
  if (v.size() < static_cast<std::size_t>(n)) {
    std::vector<T>().swap(v);
    fill_polled(v, static_cast<std::size_t>(n), T(), poll);
  }
}

// The first row with a partner by the family's per-observation test, in a
// sample of positive finite values: the test is monotone in both values and
// symmetric, so x_k has a partner exactly when it passes with the largest
// other value, and the rows with partners are a tail [lo, n) found by one
// bisection (n when no pair passes). Elsewhere (NaN, values <= 0) rows are
// not ordered so: 0.
template <class Fam>
int first_row_with_partners(const Sorted& s, double u, bool positive) {
  const int n = s.n;
  if (!positive) return 0;
  if (n < 2) return n;
  const double* x = s.data();
  const double top = x[n - 1];
  const int k0 = first_passing(0, n - 1, [&](int k) {
    return Fam::obs_pass(x[k], top, u);
  });
  return k0 < n - 1 ? k0 : n;
}

// The first partner of rows k = lo, lo + 1, ... in a sample of positive
// finite values (no NaN, partners a tail): the first position whose pair
// with x_k passes the family's per-observation test, n where none does.
// Partners of k are [start, n) less k itself. The test is monotone in both
// values (a larger x_k passes with every partner a smaller one passes with:
// rounding is monotone), so the start never increases with k and one
// downward walk finds every start, the same positions as a bisection per k,
// in O(n - lo) over all the rows.
template <class Fam>
class PartnerWalk {
 public:
  PartnerWalk(const Sorted& s, double u) : x_(s.data()), u_(u), j_(s.n) {}
  // row k's start (k never decreasing from one call to the next)
  int start(int k) {
    const double xk = x_[k];
    while (j_ > 0 && Fam::obs_pass(xk, x_[j_ - 1], u_)) --j_;
    return j_;
  }

 private:
  const double* x_;
  double u_;
  int j_;
};

// The partners' starts of the rows [lo, n) (start[k], when start is
// given), their counts (w[k], when given) and the total count.
template <class Fam>
long long partner_starts(const Sorted& s, double u, int lo, int* start,
                         long long* w, SharedPoll& poll) {
  const int n = s.n;
  poll.add(static_cast<double>(n - lo));
  PartnerWalk<Fam> walk(s, u);
  long long total = 0;
  for (int k = lo; k < n; ++k) {
    const int j = walk.start(k);
    const long long wk = static_cast<long long>(n - j) - (k >= j ? 1 : 0);
    if (start) start[k] = j;
    if (w) w[k] = wk;
    total += wk;
  }
  return total;
}

// The fast backend's sums report their work to the engine's poll.
inline void report_work(void* poll, double work) {
  static_cast<SharedPoll*>(poll)->add(work);
}
inline ExpsumProgress progress_of(SharedPoll& poll) {
  ExpsumProgress p;
  p.report = report_work;
  p.context = &poll;
  return p;
}

// The per-observation sums of the fast backend over the rows [lo, n) (rows
// below have no partners). The buffers belong to one thread and serve every
// threshold it computes.
struct FastRows {
  int n = 0;
  int lo = 0;
  std::vector<int> start;
  std::vector<long long> w;
  std::vector<double> a, v;
  long long sum_w = 0;

  template <class Fam>
  void starts(const Sorted& s, double u, bool positive, SharedPoll& poll) {
    n = s.n;
    room_for(start, n, poll);
    room_for(w, n, poll);
    lo = first_row_with_partners<Fam>(s, u, positive);
    sum_w = partner_starts<Fam>(s, u, lo, start.data(), w.data(), poll);
  }
  void sums(const Sorted& s, ExpsumScratch& scratch, SharedPoll& poll) {
    room_for(a, n, poll);
    room_for(v, n, poll);
    if (lo < n) {
      expsum_rows(s.data(), n, lo, start.data(), a.data(), v.data(), true,
                  scratch, progress_of(poll));
    }
  }
  ext K() const {
    ext K = 0;
    for (int k = lo; k < n; ++k) K += a[k];
    return K / 2;
  }
};

// Everything a thread reuses from one threshold to the next: n values per
// buffer, allocated on the first threshold that needs it (the fast rows for
// a resample's statistic, the exact rows for the jackknife).
struct ThreadScratch {
  FastRows est;
  std::vector<ext> a_var, a_est;
  std::vector<long long> w_var, w_est;
  std::vector<double> loo;
  ExpsumScratch expsum;
};

// The statistic K / Q of a sorted positive run by the fast backend, with the
// estimate's partner rule E.
template <class E>
double fast_statistic(const Sorted& s, double u, ThreadScratch& sc,
                      SharedPoll& poll) {
  FastRows& r = sc.est;
  r.starts<E>(s, u, true, poll);
  if (r.sum_w == 0) return NA_REAL;
  r.sums(s, sc.expsum, poll);
  return static_cast<double>(r.K() / (static_cast<ext>(r.sum_w) / 2));
}

// Jackknife from the estimate's rows a(k), w(k) for k in [lo, n): leaving
// out k removes its a_k and w_k from K and Q (a row below lo has none, and
// leaving it out changes nothing). Scaled like the jackknife of var_gamma()
// and siblings.
template <class Fam, class A, class W>
double row_jackknife(int n, int lo, double p, A a, W w,
                     std::vector<double>& loo, SharedPoll& poll) {
  ext K = 0;
  long long Wt = 0;
  for (int k = lo; k < n; ++k) {
    K += a(k);
    Wt += w(k);
  }
  K /= 2;
  const ext Q = static_cast<ext>(Wt) / 2;
  room_for(loo, n, poll);
  const double none = static_cast<double>(K / Q);
  for (int k = 0; k < lo; ++k) loo[k] = none;
  for (int k = lo; k < n; ++k) {
    loo[k] = static_cast<double>((K - a(k)) / (Q - static_cast<ext>(w(k))));
  }
  const double W2 =
      accurate_two_pass_variance(loo.data(), static_cast<std::size_t>(n));
  const double nm1 = static_cast<double>(n) - 1.0;
  return scaled<Fam>((nm1 * nm1) * p, W2);
}


// The prologue of a threshold on the fast backend from its kernel sum K
// and its pairs Q (np: the pairs of the sample).
template <class Fam>
Prologue fast_prologue(ext K, double Q, double np) {
  Prologue pr{};
  pr.Q = Q;
  pr.p = Q / np;
  pr.U = static_cast<double>(K / np);
  pr.theta = Q != 0 ? static_cast<double>(K / Q) : NA_REAL;
  if (Fam::exceedance_pairs && Q == 0) pr.p = pr.U = NA_REAL;
  return pr;
}

// A point's estimate, pairs, pair share and unbiased variance from its
// prologue and totals; false where the family gives it no variances.
template <class Fam>
bool point_from_prologue(Point& pt, const Prologue& pr, int n, double np) {
  pt.estimate = pr.theta;
  pt.Q = pr.Q;
  pt.p = pr.Q / np;
  if (Fam::early_na(pr)) return false;
  pt.unbiased = unbiased_from_totals<Fam>(n, pr, pt.totals);
  return true;
}

// Whether threshold u goes to the fast backend: the one rule of the
// engine. Forced by the backend asked for, else the exact backend where the
// sample or the threshold is not positive and finite, or where fewer than
// kExactPairsPerRow pairs of the estimate qualify per row with a partner
// (T's rows with partners pair with each other, so its pairs are counted
// from them). lo receives the first row with partners under the estimate's
// rule (where it is looked for).
enum class Choice { Auto, Exact, Fast };

template <class Fam>
bool goes_fast(const Setup& st, double u, Choice choice, int& lo,
               SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (choice == Choice::Exact) return false;
  if (choice == Choice::Auto && !(st.positive && u > 0 && std::isfinite(u))) {
    return false;
  }
  lo = first_row_with_partners<E>(st.s, u, st.positive);
  if (choice == Choice::Fast) return true;
  const double rows = static_cast<double>(st.n - lo);
  const double Q =
      Fam::exceedance_pairs
          ? rows * (rows - 1) / 2
          : static_cast<double>(partner_starts<E>(st.s, u, lo, nullptr, nullptr, poll)) / 2;
  return rows > 0 && !(Q < kExactPairsPerRow * rows);
}

// The backend asked for, by name.
inline Choice parse_backend(const std::string& backend) {
  if (backend == "auto" || backend == "streamed") return Choice::Auto;
  if (backend == "exact") return Choice::Exact;
  if (backend == "fast" || backend == "summed") return Choice::Fast;
  throw std::invalid_argument(
      "Unknown backend. Use 'auto', 'exact', 'fast' or 'summed'.");
}

// Every value positive and finite: the fast backend applies.
inline bool all_positive(const Sorted& s) {
  return s.n > 0 && s.nnan == 0 && s.v[0] > 0 && std::isfinite(s.v[s.n - 1]);
}

// The fast backend, when forced, needs a positive sample and thresholds.
inline void check_fast(Choice choice, const Sorted& s, const double* u,
                       std::size_t m) {
  if (choice != Choice::Fast) return;
  bool ok = s.n < 2 || all_positive(s);
  for (std::size_t j = 0; ok && j < m; ++j) ok = u[j] > 0 && std::isfinite(u[j]);
  if (!ok) {
    throw std::invalid_argument(
        "The fast backend needs positive, finite sample values and "
        "thresholds; use backend = 'auto' or 'exact'.");
  }
}

}  // namespace quorlin

#endif
