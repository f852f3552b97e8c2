// The pair counts of a family at many thresholds, which the threshold
// grids search on. Plain C++ types; init.cpp converts from and to R.
#ifndef QUORLIN_GRID_COUNTS_H
#define QUORLIN_GRID_COUNTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace quorlin {

// The number of qualifying pairs at each of u[0..m), by the family's own
// pair test, in O(n) per threshold. x need not be sorted; a sorted sample
// without NaN is not sorted again.
std::vector<double> pair_counts(const double* x, std::size_t n, const double* u,
                                std::size_t m, const std::string& family);

}  // namespace quorlin

#endif
