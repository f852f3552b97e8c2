#' Pointwise confidence bands over a grid of thresholds
#'
#' For each threshold in `u`, the two-sided normal-approximation interval
#' \deqn{\hat\theta \pm z \sqrt{V / (n p)}}{theta +/- z * sqrt(V / (n p))}
#' for G (`ci_gamma()`), S (`ci_lnorm()`) or T (`ci_pareto()`), where
#' \eqn{V}{V} is the variance from [var_gamma()], [var_lnorm()] or
#' [var_pareto()], \eqn{p}{p} the pair share and \eqn{z}{z} the normal quantile at
#' \eqn{1 - (1 - level)/2}{1 - (1 - level)/2}. Bounds are clamped to \eqn{[0, 1]}{[0, 1]}, the range of
#' the statistics on positive samples. The band is pointwise: each interval
#' covers its own threshold, not the whole curve at once.
#'
#' A threshold whose estimate, pair share or variance cannot be used gets
#' `NA` in both rows. With `"bootstrap"` the thresholds draw from R's
#' generator in the order given. These are thin interfaces to the compiled
#' routines: `x` is checked as for [g_scalar()], `u` must be a numeric vector
#' (`NA` allowed), `level` a number strictly between 0 and 1 and `B` (with
#' `"bootstrap"` only) a whole number from 19 to 100000; the values then
#' reach the compiled code unchanged. The work of all thresholds counts
#' towards the interrupt checks, so a long grid of cheap thresholds stops as
#' promptly as one costly threshold (see [g_scalar()]).
#'
#' @inheritParams pair_variance
#' @param u A numeric vector of thresholds, used in the order given.
#' @param level Confidence level, strictly between 0 and 1.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A numeric matrix with 2 rows, named `lower` and `upper`, and one
#'   column per threshold.
#' @examples
#' set.seed(1)
#' y <- rlnorm(400)
#' u <- c(0.5, 1, 2, 4)
#' rbind(S = sapply(u, function(t) s_scalar(y, t)), ci_lnorm(y, u))
#' @name pair_bands
NULL

#' @rdname pair_bands
#' @export
ci_gamma <- function(x, u, method = "unbiased", B = 1000L, level = 0.95, ...) {
  refuse_unused(...)
  B <- check_band_args(x, u, method, B, level)
  band_names(with_routine_method(.Call(`_quorlin_ci_gamma`, x, u, method, B, level)))
}

#' @rdname pair_bands
#' @export
ci_lnorm <- function(x, u, method = "unbiased", B = 1000L, level = 0.95, ...) {
  refuse_unused(...)
  B <- check_band_args(x, u, method, B, level)
  band_names(with_routine_method(.Call(`_quorlin_ci_lnorm`, x, u, method, B, level)))
}

#' @rdname pair_bands
#' @export
ci_pareto <- function(x, u, method = "unbiased", B = 1000L, level = 0.95, ...) {
  refuse_unused(...)
  B <- check_band_args(x, u, method, B, level)
  band_names(with_routine_method(.Call(`_quorlin_ci_pareto`, x, u, method, B, level)))
}

# The checks of a band routine's arguments; returns B as the routine takes
# it.
check_band_args <- function(x, u, method, B, level) {
  check_values(x)
  check_values(u, "u")
  check_routine_method(method)
  check_level(level)
  check_routine_B(B, method)
}

# The compiled bands come without dimnames; the R functions name the rows.
band_names <- function(m) {
  rownames(m) <- c("lower", "upper")
  m
}
