// The covariance of the curve engine's estimates (engine_covariance.h).
#include "engine_covariance.h"

#include <algorithm>

#include "threads.h"

namespace quorlin {

template <class Fam>
void assemble_covariance(int n, const double* u, std::size_t m,
                         const std::vector<Point>& points,
                         const NestedPlan& plan, const std::vector<int>& q_of,
                         const NestedPartial& nested,
                         const std::vector<std::size_t>& single,
                         const ExactCross<Fam>& xc, int threads,
                         SharedPoll& poll, std::vector<double>& cov) {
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
      if (!Fam::exceedance_pairs) {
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
      if (!Fam::exceedance_pairs) {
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
      cov[j + l * m] = c;
      cov[l + j * m] = c;
    }
  });
}

#define QUORLIN_COVARIANCE_FAMILY(Fam)                                       \
  template void assemble_covariance<Fam>(                                    \
      int, const double*, std::size_t, const std::vector<Point>&,            \
      const NestedPlan&, const std::vector<int>&, const NestedPartial&,      \
      const std::vector<std::size_t>&, const ExactCross<Fam>&, int,          \
      SharedPoll&, std::vector<double>&);
QUORLIN_COVARIANCE_FAMILY(Gamma)
QUORLIN_COVARIANCE_FAMILY(Lnorm)
QUORLIN_COVARIANCE_FAMILY(Pareto)
QUORLIN_COVARIANCE_FAMILY(ParetoStrict)
#undef QUORLIN_COVARIANCE_FAMILY

}  // namespace quorlin
