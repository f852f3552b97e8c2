// Placeholder for the fast backend: the same sums by plain loops in long
// double (correct, O(number of partners) per observation).
#include "expsum.h"

#include <cmath>

namespace quorlin {

void expsum_row_sums(const double* x, int n, const int* start, double* a, double* v) {
  for (int k = 0; k < n; ++k) {
    long double sa = 0, sv = 0;
    const long double xk = x[k];
    for (int i = start[k]; i < n; ++i) {
      if (i == k) continue;
      const long double h = std::fabs(x[i] - xk) / (x[i] + xk);
      sa += h;
      sv += h * h;
    }
    a[k] = static_cast<double>(sa);
    v[k] = static_cast<double>(sv);
  }
}

}  // namespace quorlin
