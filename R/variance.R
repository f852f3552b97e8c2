#' Variance of a pairwise tail statistic at one threshold
#'
#' Estimates \eqn{n p \,\mathrm{Var}(\hat\theta)}{n p Var(theta-hat)}, the sampling variance of
#' G (`var_gamma()`), S (`var_lnorm()`) or T (`var_pareto()`) at the threshold
#' `u`, multiplied by the sample size \eqn{n}{n} and the pair share \eqn{p}{p} (the
#' third component of [g_comp()], [s_comp()] or [t_comp()]). Divide by
#' \eqn{n p}{n p} to get the variance of the statistic itself.
#'
#' Methods:
#' * `"unbiased"`: writes the statistic as a ratio \eqn{U / p}{U / p} of two
#'   U-statistics of degree two and combines unbiased estimates of their
#'   variances and covariance by the delta method. Deterministic; needs at
#'   least four values. For G and S the estimate can be negative, as an
#'   unbiased estimate of a small variance may be; for T it is set to 0 when
#'   it is negative, and is `NA` when the sums cannot be formed (a sample
#'   holding `NA`, `NaN` or infinite values).
#' * `"bootstrap"`: `B` resamples with replacement, the statistic recomputed
#'   on each and the sample variance of the finite values taken. Draws exactly
#'   `B * length(x)` uniforms from R's generator, so results follow
#'   [set.seed()].
#' * `"jackknife"`: the \eqn{n}{n} leave-one-out samples. Deterministic.
#'
#' The method name must match exactly. These are thin interfaces to the
#' compiled routines: `x` and `u` are checked as for [g_scalar()], `B` (with
#' `"bootstrap"` only) must be a whole number from 19 to 100000, and the
#' values then reach the compiled code unchanged. Long calls can be
#' interrupted (see [g_scalar()]).
#'
#' @section Missing values:
#' `NA` is returned, whatever `method` is, when the sample has fewer than two
#' values and, for T, when fewer than two values are at least `u`. It is also
#' returned when the chosen method cannot form an estimate: `"unbiased"` on
#' fewer than four values or (G, S) with no qualifying pair, fewer than two
#' usable replicates.
#' Samples holding `NA` give a number or `NA`, but no meaningful estimate.
#'
#' @inheritParams pair_statistics
#' @param method One of `"unbiased"`, `"bootstrap"`, `"jackknife"`.
#' @param B Number of bootstrap resamples, a whole number from 19 to 100000;
#'   used (and checked) by `"bootstrap"` only.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A single number.
#' @seealso [ci_gamma()] for bands over a grid of thresholds.
#' @examples
#' x <- c(1, 2, 3, 4)
#' var_gamma(x, 0)   # all pairs qualify: about 0.049
#'
#' set.seed(1)
#' y <- rgamma(300, shape = 2)
#' u <- 2
#' v <- var_gamma(y, u, "unbiased")
#' p <- g_comp(y, u)[3]
#' sqrt(v / (length(y) * p))   # standard error of G at u
#' var_gamma(y, u, "jackknife")
#' var_gamma(y, u, "bootstrap", B = 200)
#' @name pair_variance
NULL

#' @rdname pair_variance
#' @export
var_gamma <- function(x, u, method = "unbiased", B = 1000L, ...) {
  refuse_unused(...)
  B <- check_variance_args(x, u, method, B)
  with_routine_method(.Call(`_quorlin_var_gamma`, x, u, method, B))
}

#' @rdname pair_variance
#' @export
var_lnorm <- function(x, u, method = "unbiased", B = 1000L, ...) {
  refuse_unused(...)
  B <- check_variance_args(x, u, method, B)
  with_routine_method(.Call(`_quorlin_var_lnorm`, x, u, method, B))
}

#' @rdname pair_variance
#' @export
var_pareto <- function(x, u, method = "unbiased", B = 1000L, ...) {
  refuse_unused(...)
  B <- check_variance_args(x, u, method, B)
  with_routine_method(.Call(`_quorlin_var_pareto`, x, u, method, B))
}

# The checks of a variance routine's arguments; returns B as the routine
# takes it.
check_variance_args <- function(x, u, method, B) {
  check_values(x)
  check_point(u)
  check_routine_method(method)
  check_routine_B(B, method)
}
