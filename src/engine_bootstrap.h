// The bootstrap of the curve engine: B resamples drawn once for every
// threshold, their statistics by each threshold's backend, and their
// variances.
#ifndef QUORLIN_ENGINE_BOOTSTRAP_H
#define QUORLIN_ENGINE_BOOTSTRAP_H

#include <cstddef>
#include <vector>

#include "engine_parts.h"

namespace quorlin {

// B resamples drawn as the bootstrap of var_gamma() and siblings draws them
// (n uniforms each, counting sort into the sorted resample), one set for all
// thresholds; out[j * B + b] is the statistic of resample b at u[j].
template <class Fam>
void replicates(const Setup& st, const double* u, std::size_t m,
                const std::vector<char>& fast, int B, int threads,
                SharedPoll& poll, std::vector<double>& out);

}  // namespace quorlin

#endif
