#' The level of each statistic for its own family, and back
#'
#' On a sample from its family each statistic is flat in the threshold, at a
#' level that depends only on the family's shape parameter:
#' * gamma with shape \eqn{k}{k} (any scale):
#'   \eqn{G = \Gamma(k + 1/2) / (\sqrt{\pi}\,\Gamma(k + 1))}{G = Gamma(k + 1/2) / (sqrt(pi) Gamma(k + 1))};
#' * lognormal with log-standard deviation \eqn{\sigma}{sigma} (any log-mean):
#'   \eqn{S = 2 \int_0^\infty \tanh(\sigma z / \sqrt 2)\, \phi(z)\, dz}{S = 2 * integral over z > 0 of tanh(sigma z / sqrt(2)) phi(z) dz, phi the standard normal density};
#' * Pareto with tail index \eqn{\alpha}{alpha} (any scale), above its lower bound:
#'   \eqn{T = \alpha\,(\psi((\alpha + 1)/2) - \psi(\alpha / 2)) - 1}{T = alpha (psi((alpha + 1)/2) - psi(alpha/2)) - 1, psi the digamma function}.
#'
#' `gamma_level()`, `lnorm_level()` and `pareto_level()` map the parameter to
#' the level; `gamma_shape()`, `lnorm_sdlog()` and `pareto_alpha()` invert
#' them. The maps are monotone: G and T decrease from 1 to 0 as the shape or
#' tail index grows, S increases from 0 to 1 with \eqn{\sigma}{sigma}. A level
#' of 0 or 1 maps to the matching end of the parameter range (0 or `Inf`); a
#' level outside \eqn{[0, 1]}{[0, 1]} is an error (the statistics cannot
#' take such values); `NA` stays `NA`.
#'
#' @param shape Gamma shape \eqn{k > 0}{k > 0}.
#' @param sdlog Lognormal log-standard deviation \eqn{\sigma \ge 0}{sigma >= 0}.
#' @param alpha Pareto tail index \eqn{\alpha > 0}{alpha > 0}.
#' @param level Values of the statistic.
#' @return A numeric vector the length of the input.
#' @examples
#' gamma_level(c(0.5, 1, 2))    # 0.6366 0.5 0.375
#' lnorm_level(c(0.5, 1, 2))    # 0.2623 0.4504 0.6560
#' pareto_level(c(0.5, 1, 2))   # 0.5708 0.3863 0.2274
#' pareto_alpha(pareto_level(1.7))
#' @name level_maps
NULL

#' @rdname level_maps
#' @export
gamma_level <- function(shape) {
  check_parameter(shape, "shape")
  out <- exp(lgamma(shape + 0.5) - lgamma(shape + 1)) / sqrt(pi)
  out[!is.na(shape) & shape == 0] <- 1
  out[!is.na(shape) & shape == Inf] <- 0
  out
}

#' @rdname level_maps
#' @export
lnorm_level <- function(sdlog) {
  check_parameter(sdlog, "sdlog")
  vapply(sdlog, function(s) {
    if (is.na(s)) return(NA_real_)
    if (s == 0) return(0)
    if (s == Inf) return(1)
    integrand <- function(z) 2 * tanh(s * z / sqrt(2)) * stats::dnorm(z)
    stats::integrate(integrand, 0, Inf, rel.tol = 1e-12, abs.tol = 0,
                     subdivisions = 500L)$value
  }, 0)
}

#' @rdname level_maps
#' @export
pareto_level <- function(alpha) {
  check_parameter(alpha, "alpha")
  out <- alpha * (digamma((alpha + 1) / 2) - digamma(alpha / 2)) - 1
  # for large alpha the difference of digammas cancels: use the expansion
  # T = 1/(2 alpha) - 1/(4 alpha^3) + 1/(2 alpha^5) + O(alpha^-7)
  big <- !is.na(alpha) & alpha > 1000
  a <- alpha[big]
  out[big] <- 1 / (2 * a) - 1 / (4 * a^3) + 1 / (2 * a^5)
  out[!is.na(alpha) & alpha == 0] <- 1
  out
}

#' @rdname level_maps
#' @export
gamma_shape <- function(level) {
  invert_level(level, function(t) gamma_level(exp(t)), decreasing = TRUE)
}

#' @rdname level_maps
#' @export
lnorm_sdlog <- function(level) {
  invert_level(level, function(t) lnorm_level(exp(t)), decreasing = FALSE)
}

#' @rdname level_maps
#' @export
pareto_alpha <- function(level) {
  invert_level(level, function(t) pareto_level(exp(t)), decreasing = TRUE)
}

# Solves level_of(t) = level for t = log(parameter) by bisection on the log
# scale; levels at or beyond the ends of (0, 1) map to the ends of the
# parameter range.
invert_level <- function(level, level_of, decreasing) {
  if (!is.numeric(level)) stop_input("level", "`level` must be numeric.")
  if (any(!is.na(level) & (level < 0 | level > 1))) {
    stop_input("level", "`level` must lie in [0, 1], the range of the statistics (got %s).",
               format(level[!is.na(level) & (level < 0 | level > 1)][1]))
  }
  low_end <- if (decreasing) Inf else 0   # parameter where the level is 0
  high_end <- if (decreasing) 0 else Inf  # parameter where the level is 1
  vapply(level, function(l) {
    if (is.na(l)) return(NA_real_)
    if (l <= 0) return(low_end)
    if (l >= 1) return(high_end)
    f <- function(t) level_of(t) - l
    lo <- -30
    hi <- 30
    if (sign(f(lo)) == sign(f(hi))) return(if (sign(f(lo)) > 0) low_end else high_end)
    exp(stats::uniroot(f, c(lo, hi), tol = 1e-12)$root)
  }, 0)
}

level_of_shape <- function(family, p) {
  out <- rep(NA_real_, length(p))
  ok <- is.finite(p) & p > 0
  if (!any(ok)) return(out)
  if (family != "lnorm") {
    out[ok] <- families[[family]]$level(p[ok])
    return(out)
  }
  if (is.null(whole_cache$lnorm)) {
    t <- seq(log(1e-3), log(50), length.out = 801)
    whole_cache$lnorm <- stats::splinefun(t, lnorm_level(exp(t)))
  }
  inside <- ok & p >= 1e-3 & p <= 50
  out[inside] <- whole_cache$lnorm(log(p[inside]))
  outside <- ok & !inside
  if (any(outside)) out[outside] <- lnorm_level(p[outside])
  out
}

# The level of a family at shapes p; the lognormal map is interpolated
# from a table computed once a session, on the log scale of sdlog.
whole_cache <- new.env(parent = emptyenv())
