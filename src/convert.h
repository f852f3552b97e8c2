// Results of the core as new R values.
#ifndef QUORLIN_CONVERT_H
#define QUORLIN_CONVERT_H

#include <Rcpp.h>

#include <algorithm>
#include <vector>

#include "core.h"

namespace quorlin {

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
