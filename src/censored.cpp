// Expected kernels of censored pairs under a Pareto tail.
//
// With L = log of a Pareto(1, alpha) value (exponential with rate alpha),
// the kernel of two values whose logs differ by x is |tanh(x / 2)|. So with
// I(a) = E |tanh((a + L) / 2)|:
// * an exact value a and a value censored at c: m1 = I(-log(a / c));
// * two values censored at c1 and c2: the difference of their two
//   exponentials is Laplace, so m2 = (I(lambda) + I(-lambda)) / 2 with
//   lambda = log(c1 / c2); m2 at lambda = 0 is the Pareto level I(0).
// For a >= 0, I(a) = 1 - 2 H(a), H(a) = int_a^inf alpha e^(-alpha (t - a))
// / (1 + e^t) dt; for a = -b < 0, I(-b) = (1 - e^(-alpha b)) - 2 G(b) +
// e^(-alpha b) I(0), G(b) = int_0^b alpha e^(-alpha (b - s)) / (1 + e^s) ds.
// H and G are tabulated at the multiples of a step h by recurrences over
// one step (Gauss-Legendre with six nodes on each), H from a series far out
// (1 / (1 + e^t) = sum (-1)^(m-1) e^(-m t)), G from 0; between nodes I is
// interpolated by the cubic through four nodes on the same side of 0 (I''
// jumps there). Measured against adaptive quadrature in the tests: within
// 1e-9 for alpha from 0.3 to 30.
//
// Bits: every product that feeds an addition goes through rounded(), and
// every sum runs in a fixed order, so results do not depend on compiler
// flags.
#include "censored.h"

#include <algorithm>
#include <cmath>

#include "summation.h"

namespace quorlin {

namespace {

const double kGaussNodes[6] = {-0.9324695142031521, -0.6612093864662645,
                               -0.2386191860831969, 0.2386191860831969,
                               0.6612093864662645,  0.9324695142031521};
const double kGaussWeights[6] = {0.1713244923791704, 0.3607615730481386,
                                 0.4679139345726910, 0.4679139345726910,
                                 0.3607615730481386, 0.1713244923791704};

// Where I(a) is read in a table of step h and n steps: the side of 0, the
// first of the four nodes of the cubic through them, and its Lagrange
// weights; `beyond` past the table's end (the last node is then read).
struct CubicWeights {
  bool positive = true;
  bool beyond = false;
  int j = 0;
  double w[4] = {0, 0, 0, 0};
};

CubicWeights cubic_weights(double a, double h, int n) {
  CubicWeights c;
  c.positive = a >= 0;
  const double x = c.positive ? a : -a;
  const double p = x / h;
  if (!(p < n - 3)) {
    c.beyond = true;
    return c;
  }
  int j = static_cast<int>(p) - 1;
  if (j < 0) j = 0;
  const double f = p - j;  // in [0, 3): nodes j, ..., j + 3 at f = 0, ..., 3
  const double f0 = f, f1 = f - 1.0, f2 = f - 2.0, f3 = f - 3.0;
  c.j = j;
  c.w[0] = -rounded(rounded(f1 * f2) * f3) / 6.0;
  c.w[1] = rounded(rounded(f0 * f2) * f3) / 2.0;
  c.w[2] = -rounded(rounded(f0 * f1) * f3) / 2.0;
  c.w[3] = rounded(rounded(f0 * f1) * f2) / 6.0;
  return c;
}

// The interpolation weights of many log ratios gathered node by node (on
// each side of 0): a sum of I over them is then one pass over the table,
// whatever alpha (for tables of the same step and length).
struct GatheredWeights {
  std::vector<double> pos, neg;
  explicit GatheredWeights(int n) : pos(n + 1, 0.0), neg(n + 1, 0.0) {}
  void add(double a, double h, int n, double scale) {
    const CubicWeights c = cubic_weights(a, h, n);
    std::vector<double>& t = c.positive ? pos : neg;
    if (c.beyond) {
      t[n] += scale;
      return;
    }
    for (int i = 0; i < 4; ++i) t[c.j + i] += rounded(scale * c.w[i]);
  }
};

// The step of the tables at alpha: a power of two that resolves both tanh
// (scale 1) and the exponential (scale 1 / alpha), so that 0 and the nodes
// are exact.
double table_step(double alpha) {
  double h = 1.0 / 256.0;
  while (h * alpha > 1.0 / 64.0 && h > 1.0 / 65536.0) h *= 0.5;
  return h;
}

// What the tables share whatever alpha: the step h, the number of steps n
// (out to `range` and beyond 12), and 1 / (1 + e^t) at the six Gauss nodes
// of each step, t = h j + h (1 + x_g) / 2.
struct KernelNodes {
  double h = 0;
  int n = 0;
  std::vector<double> offset;  // h (1 + x_g) / 2
  std::vector<double> logistic;  // [j * 6 + g], j in [0, n)
};

KernelNodes kernel_nodes(double h, double range) {
  KernelNodes out;
  out.h = h;
  const double far = std::max(range, 12.0) + 4.0 * h;
  out.n = static_cast<int>(std::ceil(far / h)) + 1;
  out.offset.resize(6);
  for (int g = 0; g < 6; ++g) out.offset[g] = rounded(0.5 * h * (1.0 + kGaussNodes[g]));
  out.logistic.resize(static_cast<std::size_t>(out.n) * 6);
  for (int j = 0; j < out.n; ++j) {
    const double a = rounded(h * j);
    for (int g = 0; g < 6; ++g) {
      out.logistic[static_cast<std::size_t>(j) * 6 + g] = 1.0 / (1.0 + std::exp(a + out.offset[g]));
    }
  }
  return out;
}

class ExpectedKernel {
 public:
  // alpha > 0; `range` the largest |log ratio| to be asked for.
  ExpectedKernel(double alpha, double range)
      : ExpectedKernel(alpha, kernel_nodes(table_step(alpha), range)) {}

  // alpha > 0 on nodes built for its step (table_step(alpha)).
  // alpha > 0 on nodes built for its step (table_step(alpha)), with the
  // table's first n + 1 nodes (n at most the nodes' own; by default all).
  ExpectedKernel(double alpha, const KernelNodes& nodes, int n = -1) : alpha_(alpha) {
    const double h = nodes.h;
    h_ = h;
    n_ = n < 0 ? nodes.n : n;
    const double decay = std::exp(-rounded(alpha * h));
    // the exponential's weight at each node within a step: from the step's
    // start (H) and back from its end (G)
    double wh[6], wg[6];
    for (int g = 0; g < 6; ++g) {
      wh[g] = rounded(kGaussWeights[g] * (alpha * std::exp(-rounded(alpha * nodes.offset[g]))));
      wg[g] = rounded(kGaussWeights[g] *
                      (alpha * std::exp(-rounded(alpha * (h - nodes.offset[g])))));
    }
    std::vector<double> H(n_ + 1), G(n_ + 1);
    // H far out by its series
    {
      const double a = rounded(h * n_);
      double s = 0;
      for (int m = 60; m >= 1; --m) {
        const double term = alpha * std::exp(-rounded(m * a)) / (alpha + m);
        s = (m % 2 == 1) ? s + term : s - term;
      }
      H[n_] = s;
    }
    // int_a^{a+h} alpha e^(-alpha (t - a)) / (1 + e^t) dt, a = h j
    for (int j = n_ - 1; j >= 0; --j) {
      const double* w = &nodes.logistic[static_cast<std::size_t>(j) * 6];
      double q = 0;
      for (int g = 0; g < 6; ++g) q += rounded(wh[g] * w[g]);
      H[j] = rounded(0.5 * h * q) + rounded(decay * H[j + 1]);
    }
    // int_b^{b+h} alpha e^(-alpha (b + h - s)) / (1 + e^s) ds, b = h j
    G[0] = 0;
    for (int j = 0; j < n_; ++j) {
      const double* w = &nodes.logistic[static_cast<std::size_t>(j) * 6];
      double q = 0;
      for (int g = 0; g < 6; ++g) q += rounded(wg[g] * w[g]);
      G[j + 1] = rounded(decay * G[j]) + rounded(0.5 * h * q);
    }
    level_ = 1.0 - 2.0 * H[0];
    pos_.resize(n_ + 1);
    neg_.resize(n_ + 1);
    for (int j = 0; j <= n_; ++j) {
      pos_[j] = 1.0 - 2.0 * H[j];
      const double e = std::exp(-rounded(alpha * rounded(h * j)));
      neg_[j] = (1.0 - e) - 2.0 * G[j] + rounded(e * level_);
    }
  }

  double level() const { return level_; }

  // I(a)
  double at(double a) const {
    CubicWeights c = cubic_weights(a, h_, n_);
    const std::vector<double>& t = c.positive ? pos_ : neg_;
    if (c.beyond) {
      // beyond the table (only for a range larger than announced): the
      // last node's value, which I approaches as |a| grows
      return t[n_];
    }
    const int j = c.j;
    return ((rounded(c.w[0] * t[j]) + rounded(c.w[1] * t[j + 1])) +
            rounded(c.w[2] * t[j + 2])) + rounded(c.w[3] * t[j + 3]);
  }

  // The sum of I over the log ratios whose interpolation weights were
  // gathered in `acc` (built on this table's step, at least as long; the
  // ratios within this table's range).
  double gathered(const GatheredWeights& acc) const {
    double s = 0;
    for (int j = 0; j <= n_; ++j) s += rounded(acc.pos[j] * pos_[j]);
    double u = 0;
    for (int j = 0; j <= n_; ++j) u += rounded(acc.neg[j] * neg_[j]);
    return s + u;
  }

  double one(double lambda) const { return at(-lambda); }
  double both(double lambda) const { return 0.5 * (at(lambda) + at(-lambda)); }

 private:
  double alpha_;
  double h_;
  int n_;
  double level_;
  std::vector<double> pos_, neg_;
};

}  // namespace

double expected_kernel(double alpha, double lambda, bool both) {
  const ExpectedKernel m(alpha, std::fabs(lambda));
  return both ? m.both(lambda) : m.one(lambda);
}

CensoredPairSums censored_pair_sums(const double* z, const int* observed,
                                    std::size_t k, double alpha,
                                    bool want_observed, bool want_rows) {
  CensoredPairSums out;
  const int n = static_cast<int>(k);
  std::vector<double> lz(k);
  for (int i = 0; i < n; ++i) lz[i] = std::log(z[i]);
  const double range = n ? lz[n - 1] - lz[0] : 0.0;
  const ExpectedKernel m(alpha, range);
  out.level = m.level();
  if (want_rows) out.rows.assign(k, 0.0);
  // pairs (p, q), p < q, the smaller position in the outer loop, both
  // ascending; z[p] <= z[q]
  for (int p = 0; p < n - 1; ++p) {
    const bool op = observed[p] != 0;
    if (op && !want_observed && !want_rows) {
      // only the censored partners of an exact value
      for (int q = p + 1; q < n; ++q) {
        if (observed[q]) continue;
        out.censored += m.one(lz[p] - lz[q]);
      }
      continue;
    }
    for (int q = p + 1; q < n; ++q) {
      const bool oq = observed[q] != 0;
      double v;
      if (op && oq) {
        if (!want_observed && !want_rows) continue;
        v = ratio_kernel<double>(z[p], z[q]);
        out.observed += v;
      } else {
        if (op) {
          v = m.one(lz[p] - lz[q]);
        } else if (oq) {
          v = m.one(lz[q] - lz[p]);
        } else {
          v = m.both(lz[p] - lz[q]);
        }
        out.censored += v;
      }
      if (want_rows) {
        out.rows[p] += v;
        out.rows[q] += v;
      }
    }
  }
  if (!want_observed) out.observed = 0;
  return out;
}

namespace {

// Brent's method on [lo, hi] with f(lo) <= 0 <= f(hi): inverse quadratic
// interpolation or a secant step where it stays inside the bracket and
// shrinks it fast enough, bisection otherwise; stops when the bracket is
// within tol (plus a relative eps) of its best end.
template <class F>
double brent_root(F f, double lo, double hi, double f_lo, double f_hi, double tol) {
  const double eps = 2.220446049250313e-16;
  double a = lo, b = hi, fa = f_lo, fb = f_hi;
  double c = a, fc = fa, d = b - a, e = d;
  for (int iter = 0; iter < 200; ++iter) {
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b; b = c; c = a;
      fa = fb; fb = fc; fc = fa;
    }
    const double tol1 = rounded(2.0 * eps * std::fabs(b)) + rounded(0.5 * tol);
    const double xm = 0.5 * (c - b);
    if (std::fabs(xm) <= tol1 || fb == 0) return b;
    if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
      double p, q;
      const double s = fb / fa;
      if (a == c) {
        p = rounded(2.0 * xm) * s;
        q = 1.0 - s;
      } else {
        const double qq = fa / fc, r = fb / fc;
        p = s * (rounded(rounded(2.0 * xm) * rounded(qq * (qq - r))) -
                 rounded((b - a) * (r - 1.0)));
        q = rounded(rounded(qq - 1.0) * rounded(r - 1.0)) * (s - 1.0);
      }
      if (p > 0) q = -q; else p = -p;
      if (2.0 * p < std::min(rounded(3.0 * xm * q) - std::fabs(rounded(tol1 * q)),
                             std::fabs(rounded(e * q)))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol1 ? d : (xm > 0 ? tol1 : -tol1);
    fb = f(b);
    if ((fb > 0) == (fc > 0)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
  }
  return b;
}

// The number of steps of a table out to `range` (kernel_nodes()).
int table_length(double h, double range) {
  const double far = std::max(range, 12.0) + 4.0 * h;
  return static_cast<int>(std::ceil(far / h)) + 1;
}

}  // namespace

std::vector<CensoredRoot> censored_roots(const double* y, const int* observed,
                                         std::size_t n_values, const int* first,
                                         const double* ml, std::size_t m) {
  std::vector<CensoredRoot> out(m);
  const int n = static_cast<int>(n_values);
  if (n < 2 || m == 0) return out;
  std::vector<double> lz(n_values);
  for (int i = 0; i < n; ++i) lz[i] = std::log(y[i]);
  // the candidates from the highest threshold down; the tails are built
  // value by value from the top, so that the pairs are visited once
  std::vector<std::size_t> order(m);
  int lowest = n;
  for (std::size_t c = 0; c < m; ++c) {
    order[c] = c;
    if (first[c] >= 0 && first[c] < lowest) lowest = first[c];
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return first[a] > first[b]; });
  if (lowest >= n - 1) return out;
  const double range_all = lz[n - 1] - lz[lowest];
  // the running sums of the tail from index `top` up: the exact pairs' sum
  // and each value's sum over its exact partners
  std::vector<double> rows(n_values, 0.0);
  double observed_sum = 0;
  int top = n - 1;
  // the nodes and gathered weights of each step met (the weights of the
  // current tail's pairs with a censored value)
  struct Step {
    KernelNodes nodes;
    GatheredWeights acc;
  };
  std::vector<Step> steps;
  auto gather_pair = [&](GatheredWeights& acc, double h, int len, int p, int q) {
    const bool op = observed[p] != 0, oq = observed[q] != 0;
    if (op) {
      acc.add(lz[q] - lz[p], h, len, 1.0);
    } else if (oq) {
      acc.add(lz[p] - lz[q], h, len, 1.0);
    } else {
      acc.add(lz[p] - lz[q], h, len, 0.5);
      acc.add(lz[q] - lz[p], h, len, 0.5);
    }
  };
  auto step_of = [&](double alpha) -> Step& {
    const double h = table_step(alpha);
    for (Step& s : steps) {
      if (s.nodes.h == h) return s;
    }
    KernelNodes nodes = kernel_nodes(h, range_all);
    GatheredWeights acc(nodes.n);
    for (int p = n - 2; p >= top; --p) {
      for (int q = p + 1; q < n; ++q) {
        if (observed[p] && observed[q]) continue;
        gather_pair(acc, h, nodes.n, p, q);
      }
    }
    steps.push_back(Step{std::move(nodes), std::move(acc)});
    return steps.back();
  };
  for (std::size_t oc = 0; oc < m; ++oc) {
    const std::size_t c = order[oc];
    const int s0 = first[c];
    if (s0 < 0 || s0 > n - 2 || !(ml[c] > 0)) continue;
    while (top > s0) {
      const int p = --top;
      for (int q = p + 1; q < n; ++q) {
        if (observed[p] && observed[q]) {
          const double v = ratio_kernel<double>(y[p], y[q]);
          observed_sum += v;
          rows[p] += v;
          rows[q] += v;
        } else {
          for (Step& st : steps) gather_pair(st.acc, st.nodes.h, st.nodes.n, p, q);
        }
      }
    }
    const std::size_t k = static_cast<std::size_t>(n - s0);
    const double range = lz[n - 1] - lz[s0];
    const double P = static_cast<double>(k) * static_cast<double>(k - 1);
    struct Sums {
      double censored, level;
    };
    auto sums_at = [&](double alpha) {
      const Step& st = step_of(alpha);
      const ExpectedKernel mk(alpha, st.nodes, table_length(st.nodes.h, range));
      return Sums{mk.gathered(st.acc), mk.level()};
    };
    auto gap = [&](double alpha) {
      const Sums sm = sums_at(alpha);
      return 2.0 * (observed_sum + sm.censored) / P - sm.level;
    };
    // T(alpha) - level(alpha) rises with alpha (the expected kernels fall
    // more slowly than the level): a bracket from ml / 2 and 2 ml outwards
    double lo = ml[c] / 2, hi = ml[c] * 2;
    double g_lo = gap(lo), g_hi = gap(hi);
    for (int i = 0; i < 30 && g_lo > 0; ++i) {
      lo /= 2;
      g_lo = gap(lo);
    }
    for (int i = 0; i < 30 && g_hi < 0 && hi <= 1e4; ++i) {
      hi *= 2;
      g_hi = gap(hi);
    }
    if (!(g_lo <= 0 && g_hi >= 0)) continue;
    const double root = brent_root(gap, lo, hi, g_lo, g_hi, 1e-10 * ml[c]);
    // at the root: T, the level and each value's row
    const Step& st = step_of(root);
    const ExpectedKernel mk(root, st.nodes, table_length(st.nodes.h, range));
    CensoredRoot& r = out[c];
    r.alpha = root;
    r.level = mk.level();
    r.T = 2.0 * (observed_sum + mk.gathered(st.acc)) / P;
    std::vector<double> row(rows.begin() + s0, rows.end());
    for (int p = n - 2; p >= s0; --p) {
      const bool op = observed[p] != 0;
      // a run of equal partners (values capped at one limit) reads the
      // table once
      double last_lz = 0, v = 0;
      int last_kind = -1;
      for (int q = p + 1; q < n; ++q) {
        const bool oq = observed[q] != 0;
        if (op && oq) continue;
        const int kind = oq ? 1 : 0;
        if (kind != last_kind || lz[q] != last_lz) {
          v = op ? mk.one(lz[p] - lz[q])
                 : (oq ? mk.one(lz[q] - lz[p]) : mk.both(lz[p] - lz[q]));
          last_kind = kind;
          last_lz = lz[q];
        }
        row[p - s0] += v;
        row[q - s0] += v;
      }
    }
    // the variance of the rows over their k - 1 partners (two passes)
    double mean = 0;
    for (std::size_t i = 0; i < k; ++i) mean += row[i] / static_cast<double>(k - 1);
    mean /= static_cast<double>(k);
    double ss = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const double dv = row[i] / static_cast<double>(k - 1) - mean;
      ss += rounded(dv * dv);
    }
    r.row_variance = k > 1 ? ss / static_cast<double>(k - 1) : 0.0;
    // the slope factor |level'| / |level' - T'|, by central differences
    const double d = 1e-4 * root;
    const Sums sp = sums_at(root + d), sm = sums_at(root - d);
    const double dlev = (sp.level - sm.level) / (2 * d);
    const double dT = 2 * (sp.censored - sm.censored) / (P * 2 * d);
    r.slope = std::fabs(dlev) / std::fabs(dlev - dT);
  }
  return out;
}

CensoredPairSums bound_pair_sums(const double* lb, std::size_t k, double alpha,
                                 bool want_rows) {
  CensoredPairSums out;
  // the distinct bounds, ascending, with their counts: the pairs of two
  // bounds share one expected kernel
  std::vector<double> b(lb, lb + k);
  std::sort(b.begin(), b.end());
  std::vector<double> u;
  std::vector<double> c;
  for (std::size_t i = 0; i < k; ++i) {
    if (u.empty() || b[i] != u.back()) {
      u.push_back(b[i]);
      c.push_back(1.0);
    } else {
      c.back() += 1.0;
    }
  }
  const int r = static_cast<int>(u.size());
  const double range = r ? u[r - 1] - u[0] : 0.0;
  const ExpectedKernel m(alpha, range);
  out.level = m.level();
  // row of a value with bound u[i]: (c[i] - 1) level + sum over the other
  // bounds j of c[j] both(u[i] - u[j]), j ascending
  std::vector<double> row(r, 0.0);
  for (int i = 0; i < r; ++i) {
    double s = rounded((c[i] - 1.0) * out.level);
    for (int j = 0; j < r; ++j) {
      if (j == i) continue;
      s += rounded(c[j] * m.both(u[i] - u[j]));
    }
    row[i] = s;
  }
  // the sum over pairs: half the sum of the rows, bound by bound
  double total = 0;
  for (int i = 0; i < r; ++i) total += rounded(c[i] * row[i]);
  out.censored = 0.5 * total;
  if (want_rows) {
    out.rows.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
      const int j = static_cast<int>(std::lower_bound(u.begin(), u.end(), lb[i]) - u.begin());
      out.rows[i] = row[j];
    }
  }
  return out;
}

}  // namespace quorlin
