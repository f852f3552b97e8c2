// The exact backend of the curve engine (engine_exact.h).
#include "engine_exact.h"

#include <type_traits>

#include "engine_run.h"
#include "threads.h"

namespace quorlin {

template <class Fam>
Point exact_point(const Setup& st, double u, bool jackknife, bool cov,
                  ThreadScratch& sc, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  constexpr bool same_rule = std::is_same<E, Fam>::value;
  const Sorted& s = st.s;
  const int n = st.n;
  Point pt;
  if (Fam::exceedance_pairs) {  // T: the values at or above u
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


#define QUORLIN_EXACT_FAMILY(Fam)                                            \
  template Point exact_point<Fam>(const Setup&, double, bool, bool,          \
                                  ThreadScratch&, SharedPoll&);              \
  template void exact_pass<Fam>(ExactCross<Fam>&, int, int, int, SharedPoll&);
QUORLIN_EXACT_FAMILY(Gamma)
QUORLIN_EXACT_FAMILY(Lnorm)
QUORLIN_EXACT_FAMILY(Pareto)
QUORLIN_EXACT_FAMILY(ParetoStrict)
#undef QUORLIN_EXACT_FAMILY

}  // namespace quorlin
