// Accuracy and speed of expsum_row_sums (src/expsum.cpp), without R.
//
//   make expsum-check            all parts (a few minutes)
//   expsum-check nodes|accuracy|threads|timing [max n]   one part
//
// nodes     the two exponential sums against 1/s and 1/s^2 on a dense grid of
//           [1, R] (long double evaluation), by R
// accuracy  every a_k and v_k against long-double loops over the partners,
//           for samples of several shapes, the three kinds of partner
//           stretch (sum test, product test, values at or above u) and three
//           thresholds each; the exponential sums are forced even where the
//           routine would sum pair by pair
// threads   two threads on the same input give the same bits
// digest    a digest of the bits of the results (compare builds with
//           different compiler flags)
// timing    one call at n = 1e5 and 1e6, per sample and stretch
//
// Samples come from a fixed seed (std::mt19937_64; the distributions of the
// C++ library, so the draws may differ between standard libraries).
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../src/expsum.h"

using quorlin::expsum_row_sums;
using quorlin::expsum_row_sums_by;
typedef long double ext;

namespace {

struct Shape {
  std::string name;
  std::function<double(std::mt19937_64&)> draw;
};

std::vector<Shape> shapes() {
  auto pareto = [](double alpha) {
    return [alpha](std::mt19937_64& g) {
      std::uniform_real_distribution<double> U(0.0, 1.0);
      double u;
      do u = U(g); while (u <= 0);
      return std::pow(u, -1.0 / alpha);
    };
  };
  auto lnorm = [](double sd) {
    return [sd](std::mt19937_64& g) {
      std::normal_distribution<double> Z(0.0, sd);
      return std::exp(Z(g));
    };
  };
  auto gam = [](double shape, double shift) {
    return [shape, shift](std::mt19937_64& g) {
      std::gamma_distribution<double> G(shape, 1.0);
      double x;
      do x = G(g); while (x <= 0);
      return shift + x;
    };
  };
  return {
      {"pareto(0.3)", pareto(0.3)},
      {"pareto(0.8)", pareto(0.8)},
      {"pareto(1.5)", pareto(1.5)},
      {"pareto(3)", pareto(3)},
      {"lnorm(1)", lnorm(1)},
      {"lnorm(2)", lnorm(2)},
      {"gamma(0.5)", gam(0.5, 0)},
      {"gamma(2)", gam(2, 0)},
      {"1+pois(3)", [](std::mt19937_64& g) {
         std::poisson_distribution<int> P(3.0);
         return 1.0 + P(g);
       }},
      {"1000+gamma(2)", gam(2, 1000)},
      // a cluster far from a few small values
      {"outlier+1e6", [](std::mt19937_64& g) {
         std::uniform_real_distribution<double> U(0.0, 1.0);
         return U(g) < 0.002 ? 1.0 : 1e6 + U(g);
       }},
  };
}

std::vector<double> sample(const Shape& sh, int n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::vector<double> x(n);
  for (auto& xi : x) xi = sh.draw(g);
  std::sort(x.begin(), x.end());
  return x;
}

// The partner stretches: kind 0 sum test x_i + x_k > u, 1 product test
// x_i x_k > u, 2 values at or above u (start[k] = first value >= u for k at
// or above it, n below). u from the quantile q of the sample.
// Kind 3 is the sum test at u = min + x_q: the smallest value pairs only
// with the values above x_q, which then sit in a window with values that do
// not (with outlier+1e6, a cluster far from the smallest value involved).
const char* kind_name[] = {"sum", "product", "T", "sum-min"};

std::vector<int> starts(const std::vector<double>& x, int kind, double q) {
  const int n = static_cast<int>(x.size());
  const double xq = x[static_cast<int>(q * (n - 1))];
  std::vector<int> st(n);
  auto first = [&](std::function<bool(int)> pass) {
    int lo = 0, hi = n;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (pass(mid)) hi = mid; else lo = mid + 1;
    }
    return lo;
  };
  if (kind == 0 || kind == 3) {
    const double u = kind == 0 ? xq + xq : x[0] + xq;
    for (int k = 0; k < n; ++k)
      st[k] = first([&](int i) { return x[i] + x[k] > u; });
  } else if (kind == 1) {
    const double u = xq * xq;
    for (int k = 0; k < n; ++k)
      st[k] = first([&](int i) { return x[i] * x[k] > u; });
  } else {
    const int f = first([&](int i) { return x[i] >= xq; });
    for (int k = 0; k < n; ++k) st[k] = k >= f ? f : n;
  }
  return st;
}

void reference(const std::vector<double>& x, const std::vector<int>& st,
               std::vector<ext>& a, std::vector<ext>& v) {
  const int n = static_cast<int>(x.size());
  a.assign(n, 0);
  v.assign(n, 0);
  for (int k = 0; k < n; ++k) {
    ext sa = 0, sv = 0;
    const ext xk = x[k];
    for (int i = st[k]; i < n; ++i) {
      if (i == k) continue;
      const ext xi = x[i];
      const ext h = std::fabs(xi - xk) / (xi + xk);
      sa += h;
      sv += h * h;
    }
    a[k] = sa;
    v[k] = sv;
  }
}

// Max relative error over k; a nonzero result where the reference is 0
// counts as error 1.
double max_rel(const std::vector<double>& got, const std::vector<ext>& ref) {
  double worst = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    double e;
    if (ref[k] == 0) {
      e = got[k] == 0 ? 0 : 1;
    } else {
      e = static_cast<double>(std::fabs((got[k] - ref[k]) / ref[k]));
    }
    if (!(e <= worst)) worst = e;
  }
  return worst;
}

double log_range(const std::vector<double>& x, const std::vector<int>& st) {
  const int n = static_cast<int>(x.size());
  double lo = INFINITY, hi = 0;
  for (int k = 0; k < n; ++k) {
    if (st[k] >= n || (k == n - 1 && st[k] >= n - 1)) continue;
    const int f = st[k] == k ? k + 1 : st[k];
    const int l = k == n - 1 ? n - 2 : n - 1;
    lo = std::min(lo, x[k] + x[f]);
    hi = std::max(hi, x[k] + x[l]);
  }
  return std::log(hi) - std::log(lo);
}

int part_nodes() {
  std::printf("== exponential sums against 1/s and 1/s^2 on [1, R]\n");
  std::printf("%8s %6s %12s %12s\n", "log10 R", "nodes", "err 1/s", "err 1/s^2");
  double worst = 0;
  const double ds[] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 120};
  for (double d : ds) {
    const double L = d * std::log(10.0);
    const quorlin::ExpsumNodes nd = quorlin::expsum_nodes(L);
    const int M = static_cast<int>(nd.t.size());
    const int P = std::min(20000, static_cast<int>(400 * (d + 1)));
    double e1 = 0, e2 = 0;
    for (int p = 0; p <= P; ++p) {
      const ext s = std::exp(static_cast<ext>(L) * p / P);
      ext f1 = 0, f2 = 0;
      for (int m = 0; m < M; ++m) {
        const ext e = std::exp(-static_cast<ext>(nd.t[m]) * s);
        f1 += nd.w1[m] * e;
        f2 += nd.w2[m] * e;
      }
      e1 = std::max(e1, static_cast<double>(std::fabs(f1 * s - 1)));
      e2 = std::max(e2, static_cast<double>(std::fabs(f2 * s * s - 1)));
    }
    std::printf("%8.0f %6d %12.2e %12.2e\n", d, M, e1, e2);
    worst = std::max(worst, std::max(e1, e2));
  }
  std::printf("worst %.2e\n\n", worst);
  return worst < 2e-14 ? 0 : 1;
}

int part_accuracy() {
  std::printf("== every a_k and v_k against long-double loops "
              "(max relative error; exponential sums forced)\n");
  std::printf("%-14s %6s %-8s %5s %6s %12s %12s %12s %12s\n", "sample", "n",
              "stretch", "q", "nodes", "a (forced)", "v (forced)", "a (auto)",
              "v (auto)");
  double worst = 0;
  const int ns[] = {2000, 10000};
  const double qs[] = {0.0, 0.5, 0.9};
  unsigned seed = 20261216;
  for (int n : ns) {
    for (const Shape& sh : shapes()) {
      const std::vector<double> x = sample(sh, n, seed++);
      for (int kind = 0; kind < 4; ++kind) {
        for (double q : qs) {
          if ((n > 2000 || kind == 3) && q != 0.5) continue;
          const std::vector<int> st = starts(x, kind, q);
          std::vector<ext> ra, rv;
          reference(x, st, ra, rv);
          std::vector<double> a(n), v(n), a2(n), v2(n);
          expsum_row_sums_by(x.data(), n, st.data(), a.data(), v.data(), false);
          expsum_row_sums(x.data(), n, st.data(), a2.data(), v2.data());
          const double ea = max_rel(a, ra), ev = max_rel(v, rv);
          const double ea2 = max_rel(a2, ra), ev2 = max_rel(v2, rv);
          const int M = static_cast<int>(
              quorlin::expsum_nodes(log_range(x, st)).t.size());
          std::printf("%-14s %6d %-8s %5.2f %6d %12.2e %12.2e %12.2e %12.2e\n",
                      sh.name.c_str(), n, kind_name[kind], q, M, ea, ev, ea2,
                      ev2);
          worst = std::max({worst, ea, ev, ea2, ev2});
        }
      }
    }
  }
  std::printf("worst %.2e\n\n", worst);
  return worst < 1e-12 ? 0 : 1;
}

int part_threads() {
  std::printf("== two threads, same input, same bits\n");
  const int n = 20000;
  const std::vector<double> x = sample(shapes()[2], n, 7);
  const std::vector<int> st = starts(x, 0, 0.2);
  std::vector<double> a1(n), v1(n), a2(n), v2(n), a3(n), v3(n);
  expsum_row_sums(x.data(), n, st.data(), a3.data(), v3.data());
  std::thread t1([&] { expsum_row_sums(x.data(), n, st.data(), a1.data(), v1.data()); });
  std::thread t2([&] { expsum_row_sums(x.data(), n, st.data(), a2.data(), v2.data()); });
  t1.join();
  t2.join();
  const bool same =
      std::memcmp(a1.data(), a3.data(), n * sizeof(double)) == 0 &&
      std::memcmp(a2.data(), a3.data(), n * sizeof(double)) == 0 &&
      std::memcmp(v1.data(), v3.data(), n * sizeof(double)) == 0 &&
      std::memcmp(v2.data(), v3.data(), n * sizeof(double)) == 0;
  std::printf("%s\n\n", same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}

// CPU time of the calling thread: less disturbed by other jobs on a shared
// machine than the wall clock.
double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// A digest of the bits of a_k and v_k over several cases: builds with
// different compiler flags (FMA contraction) must print the same.
int part_digest() {
  // (the samples themselves come from the standard library's distributions,
  // which a build with FMA may compute differently: they are digested too)
  unsigned long long h = 1469598103934665603ULL, hx = h;
  unsigned seed = 5;
  for (const Shape& sh : shapes()) {
    const std::vector<double> x = sample(sh, 3000, seed++);
    for (double xi : x) {
      unsigned long long b;
      std::memcpy(&b, &xi, 8);
      hx = (hx ^ b) * 1099511628211ULL;
    }
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<int> st = starts(x, kind, 0.05);
      std::vector<double> a(x.size()), v(x.size());
      expsum_row_sums_by(x.data(), static_cast<int>(x.size()), st.data(),
                         a.data(), v.data(), false);
      for (std::size_t k = 0; k < x.size(); ++k) {
        unsigned long long b[2];
        std::memcpy(&b[0], &a[k], 8);
        std::memcpy(&b[1], &v[k], 8);
        for (unsigned long long w : b) h = (h ^ w) * 1099511628211ULL;
      }
    }
  }
  std::printf("== digest of the bits of a_k, v_k: %016llx (samples %016llx)\n\n",
              h, hx);
  return 0;
}

int part_timing(int max_n) {
  std::printf("== one call (best of 3, thread CPU time)\n");
  std::printf("%-14s %8s %-8s %5s %6s %10s %14s\n", "sample", "n", "stretch",
              "q", "nodes", "ms", "ns/value/node");
  const int ns[] = {100000, 1000000};
  const char* pick[] = {"pareto(0.3)", "pareto(1.5)", "lnorm(1)", "gamma(2)",
                        "1000+gamma(2)"};
  for (int n : ns) {
    if (n > max_n) continue;
    for (const Shape& sh : shapes()) {
      bool take = false;
      for (const char* p : pick) take = take || sh.name == p;
      if (!take) continue;
      const std::vector<double> x = sample(sh, n, 99);
      for (int kind = 0; kind < 3; ++kind) {
        const double q = kind == 2 ? 0.0 : 0.1;
        const std::vector<int> st = starts(x, kind, q);
        std::vector<double> a(n), v(n);
        double best = INFINITY;
        for (int rep = 0; rep < 3; ++rep) {
          const double t0 = cpu_seconds();
          expsum_row_sums(x.data(), n, st.data(), a.data(), v.data());
          best = std::min(best, cpu_seconds() - t0);
        }
        int involved = n;
        for (int k = 0; k < n; ++k) {
          if (st[k] < n) {
            involved = n - std::min(k, st[n - 1]);
            break;
          }
        }
        const int M = static_cast<int>(
            quorlin::expsum_nodes(log_range(x, st)).t.size());
        std::printf("%-14s %8d %-8s %5.2f %6d %10.1f %14.2f\n", sh.name.c_str(),
                    n, kind_name[kind], q, M, best * 1e3,
                    best * 1e9 / (static_cast<double>(M) * involved));
      }
    }
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "all";
  int bad = 0;
  if (part == "all" || part == "nodes") bad |= part_nodes();
  if (part == "all" || part == "accuracy") bad |= part_accuracy();
  if (part == "all" || part == "threads") bad |= part_threads();
  if (part == "all" || part == "digest") bad |= part_digest();
  if (part == "all" || part == "timing")
    bad |= part_timing(argc > 2 ? std::atoi(argv[2]) : 1000000);
  std::printf("%s\n", bad ? "FAILED" : "ok");
  return bad;
}
