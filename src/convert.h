// Results of the core as new R values.
#ifndef QUORLIN_CONVERT_H
#define QUORLIN_CONVERT_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core.h"

namespace quorlin {

// The numeric-vector conversion of a sample or a grid of thresholds, after a
// length check made on the R object itself: counts are 32-bit throughout, so
// a vector of 2^31 values or more is refused before anything is copied or
// materialised (a long ALTREP sequence stays unexpanded).
inline Rcpp::NumericVector as_numeric_vector(SEXP x, const char* what) {
  if (Rf_xlength(x) > static_cast<R_xlen_t>(INT_MAX)) {
    throw std::length_error(std::string(what) +
                            " of 2^31 values or more are not supported");
  }
  return Rcpp::NumericVector(x);
}

inline Rcpp::NumericVector as_r_vector(const Components& c) {
  Rcpp::NumericVector out(3);
  std::copy(c.begin(), c.end(), out.begin());
  return out;
}

// A matrix with `rows` rows from values in column-major order.
inline Rcpp::NumericMatrix as_r_matrix(const std::vector<double>& values,
                                       int rows, int cols) {
  Rcpp::NumericMatrix out(rows, cols);
  std::copy(values.begin(), values.end(), out.begin());
  return out;
}

}  // namespace quorlin

#endif
