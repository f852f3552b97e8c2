// The curve engine of one family (engine.cpp), for the dispatch by name
// (engine_dispatch.cpp) and the memory estimate (engine_memory.cpp). Fam is
// one of Gamma, Lnorm, Pareto, ParetoStrict (family.h).
#ifndef QUORLIN_ENGINE_RUN_H
#define QUORLIN_ENGINE_RUN_H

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

}  // namespace quorlin

#endif
