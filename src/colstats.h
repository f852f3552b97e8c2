// The column statistics behind the families' maximum-likelihood shapes
// (R/families.R), for samples held as the columns of a matrix: the same
// chain of operations as R's column means and sums over the logarithms of
// the values (each logarithm, difference and square in double, every sum
// in long double from the first row down, a mean its sum divided by the
// rows), so the same bits, without the matrices of logarithms and
// differences that the R expressions make (four copies of the sample for
// the lognormal fit of a whole sample).
#ifndef QUORLIN_COLSTATS_H
#define QUORLIN_COLSTATS_H

#include <cstddef>

namespace quorlin {

enum class LogMoment {
  // log(mean(y)) - mean(log(y)): the gamma shape's statistic
  GammaGap = 0,
  // sqrt(mean((log(y) - mean(log(y)))^2)): the lognormal sdlog (divisor n)
  LogSd = 1,
  // sum(log(y) - min(log(y))): the Pareto index's denominator
  LogExcess = 2
};

// out[j] for column j of the column-major rows x cols matrix y.
void column_log_moments(const double* y, std::size_t rows, std::size_t cols,
                        LogMoment what, double* out);

}  // namespace quorlin

#endif
