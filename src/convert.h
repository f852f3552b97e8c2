// Arguments from R and results of the core as new R values.
#ifndef QUORLIN_CONVERT_H
#define QUORLIN_CONVERT_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core.h"
#include "engine.h"

namespace quorlin {

// [[ the thirteen routines' conversions ]]
//
// Rcpp's own conversions, messages and classes unchanged (for example
// "Expecting a single value: [extent=2]." of class Rcpp::not_compatible):
// those texts are part of what the thirteen routines answer. Naming the
// argument is the R functions' business, before any routine is called.

// A scalar or string argument: Rcpp::as<T>, nothing added.
template <class T>
T as_plain(SEXP x) {
  return Rcpp::as<T>(x);
}

// Counts are 32-bit throughout, so a vector of 2^31 values or more is
// refused before anything is copied or materialised (a long ALTREP sequence
// stays unexpanded). `what` names the vector: "samples", "threshold grids".
inline void check_vector_length(SEXP x, const char* what) {
  if (Rf_xlength(x) > static_cast<R_xlen_t>(INT_MAX)) {
    throw std::length_error(std::string(what) +
                            " of 2^31 values or more are not supported");
  }
}

// A numeric-vector argument: Rcpp's NumericVector conversion (a double
// vector used as it is, logical, integer, complex and raw coerced), after
// the length check.
inline Rcpp::NumericVector as_plain_vector(SEXP x, const char* what) {
  check_vector_length(x, what);
  return Rcpp::NumericVector(x);
}

// [[ the later routines' conversions ]]

// Rcpp's conversion of argument `name`, whose messages then start with the
// name: "`threads`: Expecting a single value: [extent=0]." (same class).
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
// thresholds (`what`), after the length check.
inline Rcpp::NumericVector as_numeric_vector(SEXP x, const char* name,
                                             const char* what) {
  check_vector_length(x, what);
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

// [[ the curve engine's arguments and result ]]

// A single TRUE or FALSE (numbers count as R's as.logical() would).
inline bool as_flag(SEXP x, const char* what) {
  const int v = as_arg<int>(x, what);
  if (v == NA_INTEGER) {
    throw std::invalid_argument(std::string("`") + what +
                                "` must be TRUE or FALSE.");
  }
  return v != 0;
}

// The engine's result as the list curve_engine() returns.
inline Rcpp::RObject engine_list(const EngineResult& r,
                                 const Rcpp::NumericVector& u) {
  const int m = static_cast<int>(u.size());
  Rcpp::CharacterVector backend(m);
  for (int j = 0; j < m; ++j) backend[j] = r.fast[j] ? "fast" : "exact";
  Rcpp::RObject cov = R_NilValue;
  if (r.has_cov) {
    cov = as_r_matrix(r.cov, m, m);
  }
  return Rcpp::List::create(
      Rcpp::Named("threshold") = Rcpp::NumericVector(u.begin(), u.end()),
      Rcpp::Named("estimate") = Rcpp::wrap(r.estimate),
      Rcpp::Named("pairs") = Rcpp::wrap(r.pairs),
      Rcpp::Named("share") = Rcpp::wrap(r.share),
      Rcpp::Named("exceedances") = Rcpp::wrap(r.exceedances),
      Rcpp::Named("var_unbiased") = Rcpp::wrap(r.var_unbiased),
      Rcpp::Named("var_jackknife") = Rcpp::wrap(r.var_jackknife),
      Rcpp::Named("var_bootstrap") = Rcpp::wrap(r.var_bootstrap),
      Rcpp::Named("cov") = cov, Rcpp::Named("backend") = backend);
}

// The options of the engine's routines, parsed in one place: converted from
// the last argument to the first, like the thirteen routines' arguments.
// jackknife and covariance only where the routine has them.
inline EngineOptions engine_options(SEXP familySEXP, SEXP jackknifeSEXP,
                                    SEXP covarianceSEXP, SEXP BSEXP,
                                    SEXP backendSEXP, SEXP threadsSEXP) {
  EngineOptions opt;
  opt.threads = as_arg<int>(threadsSEXP, "threads");
  opt.backend = as_arg<std::string>(backendSEXP, "backend");
  opt.B = as_arg<int>(BSEXP, "B");
  if (covarianceSEXP) opt.covariance = as_flag(covarianceSEXP, "covariance");
  if (jackknifeSEXP) opt.jackknife = as_flag(jackknifeSEXP, "jackknife");
  opt.family = as_arg<std::string>(familySEXP, "family");
  return opt;
}

}  // namespace quorlin

#endif
