// One bootstrap resample of a sorted sample, shared by the variance
// routines and the curve engine so that both draw the same resamples.
#ifndef QUORLIN_RESAMPLE_H
#define QUORLIN_RESAMPLE_H

#include <R_ext/Random.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sample.h"

namespace quorlin {

// Draws s.n uniforms from R's generator (main thread only, inside a
// random-number scope), each picking a position of the sorted sample, and
// writes the picked values to out[0..s.n) in ascending order: a counting
// sort of the positions, which gives the same values as sorting the
// resample. `count` is scratch space of s.n integers.
inline void draw_resample(const Sorted& s, std::vector<int>& count,
                          double* out) {
  const int n = s.n;
  const double dn = static_cast<double>(n);
  std::fill(count.begin(), count.end(), 0);
  for (int i = 0; i < n; ++i) {
    const double j = std::floor(unif_rand() * dn);
    int pos = static_cast<int>(j);
    if (pos == n) pos = n - 1;
    ++count[pos];
  }
  for (int j = 0; j < n; ++j) {
    for (int c = count[j]; c > 0; --c) *out++ = s.v[j];
  }
}

}  // namespace quorlin

#endif
