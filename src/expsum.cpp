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
#include <cstring>
#include <limits>
#include <vector>

#include "negexp.h"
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
  // (the log of the ratio, not a difference of logs: the ratio, and so the
  // nodes, are the same for the sample times any power of two)
  const double L = std::log(shi / slo);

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

namespace quorlin {

// Columns of partners (expsum.h). With moments about the row's start p
// (z_i = y_i - y_p, so z >= 0 over the partners; where the start moves with
// the row, about 0 instead: z = y, the same formulas) and S_c(p) = sum of
// z_i^c e_i over [p, top) (the node's suffix sums at p), a row k of a
// column has
//
//   a_k = sum_m W1_m e_k [ 2 U_k + z_k S0(p) - S1(p) ]    (p <= k),
//   a_k = sum_m W1_m e_k [ S1(p) - z_k S0(p) ]             (p > k),
//   v_k = sum_m W2_m e_k [ S2(p) - 2 z_k S1(p) + z_k^2 S0(p) ],
//
// U_k = sum over i > k of (y_i - y_k) e_i, the partners above k: with
// p <= k the bracket of a_k is U_k plus the sum of |z_i - z_k| e_i over
// [p, top), written as 2 U_k plus the signed sum; with p > k (z_k < 0)
// every term is nonnegative. The suffix sums are built downwards in one
// fixed order: first across the sample (kept at the blocks' edges and at
// each column's start at its first row in each block), then within a block
// from the kept values, at its rows (for U_k) and at the positions each
// column's start passes over: the same operations from the same values, so
// every suffix sum has the bits of the first pass (add_position()). Where
// the start moves with the row (G, S), a chunk of rows takes its starts
// first; then each node carries its sums down through the positions passed
// over, a batch at a time (the batch's exponentials first, from neg_exp(),
// then the additions, so that the long-double sums stay in registers), and
// rounds them at each new start into the moments of the rows that have it.
// The sums over the nodes are dot products in double (node_dots(): W e_k rounded against S(p) with
// moments about p rounded); U_k's are added in long double. Where a_k or
// v_k cancelled by more than 1e2 in them, the row's sums are taken again
// node by node in long double, and pair by pair where v_k cancels by more
// than 1e4 even so (as in expsum_rows()); a row whose partners all tie
// with it gets exactly 0.
namespace {

// Sums over the nodes of e_m z_m for e in (e1, e2) and z in its three
// moments at once, in double: C0 = e1.z0, C1 = e1.z1, C2 = e2.z0, C3 =
// e2.z1, C4 = e2.z2. The products are rounded once each (no fused
// multiply-add) and added in two interleaved partial sums (even and odd m)
// that are added last; two lanes of SSE2 where the compiler has vector
// types, the same operations one by one elsewhere: the same bits either
// way. n is even (zero-padded); z holds its moments `stride` apart.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
typedef double lanes2 __attribute__((vector_size(16)));
inline lanes2 rounded2(lanes2 v) {
#if defined(__x86_64__)
  __asm__("" : "+x"(v));
#else
  __asm__("" : "+w"(v));
#endif
  return v;
}
inline lanes2 load2(const double* p) {
  lanes2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void node_dots(const double* e1, const double* e2, const double* z,
               std::size_t stride, int n, double* out) {
  lanes2 c0 = {}, c1 = {}, c2 = {}, c3 = {}, c4 = {};
  for (int m = 0; m < n; m += 2) {
    const lanes2 a = load2(e1 + m), b = load2(e2 + m);
    const lanes2 z0 = load2(z + m), z1 = load2(z + stride + m),
                 z2 = load2(z + 2 * stride + m);
    c0 += rounded2(a * z0);
    c1 += rounded2(a * z1);
    c2 += rounded2(b * z0);
    c3 += rounded2(b * z1);
    c4 += rounded2(b * z2);
  }
  out[0] = c0[0] + c0[1];
  out[1] = c1[0] + c1[1];
  out[2] = c2[0] + c2[1];
  out[3] = c3[0] + c3[1];
  out[4] = c4[0] + c4[1];
}
#else
void node_dots(const double* e1, const double* e2, const double* z,
               std::size_t stride, int n, double* out) {
  double even[5] = {}, odd[5] = {};
  const double* zc[3] = {z, z + stride, z + 2 * stride};
  for (int m = 0; m < n; m += 2) {
    for (int h = 0; h < 2; ++h) {
      double* acc = h == 0 ? even : odd;
      const int i = m + h;
      acc[0] += rounded(e1[i] * zc[0][i]);
      acc[1] += rounded(e1[i] * zc[1][i]);
      acc[2] += rounded(e2[i] * zc[0][i]);
      acc[3] += rounded(e2[i] * zc[1][i]);
      acc[4] += rounded(e2[i] * zc[2][i]);
    }
  }
  for (int c = 0; c < 5; ++c) out[c] = even[c] + odd[c];
}
#endif

// The first position i in [0, n) with pass(i, k) (n: none).
int first_partner(const PartnerColumn& col, int n, int k) {
  return first_passing(0, n, [&](int i) { return col.pass(i, k); });
}

// One position's terms (e, y e, y^2 e) added to a node's suffix sums s[0..3):
// every suffix sum, wherever it is taken up, is a chain of these steps.
inline void add_position(ext* s, ext y, ext e) {
  const ext p1 = y * e;
  s[0] += e;
  s[1] += p1;
  s[2] += y * p1;
}

}  // namespace

NestedSums::NestedSums(const double* x, int n,
                       const std::vector<const PartnerColumn*>& cols,
                       bool keep_heads)
    : x_(x), n_(n), keep_heads_(keep_heads), col_(cols) {
  const int J = columns();
  edge_.assign(1, n);
  if (J == 0 || n < 2) return;
  int first = n;
  for (int j = 0; j < J; ++j) {
    first_.push_back(col_[j]->first_row());
    first = std::min(first, first_.back());
  }
  if (first >= n) return;
  // blocks over the rows with partners, [first, n), with edges at the
  // multiples of kNestedBlock
  edge_.assign(1, first);
  for (int k = (first / kNestedBlock + 1) * kNestedBlock; k < n; k += kNestedBlock) {
    edge_.push_back(k);
  }
  edge_.push_back(n);
  by_nodes_.assign(J, 0);

  // the nodes, over the pair sums of the whole sample (of the lowest first
  // row where that is beyond the node tables); the columns with few rows
  // against the nodes' work are summed pair by pair, and so is every column
  // when even that range is too wide
  // (logs of ratios, which a power of two leaves as they are: the nodes,
  // and every sum, are the same for the sample times 2^k)
  int low = 0;
  double L = std::log((x[n - 1] + x[n - 2]) / (x[0] + x[1]));
  if (!(L <= kMaxLogRange) && first < n - 1) {
    low = first;
    L = std::log((x[n - 1] + x[n - 2]) / (x[first] + x[first + 1]));
  }
  if (!(L <= kMaxLogRange)) return;
  const double slo = x[low] + x[low + 1];
  const ExpsumNodes nd = expsum_nodes(L);
  const int M = static_cast<int>(nd.t.size());
  bool any = false;
  for (int j = 0; j < J; ++j) {
    by_nodes_[j] = static_cast<double>(n - first_[j]) - 1.0 > 4.0 * M;
    any = any || by_nodes_[j];
  }
  if (!any) return;

  // y = (x - x0) 2^e, s_lo scaled into [1, 2), as in expsum_rows()
  const int e2 = -std::ilogb(slo);
  scale_ = std::ldexp(1.0L, e2);
  x0_ = x[low];
  const double sl = static_cast<double>(static_cast<ext>(slo) * scale_);
  const double x0s = static_cast<double>(x0_ * scale_);
  node_.resize(M);
  mp_ = M + (M & 1);
  for (int m = 0; m < M; ++m) {
    Node& q = node_[m];
    q.t = nd.t[m] / sl;
    const double damp = std::exp(-(rounded(q.t * x0s) * 2.0));
    q.W1 = rounded(nd.w1[m] / sl) * damp;
    q.W2 = static_cast<double>((nd.w2[m] / sl) / sl) * damp;
    const double ycut = kCut / q.t;
    q.top = first_passing(low, n, [&](int i) {
      return static_cast<double>(y(i)) > ycut;
    });
  }
  // each column's start at its first row in each block, and the positions
  // whose suffix sums are kept (without keep_heads, of the starts only each
  // column's first)
  const int B = blocks();
  head_.assign(static_cast<std::size_t>(B) * J, -1);
  pos_ = edge_;
  for (int b = 0; b < B; ++b) {
    for (int j = 0; j < J; ++j) {
      if (!by_nodes_[j]) continue;
      const int r = std::max(edge_[b], first_[j]);
      if (r >= edge_[b + 1]) continue;
      const int h = first_partner(*col_[j], n, r);
      head_[static_cast<std::size_t>(b) * J + j] = h;
      if (keep_heads_ || r == first_[j]) pos_.push_back(h);
    }
  }
  std::sort(pos_.begin(), pos_.end());
  pos_.erase(std::unique(pos_.begin(), pos_.end()), pos_.end());
  rec_.assign(static_cast<std::size_t>(M) * pos_.size() * 3, 0.0L);
}

int NestedSums::pos_index(int p) const {
  return static_cast<int>(std::lower_bound(pos_.begin(), pos_.end(), p) -
                          pos_.begin());
}

double NestedSums::kept_bytes(double n, double columns, double log_range,
                              bool keep_heads, double run) {
  // about 34 + 4 log(R) nodes (R up to 1e120; unknown: the most), the
  // suffix sums at each block's edge and each column's start there (or its
  // first alone, the carries and the starts of a run of blocks), and the
  // starts
  const double L = log_range >= 0 && log_range <= kMaxLogRange ? log_range
                                                                 : kMaxLogRange;
  const double nodes = 34.0 + 4.0 * L;
  const double blocks = n / kNestedBlock + 2.0;
  if (keep_heads) {
    return nodes * blocks * (columns + 1.0) * 48.0 + blocks * columns * 4.0;
  }
  // (streamed: each column's carry, and the rows of `run` blocks: the
  // nodes' terms, 32 bytes a node, and the columns' sums, 36 a column)
  return nodes * (blocks + columns) * 48.0 + blocks * columns * 4.0 +
         nodes * columns * 48.0 + columns * kNestedBatch * 32.0 +
         run * kNestedBlock * (nodes * 32.0 + columns * 36.0);
}

bool NestedSums::advance_head(int j, int b, HeadCarry& c,
                              const ExpsumProgress& progress) const {
  const int J = columns(), M = nodes();
  if (M == 0 || !by_nodes_[j]) return false;
  const int h = head_[static_cast<std::size_t>(b) * J + j];
  if (h < 0) return false;
  if (c.at < 0) {
    // the suffix sums kept at the column's first start
    const int P = static_cast<int>(pos_.size());
    const int hp = pos_index(h);
    c.s.assign(static_cast<std::size_t>(M) * 3, 0.0L);
    for (int m = 0; m < M; ++m) {
      const ext* r = rec_.data() + (static_cast<std::size_t>(m) * P + hp) * 3;
      std::copy(r, r + 3, c.s.data() + 3 * m);
    }
    c.at = h;
  }
  if (h < c.at) {
    // down to h, a batch of positions at a time: their exponentials, then
    // each node's sums carried down through them as prepare() takes them
    c.yl.resize(kNestedBatch);
    c.yd.resize(kNestedBatch);
    c.e.resize(kNestedBatch);
    for (int i = c.at; i > h;) {
      const int lo = std::max(h, i - kNestedBatch);
      fill_y(lo, i, c.yl.data(), c.yd.data());
      for (int m = 0; m < M; ++m) {
        const int hi = std::min(i, node_[m].top);
        if (hi <= lo) continue;
        neg_exp_scaled(node_[m].t, c.yd.data(), c.e.data(), hi - lo);
        ext* sm = c.s.data() + 3 * m;
        for (int t = hi - 1; t >= lo; --t) add_position(sm, c.yl[t - lo], c.e[t - lo]);
      }
      progress(static_cast<double>(i - lo) * M);
      i = lo;
    }
    c.at = h;
  }
  return true;
}

void NestedSums::prepare(int m, const ExpsumProgress& progress) {
  const Node& q = node_[m];
  const int P = static_cast<int>(pos_.size());
  ext* rec = rec_.data() + static_cast<std::size_t>(m) * P * 3;
  ext s[3] = {0, 0, 0};
  int p = P - 1;
  // positions at or above top keep zeros
  while (p >= 0 && pos_[p] >= q.top) --p;
  const int bottom = pos_.empty() ? n_ : pos_[0];
  progress(static_cast<double>(std::max(q.top - bottom, 0)));
  // a batch of positions at a time: their exponentials first, then the
  // sums downwards
  constexpr int kB = 256;
  ext yl[kB];
  double yd[kB], e[kB];
  for (int i = q.top; i > bottom && p >= 0;) {
    const int lo = std::max(bottom, i - kB);
    fill_y(lo, i, yl, yd);
    neg_exp_scaled(q.t, yd, e, i - lo);
    for (int t = i - 1; t >= lo && p >= 0; --t) {
      add_position(s, yl[t - lo], e[t - lo]);
      if (pos_[p] == t) {
        std::copy(s, s + 3, rec + p * 3);
        --p;
      }
    }
    i = lo;
  }
}

void NestedSums::direct_row(int k, int s, long double& a,
                            long double& v) const {
  const ext xk = x_[k];
  ExtendedRowSums sums;
  for (int i = s; i < n_; ++i) {
    if (i == k) continue;
    const ext xi = x_[i];
    sums.add(ratio_kernel_unordered<ext>(xi, xk));
  }
  a = sums.a();
  v = sums.v();
}

void NestedSums::block_nodes(int b, Scratch& sc,
                             const ExpsumProgress& progress) const {
  const int J = columns(), M = nodes();
  const int from = block_from(b), to = block_to(b);
  const int R = to - from;
  const std::size_t cells = static_cast<std::size_t>(R) * J;
  const std::size_t rm = static_cast<std::size_t>(R) * mp_;
  // (entries that no row reads are left as they are)
  if (sc.a.size() < cells) sc.a.resize(cells);
  if (sc.v.size() < cells) sc.v.resize(cells);
  if (sc.start.size() < cells) sc.start.resize(cells);
  // W1 e and W2 e of every node at every row (0 at and above the node's
  // top, and in the pad), 2 U_k per node, and p_k = sum over the nodes of
  // W1 e_k 2 U_k
  sc.e1.assign(rm, 0.0);
  sc.e2.assign(rm, 0.0);
  sc.p.assign(static_cast<std::size_t>(R), 0.0L);
  if (sc.u.size() < rm) sc.u.resize(rm);
  const int P = static_cast<int>(pos_.size());
  const int edge = pos_index(to);
  // the rows' y, in long double and rounded, and room for a node's
  // exponentials at them (or at a batch of positions below)
  const std::size_t room = static_cast<std::size_t>(std::max(R, kNestedBatch));
  if (sc.yl.size() < room) {
    sc.yl.resize(room);
    sc.yd.resize(room);
    sc.eb.resize(room);
  }
  fill_y(from, to, sc.yl.data(), sc.yd.data());
  for (int m = 0; m < M; ++m) {
    const Node& q = node_[m];
    const int top = std::min(to, q.top);
    if (top <= from) continue;
    progress(static_cast<double>(top - from));
    // (S0 and S1 are all the rows need)
    ext s0 = 0, s1 = 0;
    if (to < q.top) {
      const ext* r = rec_.data() + (static_cast<std::size_t>(m) * P + edge) * 3;
      s0 = r[0];
      s1 = r[1];
    }
    const ext W1 = q.W1;
    neg_exp_scaled(q.t, sc.yd.data(), sc.eb.data(), top - from);
    for (int k = top - 1; k >= from; --k) {
      const ext yk = sc.yl[k - from];
      const double ed = sc.eb[k - from];
      const ext ek = ed;
      const ext u = s1 - yk * s0;  // the partners above k
      s0 += ek;
      s1 += yk * ek;
      const std::size_t at = static_cast<std::size_t>(k - from) * mp_ + m;
      sc.e1[at] = rounded(q.W1 * ed);
      sc.e2[at] = rounded(q.W2 * ed);
      sc.u[at] = u + u;
      sc.p[k - from] += (W1 * ek) * (u + u);
    }
  }
}

int NestedSums::block_column(int b, int j, Scratch& blk, Scratch& sc,
                             long double* carry,
                             const ExpsumProgress& progress) const {
  const int J = columns(), M = nodes();
  const int from = block_from(b), to = block_to(b);
  const int R = to - from;
  const std::size_t room = static_cast<std::size_t>(std::max(R, kNestedBatch));
  if (sc.yl.size() < room) {
    sc.yl.resize(room);
    sc.yd.resize(room);
    sc.eb.resize(room);
  }
  sc.z.resize(static_cast<std::size_t>(mp_) * 3);
  {
    const PartnerColumn& col = *col_[j];
    const int r0 = std::max(from, first_[j]);
    if (r0 >= to) return -1;
    int p = first_partner(col, n_, r0);
    auto put = [&](int k, int s, ext a, ext v) {
      const std::size_t at = static_cast<std::size_t>(k - from) * J + j;
      blk.start[at] = s;
      blk.a[at] = a;
      blk.v[at] = v;
    };
    if (!by_nodes_[j]) {
      for (int k = r0; k < to; ++k) {
        while (p > 0 && col.pass(p - 1, k)) --p;
        if (p >= n_ || (p == n_ - 1 && k == n_ - 1)) {
          put(k, n_, 0.0L, 0.0L);
          continue;
        }
        progress(static_cast<double>(n_ - p));
        ext a, v;
        direct_row(k, p, a, v);
        put(k, p, a, v);
      }
      return -1;
    }
    // (carry: the suffix sums at the column's start, p)
    const bool fixed = col.fixed_start();
    // the rows' starts, and (a start that moves) each row's moments about 0
    // at its start, rounded: node by node over a chunk of rows, the suffix
    // sums carried down as the start falls
    if (sc.pk.size() < static_cast<std::size_t>(R)) sc.pk.resize(R);
    int* pk = sc.pk.data();
    pk[r0 - from] = p;
    for (int k = r0 + 1; k < to; ++k) {
      while (p > 0 && col.pass(p - 1, k)) --p;
      pk[k - from] = p;
    }
    const std::size_t zrow = static_cast<std::size_t>(mp_) * 3;
    // the moments' origin: a fixed start, or 0
    const ext yp = fixed ? y(pk[r0 - from]) : 0.0L;
    if (fixed) {
      // one start for every row: moments about it, once
      for (int m = 0; m < M; ++m) {
        const ext* c = carry + 3 * m;
        sc.z[m] = static_cast<double>(c[0]);
        sc.z[mp_ + m] = static_cast<double>(c[1] - yp * c[0]);
        sc.z[2 * mp_ + m] =
            static_cast<double>((c[2] - (yp + yp) * c[1]) + (yp * yp) * c[0]);
      }
      if (mp_ > M) sc.z[M] = sc.z[mp_ + M] = sc.z[2 * mp_ + M] = 0.0;
    } else {
      if (sc.zb.size() < zrow * kNestedChunk) sc.zb.resize(zrow * kNestedChunk);
      if (sc.slot.size() < static_cast<std::size_t>(kNestedChunk)) sc.slot.resize(kNestedChunk);
      sc.fcar.assign(carry, carry + 3 * M);
      sc.fq = pk[r0 - from];
    }
    // the moments about 0 of rows [c0, c1) of the chunk at their starts,
    // from the suffix sums at position q
    int q = pk[r0 - from];
    auto chunk_moments = [&](int c0, int c1) {
      const int low = pk[c1 - 1 - from];
      double* zb = sc.zb.data();
      double* eb = sc.eb.data();
      double* yd = sc.yd.data();
      ext* yl = sc.yl.data();
      // nodes past their top at every row of the chunk are not read
      int mc = M;
      while (mc > 0 && node_[mc - 1].top <= c0) --mc;
      // rows with the same start share their moments: one slot of zb each
      // run of them
      int* slot = sc.slot.data();
      int slots = 0;
      for (int k = c0; k < c1; ++k) {
        if (k > c0 && pk[k - from] != pk[k - 1 - from]) ++slots;
        slot[k - c0] = slots;
      }
      for (int k = 0; k <= slots; ++k) {
        double* z = zb + static_cast<std::size_t>(k) * zrow;
        for (int m = mc; m < mp_; ++m) z[m] = z[mp_ + m] = z[2 * mp_ + m] = 0.0;
      }
      // positions [lo, i) a batch at a time, each node's sums carried down
      // through it, a row's moments rounded as its start is reached
      int kb = c0, i = q;
      for (;;) {
        while (kb < c1 && pk[kb - from] >= i) {
          if (kb == c0 || slot[kb - c0] != slot[kb - 1 - c0]) {
            double* z = zb + static_cast<std::size_t>(slot[kb - c0]) * zrow;
            for (int m = 0; m < mc; ++m) {
              z[m] = static_cast<double>(carry[3 * m]);
              z[mp_ + m] = static_cast<double>(carry[3 * m + 1]);
              z[2 * mp_ + m] = static_cast<double>(carry[3 * m + 2]);
            }
          }
          ++kb;
        }
        if (kb >= c1) break;
        const int lo = std::max(low, i - kNestedBatch);
        fill_y(lo, i, yl, yd);
        int kend = kb;
        for (int m = 0; m < mc; ++m) {
          const Node& nd = node_[m];
          const int hi = std::min(i, nd.top);
          if (hi > lo) neg_exp_scaled(nd.t, yd, eb, hi - lo);
          // (in a local array, so that the sums can stay in registers)
          ext s[3] = {carry[3 * m], carry[3 * m + 1], carry[3 * m + 2]};
          int k = kb;
          for (int t = i - 1; t >= lo; --t) {
            if (t < hi) add_position(s, yl[t - lo], eb[t - lo]);
            if (k < c1 && pk[k - from] == t) {
              double* z = zb + static_cast<std::size_t>(slot[k - c0]) * zrow;
              z[m] = static_cast<double>(s[0]);
              z[mp_ + m] = static_cast<double>(s[1]);
              z[2 * mp_ + m] = static_cast<double>(s[2]);
              for (++k; k < c1 && pk[k - from] == t;) ++k;
            }
          }
          std::copy(s, s + 3, carry + 3 * m);
          kend = k;
        }
        if (mc == 0) {
          while (kend < c1 && pk[kend - from] >= lo) ++kend;
        }
        progress(static_cast<double>(i - lo) * M);
        kb = kend;
        i = lo;
      }
      q = low;
    };
    // the suffix sums at row k's start in long double (the cancelled rows
    // below): the same chain of additions, carried down from the head
    auto long_carry = [&](int k) -> const ext* {
      if (fixed) return carry;
      const int to_p = pk[k - from];
      ext* fc = sc.fcar.data();
      for (int m = 0; m < M; ++m) {
        const Node& nd = node_[m];
        for (int t = std::min(sc.fq, nd.top) - 1; t >= to_p; --t) {
          const ext yt = y(t);
          add_position(fc + 3 * m, yt, neg_exp(rounded(nd.t * static_cast<double>(yt))));
        }
      }
      sc.fq = std::min(sc.fq, to_p);
      return fc;
    };
    int live = M;
    int chunk_end = r0;
    for (int k = r0; k < to; ++k) {
      p = pk[k - from];
      if (!fixed && k >= chunk_end) {
        chunk_end = std::min(to, k + kNestedChunk);
        chunk_moments(k, chunk_end);
      }
      const double* zk_moments =
          fixed ? sc.z.data()
                : sc.zb.data() +
                      static_cast<std::size_t>(sc.slot[(k - r0) % kNestedChunk]) * zrow;
      while (live > 0 && node_[live - 1].top <= k) --live;
      if (p >= n_ || (p == n_ - 1 && k == n_ - 1)) {
        put(k, n_, 0.0L, 0.0L);
        continue;
      }
      progress(static_cast<double>(live));
      const std::size_t row = static_cast<std::size_t>(k - from) * mp_;
      double c[5];
      node_dots(blk.e1.data() + row, blk.e2.data() + row, zk_moments, mp_,
                live + (live & 1), c);
      const ext zk = y(k) - yp;
      const ext zc0 = zk * c[0];
      const bool below = p <= k;
      const ext a = below ? blk.p[k - from] + (zc0 - c[1]) : c[1] - zc0;
      const ext z2c2 = (zk * zk) * c[2];
      const ext v = (c[4] - (zk + zk) * c[3]) + z2c2;
      const int f = p == k ? k + 1 : p;
      const int l = k == n_ - 1 ? n_ - 2 : n_ - 1;
      if (x_[f] == x_[k] && x_[l] == x_[k]) {
        put(k, p, 0.0L, 0.0L);
        continue;
      }
      if ((std::fabs(zc0) + c[1]) * 1e-2L <= a && (c[4] + z2c2) * 1e-2L <= v) {
        put(k, p, a, v);
        continue;
      }
      // cancelled by more than 1e2 (the dot products are in double): the
      // same sums node by node in long double, and pair by pair where v
      // cancels by more than 1e4 even so
      const ext* uk = blk.u.data() + row;
      const ext z2 = zk * zk, tz = zk + zk;
      const ext* lc = long_carry(k);
      ext ax = 0, vx = 0, mx = 0;
      for (int m = 0; m < live; ++m) {
        const ext* cm = lc + 3 * m;
        const ext m0 = cm[0], m1 = cm[1] - yp * cm[0];
        const ext m2 = (cm[2] - (yp + yp) * cm[1]) + (yp * yp) * cm[0];
        const ext em = neg_exp(rounded(node_[m].t * static_cast<double>(y(k))));
        const ext z2m0 = z2 * m0;
        ax += (node_[m].W1 * em) * (below ? uk[m] + (zk * m0 - m1) : m1 - zk * m0);
        const ext w2e = node_[m].W2 * em;
        vx += w2e * ((m2 - tz * m1) + z2m0);
        mx += w2e * (m2 + z2m0);
      }
      if (mx * 1e-4L > vx) {
        progress(static_cast<double>(n_ - p));
        direct_row(k, p, ax, vx);
      }
      put(k, p, ax, vx);
    }
    // where the carried suffix sums are: the start of every row (fixed),
    // or the lowest start reached
    return fixed ? pk[r0 - from] : q;
  }
}

void NestedSums::block(int b, Scratch& sc, const ExpsumProgress& progress) const {
  block_nodes(b, sc, progress);
  const int J = columns(), M = nodes();
  const int P = static_cast<int>(pos_.size());
  const int from = block_from(b), to = block_to(b);
  sc.carry.resize(static_cast<std::size_t>(M) * 3);
  for (int j = 0; j < J; ++j) {
    const int r0 = std::max(from, first_[j]);
    if (r0 >= to) continue;
    if (by_nodes_[j]) {
      // the suffix sums at the column's start, kept for its first row here
      const int p = first_partner(*col_[j], n_, r0);
      const int hp = pos_index(p);
      ext* carry = sc.carry.data();
      for (int m = 0; m < M; ++m) {
        const ext* r = rec_.data() + (static_cast<std::size_t>(m) * P + hp) * 3;
        carry[3 * m] = p < node_[m].top ? r[0] : 0.0L;
        carry[3 * m + 1] = p < node_[m].top ? r[1] : 0.0L;
        carry[3 * m + 2] = p < node_[m].top ? r[2] : 0.0L;
      }
    }
    block_column(b, j, sc, sc, sc.carry.data(), progress);
  }
}

}  // namespace quorlin
