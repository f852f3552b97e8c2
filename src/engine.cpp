// The curve engine (engine.h), written once for the four families through
// the policies of family.h.
//
// Per threshold, the partners of observation k (the other positions whose
// pair with k qualifies) give a_k (kernel sum), v_k (sum of squared kernels)
// and w_k (count). Everything follows from them: the estimate K / Q with
// K = sum a_k / 2 and Q = sum w_k / 2, the unbiased variance from their
// totals (rows.h), the jackknife from (K - a_k) / (Q - w_k), the covariance
// across thresholds from psi_k = a_k - theta w_k. Two backends give them:
//
// * exact, when fewer than kExactPairsPerRow pairs qualify per observation
//   with a partner (or the sample is not positive and finite): the estimate from the pair scan or
//   the exceedances (Fam::prologue, the code of g_comp, s_comp and t_comp),
//   the rows from row_sums() (the code of var_gamma and siblings), so that
//   both equal those routines to the bit;
// * fast: the partner ranges found by bisection with the family's own pair
//   test, the sums by expsum_row_sums() (expsum.h) in O(n) per threshold;
//   or all the fast thresholds at once (nested_points(), by the sums of
//   exponentials of NestedSums, expsum.h: the thresholds are columns that
//   share the nodes' exponentials) in blocks of rows, keeping no
//   per-observation arrays. A threshold's sums are the same however many
//   others are summed with it, so its results do not depend on the grid.
//   (expsum_row_sums() serves the bootstrap's resamples, one at a time.)
//
// Threads: OpenMP over the thresholds (T's fast ones: over blocks of rows,
// whose sums are added in block order). Each threshold is computed whole by
// one thread into its own slots, and every reduction runs in a fixed order
// within that thread, so the results do not depend on the thread count. No
// R API is called inside a parallel region (finiteness by std::isfinite, NA
// as the constant NA_REAL), except the interrupt check of the main thread
// (interrupt.h); the main thread draws the bootstrap resamples. Every loop
// reports its work to one SharedPoll, so an interrupt is seen within a
// fraction of a second however the work is cut into thresholds, and every
// thread leaves its work soon after. In a forked child (mclapply) the engine
// runs on one thread (process.h).
//
// Memory is estimated before anything is allocated (engine_memory.cpp):
// a request beyond what the machine has is refused with the argument to
// change and the size.
#include "engine.h"
#include "engine_run.h"

#include <R_ext/Arith.h>
#include <R_ext/Random.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "expsum.h"
#include "family.h"
#include "interrupt.h"
#include "pairs.h"
#include "process.h"
#include "replicate_variance.h"
#include "resample.h"
#include "rows.h"
#include "sample.h"
#include "threads.h"

namespace quorlin {

namespace {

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
void report_work(void* poll, double work) {
  static_cast<SharedPoll*>(poll)->add(work);
}
ExpsumProgress progress_of(SharedPoll& poll) {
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

// The exact backend's rows of rule Fam at u, k ascending: row_sums(), the
// code of var_gamma() and siblings, except that in a positive sample the
// partners' start is carried down from row to row (PartnerWalk) instead of
// found by a bisection per row. The same partners in the same order: the
// same bits.
template <class Fam>
class ExactRows {
 public:
  ExactRows(const Setup& st, double u)
      : s_(st.s), u_(u), walk_(st.positive), starts_(st.s, u) {}
  RowSums operator()(int k) {
    if (!walk_) return row_sums<Fam>(s_, k, u_);
    return suffix_row_sums(s_, k, starts_.start(k));
  }

 private:
  const Sorted& s_;
  double u_;
  bool walk_;
  PartnerWalk<Fam> starts_;
};

// The rows [lo, n) of the exact backend with partner rule Fam: totals for
// the unbiased variance, and a_k, w_k kept for the jackknife (when a is
// given).
template <class Fam>
void exact_rows(const Setup& st, double u, int lo, std::vector<ext>* a,
                std::vector<long long>* w, ObservationTotals* totals,
                SharedPoll& poll) {
  const int n = st.n;
  if (a) {
    room_for(*a, n, poll);
    room_for(*w, n, poll);
  }
  ExactRows<Fam> row(st, u);
  for (int k = lo; k < n; ++k) {
    const RowSums r = row(k);
    poll.add(static_cast<double>(r.visited) + 32.0);
    if (totals) totals->add(r.a, r.v, static_cast<ext>(r.w));
    if (a) {
      (*a)[k] = r.a;
      (*w)[k] = r.w;
    }
  }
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
  if (Fam::wide_terms && Q == 0) pr.p = pr.U = NA_REAL;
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

// Whether threshold u goes to the fast backend; lo receives the first row
// with partners under the estimate's rule (where it is looked for).
enum class Choice { Auto, Exact, Fast };

template <class Fam>
bool use_fast(const Setup& st, double u, Choice choice, int& lo,
              SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (choice == Choice::Exact) return false;
  if (choice == Choice::Auto && !(st.positive && u > 0 && std::isfinite(u))) {
    return false;
  }
  lo = first_row_with_partners<E>(st.s, u, st.positive);
  if (choice == Choice::Fast) return true;
  const double Q = static_cast<double>(
      partner_starts<E>(st.s, u, lo, nullptr, nullptr, poll)) / 2;
  const double rows = static_cast<double>(st.n - lo);
  return rows > 0 && !(Q < kExactPairsPerRow * rows);
}

// Everything of one threshold on the exact backend (the fast ones are
// summed together, nested_points()). With cov, its rows are taken with the
// covariance's sums (ExactCross), which add up its totals; its unbiased
// variance is formed there (finish()).
template <class Fam>
Point exact_point(const Setup& st, double u, bool jackknife, bool cov,
                  ThreadScratch& sc, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  constexpr bool same_rule = std::is_same<E, Fam>::value;
  const Sorted& s = st.s;
  const int n = st.n;
  Point pt;
  if (Fam::wide_terms) {  // T: the values at or above u
    pt.exceed = static_cast<double>(n - first_exceedance(Run{s.data(), n}, u));
  }
  if (n < 2) return pt;

  const Prologue pr = Fam::prologue(s, u, poll);
  pt.pr = pr;
  pt.lo = first_row_with_partners<Fam>(s, u, st.positive);
  // the rows a(k), w(k) are kept for the jackknife alone: the variance's,
  // and the estimate's where the rules differ
  if (!cov || (jackknife && same_rule)) {
    exact_rows<Fam>(st, u, pt.lo, jackknife ? &sc.a_var : nullptr, &sc.w_var,
                    cov ? nullptr : &pt.totals, poll);
  }
  int lo_est = pt.lo;
  if (jackknife && !same_rule) {
    lo_est = first_row_with_partners<E>(s, u, st.positive);
    exact_rows<E>(st, u, lo_est, &sc.a_est, &sc.w_est, nullptr, poll);
  }
  bool formed;
  if (cov) {
    pt.estimate = pr.theta;  // (psi's theta)
    formed = !Fam::early_na(pr);
  } else {
    formed = point_from_prologue<Fam>(pt, pr, n, st.np);
  }
  if (formed && jackknife) {
    const std::vector<ext>& a = same_rule ? sc.a_var : sc.a_est;
    const std::vector<long long>& w = same_rule ? sc.w_var : sc.w_est;
    pt.jackknife = row_jackknife<Fam>(
        n, lo_est, pr.p, [&](int k) { return a[k]; }, [&](int k) { return w[k]; },
        sc.loo, poll);
  }
  return pt;
}

// The covariance's sums over the exact thresholds' rows, which are taken
// once, a block of rows at a time, and not kept: psi_k = a_k - theta w_k
// for the summed thresholds' cross sums (within the block), and, added in
// block order, row by row, each exact threshold's totals (the sums of
// exact_rows(), the same bits), sum_k psi_jk psi_lk for each pair of them
// (dot[j * X + l], j <= l in the order of `exact`) and, for T, with each
// summed entry q of first row sv[q], sum_k psi_lk (sum[q * X + l]), each
// from the first row both have, k ascending.
template <class Fam>
class ExactCross {
 public:
  ExactCross(const Setup& st, const double* u,
             const std::vector<std::size_t>& exact, std::vector<Point>& points,
             const std::vector<int>& sv)
      : dot(exact.size() * exact.size(), 0.0L),
        sum((Fam::wide_terms ? sv.size() : 0) * exact.size(), 0.0L),
        st_(st), u_(u), exact_(exact), points_(points), sv_(sv),
        X_(exact.size()), J_(Fam::wide_terms ? sv.size() : 0), tot_(X_), lo_(X_) {
    for (std::size_t x = 0; x < X_; ++x) lo_[x] = points[exact[x]].lo;
  }
  std::vector<ext> dot, sum;
  std::size_t size() const { return X_; }
  // threshold x's first row with partners
  int first_row(std::size_t x) const { return lo_[x]; }
  // the first row that any of them has
  int first_row() const {
    int lo = st_.n;
    for (int l : lo_) lo = std::min(lo, l);
    return lo;
  }

  // one block's rows: threshold x's rows [max(from, lo_x), to) from off[x]
  struct Block {
    int from = 0, to = 0;
    std::vector<std::size_t> off;
    std::vector<ext> a, v;
    std::vector<long long> w;
    std::vector<double> psi;
  };
  void take(int from, int to, Block& b, SharedPoll& poll) const {
    b.from = from;
    b.to = to;
    b.off.assign(X_ + 1, 0);
    for (std::size_t x = 0; x < X_; ++x) {
      b.off[x + 1] = b.off[x] + static_cast<std::size_t>(to - std::max(from, std::min(lo_[x], to)));
    }
    const std::size_t len = b.off[X_];
    if (b.a.size() < len) {
      b.a.resize(len);
      b.v.resize(len);
      b.w.resize(len);
      b.psi.resize(len);
    }
    for (std::size_t x = 0; x < X_; ++x) {
      const int k0 = std::max(from, lo_[x]);
      if (k0 >= to) continue;
      ExactRows<Fam> row(st_, u_[exact_[x]]);
      const ext theta = points_[exact_[x]].estimate;
      for (int k = k0; k < to; ++k) {
        const RowSums r = row(k);
        poll.add(static_cast<double>(r.visited) + 32.0);
        const std::size_t i = b.off[x] + static_cast<std::size_t>(k - k0);
        b.a[i] = r.a;
        b.v[i] = r.v;
        b.w[i] = r.w;
        b.psi[i] = static_cast<double>(r.a - theta * static_cast<ext>(r.w));
      }
    }
  }
  // psi of threshold x at row k of block b
  double psi(const Block& b, std::size_t x, int k) const {
    const int k0 = std::max(b.from, lo_[x]);
    return k < k0 ? 0.0 : b.psi[b.off[x] + static_cast<std::size_t>(k - k0)];
  }
  // block b's rows added to threshold x's sums (blocks in order; one
  // thread per x)
  void add(std::size_t x, const Block& b, SharedPoll& poll) {
    const int k0 = std::max(b.from, lo_[x]);
    if (k0 >= b.to) return;
    poll.add(static_cast<double>(b.to - k0) * static_cast<double>(X_ - x + J_));
    const std::size_t i0 = b.off[x];
    ObservationTotals& t = tot_[x];
    for (int k = k0; k < b.to; ++k) {
      const std::size_t i = i0 + static_cast<std::size_t>(k - k0);
      t.add(b.a[i], b.v[i], static_cast<ext>(b.w[i]));
    }
    const double* px = b.psi.data() + i0;
    for (std::size_t l = x; l < X_; ++l) {
      const int k1 = std::max(k0, lo_[l]);
      if (k1 >= b.to) continue;
      const double* pl = b.psi.data() + b.off[l];
      const int kl = std::max(b.from, lo_[l]);
      ext S = dot[x * X_ + l];
      for (int k = k1; k < b.to; ++k) S += static_cast<ext>(px[k - k0]) * pl[k - kl];
      dot[x * X_ + l] = S;
    }
    for (std::size_t q = 0; q < J_; ++q) {
      ext S = sum[q * X_ + x];
      for (int k = std::max(k0, sv_[q]); k < b.to; ++k) S += px[k - k0];
      sum[q * X_ + x] = S;
    }
  }
  // after the last block: the points' totals and what follows from them
  void finish() {
    for (std::size_t x = 0; x < X_; ++x) {
      Point& pt = points_[exact_[x]];
      pt.totals = tot_[x];
      point_from_prologue<Fam>(pt, pt.pr, st_.n, st_.np);
    }
  }

 private:
  const Setup& st_;
  const double* u_;
  const std::vector<std::size_t>& exact_;
  std::vector<Point>& points_;
  const std::vector<int>& sv_;
  std::size_t X_, J_;
  std::vector<ObservationTotals> tot_;
  std::vector<int> lo_;
};

// The statistic of a sorted resample at u, by the backend of that threshold.
template <class Fam>
double resample_statistic(const Sorted& r, double u, bool fast,
                          ThreadScratch& sc, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (fast) return fast_statistic<E>(r, u, sc, poll);
  return Fam::statistic(Run{r.data(), r.n}, u, poll);
}

// B resamples drawn as the bootstrap of var_gamma() and siblings draws them
// (n uniforms each, counting sort into the sorted resample), one set for all
// thresholds; out[j * B + b] is the statistic of resample b at u[j].
template <class Fam>
void replicates(const Setup& st, const double* u, std::size_t m,
                const std::vector<char>& fast, int B, int threads,
                SharedPoll& poll, std::vector<double>& out) {
  const int n = st.n;
  fill_polled(out, static_cast<std::size_t>(B) * m, NA_REAL, poll);
  if (B == 0 || n == 0 || m == 0) return;
  const double dn = static_cast<double>(n);
  std::vector<int> count(static_cast<std::size_t>(n));
  // a rough count of kernel evaluations per resample, for the block size
  double work = 0;
  for (std::size_t j = 0; j < m; ++j) {
    work += fast[j] ? 64.0 * dn : dn + kExactPairsPerRow * dn;
  }
  // Resamples are drawn on the main thread in blocks of R (at most 2^22
  // values, about 1e8 kernel evaluations); the (threshold, resample) pairs
  // of a block are spread over the threads, each computed whole by one
  // thread into its own slot.
  const std::size_t nz = static_cast<std::size_t>(n);
  const std::size_t Bz = static_cast<std::size_t>(B);
  std::size_t R = std::min<std::size_t>((std::size_t(1) << 22) / nz + 1,
                                        static_cast<std::size_t>(1e8 / work) + 1);
  R = std::min(R, Bz);
  std::vector<Sorted> block(R);
  std::vector<ThreadScratch> scratch;
  for (Sorted& r : block) {
    r.v.resize(nz);
    r.n = n;
    r.nnan = st.s.nnan;
  }
  for (std::size_t b0 = 0; b0 < Bz; b0 += R) {
    const std::size_t rb = std::min(R, Bz - b0);
    for (std::size_t q = 0; q < rb; ++q) {
      poll.add(dn);
      draw_resample(st.s, count, block[q].v.data());
    }
    const std::size_t tasks = m * rb;
    const int nt = work * rb > 1e5 ? thread_count(threads, tasks) : 1;
    if (scratch.size() < static_cast<std::size_t>(nt)) scratch.resize(nt);
    for_tasks(tasks, nt, poll, [&](std::size_t t) {
      const std::size_t j = t / rb, q = t % rb;
      out[j * Bz + b0 + q] = resample_statistic<Fam>(
          block[q], u[j], fast[j] != 0, scratch[thread_index()], poll);
    });
  }
}

// The fast thresholds, summed together. The thresholds' partner rules are
// columns of one NestedSums (expsum.h), which shares the nodes'
// exponentials among them, block by block over the rows: each block adds
// its rows to the estimates, the totals of the unbiased variance and the
// covariance's cross sums, and no n x m array is formed. The blocks run on
// the threads; their sums are added in block order, so the results do not
// depend on the thread count.

// A column: rule R's partners at threshold u.
template <class R>
class RuleColumn final : public PartnerColumn {
 public:
  RuleColumn(const double* x, double u, int first) : x_(x), u_(u), first_(first) {}
  int first_row() const override { return first_; }
  bool pass(int i, int k) const override { return R::obs_pass(x_[k], x_[i], u_); }
  bool fixed_start() const override { return R::wide_terms; }

 private:
  const double* x_;
  double u_;
  int first_;
};

// The thresholds summed together: one entry per distinct set of sums, with
// its columns for the variance's and the estimate's rule and their first
// rows; entries ascending in the variance's first row.
struct NestedPlan {
  std::vector<std::size_t> idx;  // an engine position of each entry
  std::vector<int> sv, se;       // first rows of the variance's and the estimate's rule
  std::vector<int> jv, je;       // their columns
  std::vector<std::unique_ptr<PartnerColumn>> columns;
};

// What the blocks add up; q, r index the plan's entries, l the other
// thresholds.
struct NestedPartial {
  std::vector<ext> K;                  // sum of a_k, estimate's rule
  std::vector<ObservationTotals> tot;  // the variance's rows
  // T (w_k the same for every row of an entry): sum a_kq a_kr and sum
  // a_kq over the rows both have (q <= r; each entry from the rows of q and
  // r alone, so that it does not depend on the other entries)
  std::vector<ext> caa, ca;
  // G and S: sum a_kq a_kr, a_kq w_kr and w_kq w_kr over all rows
  std::vector<ext> aa, aw, ww;
  // sum a_kq psi_kl and w_kq psi_kl with the other thresholds
  std::vector<ext> xa, xw;
  void reset(std::size_t J, std::size_t E, bool cov, bool wide) {
    K.assign(J, 0.0L);
    tot.assign(J, ObservationTotals());
    const std::size_t t = cov && wide ? J : 0, g = cov && !wide ? J : 0;
    caa.assign(t * t, 0.0L);
    ca.assign(t * t, 0.0L);
    aa.assign(g * g, 0.0L);
    aw.assign(g * g, 0.0L);
    ww.assign(g * g, 0.0L);
    xa.assign(cov ? J * E : 0, 0.0L);
    xw.assign(cov && !wide ? J * E : 0, 0.0L);
  }
  void add(const NestedPartial& o) {
    for (std::size_t i = 0; i < K.size(); ++i) {
      K[i] += o.K[i];
      ObservationTotals& t = tot[i];
      const ObservationTotals& u = o.tot[i];
      t.Sa2 += u.Sa2;
      t.Saw += u.Saw;
      t.Sw2 += u.Sw2;
      t.Sa += u.Sa;
      t.Sw += u.Sw;
      t.Sv += u.Sv;
    }
    auto plus = [](std::vector<ext>& a, const std::vector<ext>& b) {
      for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    };
    plus(caa, o.caa);
    plus(ca, o.ca);
    plus(aa, o.aa);
    plus(aw, o.aw);
    plus(ww, o.ww);
    plus(xa, o.xa);
    plus(xw, o.xw);
  }
};

// The exact thresholds' rows [from, to) for xc where no summed threshold
// has rows: blocks taken in waves on the threads, their sums added in block
// order. A block holds 48 bytes per row and threshold: at most 2048 rows,
// fewer where there are many thresholds (exact_block_rows()).
template <class Fam>
void exact_pass(ExactCross<Fam>& xc, int from, int to, int threads,
                SharedPoll& poll) {
  const std::size_t X = xc.size();
  if (X == 0 || from >= to) return;
  const int rows = exact_block_rows(X);
  std::vector<typename ExactCross<Fam>::Block> xb(
      4 * static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<int> edge;
  while (from < to) {
    edge.assign(1, from);
    while (edge.size() <= xb.size() && edge.back() < to) {
      edge.push_back(std::min(to, edge.back() + rows));
    }
    const std::size_t w = edge.size() - 1;
    // (from the top down, the dearer blocks first, as in nested_points())
    for_tasks(w, threads, poll, [&](std::size_t task) {
      const std::size_t i = w - 1 - task;
      xc.take(edge[i], edge[i + 1], xb[i], poll);
    });
    for_tasks(X, threads, poll, [&](std::size_t x) {
      for (std::size_t i = 0; i < w; ++i) xc.add(x, xb[i], poll);
    });
    from = edge.back();
  }
}

// The plan of the thresholds that go to the fast backend (as use_fast()
// decides): G and S one entry per distinct threshold, T one per pair of
// first rows (its thresholds between the same two sample values have the
// same sums). q_of[j]: the entry of threshold j, or -1.
template <class Fam>
void nested_plan(const Setup& st, const double* u, std::size_t m, Choice choice,
                 NestedPlan& plan, std::vector<int>& q_of, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  const int n = st.n;
  std::vector<std::size_t> fast;
  std::vector<int> sv(m, n), se(m, n);
  int lo_est = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (Fam::wide_terms) {
      // every row of the estimate's rule has n - lo - 1 partners
      if (choice == Choice::Auto && !(u[j] > 0 && std::isfinite(u[j]))) continue;
      se[j] = first_row_with_partners<E>(st.s, u[j], true);
      const double rows = static_cast<double>(n - se[j]);
      const double Q = rows * (rows - 1) / 2;
      if (!(choice == Choice::Fast || (rows > 0 && !(Q < kExactPairsPerRow * rows)))) continue;
    } else {
      if (!use_fast<Fam>(st, u[j], choice, lo_est, poll)) continue;
      se[j] = lo_est;
    }
    sv[j] = first_row_with_partners<Fam>(st.s, u[j], true);
    fast.push_back(j);
  }
  std::stable_sort(fast.begin(), fast.end(), [&](std::size_t a, std::size_t b) {
    if (sv[a] != sv[b]) return sv[a] < sv[b];
    if (se[a] != se[b]) return se[a] < se[b];
    return !Fam::wide_terms && u[a] < u[b];
  });
  const double* x = st.s.data();
  auto column = [&](int first, double t, bool est) -> int {
    // T: one column per first row, whatever the rule
    if (Fam::wide_terms) {
      for (std::size_t c = 0; c < plan.columns.size(); ++c) {
        if (plan.columns[c]->first_row() == first) return static_cast<int>(c);
      }
    }
    if (est) {
      plan.columns.emplace_back(new RuleColumn<E>(x, t, first));
    } else {
      plan.columns.emplace_back(new RuleColumn<Fam>(x, t, first));
    }
    return static_cast<int>(plan.columns.size()) - 1;
  };
  for (std::size_t j : fast) {
    const bool same = !plan.idx.empty() && sv[j] == plan.sv.back() &&
                      se[j] == plan.se.back() &&
                      (Fam::wide_terms || u[j] == u[plan.idx.back()]);
    if (!same) {
      plan.idx.push_back(j);
      plan.sv.push_back(sv[j]);
      plan.se.push_back(se[j]);
      const int cv = column(sv[j], u[j], false);
      plan.jv.push_back(cv);
      plan.je.push_back(std::is_same<E, Fam>::value && !Fam::wide_terms
                            ? cv
                            : column(se[j], u[j], true));
    }
    q_of[j] = static_cast<int>(plan.idx.size()) - 1;
  }
}

// The estimates, variances and (with cov) the cross sums of the plan's
// entries; with cov, each block also takes the other thresholds' rows for
// xc (whose sums it adds in block order).
template <class Fam>
NestedPartial nested_points(const Setup& st, const NestedPlan& p, bool cov,
                            bool jackknife, int threads, ExactCross<Fam>& xc,
                            std::vector<Point>& points, SharedPoll& poll) {
  constexpr bool wide = Fam::wide_terms;
  const int n = st.n;
  const std::size_t J = p.idx.size();
  const std::size_t X = cov ? xc.size() : 0;
  std::vector<const PartnerColumn*> cols;
  for (const auto& c : p.columns) cols.push_back(c.get());
  const int C = static_cast<int>(cols.size());
  NestedSums sums(st.s.data(), n, cols);
  const ExpsumProgress progress = progress_of(poll);
  for_tasks(static_cast<std::size_t>(sums.nodes()), threads, poll,
            [&](std::size_t m) { sums.prepare(static_cast<int>(m), progress); });

  // the jackknife's rows of the estimate's rule, kept per entry
  std::vector<std::vector<double>> jk(jackknife ? J : 0);
  std::vector<std::vector<int>> jw(jackknife && !wide ? J : 0);
  for (std::size_t q = 0; q < jk.size(); ++q) {
    fill_polled(jk[q], static_cast<std::size_t>(n - p.se[q]), 0.0, poll);
    if (!wide) fill_polled(jw[q], static_cast<std::size_t>(n - p.se[q]), 0, poll);
  }
  // the other thresholds by their first row: x_lo[i] is that of x_at[i]
  std::vector<std::size_t> x_at(X);
  std::vector<int> x_lo(X);
  for (std::size_t i = 0; i < X; ++i) x_at[i] = i;
  std::stable_sort(x_at.begin(), x_at.end(), [&](std::size_t a, std::size_t b) {
    return xc.first_row(a) < xc.first_row(b);
  });
  for (std::size_t i = 0; i < X; ++i) x_lo[i] = xc.first_row(x_at[i]);

  // the entries' first rows, for the rows each has: the variance's rule
  // first rows ascend with q; the estimate's too for T, and for G and S
  // they are the same
  NestedPartial total;
  total.reset(J, X, cov, wide);
  const std::size_t nb = static_cast<std::size_t>(sums.blocks());
  // the other thresholds' rows below the first block
  if (X) exact_pass(xc, xc.first_row(), nb ? sums.block_from(0) : n, threads, poll);
  // blocks in waves (a partial sum each, added in block order): long
  // enough that blocks of unequal work keep every thread busy, short
  // enough that the partials and the other thresholds' rows stay small
  const std::size_t wave = nested_wave(threads, J, X);
  std::vector<NestedPartial> part(std::min(wave, std::max<std::size_t>(nb, 1)));
  std::vector<typename ExactCross<Fam>::Block> xb(X ? part.size() : 0);
  std::vector<NestedSums::Scratch> scratch(static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::vector<double>> dbl(scratch.size());
  for (std::size_t b0 = 0; b0 < nb; b0 += wave) {
    const std::size_t w = std::min(wave, nb - b0);
    // the wave's blocks handed out from the top down: the higher rows have
    // the wider partner ranges and the dearer blocks, and a dear block
    // started last would leave the other threads waiting (block i of the
    // wave keeps slot i, so the sums are added in block order all the same)
    for_tasks(w, threads, poll, [&](std::size_t task) {
      const std::size_t i = w - 1 - task;
      const int b = static_cast<int>(b0 + i);
      NestedSums::Scratch& sc = scratch[thread_index()];
      sums.block(b, sc, progress);
      NestedPartial& pt = part[i];
      pt.reset(J, X, cov, wide);
      const int from = sums.block_from(b), to = sums.block_to(b);
      poll.add(static_cast<double>(to - from) * static_cast<double>(J));
      // G and S: the block's products in double, added to pt at its end
      std::vector<double>& d = dbl[thread_index()];
      if (cov && !wide) d.assign(3 * J * J, 0.0);
      std::vector<double> av(J), wv(J);
      if (X) xc.take(from, to, xb[i], poll);
      std::size_t nv = 0, ne = 0, nx = 0;  // entries (and others) whose rows include k
      for (int k = from; k < to; ++k) {
        while (nv < J && p.sv[nv] <= k) ++nv;
        while (ne < J && p.se[ne] <= k) ++ne;
        while (nx < X && x_lo[nx] <= k) ++nx;
        const std::size_t row = static_cast<std::size_t>(k - from) * C;
        for (std::size_t q = 0; q < ne; ++q) {
          const ext a = sc.a[row + p.je[q]];
          pt.K[q] += a;
          if (jackknife) {
            jk[q][k - p.se[q]] = static_cast<double>(a);
            if (!wide) {
              const int s = sc.start[row + p.je[q]];
              jw[q][k - p.se[q]] = s >= n ? 0 : n - s - (s <= k ? 1 : 0);
            }
          }
        }
        for (std::size_t q = 0; q < nv; ++q) {
          const ext a = sc.a[row + p.jv[q]];
          const int s = sc.start[row + p.jv[q]];
          const long long wk = s >= n ? 0 : n - s - (s <= k ? 1 : 0);
          pt.tot[q].add(a, sc.v[row + p.jv[q]], static_cast<ext>(wk));
          av[q] = static_cast<double>(a);
          wv[q] = static_cast<double>(wk);
        }
        if (!cov) continue;
        for (std::size_t q = 0; q < nv; ++q) {
          const ext a = sc.a[row + p.jv[q]];
          if (wide) {
            ext* r = pt.caa.data() + q * J;
            ext* c = pt.ca.data() + q * J;
            for (std::size_t t = q; t < nv; ++t) {
              r[t] += a * sc.a[row + p.jv[t]];
              c[t] += a;
            }
          } else {
            double* daa = d.data() + q * J;
            double* daw = daa + J * J;
            double* dww = daw + J * J;
            // (a a and w w are symmetric: their upper triangles, mirrored
            // at the block's end)
            add_products(daa, av[q], av.data(), q, nv);
            add_products(daw, av[q], wv.data(), 0, nv);
            add_products(dww, wv[q], wv.data(), q, nv);
          }
          for (std::size_t i2 = 0; i2 < nx; ++i2) {
            const ext ps = xc.psi(xb[i], x_at[i2], k);
            pt.xa[q * X + x_at[i2]] += a * ps;
            if (!wide) pt.xw[q * X + x_at[i2]] += static_cast<ext>(wv[q]) * ps;
          }
        }
      }
      if (cov && !wide) {
        for (std::size_t q = 0; q < J; ++q) {
          for (std::size_t t = 0; t < q; ++t) {
            d[q * J + t] = d[t * J + q];
            d[2 * J * J + q * J + t] = d[2 * J * J + t * J + q];
          }
        }
        for (std::size_t c = 0; c < J * J; ++c) {
          pt.aa[c] += d[c];
          pt.aw[c] += d[J * J + c];
          pt.ww[c] += d[2 * J * J + c];
        }
      }
    });
    for (std::size_t i = 0; i < w; ++i) total.add(part[i]);
    for_tasks(X, threads, poll, [&](std::size_t x) {
      for (std::size_t i = 0; i < w; ++i) xc.add(x, xb[i], poll);
    });
  }

  // each entry's point, as exact_point() forms an exact one
  std::vector<double> loo;
  for (std::size_t q = 0; q < J; ++q) {
    Point& pt = points[p.idx[q]];
    pt.fast = true;
    pt.lo = p.sv[q];
    pt.totals = total.tot[q];
    const double Wt = static_cast<double>(total.tot[q].Sw);
    // the estimate's pairs: T's from its rows, G's and S's the variance's
    // (the same rule)
    const long long re = n - p.se[q];
    const double sum_w = wide ? static_cast<double>(re > 1 ? re * (re - 1) : 0) : Wt;
    const Prologue pr = fast_prologue<Fam>(total.K[q] / 2, sum_w / 2, st.np);
    if (point_from_prologue<Fam>(pt, pr, n, st.np) && jackknife) {
      // the estimate's rows: T's all have n - lo - 1 partners
      const std::vector<double>& a = jk[q];
      const int lo = p.se[q];
      const long long wk = re - 1;
      poll.add(4.0 * n);
      pt.jackknife = row_jackknife<Fam>(
          n, lo, pr.p, [&](int k) { return static_cast<ext>(a[k - lo]); },
          [&](int k) { return wide ? wk : static_cast<long long>(jw[q][k - lo]); },
          loo, poll);
    }
  }
  return total;
}

Choice parse_backend(const std::string& backend) {
  if (backend == "auto") return Choice::Auto;
  if (backend == "exact") return Choice::Exact;
  if (backend == "fast" || backend == "summed") return Choice::Fast;
  throw std::invalid_argument(
      "Unknown backend. Use 'auto', 'exact', 'fast' or 'summed'.");
}

bool all_positive(const Sorted& s) {
  return s.n > 0 && s.nnan == 0 && s.v[0] > 0 && std::isfinite(s.v[s.n - 1]);
}

void check_fast(Choice choice, const Sorted& s, const double* u,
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

}  // namespace

std::size_t engine_point_bytes() { return sizeof(Point); }

// The bootstrap variances from a B x m matrix of replicates (engine.h).
template <class Fam>
void replicate_variances(const double* reps, std::size_t B, std::size_t m,
                         double n, const double* share, double* out) {
  for (std::size_t j = 0; j < m; ++j) {
    out[j] = NA_REAL;
    const Prologue pr{NA_REAL, share[j], NA_REAL, NA_REAL};
    if (n < 2 || Fam::early_na(pr)) continue;
    const double W = accurate_two_pass_variance(reps + j * B, B);
    out[j] = scaled<Fam>(n * share[j], W);
  }
}

template <class Fam>
EngineResult run_engine(const Sorted& s, const double* u, std::size_t m,
                        const EngineOptions& opt) {
  const Choice choice = parse_backend(opt.backend);
  check_fast(choice, s, u, m);
  const Setup st{s, s.n, pairs_of(s.n), all_positive(s)};
  const int n = s.n;
  // Small grids on small samples run on one thread: starting the others
  // would cost more than it saves (the results are the same either way).
  const bool small = static_cast<double>(n) * static_cast<double>(m) < 2e5;
  const int threads = small ? 1 : thread_count(opt.threads, m);
  SharedPoll poll;

  EngineResult res;
  res.estimate.assign(m, NA_REAL);
  res.pairs.assign(m, NA_REAL);
  res.share.assign(m, NA_REAL);
  res.exceedances.assign(m, NA_REAL);
  res.var_unbiased.assign(m, NA_REAL);
  res.var_jackknife.assign(m, NA_REAL);
  res.var_bootstrap.assign(m, NA_REAL);
  res.fast.assign(m, 0);
  res.has_cov = opt.covariance;
  if (opt.covariance) fill_polled(res.cov, m * m, NA_REAL, poll);

  // The covariance divides by the number of ordered quadruples: none below
  // four values, where its entries stay NA like the unbiased variance.
  const bool cov = opt.covariance && n >= 4;
  std::vector<Point> points(m);
  // the thresholds on the fast backend are summed together
  // (nested_points); the others one by one
  NestedPlan plan;
  std::vector<std::size_t> single;
  std::vector<int> q_of(m, -1);
  if (st.positive && n >= 2 && choice != Choice::Exact) {
    nested_plan<Fam>(st, u, m, choice, plan, q_of, poll);
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (q_of[j] < 0) single.push_back(j);
  }
  {
    std::vector<ThreadScratch> scratch(static_cast<std::size_t>(threads));
    for_tasks(single.size(), threads, poll, [&](std::size_t i) {
      const std::size_t j = single[i];
      points[j] = exact_point<Fam>(st, u[j], opt.jackknife, cov,
                                   scratch[thread_index()], poll);
    });
  }
  // with cov, the exact thresholds' rows are taken with the covariance's
  // sums, block by block
  ExactCross<Fam> xc(st, u, single, points, plan.sv);
  const int row_threads = small ? 1 : thread_count(opt.threads, std::size_t(1) << 20);
  NestedPartial nested;
  if (!plan.idx.empty()) {
    nested = nested_points<Fam>(st, plan, cov, opt.jackknife, row_threads, xc,
                                points, poll);
    // the thresholds that share an entry share its point
    for (std::size_t j = 0; j < m; ++j) {
      if (q_of[j] < 0) continue;
      const std::size_t first = plan.idx[static_cast<std::size_t>(q_of[j])];
      if (first != j) points[j] = points[first];
      if (Fam::wide_terms) {
        points[j].exceed =
            static_cast<double>(n - first_exceedance(Run{s.data(), n}, u[j]));
      }
    }
  }

  if (cov) {
    if (plan.idx.empty()) exact_pass(xc, xc.first_row(), n, row_threads, poll);
    xc.finish();
  }

  for (std::size_t j = 0; j < m; ++j) {
    const Point& pt = points[j];
    res.estimate[j] = pt.estimate;
    res.pairs[j] = n >= 2 ? pt.Q : NA_REAL;
    res.share[j] = n >= 2 ? pt.p : NA_REAL;
    res.exceedances[j] = pt.exceed;
    res.var_unbiased[j] = pt.unbiased;
    res.var_jackknife[j] = pt.jackknife;
    res.fast[j] = pt.fast ? 1 : 0;
  }

  if (cov) {
    // Cov(theta_j, theta_l) = (4 sum_k psi_jk psi_lk - 2 r_jl) / D / (p_j p_l)
    // with r_jl from the totals of the higher threshold (partner sets are
    // nested). Row j of the upper triangle on one thread, k ascending.
    // Rows without partners at either threshold add nothing (their psi is
    // 0), so the sum runs over the rows both have, k ascending.
    const ext D = quadruples(n);
    const std::size_t J = plan.idx.size();
    const std::size_t X = single.size();
    std::vector<std::size_t> x_of(m, 0);
    for (std::size_t l = 0; l < X; ++l) x_of[single[l]] = l;
    // T: psi_k = a_k - theta w_k with w_k = n - first - 1 on every row
    auto nested_w = [&](std::size_t q) {
      return static_cast<ext>(static_cast<long long>(n - plan.sv[q]) - 1);
    };
    // the sums over the exact thresholds' rows
    // sum_k psi_jk psi_lk over the rows both have
    auto psi_dot = [&](std::size_t j, std::size_t l) -> ext {
      const Point& a = points[j];
      const Point& b = points[l];
      const int from = std::max(a.lo, b.lo);
      const int qj = q_of[j], ql = q_of[l];
      if (qj >= 0 && ql >= 0) {
        const std::size_t q = static_cast<std::size_t>(std::min(qj, ql));
        const std::size_t r = static_cast<std::size_t>(std::max(qj, ql));
        const ext tq = points[plan.idx[q]].estimate;
        const ext tr = points[plan.idx[r]].estimate;
        if (!Fam::wide_terms) {
          const std::size_t qr = q * J + r, rq = r * J + q;
          return ((nested.aa[qr] - tr * nested.aw[qr]) - tq * nested.aw[rq]) +
                 (tq * tr) * nested.ww[qr];
        }
        const ext wq = nested_w(q), wr = nested_w(r);
        const ext rows = static_cast<ext>(n - from);
        // (the rows both have: r's, from sv[r] = from on)
        return ((nested.caa[q * J + r] - (tr * wr) * nested.ca[q * J + r]) -
                (tq * wq) * nested.ca[r * J + r]) +
               ((tq * wq) * (tr * wr)) * rows;
      }
      if (qj >= 0 || ql >= 0) {
        const std::size_t q = static_cast<std::size_t>(qj >= 0 ? qj : ql);
        const std::size_t l_ex = x_of[qj >= 0 ? l : j];
        const ext tq = points[plan.idx[q]].estimate;
        if (!Fam::wide_terms) {
          return nested.xa[q * X + l_ex] - tq * nested.xw[q * X + l_ex];
        }
        return nested.xa[q * X + l_ex] - (tq * nested_w(q)) * xc.sum[q * X + l_ex];
      }
      const std::size_t xj = std::min(x_of[j], x_of[l]), xl = std::max(x_of[j], x_of[l]);
      return xc.dot[xj * X + xl];
    };
    for_tasks(m, threads, poll, [&](std::size_t j) {
      for (std::size_t l = j; l < m; ++l) {
        const ext S = psi_dot(j, l);
        const std::size_t h = u[j] >= u[l] ? j : l;
        const ObservationTotals& t = points[h].totals;
        const ext tj = points[j].estimate, tl = points[l].estimate;
        const ext r = (t.Sv - (tj + tl) * t.Sa) + (tj * tl) * t.Sw;
        const ext pp = static_cast<ext>(points[j].p) * points[l].p;
        const double c = static_cast<double>((4 * S - 2 * r) / D / pp);
        res.cov[j + l * m] = c;
        res.cov[l + j * m] = c;
      }
    });
  }

  if (opt.B > 0) {
    std::vector<char> fast(m);
    for (std::size_t j = 0; j < m; ++j) fast[j] = static_cast<char>(res.fast[j]);
    std::vector<double> reps;
    replicates<Fam>(st, u, m, fast, opt.B, opt.threads, poll, reps);
    std::vector<double> p(m);
    for (std::size_t j = 0; j < m; ++j) p[j] = points[j].p;
    replicate_variances<Fam>(reps.data(), static_cast<std::size_t>(opt.B), m,
                             static_cast<double>(n), p.data(),
                             res.var_bootstrap.data());
  }
  return res;
}

template <class Fam>
std::vector<double> run_replicates(const Sorted& s, const double* u,
                                   std::size_t m, const EngineOptions& opt) {
  const Choice choice = parse_backend(opt.backend);
  check_fast(choice, s, u, m);
  const Setup st{s, s.n, pairs_of(s.n), all_positive(s)};
  SharedPoll poll;
  std::vector<char> fast(m, 0);
  if (s.n >= 2) {
    int lo = 0;
    for (std::size_t j = 0; j < m; ++j) {
      fast[j] = use_fast<Fam>(st, u[j], choice, lo, poll) ? 1 : 0;
    }
  }
  std::vector<double> reps;
  replicates<Fam>(st, u, m, fast, opt.B, opt.threads, poll, reps);
  return reps;
}


#define QUORLIN_ENGINE_FAMILY(Fam)                                           \
  template EngineResult run_engine<Fam>(const Sorted&, const double*,        \
                                        std::size_t, const EngineOptions&); \
  template std::vector<double> run_replicates<Fam>(                          \
      const Sorted&, const double*, std::size_t, const EngineOptions&);     \
  template void replicate_variances<Fam>(const double*, std::size_t,       \
                                         std::size_t, double, const double*, \
                                         double*);
QUORLIN_ENGINE_FAMILY(Gamma)
QUORLIN_ENGINE_FAMILY(Lnorm)
QUORLIN_ENGINE_FAMILY(Pareto)
QUORLIN_ENGINE_FAMILY(ParetoStrict)
#undef QUORLIN_ENGINE_FAMILY

}  // namespace quorlin
