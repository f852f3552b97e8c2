// The memory a call of the curve engine will need, estimated before
// anything is allocated.
#ifndef QUORLIN_ENGINE_MEMORY_H
#define QUORLIN_ENGINE_MEMORY_H

#include <cstddef>

#include "engine.h"

namespace quorlin {

// Refuses (std::length_error) a call of curve_engine() (replicates_only:
// curve_replicates()) on the values x[0..len) and m thresholds whose memory
// goes beyond what the process may use, naming the largest part and the
// argument that sets it. Returns whether the summed thresholds may keep
// their sums at every block (the faster way) rather than stream them
// (EngineOptions::stream_heads).
bool check_engine_memory(const double* x, std::size_t len, std::size_t m,
                         const EngineOptions& opt, bool replicates_only);

}  // namespace quorlin

#endif
