// The covariance of the curve engine's estimates across thresholds,
// assembled from the sums of the exact backend (ExactCross) and of the
// fast one (NestedPartial).
#ifndef QUORLIN_ENGINE_COVARIANCE_H
#define QUORLIN_ENGINE_COVARIANCE_H

#include <cstddef>
#include <vector>

#include "engine_exact.h"
#include "engine_nested.h"
#include "engine_parts.h"

namespace quorlin {

// The m x m covariance (column-major, into cov) of the estimates at u from
// their points: the summed thresholds' (entry q_of[j] of plan, whose sums
// are in nested) and the others' (single, whose sums are in xc).
template <class Fam>
void assemble_covariance(int n, const double* u, std::size_t m,
                         const std::vector<Point>& points,
                         const NestedPlan& plan, const std::vector<int>& q_of,
                         const NestedPartial& nested,
                         const std::vector<std::size_t>& single,
                         const ExactCross<Fam>& xc, int threads,
                         SharedPoll& poll, std::vector<double>& cov);

}  // namespace quorlin

#endif
