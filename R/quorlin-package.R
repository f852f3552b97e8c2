#' quorlin: pairwise ratio statistics for choosing a tail model
#'
#' Which of gamma, lognormal or Pareto fits the upper tail of a positive
#' sample? Every pair of sample values \eqn{a \le b}{a <= b} gives the ratio
#' kernel \eqn{(b - a) / (a + b)}{(b - a) / (a + b)}. Averaged over the pairs
#' above a threshold it gives three statistics, each flat in the threshold
#' exactly when the sample comes from its family:
#' * **G**, over the pairs whose sum exceeds the threshold: gamma;
#' * **S**, over the pairs whose product exceeds it: lognormal;
#' * **T**, over the pairs of values at or above it: Pareto.
#'
#' @section Where to start:
#' * [tail_diagnostic()]: the three curves at once, with bands; `plot()`,
#'   `summary()` and `as.data.frame()` of the result say which family fits.
#' * [tail_curve()]: one family's curve over a grid of thresholds, as a data
#'   frame with the parameter read off each point.
#' * [tail_test()]: a test of each family against the flat curve it predicts.
#' * [tail_start()]: where a Pareto tail starts, with its alpha and an
#'   interval that carries the choice of the start; [tail_quantile()] and
#'   [tail_prob()] extrapolate high quantiles and exceedance probabilities
#'   from it, with intervals.
#'
#' Every warning and message is classed (`quorlin_warning_*`,
#' `quorlin_message_*`, with the numbers in fields), as are the errors
#' (`quorlin_error_input` for a bad or unknown argument), so that scripts can
#' catch them by class.
#'
#' The level of a flat curve gives the family's shape parameter:
#' [gamma_shape()], [lnorm_sdlog()], [pareto_alpha()] and their inverses
#' ([level_maps]). [default_grid()] shows the thresholds the functions choose.
#' The bundled [tailsamples] show what flat and drifting curves look like.
#'
#' @section The compiled routines:
#' The building blocks, for programming: [g_scalar()], [s_scalar()],
#' [t_scalar()] and their components [g_comp()], [s_comp()], [t_comp()]; T at
#' every order statistic, [t_rec()]; variances [var_gamma()], [var_lnorm()],
#' [var_pareto()]; bands [ci_gamma()], [ci_lnorm()], [ci_pareto()].
#'
#' @keywords internal
#' @useDynLib quorlin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats nobs quantile
"_PACKAGE"
