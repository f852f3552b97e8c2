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

// The same for T's thresholds summed together (the engine's NestedSums):
// for thresholds u (the starts of their values at or above), a matrix with
// four columns per threshold, in the order of u.
// [[Rcpp::export]]
Rcpp::NumericMatrix nested_rows(Rcpp::NumericVector s, Rcpp::NumericVector u,
                                Rcpp::IntegerVector ks) {
  const int n = s.size();
  const int J = u.size();
  std::vector<int> first(J);
  for (int j = 0; j < J; ++j) {
    first[j] = static_cast<int>(std::lower_bound(s.begin(), s.end(), u[j]) - s.begin());
  }
  std::vector<int> starts(first);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  quorlin::NestedSums sums(s.begin(), n, starts);
  for (int m = 0; m < sums.nodes(); ++m) sums.prepare(m);
  sums.finish();
  const int S = static_cast<int>(starts.size());
  std::vector<double> a(static_cast<std::size_t>(n) * S), v(a.size());
  quorlin::NestedSums::Scratch sc;
  for (int b = 0; b < sums.blocks(); ++b) {
    sums.block(b, sc);
    for (int k = sums.block_from(b); k < sums.block_to(b); ++k) {
      for (int c = 0; c < S; ++c) {
        const std::size_t at = static_cast<std::size_t>(k - sums.block_from(b)) * S + c;
        a[static_cast<std::size_t>(k) * S + c] = static_cast<double>(sc.a[at]);
        v[static_cast<std::size_t>(k) * S + c] = static_cast<double>(sc.v[at]);
      }
    }
  }
  Rcpp::NumericMatrix out(ks.size(), 4 * J);
  for (int j = 0; j < J; ++j) {
    const int c = static_cast<int>(std::lower_bound(starts.begin(), starts.end(), first[j]) -
                                   starts.begin());
    for (int r = 0; r < ks.size(); ++r) {
      const int k = ks[r] - 1;
      long double sa = 0, sv = 0;
      const long double xk = s[k];
      if (k >= first[j]) {
        for (int i = first[j]; i < n; ++i) {
          if (i == k) continue;
          const long double xi = s[i];
          const long double h = std::fabs(xi - xk) / (xi + xk);
          sa += h;
          sv += h * h;
        }
      }
      const bool has = k >= first[j];
      out(r, 4 * j) = has ? a[static_cast<std::size_t>(k) * S + c] : 0.0;
      out(r, 4 * j + 1) = static_cast<double>(sa);
      out(r, 4 * j + 2) = has ? v[static_cast<std::size_t>(k) * S + c] : 0.0;
      out(r, 4 * j + 3) = static_cast<double>(sv);
    }
  }
  return out;
}
