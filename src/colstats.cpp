// The column statistics of the maximum-likelihood shapes (colstats.h).
#include "colstats.h"

#include <cmath>
#include <limits>

namespace quorlin {

namespace {

typedef long double ext;

// R's logarithm of a double: log(y) for y > 0, -Inf at 0, NaN below (and
// a NaN stays one).
inline double r_log(double y) {
  if (std::isnan(y)) return y;
  if (y > 0) return std::log(y);
  return y == 0 ? -std::numeric_limits<double>::infinity()
                : std::numeric_limits<double>::quiet_NaN();
}

// A column's mean as R's colMeans() takes it: the long double sum from the
// first row down, divided by the rows.
template <class F>
double column_mean(const double* c, std::size_t rows, F f) {
  ext sum = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    const double v = f(c[i]);
    sum += v;
  }
  sum /= static_cast<ext>(rows);
  return static_cast<double>(sum);
}

}  // namespace

void column_log_moments(const double* y, std::size_t rows, std::size_t cols,
                        LogMoment what, double* out) {
  for (std::size_t j = 0; j < cols; ++j) {
    const double* c = y + j * rows;
    switch (what) {
      case LogMoment::GammaGap: {
        const double m = column_mean(c, rows, [](double v) { return v; });
        const double ml = column_mean(c, rows, [](double v) { return r_log(v); });
        out[j] = r_log(m) - ml;
        break;
      }
      case LogMoment::LogSd: {
        const double mu = column_mean(c, rows, [](double v) { return r_log(v); });
        const double var = column_mean(c, rows, [mu](double v) {
          const double d = r_log(v) - mu;
          const double sq = d * d;
          return sq;
        });
        out[j] = std::sqrt(var);
        break;
      }
      case LogMoment::LogExcess: {
        // (R's min(): NaN wins, else the least)
        double lo = std::numeric_limits<double>::infinity();
        bool nan = false;
        for (std::size_t i = 0; i < rows; ++i) {
          const double l = r_log(c[i]);
          if (std::isnan(l)) nan = true;
          else if (l < lo) lo = l;
        }
        if (nan) {
          out[j] = std::numeric_limits<double>::quiet_NaN();
          break;
        }
        ext sum = 0;
        for (std::size_t i = 0; i < rows; ++i) {
          const double d = r_log(c[i]) - lo;
          sum += d;
        }
        out[j] = static_cast<double>(sum);
        break;
      }
    }
  }
}

}  // namespace quorlin
