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
// * exact, when fewer than kExactPairsPerValue * n pairs qualify (or the
//   sample is not positive and finite): the estimate from the pair scan or
//   the exceedances (Fam::prologue, the code of g_comp, s_comp and t_comp),
//   the rows from row_sums() (the code of var_gamma and siblings), so that
//   both equal those routines to the bit;
// * fast: the partner ranges found by bisection with the family's own pair
//   test, the sums by expsum_row_sums() (expsum.h) in O(n) per threshold.
//
// Threads: OpenMP over the thresholds. Each threshold is computed whole by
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
// Memory is estimated before anything is allocated (check_engine_memory):
// a request beyond what the machine has is refused with the argument to
// change and the size.
#include "engine.h"

#include <R_ext/Arith.h>
#include <R_ext/Random.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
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
};


// Sample variance of the finite values of v[0..len) by two passes (the mean
// first, then the squared deviations), in extended precision; NA for fewer
// than two finite values.
double two_pass_variance(const double* v, std::size_t len) {
  ext sum = 0;
  long long k = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (std::isfinite(v[i])) {
      sum += v[i];
      ++k;
    }
  }
  if (k < 2) return NA_REAL;
  const ext mean = sum / k;
  ext ss = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (std::isfinite(v[i])) {
      const ext d = v[i] - mean;
      ss += d * d;
    }
  }
  return static_cast<double>(ss / (k - 1));
}

// start[k]: the first position whose pair with k passes the family's
// per-observation test, for a sample of positive finite values (no NaN,
// partners a tail). Partners of k are [start[k], n) less k itself; w[k]
// counts them. The test is monotone in both values (a larger x_k passes
// with every partner a smaller one passes with: rounding is monotone), so
// start never increases with k and one downward walk finds every start,
// the same positions as a bisection per k, in O(n).
template <class Fam>
long long partner_starts(const Sorted& s, double u, std::vector<int>& start,
                         std::vector<long long>& w, SharedPoll& poll) {
  const double* x = s.data();
  const int n = s.n;
  fill_polled(start, static_cast<std::size_t>(n), 0, poll);
  fill_polled(w, static_cast<std::size_t>(n), 0LL, poll);
  long long total = 0;
  int j = n;
  for (int k = 0; k < n; ++k) {
    const double xk = x[k];
    while (j > 0 && Fam::obs_pass(xk, x[j - 1], u)) --j;
    start[k] = j;
    w[k] = static_cast<long long>(n - j) - (k >= j ? 1 : 0);
    total += w[k];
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

// The per-observation sums of the fast backend.
struct FastRows {
  std::vector<int> start;
  std::vector<long long> w;
  std::vector<double> a, v;
  long long sum_w = 0;

  template <class Fam>
  void starts(const Sorted& s, double u, SharedPoll& poll) {
    poll.add(static_cast<double>(s.n));
    sum_w = partner_starts<Fam>(s, u, start, w, poll);
  }
  void sums(const Sorted& s, SharedPoll& poll) {
    fill_polled(a, static_cast<std::size_t>(s.n), 0.0, poll);
    fill_polled(v, static_cast<std::size_t>(s.n), 0.0, poll);
    if (s.n > 0) {
      expsum_row_sums(s.data(), s.n, start.data(), a.data(), v.data(),
                      progress_of(poll));
    }
  }
  ext K() const {
    ext K = 0;
    for (double ak : a) K += ak;
    return K / 2;
  }
};

// The statistic K / Q of a sorted positive run by the fast backend, with the
// estimate's partner rule E.
template <class E>
double fast_statistic(const Sorted& s, double u, SharedPoll& poll) {
  FastRows r;
  r.starts<E>(s, u, poll);
  if (r.sum_w == 0) return NA_REAL;
  r.sums(s, poll);
  return static_cast<double>(r.K() / (static_cast<ext>(r.sum_w) / 2));
}

// Jackknife from the estimate's rows: leaving out k removes its a_k and w_k
// from K and Q (for T a value below u has none, and leaving it out changes
// nothing). Scaled like the jackknife of var_gamma() and siblings.
template <class Fam>
double row_jackknife(int n, double p, const std::vector<ext>& a,
                     const std::vector<long long>& w) {
  ext K = 0;
  long long W = 0;
  for (int k = 0; k < n; ++k) {
    K += a[k];
    W += w[k];
  }
  K /= 2;
  const ext Q = static_cast<ext>(W) / 2;
  std::vector<double> loo(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    loo[k] = static_cast<double>((K - a[k]) / (Q - static_cast<ext>(w[k])));
  }
  const double W2 = two_pass_variance(loo.data(), loo.size());
  const double nm1 = static_cast<double>(n) - 1.0;
  return scaled<Fam>((nm1 * nm1) * p, W2);
}

// The rows of the exact backend with partner rule Fam: a_k, w_k kept for
// the jackknife and the covariance, totals for the unbiased variance.
template <class Fam>
void exact_rows(const Sorted& s, double u, std::vector<ext>& a,
                std::vector<long long>& w, ObservationTotals* totals,
                SharedPoll& poll) {
  const int n = s.n;
  fill_polled(a, static_cast<std::size_t>(n), static_cast<ext>(0), poll);
  fill_polled(w, static_cast<std::size_t>(n), 0LL, poll);
  for (int k = 0; k < n; ++k) {
    const RowSums r = row_sums<Fam>(s, k, u);
    poll.add(static_cast<double>(r.visited) + 32.0);
    if (totals) totals->add(r.a, r.v, static_cast<ext>(r.w));
    a[k] = r.a;
    w[k] = r.w;
  }
}

// The bootstrap variances from a B x m matrix of replicates (engine.h).
template <class Fam>
void replicate_variances(const double* reps, std::size_t B, std::size_t m,
                         double n, const double* share, double* out) {
  for (std::size_t j = 0; j < m; ++j) {
    out[j] = NA_REAL;
    const Prologue pr{NA_REAL, share[j], NA_REAL, NA_REAL};
    if (n < 2 || Fam::early_na(pr)) continue;
    const double W = two_pass_variance(reps + j * B, B);
    out[j] = scaled<Fam>(n * share[j], W);
  }
}

// Whether threshold u goes to the fast backend.
enum class Choice { Auto, Exact, Fast };

template <class Fam>
bool use_fast(const Setup& st, double u, Choice choice, FastRows& est_rows,
              SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (choice == Choice::Exact) return false;
  if (choice == Choice::Auto && !(st.positive && u > 0 && std::isfinite(u))) {
    return false;
  }
  est_rows.starts<E>(st.s, u, poll);
  if (choice == Choice::Fast) return true;
  const double Q = static_cast<double>(est_rows.sum_w) / 2;
  return !(Q < kExactPairsPerValue * st.n);
}

// Everything of one threshold. psi, when given, receives column j of the
// n x m matrix of a_k - theta w_k.
template <class Fam>
Point threshold_point(const Setup& st, double u, Choice choice,
                      bool jackknife, double* psi, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  constexpr bool same_rule = std::is_same<E, Fam>::value;
  const Sorted& s = st.s;
  const int n = st.n;
  Point pt;
  if (Fam::wide_terms) {  // T: the values at or above u
    pt.exceed = static_cast<double>(n - first_exceedance(Run{s.data(), n}, u));
  }
  if (n < 2) return pt;

  FastRows est;
  Prologue pr{};
  std::vector<ext> a_var, a_est;
  std::vector<long long> w_var, w_est;
  pt.fast = use_fast<Fam>(st, u, choice, est, poll);
  if (!pt.fast) {
    pr = Fam::prologue(s, u, poll);
    exact_rows<Fam>(s, u, a_var, w_var, &pt.totals, poll);
    if (jackknife && !same_rule) {
      exact_rows<E>(s, u, a_est, w_est, nullptr, poll);
    }
  } else {
    est.sums(s, poll);
    FastRows var;
    const FastRows* vr = &est;
    if (!same_rule) {
      var.starts<Fam>(s, u, poll);
      if (var.start != est.start) {
        var.sums(s, poll);
        vr = &var;
      }
    }
    fill_polled(a_var, static_cast<std::size_t>(n), static_cast<ext>(0), poll);
    w_var = vr->w;
    for (int k = 0; k < n; ++k) {
      a_var[k] = vr->a[k];
      pt.totals.add(vr->a[k], vr->v[k], static_cast<ext>(vr->w[k]));
    }
    if (jackknife && !same_rule) {
      a_est.assign(est.a.begin(), est.a.end());
      w_est = est.w;
    }
    const double Q = static_cast<double>(est.sum_w) / 2;
    const ext K = est.K();
    pr.Q = Q;
    pr.p = Q / st.np;
    pr.U = static_cast<double>(K / st.np);
    pr.theta = Q != 0 ? static_cast<double>(K / Q) : NA_REAL;
    if (Fam::wide_terms && Q == 0) pr.p = pr.U = NA_REAL;
  }
  pt.estimate = pr.theta;
  pt.Q = pr.Q;
  pt.p = pr.Q / st.np;
  if (!Fam::early_na(pr)) {
    pt.unbiased = unbiased_from_totals<Fam>(n, pr, pt.totals);
    if (jackknife) {
      pt.jackknife = same_rule ? row_jackknife<Fam>(n, pr.p, a_var, w_var)
                               : row_jackknife<Fam>(n, pr.p, a_est, w_est);
    }
  }
  if (psi) {
    const ext theta = pr.theta;
    for (int k = 0; k < n; ++k) {
      psi[k] = static_cast<double>(a_var[k] - theta * static_cast<ext>(w_var[k]));
    }
  }
  return pt;
}

// The statistic of a sorted resample at u, by the backend of that threshold.
template <class Fam>
double resample_statistic(const Sorted& r, double u, bool fast,
                          SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (fast) return fast_statistic<E>(r, u, poll);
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
    work += fast[j] ? 64.0 * dn : dn + kExactPairsPerValue * dn;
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
    for_tasks(tasks, nt, poll, [&](std::size_t t) {
      const std::size_t j = t / rb, q = t % rb;
      out[j * Bz + b0 + q] =
          resample_statistic<Fam>(block[q], u[j], fast[j] != 0, poll);
    });
  }
}

Choice parse_backend(const std::string& backend) {
  if (backend == "auto") return Choice::Auto;
  if (backend == "exact") return Choice::Exact;
  if (backend == "fast") return Choice::Fast;
  throw std::invalid_argument(
      "Unknown backend. Use 'auto', 'exact' or 'fast'.");
}

void check_options(const EngineOptions& opt) {
  if (opt.B < 0) {
    throw std::invalid_argument(
        "`B` must be zero or a positive whole number (the number of "
        "bootstrap resamples).");
  }
  if (opt.threads < 1) {
    throw std::invalid_argument("`threads` must be a positive whole number.");
  }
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

  // psi: the n x m matrix of a_k - theta_j w_k, kept only for the
  // covariance: 8 n m bytes (80 MB for n = 10^5 and 100 thresholds).
  // The covariance divides by the number of ordered quadruples: none below
  // four values, where its entries stay NA like the unbiased variance.
  const bool cov = opt.covariance && n >= 4;
  std::vector<double> psi;
  if (cov) fill_polled(psi, static_cast<std::size_t>(n) * m, 0.0, poll);
  std::vector<Point> points(m);

  for_tasks(m, threads, poll, [&](std::size_t j) {
    poll.add(static_cast<double>(n));
    double* col = cov ? psi.data() + j * static_cast<std::size_t>(n) : nullptr;
    points[j] = threshold_point<Fam>(st, u[j], choice, opt.jackknife, col, poll);
  });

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
    const ext D = quadruples(n);
    const std::size_t nz = static_cast<std::size_t>(n);
    for_tasks(m, threads, poll, [&](std::size_t j) {
      const double* pj = psi.data() + j * nz;
      for (std::size_t l = j; l < m; ++l) {
        poll.add(static_cast<double>(n));
        const double* pl = psi.data() + l * nz;
        ext S = 0;
        for (int k = 0; k < n; ++k) S += static_cast<ext>(pj[k]) * pl[k];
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
    for (std::size_t j = 0; j < m; ++j) {
      FastRows est;
      fast[j] = use_fast<Fam>(st, u[j], choice, est, poll) ? 1 : 0;
    }
  }
  std::vector<double> reps;
  replicates<Fam>(st, u, m, fast, opt.B, opt.threads, poll, reps);
  return reps;
}

template <class Fam>
struct EngineCall {
  static EngineResult call(const Sorted& s, const double* u, std::size_t m,
                           const EngineOptions& opt) {
    return run_engine<Fam>(s, u, m, opt);
  }
};

template <class Fam>
struct VarianceCall {
  static std::vector<double> call(const double* reps, std::size_t B,
                                  std::size_t m, double n,
                                  const double* share) {
    std::vector<double> out(m);
    replicate_variances<Fam>(reps, B, m, n, share, out.data());
    return out;
  }
};

template <class Fam>
struct CountCall {
  static std::vector<double> call(const Run& r, const double* u,
                                  std::size_t m) {
    std::vector<double> out(m);
    InterruptPoll poll;
    for (std::size_t j = 0; j < m; ++j) {
      out[j] = r.n >= 2 ? Fam::pair_count(r, u[j]) : 0.0;
      poll.add(static_cast<double>(r.n));
    }
    return out;
  }
};

template <class Fam>
struct ReplicatesCall {
  static std::vector<double> call(const Sorted& s, const double* u,
                                  std::size_t m, const EngineOptions& opt) {
    return run_replicates<Fam>(s, u, m, opt);
  }
};

// The memory a call will need, estimated before anything is allocated (the
// sorted copy included), and refused beyond what the machine has, naming
// the largest part and the argument that sets it: the covariance (8 n m
// bytes of per-observation terms and 8 m^2 of result, twice over when it
// goes to R), the bootstrap replicates (8 B m bytes; twice over when they
// go to R), the grid of thresholds, or the sample and the scratch space of
// each thread (a few hundred bytes per value).
void check_engine_memory(std::size_t len, std::size_t m,
                         const EngineOptions& opt, bool replicates_only) {
  const double dn = static_cast<double>(len);
  const double dm = static_cast<double>(m);
  const double dB = opt.B > 0 ? static_cast<double>(opt.B) : 0.0;
  // the threads that will run (thread_count() caps the request by the
  // grid and the processors); each needs its per-value scratch
  const int threads = opt.threads >= 1 ? thread_count(opt.threads, m) : 1;
  const double sample = 8.0 * dn + 192.0 * dn * threads;
  const double grid = dm * (static_cast<double>(sizeof(Point)) + 160.0);
  const double cov =
      opt.covariance && !replicates_only ? 8.0 * dn * dm + 16.0 * dm * dm : 0.0;
  const double reps =
      dB * dm * (replicates_only ? 16.0 : 8.0) +
      (dB > 0 ? std::min(dB * dn, 4194304.0 + dn) * 8.0 + 4.0 * dn : 0.0);
  const double total = sample + grid + cov + reps;
  if (total < 1e8 || total <= memory_budget()) return;
  std::string what;
  const std::string thresholds =
      std::to_string(m) + (m == 1 ? " threshold" : " thresholds");
  if (cov >= reps && cov >= grid && cov >= sample) {
    what = "The `covariance` over " + thresholds + " of " +
           std::to_string(len) + " values (" + format_bytes(cov) + ")";
  } else if (reps >= grid && reps >= sample) {
    what = "`B` = " + std::to_string(opt.B) + " bootstrap resamples at " +
           thresholds + " (" + format_bytes(reps) + ")";
  } else if (grid >= sample) {
    what = "A grid of " + thresholds + " (" + format_bytes(grid) + ")";
  } else {
    what = "A sample of " + std::to_string(len) + " values on " +
           std::to_string(threads) + " threads (" + format_bytes(sample) + ")";
  }
  check_memory(total, what + " with everything else");
}

}  // namespace

EngineResult curve_engine(const double* x, std::size_t n, const double* u,
                          std::size_t m, const EngineOptions& opt) {
  check_options(opt);
  const auto run = by_family<EngineCall>(opt.family);
  check_engine_memory(n, m, opt, false);
  return run(make_sorted(x, n), u, m, opt);
}

std::vector<double> bootstrap_variances(const double* reps, std::size_t B,
                                        std::size_t m, double n,
                                        const double* share,
                                        const std::string& family) {
  return by_family<VarianceCall>(family)(reps, B, m, n, share);
}

std::vector<double> pair_counts(const double* x, std::size_t n, const double* u,
                                std::size_t m, const std::string& family) {
  const auto run = by_family<CountCall>(family);
  // the grids search on one sorted sample many times: count on it as it
  // is, without a sorted copy
  bool sorted = n <= static_cast<std::size_t>(INT_MAX);
  for (std::size_t i = 0; sorted && i < n; ++i) {
    sorted = !std::isnan(x[i]) && (i == 0 || x[i - 1] <= x[i]);
  }
  if (sorted) return run(Run{x, static_cast<int>(n)}, u, m);
  const Sorted s = make_sorted(x, n);
  return run(Run{s.data(), s.n}, u, m);
}

std::vector<double> curve_replicates(const double* x, std::size_t n,
                                     const double* u, std::size_t m,
                                     const EngineOptions& opt) {
  check_options(opt);
  const auto run = by_family<ReplicatesCall>(opt.family);
  check_engine_memory(n, m, opt, true);
  return run(make_sorted(x, n), u, m, opt);
}

}  // namespace quorlin
