// The two pair tests and the two ways of visiting the kernels of a sorted
// run: the two-pointer pair scan (G and S) and the visit of all pairs of
// exceedances (T). Their sums are added in order (sum_in_order of
// summation.h), which decides their rounding; do not reorder them.
#ifndef QUORLIN_PAIRS_H
#define QUORLIN_PAIRS_H

#include <algorithm>
#include <cmath>

#include "poll.h"
#include "sample.h"
#include "summation.h"

namespace quorlin {

// The first i in [from, to) with pred(i), for a pred that is false then true
// over that range: the one bisection of the package.
template <class Pred>
int first_passing(int from, int to, Pred pred) {
  while (from < to) {
    const int mid = from + (to - from) / 2;
    if (pred(mid)) {
      to = mid;
    } else {
      from = mid + 1;
    }
  }
  return from;
}

// Number of unordered pairs among k values, formed in double.
inline double pairs_of(int k) {
  return (static_cast<double>(k) * static_cast<double>(k - 1)) * 0.5;
}

// Pair tests of the two-pointer scan: strict, and false whenever a NaN is
// involved.
// at_anchor(v): the threshold of a value's pair with itself.
struct SumTest {
  static bool pass(double a, double b, double u) { return a + b > u; }
  static double at_anchor(double v) { return v + v; }
};
struct ProductTest {
  static bool pass(double a, double b, double u) { return a * b > u; }
  static double at_anchor(double v) { return v * v; }
};

// K + the kernels of (s[i], b) for i = lo, ..., hi - 1, added in that order.
template <class R>
double add_kernels_below(const R& s, int lo, int hi, double b, double K) {
  return sum_in_order(lo, hi, K,
                      [&](int i) { return ratio_kernel<double>(s[i], b); });
}

// K + the kernels of (a, s[q]) for q = lo, ..., hi - 1, added in that order.
template <class R>
double add_kernels_above(const R& s, int lo, int hi, double a, double K) {
  return sum_in_order(lo, hi, K,
                      [&](int q) { return ratio_kernel<double>(a, s[q]); });
}

// Over a SkipRun the same loops run on the two contiguous stretches either
// side of the gap: the same terms in the same order, without an index
// adjustment per term.
inline double add_kernels_below(const SkipRun& s, int lo, int hi, double b,
                                double K) {
  const int split = std::min(std::max(lo, s.gap), hi);
  K = add_kernels_below(Run{s.p, split}, lo, split, b, K);
  return add_kernels_below(Run{s.p + 1, hi}, split, hi, b, K);
}

inline double add_kernels_above(const SkipRun& s, int lo, int hi, double a,
                                double K) {
  const int split = std::min(std::max(lo, s.gap), hi);
  K = add_kernels_above(Run{s.p, split}, lo, split, a, K);
  return add_kernels_above(Run{s.p + 1, hi}, split, hi, a, K);
}

struct ScanSums {
  double K;  // kernel sum over the qualifying pairs
  double Q;  // number of qualifying pairs, a whole number held in a double
};

// The two-pointer pair scan over a sorted run s of any size. Each step either
// takes every pair ending at hi (all lo <= i < hi, their kernels added from
// the smallest value up) and moves hi down, or drops lo for good. The hi
// steps run from the top down. This order fixes the rounding of K. With
// kKernels false the same walk only counts (K stays 0): O(n) for the
// threshold grids, which need counts at many trial thresholds. `poll` is
// told the work done (interrupt.h); it does not touch the sums.
template <class Test, bool kKernels = true, class R, class Poll = NoPoll>
ScanSums pair_scan(const R& s, double u, Poll&& poll = Poll()) {
  int lo = 0;
  int hi = s.size() - 1;
  double K = 0.0;
  double Q = 0.0;
  poll.add(static_cast<double>(s.size()));
  while (lo < hi) {
    const double b = s[hi];
    if (Test::pass(s[lo], b, u)) {
      if (kKernels) {
        poll.add(static_cast<double>(hi - lo));
        K = add_kernels_below(s, lo, hi, b, K);
      }
      Q += static_cast<double>(hi - lo);
      --hi;
    } else {
      ++lo;
    }
  }
  return {K, Q};
}

// First position of a sorted run whose value is >= u. NaNs sit at the front
// and never qualify, so the values >= u form the tail of the run from here.
template <class R>
int first_exceedance(const R& s, double u) {
  return first_passing(0, s.size(), [&](int i) { return s[i] >= u; });
}

// Kernel sum over all pairs of the positions [first, n) of a sorted run:
// smaller position in the outer loop, later one in the inner loop, both
// ascending, the later value always in the place of b.
template <class R, class Poll = NoPoll>
double exceedance_kernel_sum(const R& s, int first, Poll&& poll = Poll()) {
  const int n = s.size();
  double K = 0.0;
  for (int p = first; p < n - 1; ++p) {
    poll.add(static_cast<double>(n - p));
    K = add_kernels_above(s, p + 1, n, s[p], K);
  }
  return K;
}

}  // namespace quorlin

#endif
