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

// Rcpp's conversion of argument `name`, whose messages then start with the
// name: "`u`: Expecting a single value: [extent=0]." (same class).
template <class T>
T as_arg(SEXP x, const char* name) {
  try {
    return Rcpp::as<T>(x);
  } catch (Rcpp::not_compatible& e) {
    const std::string message = std::string("`") + name + "`: " + e.what();
    throw Rcpp::not_compatible("%s", message.c_str());
  }
}

// The numeric-vector conversion of argument `name`, a sample or a grid of
// thresholds (`what`), after a length check made on the R object itself:
// counts are 32-bit throughout, so a vector of 2^31 values or more is
// refused before anything is copied or materialised (a long ALTREP sequence
// stays unexpanded).
inline Rcpp::NumericVector as_numeric_vector(SEXP x, const char* name,
                                             const char* what) {
  if (Rf_xlength(x) > static_cast<R_xlen_t>(INT_MAX)) {
    throw std::length_error(std::string(what) +
                            " of 2^31 values or more are not supported");
  }
  try {
    return Rcpp::NumericVector(x);
  } catch (Rcpp::not_compatible& e) {
    const std::string message = std::string("`") + name + "`: " + e.what();
    throw Rcpp::not_compatible("%s", message.c_str());
  }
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
