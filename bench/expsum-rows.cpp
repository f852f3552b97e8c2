// For bench/accuracy.R: the per-observation sums of the fast backend
// (src/expsum.cpp, compiled in here) and long-double loops over the same
// partners, for a sorted positive sample and one threshold.
// [[Rcpp::depends(Rcpp)]]
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../src/expsum.cpp"
#include "../src/negexp.cpp"

// Partners of k: [start[k], n) less k; the test of the family, found by
// bisection with the test itself.
static std::vector<int> partner_starts(const Rcpp::NumericVector& s, double u,
                                       const std::string& family) {
  const int n = s.size();
  std::vector<int> st(n);
  for (int k = 0; k < n; ++k) {
    auto pass = [&](int i) {
      if (family == "gamma") return s[i] + s[k] > u;
      if (family == "lnorm") return s[i] * s[k] > u;
      return s[i] >= u && s[k] >= u;
    };
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (pass(mid)) hi = mid; else lo = mid + 1;
    }
    st[k] = lo;
  }
  return st;
}

// a_k and v_k for k in ks (1-based) by the fast backend and by long-double
// loops: a 4-column matrix (a fast, a loops, v fast, v loops).
// [[Rcpp::export]]
Rcpp::NumericMatrix expsum_rows(Rcpp::NumericVector s, double u,
                                std::string family, Rcpp::IntegerVector ks) {
  const int n = s.size();
  const std::vector<int> st = partner_starts(s, u, family);
  std::vector<double> a(n), v(n);
  quorlin::expsum_row_sums(s.begin(), n, st.data(), a.data(), v.data());
  Rcpp::NumericMatrix out(ks.size(), 4);
  for (int j = 0; j < ks.size(); ++j) {
    const int k = ks[j] - 1;
    long double sa = 0, sv = 0;
    const long double xk = s[k];
    for (int i = st[k]; i < n; ++i) {
      if (i == k) continue;
      const long double xi = s[i];
      const long double h = std::fabs(xi - xk) / (xi + xk);
      sa += h;
      sv += h * h;
    }
    out(j, 0) = a[k];
    out(j, 1) = static_cast<double>(sa);
    out(j, 2) = v[k];
    out(j, 3) = static_cast<double>(sv);
  }
  return out;
}

// The same for the thresholds of a family summed together (the engine's
// NestedSums): a matrix with four columns per threshold, in the order of u.
struct RuleColumn final : quorlin::PartnerColumn {
  const double* x;
  double u;
  int family;  // 0 gamma, 1 lnorm, 2 pareto
  int first;
  int first_row() const override { return first; }
  bool pass(int i, int k) const override {
    if (family == 0) return x[i] + x[k] > u;
    if (family == 1) return x[i] * x[k] > u;
    return x[i] >= u && x[k] >= u;
  }
  bool fixed_start() const override { return family == 2; }
};
// [[Rcpp::export]]
Rcpp::NumericMatrix nested_rows(Rcpp::NumericVector s, Rcpp::NumericVector u,
                                std::string family, Rcpp::IntegerVector ks) {
  const int n = s.size();
  const int J = u.size();
  std::vector<RuleColumn> cols(J);
  std::vector<const quorlin::PartnerColumn*> ptr(J);
  std::vector<std::vector<int>> st(J);
  for (int j = 0; j < J; ++j) {
    st[j] = partner_starts(s, u[j], family);
    cols[j].x = s.begin();
    cols[j].u = u[j];
    cols[j].family = family == "gamma" ? 0 : family == "lnorm" ? 1 : 2;
    // the first row with a partner other than itself
    int first = n;
    for (int k = 0; k < n; ++k) {
      if (st[j][k] < n && !(st[j][k] == n - 1 && k == n - 1)) {
        first = k;
        break;
      }
    }
    cols[j].first = first;
    ptr[j] = &cols[j];
  }
  quorlin::NestedSums sums(s.begin(), n, ptr);
  for (int m = 0; m < sums.nodes(); ++m) sums.prepare(m);
  std::vector<double> a(static_cast<std::size_t>(n) * J), v(a.size());
  quorlin::NestedSums::Scratch sc;
  for (int b = 0; b < sums.blocks(); ++b) {
    sums.block(b, sc);
    for (int k = sums.block_from(b); k < sums.block_to(b); ++k) {
      for (int c = 0; c < J; ++c) {
        if (k < cols[c].first) continue;
        const std::size_t at = static_cast<std::size_t>(k - sums.block_from(b)) * J + c;
        a[static_cast<std::size_t>(k) * J + c] = static_cast<double>(sc.a[at]);
        v[static_cast<std::size_t>(k) * J + c] = static_cast<double>(sc.v[at]);
      }
    }
  }
  Rcpp::NumericMatrix out(ks.size(), 4 * J);
  for (int j = 0; j < J; ++j) {
    for (int r = 0; r < ks.size(); ++r) {
      const int k = ks[r] - 1;
      long double sa = 0, sv = 0;
      const long double xk = s[k];
      for (int i = st[j][k]; i < n; ++i) {
        if (i == k) continue;
        const long double xi = s[i];
        const long double h = std::fabs(xi - xk) / (xi + xk);
        sa += h;
        sv += h * h;
      }
      const bool has = k >= cols[j].first;
      out(r, 4 * j) = has ? a[static_cast<std::size_t>(k) * J + j] : 0.0;
      out(r, 4 * j + 1) = static_cast<double>(sa);
      out(r, 4 * j + 2) = has ? v[static_cast<std::size_t>(k) * J + j] : 0.0;
      out(r, 4 * j + 3) = static_cast<double>(sv);
    }
  }
  return out;
}
