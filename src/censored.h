// T over the pairs of a tail some of whose values are censored (each
// censored value is a lower bound: the value itself is at least that): the
// kernel of a pair with a censored value replaced by its expectation under a
// Pareto tail of index alpha (a value censored at c is Pareto above c).
#ifndef QUORLIN_CENSORED_H
#define QUORLIN_CENSORED_H

#include <cstddef>
#include <limits>
#include <vector>

namespace quorlin {

// The kernel sums of a tail z[0..k) (ascending, positive, finite) with
// flags observed[0..k) (nonzero: an exact value), at alpha:
// `observed` the sum over the pairs of two exact values (free of alpha),
// `censored` the sum of the expected kernels over the pairs with a censored
// value, `level` the level of a Pareto tail of that alpha, and (with
// want_rows) `rows`, each value's sum over its k - 1 partners. With
// want_observed false the first sum is left at 0 and only the pairs with a
// censored value are visited.
struct CensoredPairSums {
  double observed = 0;
  double censored = 0;
  double level = 0;
  std::vector<double> rows;
};

CensoredPairSums censored_pair_sums(const double* z, const int* observed,
                                    std::size_t k, double alpha,
                                    bool want_observed, bool want_rows);

// The expected kernel of a pair whose log ratio is lambda: one value exact
// and the other censored (both = false; lambda the log of the exact value
// over the limit), or both censored (both = true; lambda the log of the
// ratio of the limits). For the tests against quadrature.
double expected_kernel(double alpha, double lambda, bool both);

// The roots of the estimating equation T(alpha) = level(alpha) over m
// tails of one sample y[0..n) (ascending, positive, finite) with flags
// observed[0..n): tail c is y[first[c]..n), its root searched outwards from
// ml[c] / 2 and 2 ml[c] (ml the censored maximum likelihood) and solved to
// 1e-10 ml[c]. For each: alpha, T and the level there, the slope factor
// |level'| / |level' - T'| and the variance of the values' rows (each
// value's mean kernel over its k - 1 partners). alpha is NaN when no
// bracket is found. The tails are built from the top value down, so each
// pair is visited once for all of them; the tables of expected kernels are
// read through interpolation weights gathered per step, so each trial
// alpha costs one pass over a table rather than one over the pairs. A
// tail's answer is the same to the last bit whatever the other tails asked
// for with it.
struct CensoredRoot {
  double alpha = std::numeric_limits<double>::quiet_NaN();
  double T = std::numeric_limits<double>::quiet_NaN();
  double level = std::numeric_limits<double>::quiet_NaN();
  double slope = std::numeric_limits<double>::quiet_NaN();
  double row_variance = std::numeric_limits<double>::quiet_NaN();
};

std::vector<CensoredRoot> censored_roots(const double* y, const int* observed,
                                         std::size_t n, const int* first,
                                         const double* ml, std::size_t m);

// The expected kernel sums of k values each Pareto (index alpha) above its
// own lower bound, given as logs lb[0..k) in any order (a value above a
// per-value deductible d, at a threshold u: the bound max(u, d)): in
// `censored` the sum over the pairs of the expected kernel of two values
// above bounds whose log ratio is lambda (both() of the censored pairs),
// `level` the level of alpha, and (with want_rows) `rows`, each value's sum
// over its k - 1 partners, in the order given.
CensoredPairSums bound_pair_sums(const double* lb, std::size_t k, double alpha,
                                 bool want_rows);

}  // namespace quorlin

#endif
