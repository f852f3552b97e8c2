// The sorted sample and the read-only views ("runs") that every statistic
// of the package works on.
#ifndef QUORLIN_SAMPLE_H
#define QUORLIN_SAMPLE_H

#include <cstddef>
#include <vector>

namespace quorlin {

// A private, ascending copy of the caller's sample.
//
// Ordering: numbers ascend by the ordinary `<` of doubles; every NaN (R's NA
// included) is placed *before* all numbers, and the NaNs are ordered among
// themselves by their bit patterns, so the array is a function of the
// multiset of input values alone. `<` is not a strict weak ordering once a
// NaN is present, which is why the NaNs are split off before the sort rather
// than handed to std::sort.
//
// Placing the NaNs first means that the two-pointer pair scan simply walks
// past them (a test involving NaN fails at the low end), so a stray NA does
// not silence every pair above it.
struct Sorted {
  std::vector<double> v;
  int n = 0;     // size, a 32-bit count
  int nnan = 0;  // number of NaNs, all at the front

  const double* data() const { return v.data(); }
};

// Copies x[0..len) and sorts the copy. Throws std::length_error for samples
// of 2^31 values or more, which do not fit the 32-bit counts used throughout.
// Long sorts check for an interrupt (main thread only: every caller sorts
// before any parallel work).
Sorted make_sorted(const double* x, std::size_t len);

// The rises s[i] < s[i + 1] in s[0..len), one pass and nothing allocated:
// the distinct values of a sorted sample, less one; -1 when a value is NaN.
long long count_rises(const double* s, std::size_t len);

// A contiguous sorted run of doubles.
struct Run {
  const double* p;
  int n;
  int size() const { return n; }
  double operator[](int i) const { return p[i]; }
};

// A sorted run of n + 1 doubles with the position `gap` left out: the
// leave-one-out samples of the jackknife, viewed without a copy.
struct SkipRun {
  const double* p;
  int n;    // size of the view
  int gap;  // position of the underlying array that is skipped
  int size() const { return n; }
  double operator[](int i) const { return p[i + (i >= gap ? 1 : 0)]; }
};

}  // namespace quorlin

#endif
