#' quorlin: pairwise ratio statistics for choosing a tail model
#'
#' Every pair of sample values \eqn{a \le b} gives the ratio kernel
#' \eqn{(b - a) / (a + b)}. Averaged over the pairs above a threshold it gives
#' three statistics, each flat in the threshold exactly when the sample comes
#' from its family:
#' * **G**, over the pairs whose sum exceeds the threshold: gamma;
#' * **S**, over the pairs whose product exceeds it: lognormal;
#' * **T**, over the pairs of values at or above it: Pareto.
#'
#' The compiled routines: [g_scalar()], [s_scalar()], [t_scalar()] and their
#' components [g_comp()], [s_comp()], [t_comp()]; T at every order statistic,
#' [t_rec()]; variances [var_gamma()], [var_lnorm()], [var_pareto()]; bands
#' [ci_gamma()], [ci_lnorm()], [ci_pareto()].
#'
#' @keywords internal
#' @useDynLib quorlin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
