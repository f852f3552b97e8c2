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
// A run's kernels are added in four interleaved partial sums (the terms
// i, i + 4, ... in the first, and so on), combined as (p0 + p1) + (p2 + p3):
// a fixed order, so the bits do not depend on compiler or flags, while the
// four divisions in flight keep the processor busy.
#include "bins.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "interrupt.h"
#include "pairs.h"
#include "threads.h"

namespace quorlin {

namespace {

// Kernels of (s[i], b) for i in [lo, hi), in four interleaved sums.
double run_kernels_below(const double* s, int lo, int hi, double b) {
  double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  int i = lo;
  for (; i + 3 < hi; i += 4) {
    p0 += ratio_kernel<double>(s[i], b);
    p1 += ratio_kernel<double>(s[i + 1], b);
    p2 += ratio_kernel<double>(s[i + 2], b);
    p3 += ratio_kernel<double>(s[i + 3], b);
  }
  if (i < hi) p0 += ratio_kernel<double>(s[i], b);
  if (i + 1 < hi) p1 += ratio_kernel<double>(s[i + 1], b);
  if (i + 2 < hi) p2 += ratio_kernel<double>(s[i + 2], b);
  return (p0 + p1) + (p2 + p3);
}

// Kernels of (a, s[q]) for q in [lo, hi), in four interleaved sums.
double run_kernels_above(const double* s, int lo, int hi, double a) {
  double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  int q = lo;
  for (; q + 3 < hi; q += 4) {
    p0 += ratio_kernel<double>(a, s[q]);
    p1 += ratio_kernel<double>(a, s[q + 1]);
    p2 += ratio_kernel<double>(a, s[q + 2]);
    p3 += ratio_kernel<double>(a, s[q + 3]);
  }
  if (q < hi) p0 += ratio_kernel<double>(a, s[q]);
  if (q + 1 < hi) p1 += ratio_kernel<double>(a, s[q + 1]);
  if (q + 2 < hi) p2 += ratio_kernel<double>(a, s[q + 2]);
  return (p0 + p1) + (p2 + p3);
}

enum class Kind { Sum, Product, Tail };

// G and S thresholds sit just below 2 v and v^2: in data of whole numbers
// many pairs have a sum (300 + 340 = 2 * 320) or product exactly at the
// threshold, and in another unit rounding would put some of them on either
// side of it.
constexpr double kBelowAnchor = 1.0 - 1.0 / 1073741824.0;  // 1 - 2^-30

Kind parse_kind(const std::string& family) {
  if (family == "gamma") return Kind::Sum;
  if (family == "lnorm") return Kind::Product;
  if (family == "pareto") return Kind::Tail;
  throw std::invalid_argument(
      "Unknown family. Use 'gamma', 'lnorm' or 'pareto'.");
}

// The bins of the pair scan families (Test: SumTest or ProductTest).
template <class Test>
void scan_bins(const std::vector<double>& s, const std::vector<double>& u,
               double* K, double* Q, SharedPoll& poll) {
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
        K[j] += run_kernels_below(s.data(), prev, end, b);
        Q[j] += static_cast<double>(end - prev);
      }
      prev = std::max(prev, end);
    }
    if (k > prev) {
      K[m] += run_kernels_below(s.data(), prev, k, b);
      Q[m] += static_cast<double>(k - prev);
    }
  }
}

// The bins of T: row i (pairs of s[i] with the values above it) goes to the
// number of thresholds at or below s[i].
void tail_bins(const std::vector<double>& s, const std::vector<double>& u,
               double* K, double* Q, SharedPoll& poll) {
  const int n = static_cast<int>(s.size());
  const int m = static_cast<int>(u.size());
  int bin = 0;
  for (int i = 0; i < n - 1; ++i) {
    while (bin < m && u[bin] <= s[i]) ++bin;
    poll.add(static_cast<double>(n - i));
    K[bin] += run_kernels_above(s.data(), i + 1, n, s[i]);
    Q[bin] += static_cast<double>(n - 1 - i);
  }
}

}  // namespace

std::vector<double> curve_bins(const double* x, const int* sizes,
                               std::size_t columns, const int* pos,
                               std::size_t m, const std::string& family,
                               int threads) {
  const Kind kind = parse_kind(family);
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
  const int nt = work > 1e5 ? thread_count(threads, columns) : 1;
  for_thresholds(columns, nt, poll, [&](std::size_t c) {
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
    std::vector<double> u(m);
    for (std::size_t j = 0; j < m; ++j) {
      const double v = s[static_cast<std::size_t>(pos[c * m + j])];
      u[j] = kind == Kind::Sum ? (v + v) * kBelowAnchor
             : kind == Kind::Product ? (v * v) * kBelowAnchor : v;
    }
    switch (kind) {
      case Kind::Sum:
        scan_bins<SumTest>(s, u, K, Q, poll);
        break;
      case Kind::Product:
        scan_bins<ProductTest>(s, u, K, Q, poll);
        break;
      case Kind::Tail:
        tail_bins(s, u, K, Q, poll);
        break;
    }
  });
  return out;
}

}  // namespace quorlin
