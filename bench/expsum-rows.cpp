// For bench/accuracy.R: the per-observation sums of the fast backend
// (src/expsum.cpp, compiled in here) and long-double loops over the same
// partners, for a sorted positive sample and one threshold.
// [[Rcpp::depends(Rcpp)]]
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "../src/expsum.cpp"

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
