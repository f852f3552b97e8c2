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

class ExpectedKernel {
 public:
  // alpha > 0; `range` the largest |log ratio| to be asked for.
  ExpectedKernel(double alpha, double range) : alpha_(alpha) {
    // a step that resolves both tanh (scale 1) and the exponential (scale
    // 1 / alpha): a power of two, so that 0 and the nodes are exact
    double h = 1.0 / 256.0;
    while (h * alpha > 1.0 / 64.0 && h > 1.0 / 65536.0) h *= 0.5;
    h_ = h;
    const double far = std::max(range, 12.0) + 4.0 * h;
    n_ = static_cast<int>(std::ceil(far / h)) + 1;
    const double decay = std::exp(-rounded(alpha * h));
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
    for (int j = n_ - 1; j >= 0; --j) {
      const double a = rounded(h * j);
      // int_a^{a+h} alpha e^(-alpha (t - a)) / (1 + e^t) dt
      double q = 0;
      for (int g = 0; g < 6; ++g) {
        const double t = a + rounded(0.5 * h * (1.0 + kGaussNodes[g]));
        q += rounded(kGaussWeights[g] *
                     (alpha * std::exp(-rounded(alpha * (t - a))) / (1.0 + std::exp(t))));
      }
      H[j] = rounded(0.5 * h * q) + rounded(decay * H[j + 1]);
    }
    G[0] = 0;
    for (int j = 0; j < n_; ++j) {
      const double b = rounded(h * j);
      const double b1 = rounded(h * (j + 1));
      // int_b^{b+h} alpha e^(-alpha (b + h - s)) / (1 + e^s) ds
      double q = 0;
      for (int g = 0; g < 6; ++g) {
        const double s = b + rounded(0.5 * h * (1.0 + kGaussNodes[g]));
        q += rounded(kGaussWeights[g] *
                     (alpha * std::exp(-rounded(alpha * (b1 - s))) / (1.0 + std::exp(s))));
      }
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
    const bool positive = a >= 0;
    const double x = positive ? a : -a;
    const std::vector<double>& t = positive ? pos_ : neg_;
    const double p = x / h_;
    if (!(p < n_ - 3)) {
      // beyond the table (only for a range larger than announced): the
      // last node's value, which I approaches as |a| grows
      return t[n_];
    }
    int j = static_cast<int>(p) - 1;
    if (j < 0) j = 0;
    const double f = p - j;  // in [0, 3): nodes j, ..., j + 3 at f = 0, ..., 3
    const double f0 = f, f1 = f - 1.0, f2 = f - 2.0, f3 = f - 3.0;
    // Lagrange weights of the cubic through the four nodes
    const double w0 = -rounded(rounded(f1 * f2) * f3) / 6.0;
    const double w1 = rounded(rounded(f0 * f2) * f3) / 2.0;
    const double w2 = -rounded(rounded(f0 * f1) * f3) / 2.0;
    const double w3 = rounded(rounded(f0 * f1) * f2) / 6.0;
    return ((rounded(w0 * t[j]) + rounded(w1 * t[j + 1])) +
            rounded(w2 * t[j + 2])) + rounded(w3 * t[j + 3]);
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
