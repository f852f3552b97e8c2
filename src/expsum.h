// Per-observation kernel sums over contiguous partner ranges in O(nodes x n)
// rather than O(pairs), by sums of exponentials. The method and its accuracy
// are described at the top of expsum.cpp.
#ifndef QUORLIN_EXPSUM_H
#define QUORLIN_EXPSUM_H

#include <vector>

namespace quorlin {

// Told the work done as the sums proceed (values or pairs visited), for an
// interrupt poll; it may throw, which abandons the sums. Empty: nothing is
// told. Plain C++, so that the sums build without R.
struct ExpsumProgress {
  void (*report)(void* context, double work) = nullptr;
  void* context = nullptr;
  void operator()(double work) const {
    if (report) report(context, work);
  }
  void add(double work) const { (*this)(work); }
};

// Per-observation kernel sums over contiguous partner ranges, by sums of
// exponentials. x[0..n) sorted ascending, every value positive and finite.
// The partners of observation k are the positions i in [start[k], n) other
// than k; start[k] == n means none. start is nonincreasing in k.
// Writes a[k] = sum of |x_i - x_k| / (x_i + x_k) over the partners and
// v[k] = the sum of the squares, each within about 1e-13 relative.
void expsum_row_sums(const double* x, int n, const int* start, double* a,
                     double* v,
                     const ExpsumProgress& progress = ExpsumProgress());

// The same; with allow_direct false the exponential sums are used whatever
// the number of pairs (up to R = 1e260), for the accuracy harness.
void expsum_row_sums_by(const double* x, int n, const int* start, double* a,
                        double* v, bool allow_direct,
                        const ExpsumProgress& progress = ExpsumProgress());

// The buffers of expsum_rows(), kept between calls on one thread: n values
// each, allocated once.
struct ExpsumScratch {
  std::vector<long double> yl;
  std::vector<double> e, Ah, Al, Vh, Vl, Vmag;
};

// The same for the rows [from, n) alone: rows below `from` have no partners
// (start[k] == n), and their a and v are neither read nor written; start is
// read over [from, n). The work and the memory touched are those of the
// rows from `from` up and their partners, not of n. The results are the
// bits of expsum_row_sums_by() on those rows.
void expsum_rows(const double* x, int n, int from, const int* start,
                 double* a, double* v, bool allow_direct,
                 ExpsumScratch& scratch,
                 const ExpsumProgress& progress = ExpsumProgress());

// The exponential sums behind it, for pair sums scaled to [1, R] with
// log_range = log(R) >= 0:
//   1 / s   ~ sum_m w1[m] exp(-t[m] s),   1 / s^2 ~ sum_m w2[m] exp(-t[m] s).
// w2 is long double: for R beyond about 1e130 it is below the double range.
// Exposed for the accuracy harness (tools/expsum-check.cpp).
struct ExpsumNodes {
  std::vector<double> t, w1;
  std::vector<long double> w2;
};
ExpsumNodes expsum_nodes(double log_range);

}  // namespace quorlin

#endif
