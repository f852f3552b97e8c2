// The curve in bins (bins.h).
//
// G and S: for each larger value b = s[k], from the top down, the partners
// i < k of every threshold form a tail of [0, k) (the pair tests are
// monotone in a), starting at c_j, and the starts only move up as b falls.
// So one pointer per threshold walks up once over the whole sample, and the
// pairs of row k split into the m + 1 runs [0, c_0), [c_0, c_1), ...,
// [c_{m-1}, k): O(n^2 + n m) a sample. T: a pair passes the thresholds at
// or below its smaller value, so each row of pairs (smaller value s[i],
// larger ones above it) goes whole into the bin of s[i].
//
// A run's kernels are added in four interleaved partial sums
// (sum_four_way, summation.h): a fixed order, so the bits do not depend on
// compiler or flags, while the four divisions in flight keep the processor
// busy. The family policies
// (family.h) give the pair tests and the thresholds' maps.
#include "bins.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "interrupt.h"
#include "family.h"
#include "isa.h"
#include "pairs.h"
#include "summation.h"
#include "threads.h"

namespace quorlin {

namespace {

// Kernels of s[i] for i in [lo, hi) with `other`, summed four ways
// (summation.h): (s[i], other) when other is the larger value of each pair
// (kOtherAbove), else (other, s[i]).
template <bool kOtherAbove>
double run_kernels(const double* s, int lo, int hi, double other) {
  return sum_four_way(lo, hi, [s, other](int i) {
    return kOtherAbove ? ratio_kernel<double>(s[i], other)
                       : ratio_kernel<double>(other, s[i]);
  });
}

// G and S thresholds sit just below 2 v and v^2: in data of whole numbers
// many pairs have a sum (300 + 340 = 2 * 320) or product exactly at the
// threshold, and in another unit rounding would put some of them on either
// side of it.
constexpr double kBelowAnchor = 1.0 - 1.0 / 1073741824.0;  // 1 - 2^-30

// The bins of the pair scan families (Test: SumTest or ProductTest).
template <class Test>
inline __attribute__((always_inline)) void scan_bins_body(
    const std::vector<double>& s, const std::vector<double>& u, double* K,
    double* Q, SharedPoll& poll) {
  const int n = static_cast<int>(s.size());
  const int m = static_cast<int>(u.size());
  std::vector<int> c(static_cast<std::size_t>(m), 0);
  for (int k = n - 1; k >= 1; --k) {
    const double b = s[k];
    poll.add(static_cast<double>(k) + m);
    int prev = 0;
    for (int j = 0; j < m; ++j) {
      int cj = std::max(c[j], prev);
      while (cj < k && !Test::pass(s[cj], b, u[j])) ++cj;
      c[j] = cj;
      const int end = std::min(cj, k);
      if (end > prev) {
        K[j] += run_kernels<true>(s.data(), prev, end, b);
        Q[j] += static_cast<double>(end - prev);
      }
      prev = std::max(prev, end);
    }
    if (k > prev) {
      K[m] += run_kernels<true>(s.data(), prev, k, b);
      Q[m] += static_cast<double>(k - prev);
    }
  }
}

// The bins of T: row i (pairs of s[i] with the values above it) goes to the
// number of thresholds at or below s[i].
inline __attribute__((always_inline)) void tail_bins_body(
    const std::vector<double>& s, const std::vector<double>& u, double* K,
    double* Q, SharedPoll& poll) {
  const int n = static_cast<int>(s.size());
  const int m = static_cast<int>(u.size());
  int bin = 0;
  for (int i = 0; i < n - 1; ++i) {
    while (bin < m && u[bin] <= s[i]) ++bin;
    poll.add(static_cast<double>(n - i));
    K[bin] += run_kernels<false>(s.data(), i + 1, n, s[i]);
    Q[bin] += static_cast<double>(n - 1 - i);
  }
}

// Each scan compiled plainly and, where the processor has it, for AVX2: the
// divisions four at a time, the same bits (isa.h).
template <class Test>
void scan_bins_plain(const std::vector<double>& s, const std::vector<double>& u,
                     double* K, double* Q, SharedPoll& poll) {
  scan_bins_body<Test>(s, u, K, Q, poll);
}

void tail_bins_plain(const std::vector<double>& s, const std::vector<double>& u,
                     double* K, double* Q, SharedPoll& poll) {
  tail_bins_body(s, u, K, Q, poll);
}

#ifdef QUORLIN_AVX2_CLONES
template <class Test>
QUORLIN_TARGET_AVX2 void scan_bins_avx2(const std::vector<double>& s,
                                        const std::vector<double>& u, double* K,
                                        double* Q, SharedPoll& poll) {
  scan_bins_body<Test>(s, u, K, Q, poll);
}

QUORLIN_TARGET_AVX2 void tail_bins_avx2(const std::vector<double>& s,
                                        const std::vector<double>& u, double* K,
                                        double* Q, SharedPoll& poll) {
  tail_bins_body(s, u, K, Q, poll);
}
#endif

template <class Test>
void scan_bins(const std::vector<double>& s, const std::vector<double>& u,
               double* K, double* Q, SharedPoll& poll) {
#ifdef QUORLIN_AVX2_CLONES
  if (use_avx2()) return scan_bins_avx2<Test>(s, u, K, Q, poll);
#endif
  scan_bins_plain<Test>(s, u, K, Q, poll);
}

void tail_bins(const std::vector<double>& s, const std::vector<double>& u,
               double* K, double* Q, SharedPoll& poll) {
#ifdef QUORLIN_AVX2_CLONES
  if (use_avx2()) return tail_bins_avx2(s, u, K, Q, poll);
#endif
  tail_bins_plain(s, u, K, Q, poll);
}

// The bins of one sorted sample at the thresholds of positions pos[0..m),
// by the family's policy.
template <class Fam>
struct SampleBins;

template <class Test>
struct SampleBins<ScanFamily<Test>> {
  static void call(const std::vector<double>& s, const int* pos, std::size_t m,
                   double* K, double* Q, SharedPoll& poll) {
    std::vector<double> u(m);
    for (std::size_t j = 0; j < m; ++j) {
      u[j] = Test::at_anchor(s[static_cast<std::size_t>(pos[j])]) * kBelowAnchor;
    }
    scan_bins<Test>(s, u, K, Q, poll);
  }
};

template <>
struct SampleBins<Pareto> {
  static void call(const std::vector<double>& s, const int* pos, std::size_t m,
                   double* K, double* Q, SharedPoll& poll) {
    std::vector<double> u(m);
    for (std::size_t j = 0; j < m; ++j) u[j] = s[static_cast<std::size_t>(pos[j])];
    tail_bins(s, u, K, Q, poll);
  }
};

// The same pairs as Pareto's (the rules differ only in variances).
template <>
struct SampleBins<ParetoStrict> : SampleBins<Pareto> {};

}  // namespace

std::vector<double> curve_bins(const double* x, const int* sizes,
                               std::size_t columns, const int* pos,
                               std::size_t m, const std::string& family,
                               int threads) {
  const auto bins_of = by_family<SampleBins>(family);
  refresh_isa();
  if (threads < 1) {
    throw std::invalid_argument("`threads` must be a positive whole number.");
  }
  std::vector<std::size_t> start(columns + 1, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    if (sizes[c] < 0) {
      throw std::invalid_argument("`sizes` must not be negative.");
    }
    start[c + 1] = start[c] + static_cast<std::size_t>(sizes[c]);
    for (std::size_t j = 0; j < m; ++j) {
      const int p = pos[c * m + j];
      if (p < 0 || p >= sizes[c] || (j > 0 && p < pos[c * m + j - 1])) {
        throw std::invalid_argument(
            "`pos` must hold ascending positions within each sample.");
      }
    }
  }
  const std::size_t width = 2 * (m + 1);
  std::vector<double> out(width * columns, 0.0);
  SharedPoll poll;
  double work = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    work += 0.5 * static_cast<double>(sizes[c]) * sizes[c];
  }
  const int nt = threads_for(threads, columns, work);
  for_tasks(columns, nt, poll, [&](std::size_t c) {
    double* K = out.data() + c * width;
    double* Q = K + (m + 1);
    std::vector<double> s(x + start[c], x + start[c + 1]);
    for (double v : s) {
      if (!(v > 0) || !std::isfinite(v)) {
        std::fill(K, K + width, NA_REAL);
        return;
      }
    }
    std::sort(s.begin(), s.end());
    bins_of(s, pos + c * m, m, K, Q, poll);
  });
  return out;
}

void add_drawn_columns(const double* z, std::size_t rows, std::size_t cols,
                       const int* idx, std::size_t rounds, double* sums) {
  for (std::size_t i = 0; i < rounds * cols; ++i) {
    if (idx[i] < 1 || static_cast<std::size_t>(idx[i]) > cols) {
      throw std::invalid_argument("`idx` must hold column numbers of `z`.");
    }
  }
  for (std::size_t r = 0; r < rounds; ++r) {
    const int* round = idx + r * cols;
    for (std::size_t b = 0; b < cols; ++b) {
      const double* from = z + static_cast<std::size_t>(round[b] - 1) * rows;
      double* to = sums + b * rows;
      for (std::size_t i = 0; i < rows; ++i) to[i] += from[i];
    }
  }
}

}  // namespace quorlin
