// The per-observation sums behind the unbiased variance, shared by the
// variance routines (variance.cpp) and the curve engine (engine.cpp): one
// row function and one formula, so both give the same bits.
#ifndef QUORLIN_ROWS_H
#define QUORLIN_ROWS_H

#include <R_ext/Arith.h>

#include <cmath>

#include "family.h"
#include "pairs.h"
#include "sample.h"
#include "summation.h"

namespace quorlin {

// The six totals over the per-observation sums of the unbiased variance:
// for each position k, a_k (sum of the kernels h_ki over the partners i of
// k, in increasing i), v_k (sum of h_ki^2) and w_k (number of partners).
struct ObservationTotals {
  ext Sa2 = 0, Saw = 0, Sw2 = 0, Sa = 0, Sw = 0, Sv = 0;

  void add(ext a, ext v, ext w) {
    Sa2 += a * a;
    Saw += a * w;
    Sw2 += w * w;
    Sa += a;
    Sw += w;
    Sv += v;
  }
};

// Visits, in increasing order, the positions i other than k
// that pass the per-observation test with x_k. Along the numbers of the
// sorted sample the passing positions form a tail wherever the family says
// so; that tail is found by bisection with the test itself. Returns the
// number of positions looked at (the work, for an interrupt poll).
template <class Fam, class F>
int visit_partners(const Sorted& s, int k, double u, F visit) {
  const double* x = s.data();
  const double xk = x[k];
  for (int i = 0; i < s.nnan; ++i) {
    if (i != k && Fam::obs_pass(xk, x[i], u)) visit(i);
  }
  const int start = s.nnan;
  if (Fam::partners_suffix(xk)) {
    const int j = first_passing(start, s.n, [&](int i) {
      return Fam::obs_pass(xk, x[i], u);
    });
    for (int i = j; i < s.n; ++i) {
      if (i != k) visit(i);
    }
    return s.nnan + (s.n - j);
  }
  for (int i = start; i < s.n; ++i) {
    if (i != k && Fam::obs_pass(xk, x[i], u)) visit(i);
  }
  return s.n;
}

// One row: the sums of observation k over its partners, visited in
// increasing position. w_k is a count of ones, exact in any order, so it is
// kept as an integer.
struct RowSums {
  ext a;
  ext v;
  long long w;
  int visited;  // positions looked at: the work of the row
};

template <class Fam>
RowSums row_sums(const Sorted& s, int k, double u) {
  const double* x = s.data();
  ExtendedRowSums sums;
  long long w = 0;
  const int visited = visit_partners<Fam>(s, k, u, [&](int i) {
    sums.add(ratio_kernel_unordered<double>(x[i], x[k]));
    ++w;
  });
  return {sums.a(), sums.v(), w, visited};
}

// The same row where its partners are known to be the positions [j, n)
// less k, with no NaN in the sample (row_sums() visits just these, in the
// same order, so the bits are the same): for a caller that already knows
// where the tail starts.
inline RowSums suffix_row_sums(const Sorted& s, int k, int j) {
  const double* x = s.data();
  ExtendedRowSums sums;
  long long w = 0;
  for (int i = j; i < s.n; ++i) {
    if (i == k) continue;
    sums.add(ratio_kernel_unordered<double>(x[i], x[k]));
    ++w;
  }
  return {sums.a(), sums.v(), w, s.n - j};
}

// Number of ordered quadruples of distinct positions among n; none for
// n < 4.
inline ext quadruples(int n) {
  const ext N = n;
  return (((N - 1) * N) * (N - 2)) * (N - 3);
}

// Unbiased estimate of n * p * Var(theta), theta = U / p a ratio of two
// U-statistics, from the totals of the per-observation sums (rows in
// increasing k) and the prologue of the full sample.
template <class Fam>
double unbiased_from_totals(int n, const Prologue& pr,
                            const ObservationTotals& t) {
  const ext N = n;
  const ext D = quadruples(n);
  if (D <= 0) return NA_REAL;

  const double theta = pr.theta, p = pr.p, U = pr.U;
  if (Fam::unbiased_guards && (p == 0 || !std::isfinite(theta))) {
    return NA_REAL;
  }

  const ext Sa2 = t.Sa2, Saw = t.Saw, Sw2 = t.Sw2, Sa = t.Sa, Sw = t.Sw,
            Sv = t.Sv;

  const ext E = 4 * N - 6;
  const ext F = (N - 2) * (N - 3);
  ext U2, Up, p2, np;
  if (Fam::extended_variance_terms) {
    U2 = static_cast<ext>(U) * U;
    Up = static_cast<ext>(U) * p;
    p2 = static_cast<ext>(p) * p;
    np = N / p;
  } else {
    U2 = U * U;
    Up = U * p;
    p2 = p * p;
    np = static_cast<double>(n) / p;
  }
  const ext theta2 = theta * theta;
  const ext two_theta = static_cast<ext>(theta) + theta;

  const ext VU = (4 * Sa2 - 2 * Sv) / D - E * U2 / F;
  const ext CUp = (4 * Saw - 2 * Sa) / D - E * Up / F;
  const ext Vp = (4 * Sw2 - 2 * Sw) / D - E * p2 / F;
  const ext L = (VU - CUp * two_theta) + theta2 * Vp;
  const double est = static_cast<double>(L * np);
  // T's estimate is a variance: a negative value is set to 0. A NaN (the
  // sums met a NaN or an infinite value) means no estimate could be formed,
  // and is NA rather than a zero that would claim certainty.
  if (Fam::clamp_unbiased) {
    if (std::isnan(est)) return NA_REAL;
    return est > 0 ? est : 0.0;
  }
  return est;
}

}  // namespace quorlin

#endif
