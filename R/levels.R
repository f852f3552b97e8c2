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
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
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
gamma_level <- function(shape, ...) {
  refuse_unused(...)
  check_parameter(shape, "shape")
  out <- exp(lgamma(shape + 0.5) - lgamma(shape + 1)) / sqrt(pi)
  # The difference of lgammas cancels as the shape grows (its error grows
  # like lgamma(k) * eps: 20 ulps at 10, all digits lost by 1e16), so above
  # a small shape the ratio is taken from its expansion in 1/k, directly
  # for large k and through the exact ratio recurrence below that.
  mid <- !is.na(shape) & shape >= 8 & shape < 80
  big <- !is.na(shape) & shape >= 80 & shape < Inf
  out[mid] <- vapply(shape[mid], gamma_level_recurrence, 0)
  out[big] <- gamma_level_expansion(shape[big])
  out[!is.na(shape) & shape == 0] <- 1
  out[!is.na(shape) & shape == Inf] <- 0
  out
}

# Gamma(k + 1/2) / (sqrt(pi) Gamma(k + 1)) for k >= 80, from
# Gamma(k + 1/2) / Gamma(k + 1) = k^(-1/2) (1 - 1/(8k) + 1/(128k^2) + 5/(1024k^3)
#   - 21/(32768k^4) - 399/(262144k^5) + 869/(4194304k^6) + O(k^-7)),
# whose first omitted term is below half an ulp there. k^(-1/2) is taken
# as a square root (sqrt(pi k) would overflow near the largest double).
gamma_level_expansion <- function(k) {
  r <- 1 / k
  series <- 1 - r / 8 + r^2 / 128 + 5 * r^3 / 1024 - 21 * r^4 / 32768 -
    399 * r^5 / 262144 + 869 * r^6 / 4194304
  series / sqrt(pi) / sqrt(k)
}

# The same for 8 <= k < 80: moved up to k + n >= 80 by the exact recurrence
# Gamma(k + 1/2) / Gamma(k + 1) = prod_{j < n} (k + j + 1) / (k + j + 1/2)
#   * Gamma(k + n + 1/2) / Gamma(k + n + 1).
gamma_level_recurrence <- function(k) {
  n <- ceiling(80 - k)
  j <- seq_len(n) - 1
  gamma_level_expansion(k + n) * prod((k + j + 1) / (k + j + 0.5))
}

#' @rdname level_maps
#' @export
lnorm_level <- function(sdlog, ...) {
  refuse_unused(...)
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
pareto_level <- function(alpha, ...) {
  refuse_unused(...)
  check_parameter(alpha, "alpha")
  tiny <- !is.na(alpha) & alpha > 0 & alpha < 1e-300
  out <- alpha
  a <- alpha[!tiny]
  out[!tiny] <- a * (digamma((a + 1) / 2) - digamma(a / 2)) - 1
  # for large alpha the difference of digammas cancels: use the expansion
  # T = 1/(2 alpha) - 1/(4 alpha^3) + 1/(2 alpha^5) + O(alpha^-7)
  big <- !is.na(alpha) & alpha > 1000
  a <- alpha[big]
  out[big] <- 1 / (2 * a) - 1 / (4 * a^3) + 1 / (2 * a^5)
  # for alpha near the smallest double, psi(alpha / 2) ~ -2 / alpha overflows
  # (or alpha / 2 rounds to 0): move it up with psi(z) = psi(z + 1) - 1 / z,
  # T = 1 + alpha (psi((alpha + 1)/2) - psi(alpha/2 + 1)), which is 1 there
  a <- alpha[tiny]
  out[tiny] <- 1 + a * (digamma((a + 1) / 2) - digamma(a / 2 + 1))
  out[!is.na(alpha) & alpha == 0] <- 1
  out
}

#' @rdname level_maps
#' @export
gamma_shape <- function(level, ...) {
  refuse_unused(...)
  invert_level_newton(level, function(t) gamma_level(exp(t)), gamma_log_slope,
                      decreasing = TRUE, start = function(l) log(1 / (pi * l^2)))
}

# d G / d log(k): G (psi(k + 1/2) - psi(k + 1)) k; for large k the
# digammas cancel, and -1/(2k) + 1/(8k^2) (the next term is O(k^-4)) is used
# instead.
gamma_log_slope <- function(t) {
  k <- exp(t)
  d <- ifelse(k < 1e4, digamma(k + 0.5) - digamma(k + 1), -1 / (2 * k) + 1 / (8 * k^2))
  gamma_level(k) * d * k
}

#' @rdname level_maps
#' @export
lnorm_sdlog <- function(level, ...) {
  refuse_unused(...)
  invert_level(level, function(t) lnorm_level(exp(t)), decreasing = FALSE,
               guess = lnorm_log_sdlog_guess)
}

#' @rdname level_maps
#' @export
pareto_alpha <- function(level, ...) {
  refuse_unused(...)
  invert_level_newton(level, function(t) pareto_level(exp(t)), pareto_log_slope,
                      decreasing = TRUE,
                      start = function(l) log((1 - l) / (2 * log(2) * l)))
}

# d T / d log(alpha): alpha (psi((a + 1)/2) - psi(a/2) + a/2 (psi'((a + 1)/2)
# - psi'(a/2))); beyond alpha = 1000, the derivative of the expansion that
# pareto_level() uses there.
pareto_log_slope <- function(t) {
  a <- exp(t)
  d <- ifelse(a <= 1000,
              digamma((a + 1) / 2) - digamma(a / 2) + a / 2 * (trigamma((a + 1) / 2) - trigamma(a / 2)),
              -1 / (2 * a^2) + 3 / (4 * a^4) - 5 / (2 * a^6))
  d * a
}

# The same for a level in closed form, every level at once: Newton's steps
# in t = log(parameter) with slope(t) = d level / d t, from start(level),
# each kept inside its bracket on [-30, 30] (bisection where a step would
# leave it), until a step is below 1e-15 (relative where |t| > 1). A call of
# level_of() and of slope() per step for all the levels: about six.
invert_level_newton <- function(level, level_of, slope, decreasing, start) {
  check_level_values(level)
  low_end <- if (decreasing) Inf else 0
  high_end <- if (decreasing) 0 else Inf
  out <- rep(NA_real_, length(level))
  ok <- !is.na(level)
  out[ok & level <= 0] <- low_end
  out[ok & level >= 1] <- high_end
  inner <- which(ok & level > 0 & level < 1)
  if (!length(inner)) return(out)
  l <- level[inner]
  f_lo <- level_of(rep(-30, length(l))) - l
  f_hi <- level_of(rep(30, length(l))) - l
  same <- sign(f_lo) == sign(f_hi)
  out[inner[same]] <- ifelse(sign(f_lo[same]) > 0, low_end, high_end)
  inner <- inner[!same]
  l <- l[!same]
  s_lo <- sign(f_lo[!same])
  lo <- rep(-30, length(l))
  hi <- rep(30, length(l))
  t <- pmin(pmax(start(l), -29), 29)
  t[!is.finite(t)] <- 0
  live <- seq_along(l)
  for (it in 1:200) {
    if (!length(live)) break
    tl <- t[live]
    f <- level_of(tl) - l[live]
    right <- sign(f) == s_lo[live]
    lo[live[right]] <- tl[right]
    hi[live[!right]] <- tl[!right]
    step <- -f / slope(tl)
    nt <- tl + step
    out_of <- !is.finite(nt) | nt <= lo[live] | nt >= hi[live]
    nt[out_of] <- (lo[live[out_of]] + hi[live[out_of]]) / 2
    tol <- 1e-15 * pmax(1, abs(tl))
    done <- f == 0 | (!out_of & abs(step) <= tol) | hi[live] - lo[live] <= tol
    t[live[!(f == 0)]] <- nt[!(f == 0)]
    live <- live[!done]
  }
  out[inner] <- exp(t)
  out
}

# Levels to invert: numeric, in [0, 1] (NA allowed).
check_level_values <- function(level) {
  if (!is.numeric(level)) stop_input("level", "`level` must be numeric.")
  if (any(!is.na(level) & (level < 0 | level > 1))) {
    stop_input("level", "`level` must lie in [0, 1], the range of the statistics (got %s).",
               format(level[!is.na(level) & (level < 0 | level > 1)][1]))
  }
}

# Solves level_of(t) = level for t = log(parameter) by bisection on the log
# scale; levels at or beyond the ends of (0, 1) map to the ends of the
# parameter range. `guess` (optional) gives a close t for a level: the root
# is then bracketed around it first (each level of the lognormal costs a
# numerical integral, and a narrow bracket needs a third of them).
invert_level <- function(level, level_of, decreasing, guess = NULL) {
  check_level_values(level)
  low_end <- if (decreasing) Inf else 0   # parameter where the level is 0
  high_end <- if (decreasing) 0 else Inf  # parameter where the level is 1
  vapply(level, function(l) {
    if (is.na(l)) return(NA_real_)
    if (l <= 0) return(low_end)
    if (l >= 1) return(high_end)
    f <- function(t) level_of(t) - l
    t0 <- if (is.null(guess)) NA_real_ else guess(l)
    if (is.finite(t0) && t0 > -30 && t0 < 30) {
      br <- t0 + c(-1, 1) * 1e-4
      fb <- c(f(br[1]), f(br[2]))
      if (all(is.finite(fb)) && sign(fb[1]) != sign(fb[2])) {
        return(exp(stats::uniroot(f, br, f.lower = fb[1], f.upper = fb[2], tol = 1e-12)$root))
      }
    }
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
  lnorm_table()
  inside <- ok & p >= 1e-3 & p <= 50
  out[inside] <- whole_cache$lnorm(log(p[inside]))
  outside <- ok & !inside
  if (any(outside)) out[outside] <- lnorm_level(p[outside])
  out
}

# The level of a family at shapes p; the lognormal map is interpolated
# from a table computed once a session, on the log scale of sdlog.
whole_cache <- new.env(parent = emptyenv())

# The lognormal's level on a grid of log(sdlog) from 1e-3 to 50: an
# interpolating spline of the level (whole_cache$lnorm), and one of
# log(sdlog) against the level (whole_cache$lnorm_inverse, over the levels'
# range whole_cache$lnorm_levels), made once a session from the levels that
# ship with the package (lnorm_table_levels in R/sysdata.rda, made by
# data-raw/sysdata.R from lnorm_grid_levels(), with the same bits: a test
# compares them).
lnorm_table <- function() {
  if (is.null(whole_cache$lnorm)) {
    t <- lnorm_grid()
    l <- lnorm_table_levels
    whole_cache$lnorm <- stats::splinefun(t, l)
    whole_cache$lnorm_inverse <- stats::splinefun(l, t, method = "monoH.FC")
    whole_cache$lnorm_levels <- range(l)
  }
  invisible()
}

# The table's grid of log(sdlog), and its levels computed.
lnorm_grid <- function() seq(log(1e-3), log(50), length.out = 801)
lnorm_grid_levels <- function() lnorm_level(exp(lnorm_grid()))

# A close log(sdlog) for a level of the lognormal (NA outside the table).
lnorm_log_sdlog_guess <- function(level) {
  lnorm_table()
  lim <- whole_cache$lnorm_levels
  if (level < lim[1] || level > lim[2]) return(NA_real_)
  whole_cache$lnorm_inverse(level)
}
