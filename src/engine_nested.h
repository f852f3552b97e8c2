// The fast backend of the curve engine: the fast thresholds summed
// together by the sums of exponentials of NestedSums (expsum.h).
#ifndef QUORLIN_ENGINE_NESTED_H
#define QUORLIN_ENGINE_NESTED_H

#include <cstddef>
#include <memory>
#include <vector>

#include "engine_exact.h"
#include "engine_parts.h"
#include "expsum.h"

namespace quorlin {

// The fast thresholds, summed together. The thresholds' partner rules are
// columns of one NestedSums (expsum.h), which shares the nodes'
// exponentials among them, block by block over the rows: each block adds
// its rows to the estimates, the totals of the unbiased variance and the
// covariance's cross sums, and no n x m array is formed. The blocks run on
// the threads; their sums are added in block order, so the results do not
// depend on the thread count.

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
  void reset(std::size_t J, std::size_t E, bool cov, bool tail_pairs) {
    K.assign(J, 0.0L);
    tot.assign(J, ObservationTotals());
    const std::size_t t = cov && tail_pairs ? J : 0, g = cov && !tail_pairs ? J : 0;
    caa.assign(t * t, 0.0L);
    ca.assign(t * t, 0.0L);
    aa.assign(g * g, 0.0L);
    aw.assign(g * g, 0.0L);
    ww.assign(g * g, 0.0L);
    xa.assign(cov ? J * E : 0, 0.0L);
    xw.assign(cov && !tail_pairs ? J * E : 0, 0.0L);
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


// The plan of the thresholds that go to the fast backend (as goes_fast()
// decides): G and S one entry per distinct threshold, T one per pair of
// first rows (its thresholds between the same two sample values have the
// same sums). q_of[j]: the entry of threshold j, or -1.
template <class Fam>
void nested_plan(const Setup& st, const double* u, std::size_t m, Choice choice,
                 NestedPlan& plan, std::vector<int>& q_of, SharedPoll& poll);

// The estimates, variances and (with cov) the cross sums of the plan's
// entries; with cov, each block also takes the other thresholds' rows for
// xc (whose sums it adds in block order). stream: the nodes' sums at the
// columns' starts carried down a wave of blocks at a time rather than kept
// for every block (the same bits, O(n + m^2) memory).
template <class Fam>
NestedPartial nested_points(const Setup& st, const NestedPlan& p, bool cov,
                            bool jackknife, bool stream, int threads,
                            ExactCross<Fam>& xc, std::vector<Point>& points,
                            SharedPoll& poll);

}  // namespace quorlin

#endif
