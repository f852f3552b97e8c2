// The sample variance of replicate values (bootstrap or leave-one-out), in
// its two forms, side by side:
//
//   RoutineOnePassVariance   one pass in double, (sum2 - (k mean) mean) /
//                            (k - 1): the form of var_gamma() and the other
//                            twelve original routines, whose results are
//                            kept to the bit. It cancels when the values
//                            are close together (three equal values can
//                            give about -1.7e-18).
//   accurate_two_pass_variance   the mean first, then the squared deviations,
//                            in long double: the curve engine's form, more
//                            accurate; it agrees with the one-pass form to
//                            rounding, not to the bit.
//
// Both take the finite values only (NA, NaN and infinities are passed over)
// and give NA for fewer than two of them.
#ifndef QUORLIN_REPLICATE_VARIANCE_H
#define QUORLIN_REPLICATE_VARIANCE_H

#include <R_ext/Arith.h>

#include <cmath>
#include <cstddef>

#include "summation.h"

namespace quorlin {

// Running count, sum and sum of squares of the finite values (R_finite: R's
// main thread only), and their one-pass sample variance.
class RoutineOnePassVariance {
 public:
  void add(double v) {
    if (!R_finite(v)) return;
    ++k_;
    sum_ += v;
    sum2_ += rounded(v * v);
  }
  int count() const { return k_; }
  // (sum2 - (k * mean) * mean) / (k - 1), centred on the values' own mean;
  // for two or more values (count() >= 2).
  double variance() const {
    const double k = static_cast<double>(k_);
    const double mean = sum_ / k;
    return (sum2_ - rounded((k * mean) * mean)) / static_cast<double>(k_ - 1);
  }

 private:
  int k_ = 0;
  double sum_ = 0.0;
  double sum2_ = 0.0;
};

// The sample variance of the finite values of v[0..len) by two passes, in
// extended precision; NA for fewer than two finite values. No R API: safe
// on any thread.
inline double accurate_two_pass_variance(const double* v, std::size_t len) {
  ext sum = 0;
  long long k = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (std::isfinite(v[i])) {
      sum += v[i];
      ++k;
    }
  }
  if (k < 2) return NA_REAL;
  const ext mean = sum / k;
  ext ss = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (std::isfinite(v[i])) {
      const ext d = v[i] - mean;
      ss += d * d;
    }
  }
  return static_cast<double>(ss / (k - 1));
}

}  // namespace quorlin

#endif
