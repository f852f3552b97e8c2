#' Samples from the three families with known parameters
#'
#' One sample of 1000 values from each family, for seeing what a flat curve
#' looks like: each statistic is flat, at a known level, on the sample of its
#' own family, and drifts on the other two.
#'
#' @format A data frame with 1000 rows and 3 columns:
#' \describe{
#'   \item{gamma}{gamma, shape 2, rate 1: G level 0.375.}
#'   \item{lnorm}{lognormal, meanlog 0, sdlog 1: S level 0.4504.}
#'   \item{pareto}{Pareto, tail index 1.5, lower bound 1: T level 0.2883.}
#' }
#' Values are rounded to 6 significant digits. Made by
#' `data-raw/tailsamples.R` in the package sources.
#' @examples
#' gamma_shape(g_scalar(tailsamples$gamma, 2))   # near 2
#' pareto_alpha(t_scalar(tailsamples$pareto, 3))  # near 1.5
"tailsamples"
