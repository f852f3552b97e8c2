// The boundary with R: one wrapper per routine and the routine table.
//
// Every wrapper opens the random-number scope before touching its arguments,
// converts them from the last to the first (so the rightmost bad argument is
// the one reported), and lets BEGIN_RCPP / END_RCPP turn any exception into
// an R error condition.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <string>

#include "convert.h"
#include "core.h"

using Rcpp::NumericVector;

// [[ point statistics ]]

extern "C" SEXP _quorlin_g_comp(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_vector(quorlin::g_comp(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_g_scalar(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::g_scalar(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_s_comp(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_vector(quorlin::s_comp(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_s_scalar(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::s_scalar(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_t_rec(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  const std::vector<double> rec = quorlin::t_rec(x.begin(), x.size());
  result = quorlin::as_r_matrix(rec, static_cast<int>(rec.size() / 2), 2);
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_t_scalar(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::t_scalar(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_t_comp(SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_vector(quorlin::t_comp(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

// [[ variance at one threshold ]]

extern "C" SEXP _quorlin_var_gamma(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                   SEXP BSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::var_gamma(x.begin(), x.size(), u, method, B));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_var_lnorm(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                   SEXP BSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::var_lnorm(x.begin(), x.size(), u, method, B));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_var_pareto(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                    SEXP BSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const double u = Rcpp::as<double>(uSEXP);
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = Rcpp::wrap(quorlin::var_pareto(x.begin(), x.size(), u, method, B));
  return result;
  END_RCPP
}

// [[ bands over a grid of thresholds ]]

extern "C" SEXP _quorlin_ci_gamma(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                  SEXP BSEXP, SEXP levelSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double level = Rcpp::as<double>(levelSEXP);
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const NumericVector u = quorlin::as_numeric_vector(uSEXP, "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_matrix(
      quorlin::ci_gamma(x.begin(), x.size(), u.begin(), u.size(), method, B,
                        level),
      2, static_cast<int>(u.size()));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_ci_lnorm(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                  SEXP BSEXP, SEXP levelSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double level = Rcpp::as<double>(levelSEXP);
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const NumericVector u = quorlin::as_numeric_vector(uSEXP, "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_matrix(
      quorlin::ci_lnorm(x.begin(), x.size(), u.begin(), u.size(), method, B,
                        level),
      2, static_cast<int>(u.size()));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_ci_pareto(SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP,
                                   SEXP BSEXP, SEXP levelSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double level = Rcpp::as<double>(levelSEXP);
  const int B = Rcpp::as<int>(BSEXP);
  const std::string method = Rcpp::as<std::string>(methodSEXP);
  const NumericVector u = quorlin::as_numeric_vector(uSEXP, "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "samples");
  result = quorlin::as_r_matrix(
      quorlin::ci_pareto(x.begin(), x.size(), u.begin(), u.size(), method, B,
                         level),
      2, static_cast<int>(u.size()));
  return result;
  END_RCPP
}

// [[ registration ]]

// R stores every entry point as DL_FUNC; the detour through void (*)() is the
// cast that compilers accept between function pointer types.
template <class F>
DL_FUNC routine(F f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

static const R_CallMethodDef call_entries[] = {
    {"_quorlin_g_comp", routine(&_quorlin_g_comp), 2},
    {"_quorlin_g_scalar", routine(&_quorlin_g_scalar), 2},
    {"_quorlin_var_gamma", routine(&_quorlin_var_gamma), 4},
    {"_quorlin_ci_gamma", routine(&_quorlin_ci_gamma), 5},
    {"_quorlin_s_comp", routine(&_quorlin_s_comp), 2},
    {"_quorlin_s_scalar", routine(&_quorlin_s_scalar), 2},
    {"_quorlin_var_lnorm", routine(&_quorlin_var_lnorm), 4},
    {"_quorlin_ci_lnorm", routine(&_quorlin_ci_lnorm), 5},
    {"_quorlin_t_rec", routine(&_quorlin_t_rec), 1},
    {"_quorlin_t_scalar", routine(&_quorlin_t_scalar), 2},
    {"_quorlin_t_comp", routine(&_quorlin_t_comp), 2},
    {"_quorlin_var_pareto", routine(&_quorlin_var_pareto), 4},
    {"_quorlin_ci_pareto", routine(&_quorlin_ci_pareto), 5},
    {NULL, NULL, 0}};

extern "C" void R_init_quorlin(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
