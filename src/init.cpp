// The boundary with R: one wrapper per routine and the routine table (the
// conversions they share are in convert.h).
//
// Every wrapper opens the random-number scope before touching its arguments,
// converts them from the last to the first (so the rightmost bad argument is
// the one reported), and lets BEGIN_RCPP / END_RCPP turn any exception into
// an R error condition. The thirteen routines convert with Rcpp's own
// messages; the later ones name the argument in theirs. The wrappers of the
// same shape share one body.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "convert.h"
#include "core.h"
#include "bins.h"
#include "colstats.h"
#include "engine.h"
#include "grid_counts.h"
#include "process.h"
#include "progress.h"
#include "sample.h"
#include "censored.h"

using Rcpp::NumericVector;

namespace {

// The two overloads let point_call stay one template, with the routine's return type choosing the
// conversion. They must be declared above it: when the template is instantiated, a later lookup
// searches only the namespaces tied to the argument's type, and this unnamed one is not among
// them.
Rcpp::RObject to_r(double value) { return Rcpp::wrap(value); }
Rcpp::RObject to_r(const quorlin::Components& c) {
  return quorlin::as_r_vector(c);
}

// The three shapes of call. Each opens the random-number scope first, then
// converts the arguments from the last to the first, one statement each (the
// order in which a compiler evaluates function arguments is not fixed), calls
// the statistic and converts its result; BEGIN_RCPP / END_RCPP turn any
// exception into an R error condition.

template <class Result>
SEXP point_call(Result (*statistic)(const double*, std::size_t, double),
                SEXP xSEXP, SEXP uSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  // The scope is declared after `result` on purpose, since locals are destroyed in reverse order.
  // Its destructor writes the generator state back, which allocates in R and can start a garbage
  // collection, and `result` still protects the returned object at that moment. Standing inside
  // the try block, the scope also writes the state back when an exception leaves the body.
  Rcpp::RNGScope rng_scope;
  // With both arguments bad, the error is about u, because the conversion of x is not reached.
  const double u = quorlin::as_plain<double>(uSEXP);
  const NumericVector x = quorlin::as_plain_vector(xSEXP, "samples");
  // The statistic gets a bare pointer into x, so x has to stay in scope until the call returns.
  result = to_r(statistic(x.begin(), x.size(), u));
  return result;
  END_RCPP
}

// A plain function is enough here, because the three variance routines share one signature and
// return a double. The spelling of the method and the range of B are not tested in this body; both
// go to the routine as converted.
SEXP variance_call(double (*variance)(const double*, std::size_t, double,
                                      const std::string&, int),
                   SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP, SEXP BSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int B = quorlin::as_plain<int>(BSEXP);
  const std::string method = quorlin::as_plain<std::string>(methodSEXP);
  const double u = quorlin::as_plain<double>(uSEXP);
  const NumericVector x = quorlin::as_plain_vector(xSEXP, "samples");
  result = Rcpp::wrap(variance(x.begin(), x.size(), u, method, B));
  return result;
  END_RCPP
}

// The confidence level is the last argument of the R call and so the first to be converted,
// although the statistic takes it after B under another name. Swapping conversions here would
// change which error a caller with two bad arguments sees.
SEXP band_call(std::vector<double> (*band)(const double*, std::size_t,
                                           const double*, std::size_t,
                                           const std::string&, int, double),
               SEXP xSEXP, SEXP uSEXP, SEXP methodSEXP, SEXP BSEXP,
               SEXP levelSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double confidence = quorlin::as_plain<double>(levelSEXP);
  const int B = quorlin::as_plain<int>(BSEXP);
  const std::string method = quorlin::as_plain<std::string>(methodSEXP);
  const NumericVector u =
      quorlin::as_plain_vector(uSEXP, "threshold grids");
  const NumericVector x = quorlin::as_plain_vector(xSEXP, "samples");
  // The band comes back as one flat vector that must hold two numbers per threshold, because the
  // dimensions are set from u and not from the vector: 5 thresholds need 10 numbers and give a 2
  // by 5 matrix. R keeps matrix dimensions as int, hence the cast.
  result = quorlin::as_r_matrix(
      band(x.begin(), x.size(), u.begin(), u.size(), method, B, confidence), 2,
      static_cast<int>(u.size()));
  return result;
  END_RCPP
}

}  // namespace

// [[ the thirteen routines ]]

extern "C" SEXP _quorlin_g_comp(SEXP x, SEXP u) {
  return point_call(quorlin::g_comp, x, u);
}
extern "C" SEXP _quorlin_g_scalar(SEXP x, SEXP u) {
  return point_call(quorlin::g_scalar, x, u);
}
extern "C" SEXP _quorlin_var_gamma(SEXP x, SEXP u, SEXP method, SEXP B) {
  return variance_call(quorlin::var_gamma, x, u, method, B);
}
extern "C" SEXP _quorlin_ci_gamma(SEXP x, SEXP u, SEXP method, SEXP B,
                                  SEXP level) {
  return band_call(quorlin::ci_gamma, x, u, method, B, level);
}
extern "C" SEXP _quorlin_s_comp(SEXP x, SEXP u) {
  return point_call(quorlin::s_comp, x, u);
}
extern "C" SEXP _quorlin_s_scalar(SEXP x, SEXP u) {
  return point_call(quorlin::s_scalar, x, u);
}
extern "C" SEXP _quorlin_var_lnorm(SEXP x, SEXP u, SEXP method, SEXP B) {
  return variance_call(quorlin::var_lnorm, x, u, method, B);
}
extern "C" SEXP _quorlin_ci_lnorm(SEXP x, SEXP u, SEXP method, SEXP B,
                                  SEXP level) {
  return band_call(quorlin::ci_lnorm, x, u, method, B, level);
}

// This wrapper has its own body because the routine takes no threshold and returns a matrix, which
// fits none of the three shared shapes.
extern "C" SEXP _quorlin_t_rec(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const NumericVector x = quorlin::as_plain_vector(xSEXP, "samples");
  const std::vector<double> rec = quorlin::t_rec(x.begin(), x.size());
  // The row count is derived from the result and not from x: the flat vector holds two columns of
  // equal length, so 8 numbers become a 4 by 2 matrix and an empty vector a 0 by 2 one.
  result = quorlin::as_r_matrix(rec, static_cast<int>(rec.size() / 2), 2);
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_t_scalar(SEXP x, SEXP u) {
  return point_call(quorlin::t_scalar, x, u);
}
extern "C" SEXP _quorlin_t_comp(SEXP x, SEXP u) {
  return point_call(quorlin::t_comp, x, u);
}
extern "C" SEXP _quorlin_var_pareto(SEXP x, SEXP u, SEXP method, SEXP B) {
  return variance_call(quorlin::var_pareto, x, u, method, B);
}
extern "C" SEXP _quorlin_ci_pareto(SEXP x, SEXP u, SEXP method, SEXP B,
                                   SEXP level) {
  return band_call(quorlin::ci_pareto, x, u, method, B, level);
}

// [[ the curve engine ]]

extern "C" SEXP _quorlin_curve_engine(SEXP xSEXP, SEXP uSEXP, SEXP familySEXP,
                                      SEXP jackknifeSEXP, SEXP covarianceSEXP,
                                      SEXP BSEXP, SEXP backendSEXP,
                                      SEXP threadsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // The six options are converted in a single call before u and x, so a bad option is reported
  // ahead of bad data. The order among the six is decided inside engine_options.
  const quorlin::EngineOptions opt =
      quorlin::engine_options(familySEXP, jackknifeSEXP, covarianceSEXP, BSEXP,
                     backendSEXP, threadsSEXP);
  const NumericVector u =
      quorlin::as_numeric_vector(uSEXP, "u", "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "x", "samples");
  // The engine works on raw pointers, while engine_list also receives u as an R vector to build
  // the returned list. Both u and x must outlive this statement.
  result = quorlin::engine_list(
      quorlin::curve_engine(x.begin(), x.size(), u.begin(), u.size(), opt), u);
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_curve_replicates(SEXP xSEXP, SEXP uSEXP,
                                          SEXP familySEXP, SEXP BSEXP,
                                          SEXP backendSEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // The two null pointers stand in for the jackknife and covariance arguments, which this entry
  // point does not have. A null pointer is not R's NULL, which is a real object, so engine_options
  // must test for it before treating the argument as an R value.
  const quorlin::EngineOptions opt = quorlin::engine_options(
      familySEXP, nullptr, nullptr, BSEXP, backendSEXP, threadsSEXP);
  const NumericVector u =
      quorlin::as_numeric_vector(uSEXP, "u", "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "x", "samples");
  const std::vector<double> reps =
      quorlin::curve_replicates(x.begin(), x.size(), u.begin(), u.size(), opt);
  // One row per replicate and one column per threshold, the layout that the bootstrap variances
  // expect with one share per column. A negative B would be an invalid dimension, so B = -1 gives
  // a matrix with 0 rows.
  result = quorlin::as_r_matrix(reps, opt.B < 0 ? 0 : opt.B,
                                static_cast<int>(u.size()));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_pair_counts(SEXP xSEXP, SEXP uSEXP, SEXP familySEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  // The string is only converted here. A name outside the four that by_family knows throws there,
  // before the sample is looked at, and reaches R as an error.
  const std::string family = quorlin::as_arg<std::string>(familySEXP, "family");
  const NumericVector u =
      quorlin::as_numeric_vector(uSEXP, "u", "threshold grids");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "x", "samples");
  // One count per threshold, in the order of u. The counts stay doubles because they outgrow an
  // int: with n = 100000 there can be 4999950000 pairs, above the int limit of 2147483647.
  result = Rcpp::wrap(
      quorlin::pair_counts(x.begin(), x.size(), u.begin(), u.size(), family));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_bootstrap_variances(SEXP repsSEXP, SEXP shareSEXP,
                                             SEXP nSEXP, SEXP familySEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const std::string family = quorlin::as_arg<std::string>(familySEXP, "family");
  const double n = quorlin::as_arg<double>(nSEXP, "n");
  const NumericVector share =
      quorlin::as_numeric_vector(shareSEXP, "share", "shares");
  const Rcpp::NumericMatrix reps =
      quorlin::as_arg<Rcpp::NumericMatrix>(repsSEXP, "reps");
  // The routine receives the shares as a bare pointer, with the column count of `reps` as their
  // only length, so a mismatch has to be stopped here.
  if (reps.ncol() != share.size()) {
    throw std::invalid_argument("`reps` needs one column per share.");
  }
  result = Rcpp::wrap(quorlin::bootstrap_variances(
      reps.begin(), static_cast<std::size_t>(reps.nrow()),
      static_cast<std::size_t>(reps.ncol()), n, share.begin(), family));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_band_from_variances(SEXP estSEXP, SEXP shareSEXP,
                                             SEXP VSEXP, SEXP nSEXP,
                                             SEXP levelSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double confidence = quorlin::as_arg<double>(levelSEXP, "level");
  const double n = quorlin::as_arg<double>(nSEXP, "n");
  const NumericVector V = quorlin::as_numeric_vector(VSEXP, "V", "variances");
  const NumericVector share =
      quorlin::as_numeric_vector(shareSEXP, "share", "shares");
  const NumericVector est =
      quorlin::as_numeric_vector(estSEXP, "est", "estimates");
  // Only the length of `est` is passed on, and the other two vectors are read through pointers, so
  // all three lengths must agree before the call.
  if (share.size() != est.size() || V.size() != est.size()) {
    throw std::invalid_argument(
        "Estimates, shares and variances need the same length.");
  }
  // Same shape as the bands of band_call: two rows and one column per estimate.
  result = quorlin::as_r_matrix(
      quorlin::band_from_variances(est.begin(), share.begin(), V.begin(),
                                   est.size(), n, confidence),
      2, static_cast<int>(est.size()));
  return result;
  END_RCPP
}

extern "C" SEXP _quorlin_curve_bins(SEXP xSEXP, SEXP sizesSEXP, SEXP posSEXP,
                                    SEXP familySEXP, SEXP threadsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int threads = quorlin::as_arg<int>(threadsSEXP, "threads");
  const std::string family = quorlin::as_arg<std::string>(familySEXP, "family");
  const Rcpp::IntegerVector pos = quorlin::as_arg<Rcpp::IntegerVector>(posSEXP, "pos");
  const Rcpp::IntegerVector sizes =
      quorlin::as_arg<Rcpp::IntegerVector>(sizesSEXP, "sizes");
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "x", "samples");
  const std::size_t columns = static_cast<std::size_t>(sizes.size());
  // The sum is kept in a double because many int sizes together can exceed the int range, while
  // whole numbers stay exact in a double up to 2^53.
  double total = 0;
  for (int v : sizes) total += v;
  // The test for zero columns must come first: it short-circuits the remainder below, which would
  // otherwise divide by zero.
  if (columns == 0 || total != static_cast<double>(x.size()) ||
      pos.size() % sizes.size() != 0) {
    throw std::invalid_argument(
        "`sizes` must add up to the length of `x`, and `pos` hold the same "
        "number of positions for every sample.");
  }
  // `pos` holds m positions for each sample, one sample after the other. With sizes 3 and 2, x has
  // 5 values; 8 positions then give m = 4 and a result of 2 * (4 + 1) = 10 rows by 2 columns. An
  // empty `pos` is accepted and gives m = 0, so 2 rows.
  const std::size_t m = static_cast<std::size_t>(pos.size()) / columns;
  result = quorlin::as_r_matrix(
      quorlin::curve_bins(x.begin(), sizes.begin(), columns, pos.begin(), m,
                          family, threads),
      static_cast<int>(2 * (m + 1)), static_cast<int>(columns));
  return result;
  END_RCPP
}

// Columns of z drawn at random added to sums, round by round (bins.h): a
// new matrix, sums and z untouched.
extern "C" SEXP _quorlin_add_drawn_columns(SEXP sumsSEXP, SEXP zSEXP, SEXP idxSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const Rcpp::IntegerVector idx = quorlin::as_arg<Rcpp::IntegerVector>(idxSEXP, "idx");
  const Rcpp::NumericMatrix z = quorlin::as_arg<Rcpp::NumericMatrix>(zSEXP, "z");
  const Rcpp::NumericMatrix sums = quorlin::as_arg<Rcpp::NumericMatrix>(sumsSEXP, "sums");
  const std::size_t rows = static_cast<std::size_t>(z.nrow());
  const std::size_t cols = static_cast<std::size_t>(z.ncol());
  if (static_cast<std::size_t>(sums.nrow()) != rows ||
      static_cast<std::size_t>(sums.ncol()) != cols || cols == 0 ||
      static_cast<std::size_t>(idx.size()) % cols != 0) {
    throw std::invalid_argument(
        "`sums` must have the shape of `z`, and `idx` a whole number of rounds "
        "of its columns.");
  }
  Rcpp::NumericMatrix out = Rcpp::clone(sums);
  quorlin::add_drawn_columns(z.begin(), rows, cols, idx.begin(),
                             static_cast<std::size_t>(idx.size()) / cols, out.begin());
  result = out;
  return result;
  END_RCPP
}

// The column statistics of the maximum-likelihood shapes (colstats.h): 0
// the gamma gap, 1 the sdlog, 2 the sum of log excesses over the minimum.
// `y` the columns one after another, `rows` values each (a matrix, or a
// vector as one column: no copy made of it).
extern "C" SEXP _quorlin_column_log_moments(SEXP ySEXP, SEXP rowsSEXP, SEXP whatSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const int what = quorlin::as_arg<int>(whatSEXP, "what");
  const int rows = quorlin::as_arg<int>(rowsSEXP, "rows");
  const NumericVector y = quorlin::as_arg<NumericVector>(ySEXP, "y");
  if (what < 0 || what > 2) throw std::invalid_argument("`what` must be 0, 1 or 2.");
  if (rows < 1 || y.size() % rows != 0) {
    throw std::invalid_argument("`y` must hold a whole number of columns of `rows` values.");
  }
  const std::size_t cols = static_cast<std::size_t>(y.size()) / static_cast<std::size_t>(rows);
  NumericVector out(cols);
  quorlin::column_log_moments(y.begin(), static_cast<std::size_t>(rows), cols,
                              static_cast<quorlin::LogMoment>(what), out.begin());
  result = out;
  return result;
  END_RCPP
}

// The distinct values of a sorted sample (sample.h): NA when one is NaN.
extern "C" SEXP _quorlin_count_distinct(SEXP xSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const NumericVector x = quorlin::as_numeric_vector(xSEXP, "x", "samples");
  const long long rises = quorlin::count_rises(x.begin(), x.size());
  // A sorted sample has one more distinct value than it has rises: 1, 1, 2, 5 rises twice and
  // holds 3 values. A negative count marks a NaN. Both branches are int, so R receives an integer
  // in either case.
  result = Rcpp::wrap(rises < 0 ? NA_INTEGER : static_cast<int>(rises + 1));
  return result;
  END_RCPP
}

// The memory budget (process.h): of this process when `readings` is NULL,
// with the readings it comes from; else of the readings given, in the order
// of MemoryReadings (for tests).
extern "C" SEXP _quorlin_memory_budget(SEXP readingsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  // Unlike the other wrappers, this one opens no random-number scope, so the wrapper itself
  // neither loads nor stores R's generator state.
  if (Rf_isNull(readingsSEXP)) {
    const quorlin::MemoryReadings r = quorlin::read_memory();
    // The first seven entries follow the order that the other branch reads, so they can be passed
    // back as `readings` once the eighth, the budget, is dropped.
    result = NumericVector::create(
        Rcpp::_["available"] = r.available, Rcpp::_["as_limit"] = r.as_limit,
        Rcpp::_["as_used"] = r.as_used, Rcpp::_["data_limit"] = r.data_limit,
        Rcpp::_["data_used"] = r.data_used, Rcpp::_["cgroup_limit"] = r.cgroup_limit,
        Rcpp::_["cgroup_used"] = r.cgroup_used,
        Rcpp::_["budget"] = quorlin::memory_budget(r));
  } else {
    const NumericVector v = quorlin::as_numeric_vector(readingsSEXP, "readings", "memory readings");
    // The length is tested before the seven elements are indexed below.
    if (v.size() != 7) throw std::invalid_argument("`readings` must hold 7 numbers.");
    // The fields are filled by position and names on the R vector are ignored. Reordering the
    // fields of MemoryReadings would still compile but shift the meaning of the numbers, so this
    // line and the order of the named vector above must change with it.
    const quorlin::MemoryReadings r{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    result = Rcpp::wrap(quorlin::memory_budget(r));
  }
  return result;
  END_RCPP
}

// The memory groups named by a text of /proc/self/cgroup (process.h): their
// directories, and "v2" or "v1" for each (for tests).
extern "C" SEXP _quorlin_cgroup_dirs(SEXP textSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const std::string text = quorlin::as_plain<std::string>(textSEXP);
  const std::vector<quorlin::CgroupDir> dirs = quorlin::cgroup_dirs(text);
  Rcpp::CharacterVector dir(dirs.size()), kind(dirs.size());
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    dir[i] = dirs[i].dir;
    kind[i] = dirs[i].v2 ? "v2" : "v1";
  }
  dir.attr("names") = kind;
  result = dir;
  return result;
  END_RCPP
}

// A check for a user interrupt or a time limit, for the R-side loops and
// block-wise draws between their blocks: either reaches R as it would from
// R's own code (an interrupt, or the error of setTimeLimit()).
extern "C" SEXP _quorlin_check_interrupt() {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// The kernel sums of a tail with censored values at alpha (censored.h):
// c(observed, censored, level), and with `rows` TRUE the attribute "rows".
// `observed` is skipped (0) when `rows` is FALSE.
extern "C" SEXP _quorlin_censored_pairs(SEXP zSEXP, SEXP observedSEXP,
                                        SEXP alphaSEXP, SEXP rowsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool rows = quorlin::as_arg<bool>(rowsSEXP, "rows");
  const double alpha = quorlin::as_arg<double>(alphaSEXP, "alpha");
  const Rcpp::LogicalVector observed =
      quorlin::as_arg<Rcpp::LogicalVector>(observedSEXP, "observed");
  const NumericVector z = quorlin::as_numeric_vector(zSEXP, "z", "samples");
  if (observed.size() != z.size()) {
    throw std::invalid_argument("`observed` needs one flag per value of `z`.");
  }
  if (!(alpha > 0) || !std::isfinite(alpha)) {
    throw std::invalid_argument("`alpha` must be positive and finite.");
  }
  const quorlin::CensoredPairSums s = quorlin::censored_pair_sums(
      z.begin(), observed.begin(), z.size(), alpha, rows, rows);
  NumericVector out = NumericVector::create(s.observed, s.censored, s.level);
  if (rows) out.attr("rows") = Rcpp::wrap(s.rows);
  result = out;
  return result;
  END_RCPP
}

// The expected kernel of a censored pair at each log ratio of `lambda`
// (censored.h): one value censored, or (`both` TRUE) both.
extern "C" SEXP _quorlin_expected_kernel(SEXP alphaSEXP, SEXP lambdaSEXP,
                                         SEXP bothSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const bool both = quorlin::as_arg<bool>(bothSEXP, "both");
  const NumericVector lambda =
      quorlin::as_numeric_vector(lambdaSEXP, "lambda", "log ratios");
  const double alpha = quorlin::as_arg<double>(alphaSEXP, "alpha");
  if (!(alpha > 0) || !std::isfinite(alpha)) {
    throw std::invalid_argument("`alpha` must be positive and finite.");
  }
  NumericVector out(lambda.size());
  for (R_xlen_t i = 0; i < lambda.size(); ++i) {
    out[i] = quorlin::expected_kernel(alpha, lambda[i], both);
  }
  result = out;
  return result;
  END_RCPP
}

// The progress hook of the long compiled calls (progress.h): a function of
// one number, or NULL for none. Returns NULL.
extern "C" SEXP _quorlin_progress_hook(SEXP funSEXP) {
  BEGIN_RCPP
  if (!Rf_isNull(funSEXP) && !Rf_isFunction(funSEXP)) {
    throw std::invalid_argument("`fun` must be a function or NULL.");
  }
  quorlin::set_progress_hook(funSEXP);
  return R_NilValue;
  END_RCPP
}

// [[ registration ]]

// R stores every entry point as DL_FUNC; the detour through void (*)() is the
// cast that compilers accept between function pointer types.
template <class F>
DL_FUNC routine(F f) {
  // The cast drops the parameter list, so the compiler can no longer check a wrapper against the
  // argument count in the table below.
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
    {"_quorlin_curve_engine", routine(&_quorlin_curve_engine), 8},
    {"_quorlin_curve_replicates", routine(&_quorlin_curve_replicates), 6},
    {"_quorlin_pair_counts", routine(&_quorlin_pair_counts), 3},
    {"_quorlin_bootstrap_variances", routine(&_quorlin_bootstrap_variances), 4},
    {"_quorlin_band_from_variances", routine(&_quorlin_band_from_variances), 5},
    {"_quorlin_curve_bins", routine(&_quorlin_curve_bins), 5},
    {"_quorlin_memory_budget", routine(&_quorlin_memory_budget), 1},
    {"_quorlin_count_distinct", routine(&_quorlin_count_distinct), 1},
    {"_quorlin_add_drawn_columns", routine(&_quorlin_add_drawn_columns), 3},
    {"_quorlin_check_interrupt", routine(&_quorlin_check_interrupt), 0},
    {"_quorlin_cgroup_dirs", routine(&_quorlin_cgroup_dirs), 1},
    {"_quorlin_censored_pairs", routine(&_quorlin_censored_pairs), 4},
    {"_quorlin_expected_kernel", routine(&_quorlin_expected_kernel), 3},
    {"_quorlin_progress_hook", routine(&_quorlin_progress_hook), 1},
    {"_quorlin_column_log_moments", routine(&_quorlin_column_log_moments), 3},
    {NULL, NULL, 0}};

// R runs this function by its name when it loads the library. A forked child inherits the loaded
// library and does not run it again, so what is noted here stays that of the loading process.
extern "C" void R_init_quorlin(DllInfo* dll) {
  quorlin::note_loading_process();
  R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
  // With dynamic lookup off, R finds routines by name only through the table, so a new wrapper
  // cannot be called by name until it has a row there.
  R_useDynamicSymbols(dll, FALSE);
}
