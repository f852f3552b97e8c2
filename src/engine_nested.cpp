// The fast backend of the curve engine (engine_nested.h).
#include "engine_nested.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine_run.h"
#include "threads.h"

namespace quorlin {

namespace {

// A column: rule R's partners at threshold u.
template <class R>
class RuleColumn final : public PartnerColumn {
 public:
  RuleColumn(const double* x, double u, int first) : x_(x), u_(u), first_(first) {}
  int first_row() const override { return first_; }
  bool pass(int i, int k) const override { return R::obs_pass(x_[k], x_[i], u_); }
  bool fixed_start() const override { return R::exceedance_pairs; }

 private:
  const double* x_;
  double u_;
  int first_;
};

}  // namespace

template <class Fam>
void nested_plan(const Setup& st, const double* u, std::size_t m, Choice choice,
                 NestedPlan& plan, std::vector<int>& q_of, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  const int n = st.n;
  std::vector<std::size_t> fast;
  std::vector<int> sv(m, n), se(m, n);
  int lo_est = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (!goes_fast<Fam>(st, u[j], choice, lo_est, poll)) continue;
    se[j] = lo_est;
    sv[j] = first_row_with_partners<Fam>(st.s, u[j], true);
    fast.push_back(j);
  }
  std::stable_sort(fast.begin(), fast.end(), [&](std::size_t a, std::size_t b) {
    if (sv[a] != sv[b]) return sv[a] < sv[b];
    if (se[a] != se[b]) return se[a] < se[b];
    return !Fam::exceedance_pairs && u[a] < u[b];
  });
  const double* x = st.s.data();
  auto column = [&](int first, double t, bool est) -> int {
    // T: one column per first row, whatever the rule
    if (Fam::exceedance_pairs) {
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
                      (Fam::exceedance_pairs || u[j] == u[plan.idx.back()]);
    if (!same) {
      plan.idx.push_back(j);
      plan.sv.push_back(sv[j]);
      plan.se.push_back(se[j]);
      const int cv = column(sv[j], u[j], false);
      plan.jv.push_back(cv);
      plan.je.push_back(std::is_same<E, Fam>::value && !Fam::exceedance_pairs
                            ? cv
                            : column(se[j], u[j], true));
    }
    q_of[j] = static_cast<int>(plan.idx.size()) - 1;
  }
}

template <class Fam>
NestedPartial nested_points(const Setup& st, const NestedPlan& p, bool cov,
                            bool jackknife, bool stream, int threads,
                            ExactCross<Fam>& xc, std::vector<Point>& points,
                            SharedPoll& poll) {
  constexpr bool tail_pairs = Fam::exceedance_pairs;
  const int n = st.n;
  const std::size_t J = p.idx.size();
  const std::size_t X = cov ? xc.size() : 0;
  std::vector<const PartnerColumn*> cols;
  for (const auto& c : p.columns) cols.push_back(c.get());
  const int C = static_cast<int>(cols.size());
  NestedSums sums(st.s.data(), n, cols, !stream);
  const ExpsumProgress progress = progress_of(poll);
  for_tasks(static_cast<std::size_t>(sums.nodes()), threads, poll,
            [&](std::size_t m) { sums.prepare(static_cast<int>(m), progress); });

  // the jackknife's rows of the estimate's rule, kept per entry
  std::vector<std::vector<double>> jk(jackknife ? J : 0);
  std::vector<std::vector<int>> jw(jackknife && !tail_pairs ? J : 0);
  for (std::size_t q = 0; q < jk.size(); ++q) {
    fill_polled(jk[q], static_cast<std::size_t>(n - p.se[q]), 0.0, poll);
    if (!tail_pairs) fill_polled(jw[q], static_cast<std::size_t>(n - p.se[q]), 0, poll);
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
  total.reset(J, X, cov, tail_pairs);
  const std::size_t nb = static_cast<std::size_t>(sums.blocks());
  // the other thresholds' rows below the first block
  if (X) exact_pass(xc, xc.first_row(), nb ? sums.block_from(0) : n, threads, poll);
  // blocks in waves (a partial sum each, added in block order): long
  // enough that blocks of unequal work keep every thread busy, short
  // enough that the partials and the other thresholds' rows stay small
  // (streamed: the columns of a wave of blocks on the threads, each
  // column's walk carried from block to block, and each block's rows kept
  // until its sums are added: two blocks per thread)
  const std::size_t wave =
      stream ? std::min(nested_wave(threads, J, X),
                        static_cast<std::size_t>(2 * std::max(threads, 1)))
             : nested_wave(threads, J, X);
  std::vector<NestedPartial> part(std::min(wave, std::max<std::size_t>(nb, 1)));
  std::vector<typename ExactCross<Fam>::Block> xb(X ? part.size() : 0);
  std::vector<NestedSums::Scratch> scratch(static_cast<std::size_t>(std::max(threads, 1)));
  std::vector<std::vector<double>> dbl(scratch.size());
  // streamed: block i of the wave in rows[i], each column's suffix sums
  // carried down its starts in carry[j]
  std::vector<NestedSums::Scratch> rows(stream ? part.size() : 0);
  std::vector<NestedSums::HeadCarry> carry(stream ? C : 0);
  for (std::size_t b0 = 0; b0 < nb; b0 += wave) {
    const std::size_t w = std::min(wave, nb - b0);
    poll.part(static_cast<double>(b0) / static_cast<double>(nb),
              static_cast<double>(b0 + w) / static_cast<double>(nb));
    if (stream) {
      for_tasks(w, threads, poll, [&](std::size_t task) {
        const std::size_t i = w - 1 - task;
        sums.block_nodes(static_cast<int>(b0 + i), rows[i], progress);
      });
      for_tasks(static_cast<std::size_t>(C), threads, poll, [&](std::size_t j) {
        NestedSums::Scratch& sc = scratch[thread_index()];
        NestedSums::HeadCarry& c = carry[j];
        for (std::size_t i = 0; i < w; ++i) {
          const int b = static_cast<int>(b0 + i);
          if (sums.advance_head(static_cast<int>(j), b, c, progress)) {
            const int at =
                sums.block_column(b, static_cast<int>(j), rows[i], sc, c.s.data(), progress);
            if (at >= 0) c.at = at;
          } else {
            sums.block_column(b, static_cast<int>(j), rows[i], sc, nullptr, progress);
          }
        }
      });
    }
    // the wave's blocks handed out from the top down: the higher rows have
    // the wider partner ranges and the dearer blocks, and a dear block
    // started last would leave the other threads waiting (block i of the
    // wave keeps slot i, so the sums are added in block order all the same)
    for_tasks(w, threads, poll, [&](std::size_t task) {
      const std::size_t i = w - 1 - task;
      const int b = static_cast<int>(b0 + i);
      NestedSums::Scratch& sc = stream ? rows[i] : scratch[thread_index()];
      if (!stream) sums.block(b, sc, progress);
      NestedPartial& pt = part[i];
      pt.reset(J, X, cov, tail_pairs);
      const int from = sums.block_from(b), to = sums.block_to(b);
      poll.add(static_cast<double>(to - from) * static_cast<double>(J));
      // G and S: the block's products in double, added to pt at its end
      std::vector<double>& d = dbl[thread_index()];
      if (cov && !tail_pairs) d.assign(3 * J * J, 0.0);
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
            if (!tail_pairs) {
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
          if (tail_pairs) {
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
            if (!tail_pairs) pt.xw[q * X + x_at[i2]] += static_cast<ext>(wv[q]) * ps;
          }
        }
      }
      if (cov && !tail_pairs) {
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
    const double sum_w = tail_pairs ? static_cast<double>(re > 1 ? re * (re - 1) : 0) : Wt;
    const Prologue pr = fast_prologue<Fam>(total.K[q] / 2, sum_w / 2, st.np);
    if (point_from_prologue<Fam>(pt, pr, n, st.np) && jackknife) {
      // the estimate's rows: T's all have n - lo - 1 partners
      const std::vector<double>& a = jk[q];
      const int lo = p.se[q];
      const long long wk = re - 1;
      poll.add(4.0 * n);
      pt.jackknife = row_jackknife<Fam>(
          n, lo, pr.p, [&](int k) { return static_cast<ext>(a[k - lo]); },
          [&](int k) { return tail_pairs ? wk : static_cast<long long>(jw[q][k - lo]); },
          loo, poll);
    }
  }
  return total;
}


#define QUORLIN_NESTED_FAMILY(Fam)                                            \
  template void nested_plan<Fam>(const Setup&, const double*, std::size_t,    \
                                 Choice, NestedPlan&, std::vector<int>&,      \
                                 SharedPoll&);                                \
  template NestedPartial nested_points<Fam>(                                  \
      const Setup&, const NestedPlan&, bool, bool, bool, int,                 \
      ExactCross<Fam>&,                                                       \
      std::vector<Point>&, SharedPoll&);
QUORLIN_NESTED_FAMILY(Gamma)
QUORLIN_NESTED_FAMILY(Lnorm)
QUORLIN_NESTED_FAMILY(Pareto)
QUORLIN_NESTED_FAMILY(ParetoStrict)
#undef QUORLIN_NESTED_FAMILY

}  // namespace quorlin
