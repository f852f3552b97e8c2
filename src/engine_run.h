// The curve engine of one family (engine.cpp), for the dispatch by name
// (engine_dispatch.cpp) and the memory estimate (engine_memory.cpp). Fam is
// one of Gamma, Lnorm, Pareto, ParetoStrict (family.h).
#ifndef QUORLIN_ENGINE_RUN_H
#define QUORLIN_ENGINE_RUN_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine.h"
#include "sample.h"

namespace quorlin {

// curve_engine() on a sorted sample.
template <class Fam>
EngineResult run_engine(const Sorted& s, const double* u, std::size_t m,
                        const EngineOptions& opt);

// curve_replicates() on a sorted sample.
template <class Fam>
std::vector<double> run_replicates(const Sorted& s, const double* u,
                                   std::size_t m, const EngineOptions& opt);

// bootstrap_variances() into out[0..m).
template <class Fam>
void replicate_variances(const double* reps, std::size_t B, std::size_t m,
                         double n, const double* share, double* out);

// The bytes the engine keeps per threshold while it runs.
std::size_t engine_point_bytes();

// The rows of a block of exact thresholds' rows where nothing is summed:
// about 6 MB a block (48 bytes a row and threshold) for X thresholds.
inline int exact_block_rows(std::size_t X) {
  const std::size_t r = (std::size_t(1) << 17) / (X ? X : 1);
  return static_cast<int>(r < 16 ? 16 : r > 2048 ? 2048 : r);
}

// The blocks of rows in one wave of the summed thresholds (J of them, with
// X exact thresholds' rows taken alongside): 16, 4 or 1 per thread as J
// grows, and no more than keep the exact rows in flight (48 bytes a row and
// threshold, 2048 rows a block) under kWaveExactBytes, one per thread at
// the least.
constexpr double kWaveExactBytes = 64.0 * 1024 * 1024;
inline std::size_t nested_wave(int threads, std::size_t J, std::size_t X) {
  const std::size_t t = static_cast<std::size_t>(threads > 1 ? threads : 1);
  std::size_t wave = t * (J <= 64 ? 16 : J <= 200 ? 4 : 1);
  if (X) {
    const double block = 48.0 * 2048.0 * static_cast<double>(X);
    const std::size_t fit = static_cast<std::size_t>(kWaveExactBytes / block);
    wave = std::max(t, std::min(wave, fit));
  }
  return wave;
}

}  // namespace quorlin

#endif
