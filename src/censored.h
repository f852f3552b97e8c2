// T over the pairs of a tail some of whose values are censored (each
// censored value is a lower bound: the value itself is at least that): the
// kernel of a pair with a censored value replaced by its expectation under a
// Pareto tail of index alpha (a value censored at c is Pareto above c).
#ifndef QUORLIN_CENSORED_H
#define QUORLIN_CENSORED_H

#include <cstddef>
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
