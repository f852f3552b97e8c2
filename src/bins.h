// The curve in bins: for many samples at once, the kernel sums and pair
// counts of one family between consecutive thresholds, in one visit of all
// pairs per sample. The whole-curve test reads its statistics above and
// below every threshold from them, for the sample and for each simulated
// one. Plain C++ types; init.cpp converts from and to R.
#ifndef QUORLIN_BINS_H
#define QUORLIN_BINS_H

#include <cstddef>
#include <string>
#include <vector>

namespace quorlin {

// Samples: x holds `columns` samples one after another, sample c with
// sizes[c] values (any order; each is sorted in a private copy). Thresholds:
// pos holds m positions per sample (pos[c * m + j], 0-based, ascending),
// the threshold being the family's map of the sorted sample's value there:
// 2 v (gamma), v * v (lnorm), each times 1 - 2^-30, just below (so that
// pairs exactly at it, common in whole-number data, count above it in any
// unit), and v (pareto; "pareto_strict" has the same pairs). Bin b in
// [0, m] holds the pairs that pass exactly the first b thresholds by the
// family's pair test (a + b > u, a * b > u, both >= u). The result, per sample, is the m + 1
// kernel sums then the m + 1 pair counts: 2 (m + 1) values a sample,
// sample after sample. A sample with a value that is not positive and
// finite gives NA throughout. Every sum has a fixed order within its
// sample, and each sample is computed whole on one thread.
std::vector<double> curve_bins(const double* x, const int* sizes,
                               std::size_t columns, const int* pos,
                               std::size_t m, const std::string& family,
                               int threads);

// The whole-curve test's null for a sample split into groups adds, for
// each of its `cols` draws, one column of z drawn at random per round:
// z is rows x cols (column-major), idx holds rounds x cols column numbers
// (1-based, round after round, draw after draw within a round) and sums
// (rows x cols) receives column idx[r * cols + b] of z added to its column
// b, round by round, so that every entry is the same chain of additions as
// adding the rounds' matrices one after another. Throws on a column number
// outside [1, cols].
void add_drawn_columns(const double* z, std::size_t rows, std::size_t cols,
                       const int* idx, std::size_t rounds, double* sums);

}  // namespace quorlin

#endif
