// Point statistics: G and S at one threshold, T at one threshold, and T at
// every order statistic.
#include <R_ext/Arith.h>

#include "core.h"
#include "family.h"
#include "interrupt.h"

namespace quorlin {

namespace {

// G and S: the mean kernel over the pairs that the scan counts. No guard on
// the division: a threshold that no pair passes gives 0 / 0.
template <class Test>
double scan_scalar(const double* x, std::size_t len, double u) {
  const Sorted s = make_sorted(x, len);
  if (s.n < 2) return NA_REAL;
  InterruptPoll poll;
  const ScanSums r = pair_scan<Test>(Run{s.data(), s.n}, u, poll);
  return r.K / r.Q;
}

template <class Test>
Components scan_comp(const double* x, std::size_t len, double u) {
  const Sorted s = make_sorted(x, len);
  if (s.n < 2) return {NA_REAL, NA_REAL, NA_REAL};
  InterruptPoll poll;
  const ScanSums r = pair_scan<Test>(Run{s.data(), s.n}, u, poll);
  const double np = pairs_of(s.n);
  return {r.K / r.Q, r.K / np, r.Q / np};
}

}  // namespace

double g_scalar(const double* x, std::size_t n, double u) {
  return scan_scalar<SumTest>(x, n, u);
}
Components g_comp(const double* x, std::size_t n, double u) {
  return scan_comp<SumTest>(x, n, u);
}
double s_scalar(const double* x, std::size_t n, double u) {
  return scan_scalar<ProductTest>(x, n, u);
}
Components s_comp(const double* x, std::size_t n, double u) {
  return scan_comp<ProductTest>(x, n, u);
}

double t_scalar(const double* x, std::size_t n, double u) {
  const Sorted s = make_sorted(x, n);
  InterruptPoll poll;
  return Pareto::statistic(Run{s.data(), s.n}, u, poll);
}

Components t_comp(const double* x, std::size_t n, double u) {
  const Sorted s = make_sorted(x, n);
  Components c;
  InterruptPoll poll;
  t_components(s, u, c[0], c[1], c[2], poll);
  return c;
}

// Walks down from the two largest values. With m = h + 2 values from
// position k up, pairs(m) T(k) = pairs(m - 1) T(k + 1) + A, A being the
// kernel sum of x(k) against every value above it; the update is taken in
// the factored form T(k) = w2 (w1 A + T(k + 1)). The values above x(k) are
// the tail of the sorted sample itself, so no buffer is needed.
std::vector<double> t_rec(const double* x, std::size_t len) {
  const Sorted s = make_sorted(x, len);
  const int n = s.n;
  if (n < 2) return {};
  const double* v = s.data();
  const std::size_t rows = static_cast<std::size_t>(n - 1);
  std::vector<double> out(2 * rows);
  double* col_x = out.data();
  double* col_t = out.data() + rows;

  InterruptPoll poll;
  col_t[n - 2] = ratio_kernel<double>(v[n - 2], v[n - 1]);
  for (int k = n - 3; k >= 0; --k) {
    poll.add(static_cast<double>(n - k));
    const double f = v[k];
    const double A = add_kernels_above(Run{v, n}, k + 1, n, f, 0.0);
    const double h = static_cast<double>(n - 2 - k);
    const double w1 = 2.0 / (h * (h + 1.0));
    const double w2 = h / (h + 2.0);
    col_t[k] = w2 * (rounded(w1 * A) + col_t[k + 1]);
  }
  for (int k = 0; k <= n - 2; ++k) col_x[k] = v[k];
  return out;
}

}  // namespace quorlin
