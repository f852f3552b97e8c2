// The curve engine: one family's statistic, its variances and the
// covariance of the estimates over a whole grid of thresholds, on a sample
// sorted once. Plain C++ types; init.cpp converts from and to R.
#ifndef QUORLIN_ENGINE_H
#define QUORLIN_ENGINE_H

#include <cstddef>
#include <string>
#include <vector>

namespace quorlin {

// A threshold is computed by the exact backend (the pair scan and the row
// visits of the variance routines) when fewer than this many pairs qualify
// per observation that has a partner: the exact backend's cost grows with
// the pairs (about 7 ns each, measured), the fast backend's with those
// observations (about 1 to 1.5 us each, its nodes), so this is where they
// cross. Below 300 observations with partners a threshold is always exact.
constexpr double kExactPairsPerRow = 150.0;

struct EngineOptions {
  std::string family;       // "gamma", "lnorm", "pareto", "pareto_strict"
  bool jackknife = false;   // the jackknife variance
  bool covariance = true;   // the m x m covariance of the estimates
  int B = 0;                // bootstrap resamples (0: none)
  // "auto", "exact", "fast", or "summed" (the same as "fast": every fast
  // threshold is summed with the others); "streamed": "auto" with the
  // summed thresholds' sums always taken in two passes (stream_heads)
  std::string backend = "auto";
  int threads = 1;          // OpenMP threads over the thresholds
  // The summed thresholds' suffix sums carried to their starts in a second
  // pass rather than kept for every block (NestedSums, expsum.h): the same
  // bits in O(n + m^2) memory. Set where keeping them would not fit.
  bool stream_heads = false;
};

// One entry per threshold, in the order given. Variances are n * p times
// the variance of the estimate (the scale of var_gamma() and siblings); the
// covariance is on the plain scale, column-major, empty unless asked for.
struct EngineResult {
  std::vector<double> estimate, pairs, share, exceedances, var_unbiased,
      var_jackknife, var_bootstrap, cov;
  std::vector<int> fast;  // 1 where the fast backend computed the threshold
  bool has_cov = false;   // cov was asked for (m x m, NA for n < 2)
};

EngineResult curve_engine(const double* x, std::size_t n, const double* u,
                          std::size_t m, const EngineOptions& opt);

// The statistics of B bootstrap resamples at every threshold: the B x m
// matrix in column-major order. Draws exactly as curve_engine() does (B * n
// uniforms from R's generator, one set of resamples for all thresholds), so
// the variance of column j over its finite values is its bootstrap variance
// (before scaling).
std::vector<double> curve_replicates(const double* x, std::size_t n,
                                     const double* u, std::size_t m,
                                     const EngineOptions& opt);

// The bootstrap variances of m thresholds from the B x m matrix (column-
// major) of their replicate statistics, as curve_engine() takes them from
// its own replicates: n * share[j] times the two-pass variance of column j's
// finite values, NA where the family says (T: no pair at the threshold;
// G, S: a variance that is not finite) and for n < 2. For replicates drawn
// elsewhere (future workers).
std::vector<double> bootstrap_variances(const double* reps, std::size_t B,
                                        std::size_t m, double n,
                                        const double* share,
                                        const std::string& family);

}  // namespace quorlin

#endif
