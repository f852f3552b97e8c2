// Per-observation kernel sums by sums of exponentials.
//
// The unbiased variance and the covariance of the curve engine need, for
// every observation k, a_k = the sum of h(x_i, x_k) = |x_i - x_k| /
// (x_i + x_k) over its partners i (a stretch [start[k], n) of the sorted
// sample, k left out) and v_k = the sum of h^2. Visiting the pairs costs
// O(n^2) at low thresholds; here the cost is O(nodes x n), with about
// 32 + 9.2 log10(R) nodes, R the dynamic range of the pair sums.
//
// Method. Let s_lo and s_hi be the smallest and largest pair sum x_i + x_k
// that enters any a_k, and R = s_hi / s_lo. On [1, R]
//
//   1 / s   = int_0^inf exp(-t s) dt    ~ sum_m w1_m exp(-t_m s),
//   1 / s^2 = int_0^inf t exp(-t s) dt  ~ sum_m w2_m exp(-t_m s),
//
// by the trapezoid rule after the double-exponential substitution
// t = exp(r - a e^{-r}), dt = t (1 + a e^{-r}) dr, a = 0.6 / R, step 0.25 in
// r, from r = -log R - 4 to r = 3.9 (t up to 49). The integrand then decays
// double-exponentially at the small-t end and like exp(-t) at the other, so
// the rule converges like exp(-c / step). The rule is scaled to s_lo: the
// values are scaled by a power of two (exactly) so that s_lo lies in [1, 2).
//
// Moments are taken about x0, the smallest value involved: y = x - x0, held
// in long double (exact for x < 2^11 x0, within 2^-64 relative otherwise).
// The pair sum is 2 x0 + y_i + y_k and the numerator y_i - y_k, so data far
// from zero (1000 + gamma(2)) keep their digits. With e_i = exp(-t y_i) and
// W_m = w_m exp(-2 t_m x0), the sums over a stretch of partners become
//
//   sum_i (y_i - y_k)^2 / s^2 ~ sum_m W2_m e_k sum_i (y_i - y_k)^2 e_i
//                            = sum_m W2_m e_k (S2 - 2 y_k S1 + y_k^2 S0),
//
// with S_j = sum_i y_i^j e_i over the stretch, and likewise for a_k, whose
// sign |y_i - y_k| splits the stretch at k:
//
//   a_k ~ sum_m W1_m e_k [ (S1 - y_k S0) over [start[k], n)
//                          + 2 (y_k S0 - S1) over [start[k], k) ].
//
// (k itself may lie in [start[k], n): its terms are 0.) Each node computes
// its exponentials once and sweeps k upwards with these two windows, both of
// which only grow as k increases (start is nonincreasing): a window only
// ever receives terms, never loses them, so there are no differences of
// prefix sums. The windows and their combinations are long double; each
// node's contribution to a_k and v_k (nonnegative) is added to compensated
// double sums (two-sum), in the order of the nodes.
//
// Pruning: for t y > 48 the term exp(-t y) is below 1.5e-21, and every pair
// it enters gets less than 1e-16 of its value from that node, so each node
// only visits the prefix of the sample with t y <= 48 (heavy tails: the
// high-t nodes see only the small values).
//
// Accuracy. The two exponential sums are within 4e-16 (1 / s) and 8e-15
// (1 / s^2) relative of their targets over [1, R], for every R up to 1e120
// (dense scan in tools/expsum-check.cpp). The roundings of the nodes,
// weights, exponentials and products are relative errors of single
// nonnegative terms, about 1e-16 each (the exponent t y <= 48 is rounded
// once). The combinations cancel by the factor kappa = sum (y_i + y_k) e_i /
// sum |y_i - y_k| e_i (squared for v), in long double (unit roundoff
// 5.4e-20), so kappa up to about 1e2 costs nothing visible; a row where the
// cancellation of v exceeds 1e4 (partners close to x_k, far from x0: a
// tight cluster with a small value among the values involved) is summed
// pair by pair instead. Measured (make expsum-check): every a_k within 6e-16
// and every v_k within 7e-15 of long-double loops over the partners, for
// Pareto (alpha 0.3 to 3), lognormal, gamma, integer data with ties,
// 1000 + gamma(2) and a cluster at 1e6 with a few 1s, with four kinds of
// partner stretch. An observation whose partners all tie with it gets
// exactly 0.
//
// Beyond R = 1e120, or when the pairs are fewer than 4 x nodes x values,
// the sums are taken pair by pair in long double (slower beyond R = 1e120,
// which needs data spanning 120 decades; as fast below the pair count).
//
// Bits. Every sum runs in a fixed order; double products feeding an
// addition go through rounded(); long double arithmetic is x87, which has no
// fused multiply-add; exp and log come from libm. So results do not depend
// on compiler flags (make expsum-check compares -O3 -march=native
// -ffp-contract=fast). No state outlives a call, and nothing is shared: the
// function may run on many threads at once.
#include "expsum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "pairs.h"
#include "summation.h"

namespace quorlin {

namespace {

// The trapezoid rule in r: r = rho - log R, rho from kRhoMin in steps of
// kStep while r <= kRmax; a = kA / R.
const double kStep = 0.25;
const double kRhoMin = -4.0;
const double kRmax = 3.9;
const double kA = 0.6;

// Nodes with t y above this contribute nothing that matters.
const double kCut = 48.0;

// Largest log R handled by the exponential sums.
const double kMaxLogRange = 276.0;

// Pair by pair, in long double: rows k in [from, to), partners up to n,
// each row's sums rounded to double once.
void direct_row_sums(const double* x, int to, const int* start, int from,
                     double* a, double* v, int n,
                     const ExpsumProgress& progress) {
  for (int k = from; k < to; ++k) {
    progress(static_cast<double>(n - start[k]) + 1.0);
    const ext xk = x[k];
    ExtendedRowSums sums;
    for (int i = start[k]; i < n; ++i) {
      if (i == k) continue;
      const ext xi = x[i];
      sums.add(ratio_kernel_unordered<ext>(xi, xk));
    }
    a[k] = static_cast<double>(sums.a());
    v[k] = static_cast<double>(sums.v());
  }
}

// Room for n values in v, its first `from` left untouched (and unfilled:
// only [from, n) is ever used), [from, n) set to zero.
void zero_from(std::vector<double>& v, int from, int n,
               const ExpsumProgress& progress) {
  const std::size_t nz = static_cast<std::size_t>(n);
  if (v.size() < nz) {
    // the first touch of a large allocation, reported in steps
    std::vector<double>().swap(v);
    fill_polled(v, nz, 0.0, progress);
    return;
  }
  std::fill(v.begin() + from, v.begin() + n, 0.0);
}

}  // namespace

ExpsumNodes expsum_nodes(double log_range) {
  // Formed in long double and rounded once, so the nodes and weights are
  // within half an ulp even where r is large (wide ranges).
  ExpsumNodes nd;
  // NaN or an infinite range gives no nodes (it would never end the loop
  // below). The row sums ask for nodes up to kMaxLogRange only (pair by
  // pair beyond); the table itself is built for any range two doubles can
  // span (below log 1e632), so the harness can check it up to 1e120.
  if (!(log_range <= 1460.0)) return nd;
  const ext L = log_range > 0 ? log_range : 0.0;
  const ext log_a = std::log(static_cast<ext>(kA)) - L;
  for (int j = 0;; ++j) {
    const ext r = (kRhoMin - L) + static_cast<ext>(j) * kStep;
    if (r > kRmax) break;
    const ext q = std::exp(log_a - r);  // a e^{-r}
    const ext t = std::exp(r - q);
    const ext w = (t * kStep) * (1 + q);
    nd.t.push_back(static_cast<double>(t));
    nd.w1.push_back(static_cast<double>(w));
    nd.w2.push_back(w * t);
  }
  return nd;
}

void expsum_row_sums(const double* x, int n, const int* start, double* a,
                     double* v, const ExpsumProgress& progress) {
  expsum_row_sums_by(x, n, start, a, v, true, progress);
}

void expsum_row_sums_by(const double* x, int n, const int* start, double* a,
                        double* v, bool allow_direct,
                        const ExpsumProgress& progress) {
  ExpsumScratch scratch;
  expsum_rows(x, n, 0, start, a, v, allow_direct, scratch, progress);
}

void expsum_rows(const double* x, int n, int from, const int* start,
                 double* a, double* v, bool allow_direct,
                 ExpsumScratch& scratch, const ExpsumProgress& progress) {
  for (int k = from; k < n; ++k) a[k] = v[k] = 0.0;
  if (n < 2) return;

  // Observations with partners: k >= kf, except k = n - 1 when its only
  // candidate is itself.
  int kf = from;
  while (kf < n && start[kf] >= n) ++kf;
  auto has_partners = [&](int k) {
    return start[k] < n && !(k == n - 1 && start[k] >= n - 1);
  };
  int first_obs = kf;
  while (first_obs < n && !has_partners(first_obs)) ++first_obs;
  if (first_obs >= n) return;
  const int i0 = std::min(first_obs, start[n - 1]);

  // Range of the pair sums, and the number of (ordered) pairs.
  double slo = std::numeric_limits<double>::infinity(), shi = 0.0;
  double pairs = 0.0;
  for (int k = first_obs; k < n; ++k) {
    if (!has_partners(k)) continue;
    const int f = start[k] == k ? k + 1 : start[k];
    const int l = k == n - 1 ? n - 2 : n - 1;
    slo = std::min(slo, x[k] + x[f]);
    shi = std::max(shi, x[k] + x[l]);
    pairs += static_cast<double>(n - start[k] - (start[k] <= k ? 1 : 0));
  }
  const double L = std::log(shi) - std::log(slo);

  // A range beyond the node tables (or a pair sum that overflows to
  // infinity) is summed pair by pair; no table is built for it.
  const bool in_range = L <= kMaxLogRange;
  const ExpsumNodes nd = expsum_nodes(in_range ? L : 0.0);
  const int M = static_cast<int>(nd.t.size());
  const double involved = static_cast<double>(n - i0);
  if (!in_range || (allow_direct && pairs <= 4.0 * M * involved)) {
    direct_row_sums(x, n, start, first_obs, a, v, n, progress);
  } else {
    // Scale by 2^e so that s_lo lies in [1, 2); y = (x - x0) 2^e.
    const int e2 = -std::ilogb(slo);
    const ext scale = std::ldexp(1.0L, e2);
    const ext x0 = x[i0];
    const double sl = static_cast<double>(static_cast<ext>(slo) * scale);
    const double x0s = static_cast<double>(x0 * scale);
    // y_i = (x_i - x0) 2^e in long double (yl), over positions [i0, n), and
    // rounded to double (y(i)).
    std::vector<ext>& ylv = scratch.yl;
    if (ylv.size() < static_cast<std::size_t>(n)) {
      std::vector<ext>().swap(ylv);
      fill_polled(ylv, static_cast<std::size_t>(n), static_cast<ext>(0), progress);
    }
    for (int i = i0; i < n; ++i) ylv[i] = (static_cast<ext>(x[i]) - x0) * scale;
    const ext* yl = ylv.data();
    auto y = [yl](int i) { return static_cast<double>(yl[i]); };
    // e_i = exp(-t y_i) of the current node, over positions [i0, I).
    std::vector<double>& e = scratch.e;
    if (e.size() < static_cast<std::size_t>(n)) {
      std::vector<double>().swap(e);
      fill_polled(e, static_cast<std::size_t>(n), 0.0, progress);
    }
    // a_k and v_k as compensated double sums over the nodes (each node adds
    // a nonnegative term), over the rows [first_obs, n).
    std::vector<double>& Ah = scratch.Ah;
    std::vector<double>& Al = scratch.Al;
    std::vector<double>& Vh = scratch.Vh;
    std::vector<double>& Vl = scratch.Vl;
    zero_from(Ah, first_obs, n, progress);
    zero_from(Al, first_obs, n, progress);
    zero_from(Vh, first_obs, n, progress);
    zero_from(Vl, first_obs, n, progress);
    // A bound on what the rounding of v_k's combinations can cost: sum over
    // the nodes of W2 e_k (S2 + y_k^2 S0) >= W2 e_k sum (y_i + y_k)^2 e_i / 2.
    std::vector<double>& Vmag = scratch.Vmag;
    zero_from(Vmag, first_obs, n, progress);

    for (int m = 0; m < M; ++m) {
      progress(2.0 * static_cast<double>(n - i0));
      const double t = nd.t[m] / sl;
      const double damp = std::exp(-(rounded(t * x0s) * 2.0));
      const double W1 = rounded(nd.w1[m] / sl) * damp;
      const double W2 =
          static_cast<double>((nd.w2[m] / sl) / sl) * damp;

      // Positions [i0, I) with t y <= kCut.
      const double ycut = kCut / t;
      const int I = first_passing(i0, n, [&](int i) { return y(i) > ycut; });
      for (int i = i0; i < I; ++i) e[i] = std::exp(-rounded(t * y(i)));

      // One ascending sweep with two growing windows: all of [start[k], I)
      // (k itself included: its term is 0) for v_k and the signed part of
      // a_k, and the partners below k, [start[k], k), for the sign:
      //   a_k = sum (y_i - y_k) e_i over [start[k], I)
      //         + 2 sum (y_k - y_i) e_i over [start[k], k),
      //   v_k = sum (y_i - y_k)^2 e_i over [start[k], I).
      {
        ext w0 = 0, w1 = 0, w2 = 0;  // [wlo, I)
        ext l0 = 0, l1 = 0;          // [llo, lhi)
        int wlo = I, llo = -1, lhi = -1;
        for (int k = first_obs; k < I; ++k) {
          const int s = start[k];
          while (wlo > s) {
            --wlo;
            const ext el = e[wlo];
            const ext yw = yl[wlo];
            const ext p1 = yw * el;
            w0 += el;
            w1 += p1;
            w2 += yw * p1;
          }
          if (s < k) {
            if (llo < 0) llo = lhi = s;
            while (lhi < k) {
              const ext el = e[lhi];
              l0 += el;
              l1 += yl[lhi] * el;
              ++lhi;
            }
            while (llo > s) {
              --llo;
              const ext el = e[llo];
              l0 += el;
              l1 += yl[llo] * el;
            }
          }
          if (wlo >= I || (k == n - 1 && s >= n - 1)) continue;
          const ext d = yl[k];
          const double ca =
              static_cast<double>((w1 - d * w0) + 2 * (d * l0 - l1));
          const ext d2w0 = (d * d) * w0;
          const double cv = static_cast<double>((w2 - (d + d) * w1) + d2w0);
          const double mag = static_cast<double>(w2 + d2w0);
          const double ek = e[k];
          const double ek2 = rounded(W2 * ek);
          compensated_add(Ah[k], Al[k], rounded(rounded(W1 * ek) * ca));
          compensated_add(Vh[k], Vl[k], rounded(ek2 * cv));
          Vmag[k] += rounded(ek2 * mag);
        }
      }
    }
    for (int k = first_obs; k < n; ++k) {
      if (!has_partners(k)) continue;
      a[k] = static_cast<double>(static_cast<ext>(Ah[k]) + Al[k]);
      v[k] = static_cast<double>(static_cast<ext>(Vh[k]) + Vl[k]);
    }
    // Rows whose combinations cancelled by more than about 1e4 (partners
    // close to x_k, far from x0: a tight cluster with a small value among
    // the values involved) are summed pair by pair. This is where a could
    // lose more than 1e-15 and v more than 1e-15; ordinary samples never
    // get here.
    for (int k = first_obs; k < n; ++k) {
      if (!has_partners(k)) continue;
      if (Vmag[k] * 1e-4 > Vh[k]) {
        direct_row_sums(x, k + 1, start, k, a, v, n, progress);
      }
    }

    // An observation whose partners all tie with it: exactly 0.
    for (int k = first_obs; k < n; ++k) {
      if (!has_partners(k)) continue;
      const int f = start[k] == k ? k + 1 : start[k];
      const int l = k == n - 1 ? n - 2 : n - 1;
      if (x[f] == x[k] && x[l] == x[k]) a[k] = v[k] = 0.0;
    }
  }
}

}  // namespace quorlin
