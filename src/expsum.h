// The fast backend of the curve engine: per-observation kernel sums over
// contiguous partner ranges of a sorted positive sample.
#ifndef QUORLIN_EXPSUM_H
#define QUORLIN_EXPSUM_H

namespace quorlin {

// Per-observation kernel sums over contiguous partner ranges, by sums of
// exponentials. x[0..n) sorted ascending, every value positive and finite.
// The partners of observation k are the positions i in [start[k], n) other
// than k; start[k] == n means none. start is nonincreasing in k.
// Writes a[k] = sum of |x_i - x_k| / (x_i + x_k) over the partners and
// v[k] = the sum of the squares, each within about 1e-13 relative.
void expsum_row_sums(const double* x, int n, const int* start, double* a, double* v);

}  // namespace quorlin

#endif
