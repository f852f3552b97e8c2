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
// * exact (engine_exact.cpp), when fewer than kExactPairsPerRow pairs
//   qualify per observation with a partner, or the sample is not positive
//   and finite (goes_fast(), engine_parts.h, the one rule): the estimate
//   from the pair scan or
//   the exceedances (Fam::prologue, the code of g_comp, s_comp and t_comp),
//   the rows from row_sums() (the code of var_gamma and siblings), so that
//   both equal those routines to the bit;
// * fast: the partner ranges found by bisection with the family's own pair
//   test, the sums by expsum_row_sums() (expsum.h) in O(n) per threshold;
//   or all the fast thresholds at once (nested_points(),
//   engine_nested.cpp, by the sums of
//   exponentials of NestedSums, expsum.h: the thresholds are columns that
//   share the nodes' exponentials) in blocks of rows, keeping no
//   per-observation arrays. A threshold's sums are the same however many
//   others are summed with it, so its results do not depend on the grid.
//   (expsum_row_sums() serves the bootstrap's resamples, one at a time:
//   engine_bootstrap.cpp.)
//
// The covariance across thresholds is assembled from both backends' sums
// (engine_covariance.cpp); this file runs the parts in order.
//
// Threads (threads_for(), threads.h): OpenMP over the thresholds (T's fast ones: over blocks of rows,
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

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine_bootstrap.h"
#include "engine_covariance.h"
#include "engine_exact.h"
#include "engine_nested.h"
#include "engine_parts.h"
#include "family.h"
#include "interrupt.h"
#include "poll.h"
#include "sample.h"
#include "threads.h"

namespace quorlin {

std::size_t engine_point_bytes() { return sizeof(Point); }

template <class Fam>
EngineResult run_engine(const Sorted& s, const double* u, std::size_t m,
                        const EngineOptions& opt) {
  const Choice choice = parse_backend(opt.backend);
  check_fast(choice, s, u, m);
  const Setup st{s, s.n, pairs_of(s.n), all_positive(s)};
  const int n = s.n;
  // threads over the thresholds, and over blocks of rows
  const double work = static_cast<double>(n) * static_cast<double>(m);
  const int threads = threads_for(opt.threads, m, work);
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
  // the share of the call each part takes, roughly (kernel evaluations:
  // about kExactPairsPerRow n an exact threshold, 64 n a summed one, and
  // as much again each resample), for the progress hook
  const double dn = static_cast<double>(n);
  const double w_exact = static_cast<double>(single.size()) * kExactPairsPerRow * dn;
  const double w_nested = static_cast<double>(plan.idx.size()) * 64.0 * dn;
  const double w_boot =
      static_cast<double>(opt.B) * (w_exact + w_nested + static_cast<double>(m) * dn);
  const double w_all = std::max(w_exact + w_nested + w_boot, 1.0);
  poll.phase(0.0, w_exact / w_all);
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
  const int row_threads = threads_for(opt.threads, std::size_t(1) << 20, work);
  NestedPartial nested;
  poll.phase(w_exact / w_all, (w_exact + w_nested) / w_all);
  if (!plan.idx.empty()) {
    const bool stream = opt.stream_heads || opt.backend == "streamed";
    nested = nested_points<Fam>(st, plan, cov, opt.jackknife, stream,
                                row_threads, xc, points, poll);
    // the thresholds that share an entry share its point
    for (std::size_t j = 0; j < m; ++j) {
      if (q_of[j] < 0) continue;
      const std::size_t first = plan.idx[static_cast<std::size_t>(q_of[j])];
      if (first != j) points[j] = points[first];
      if (Fam::exceedance_pairs) {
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
    assemble_covariance<Fam>(n, u, m, points, plan, q_of, nested, single, xc,
                             threads, poll, res.cov);
  }

  if (opt.B > 0) {
    poll.phase((w_exact + w_nested) / w_all, 1.0);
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


#define QUORLIN_ENGINE_FAMILY(Fam)                                           \
  template EngineResult run_engine<Fam>(const Sorted&, const double*,        \
                                        std::size_t, const EngineOptions&);
QUORLIN_ENGINE_FAMILY(Gamma)
QUORLIN_ENGINE_FAMILY(Lnorm)
QUORLIN_ENGINE_FAMILY(Pareto)
QUORLIN_ENGINE_FAMILY(ParetoStrict)
#undef QUORLIN_ENGINE_FAMILY

}  // namespace quorlin
