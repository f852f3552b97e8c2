// The exact backend of the curve engine: a threshold's rows by
// row_sums() (the code of var_gamma() and siblings), its point
// (exact_point()), and the covariance's sums over the exact thresholds'
// rows, taken a block at a time and not kept (ExactCross, exact_pass()).
#ifndef QUORLIN_ENGINE_EXACT_H
#define QUORLIN_ENGINE_EXACT_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine_parts.h"

namespace quorlin {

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


// Everything of one threshold on the exact backend (the fast ones are
// summed together, nested_points()). With cov, its rows are taken with the
// covariance's sums (ExactCross), which add up its totals; its unbiased
// variance is formed there (finish()).
template <class Fam>
Point exact_point(const Setup& st, double u, bool jackknife, bool cov,
                  ThreadScratch& sc, SharedPoll& poll);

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
        sum((Fam::exceedance_pairs ? sv.size() : 0) * exact.size(), 0.0L),
        st_(st), u_(u), exact_(exact), points_(points), sv_(sv),
        X_(exact.size()), J_(Fam::exceedance_pairs ? sv.size() : 0), tot_(X_), lo_(X_) {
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


// The exact thresholds' rows [from, to) for xc where no summed threshold
// has rows: blocks taken in waves on the threads, their sums added in block
// order. A block holds 48 bytes per row and threshold: at most 2048 rows,
// fewer where there are many thresholds (exact_block_rows()).
template <class Fam>
void exact_pass(ExactCross<Fam>& xc, int from, int to, int threads,
                SharedPoll& poll);

}  // namespace quorlin

#endif
