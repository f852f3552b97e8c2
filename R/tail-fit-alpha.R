# The tail above a given start: the one estimate of alpha every function
# reports (T over the tail's pairs, through the level a Pareto tail of that
# alpha has), its interval, widened for the bias of a tail that is Pareto
# only to first order (the extended Pareto fit, tail-fit-second-order.R),
# and the maximum-likelihood estimate kept beside it. Everything here works
# on the values relative to the start, so it is free of the data's unit and
# order.

# Maximum-likelihood alpha with the start as the scale, at the starts with
# k[i] values at or above them, from a sorted sample s: k / sum(log(x / u)).
# (The same estimate as the Pareto family's ml_pareto() on the tail's
# values), from the cumulative sums of the logarithms from the top.
tail_mle_path <- function(s, k) {
  L <- rev(log(s))
  cs <- cumsum(L)
  sum_k <- cs[k] - k * L[k]
  ifelse(sum_k > 0, k / sum_k, NA_real_)
}

# Alpha above a start: z the values at or above the start u. The estimate
# is alpha of the level T takes over the pairs of z (T is free of where the
# tail starts, so its estimate over the tail is the Pareto tail's level):
# T at the start, with its own variance, had a smaller mean rms error than
# the maximum-likelihood estimate at the same start in the validation at
# n = 300, about the same at 1000 and a larger one at 5000 (long clean
# tails, where maximum likelihood is efficient). Its interval at conf.level joins three: T's own (T -/+ z se,
# through the same map), the exact interval of a Pareto tail above u (the
# sum of the logarithms of the k - 1 values above u is gamma with shape
# k - 1 and rate alpha), and the extended Pareto fit's interval on the log
# scale, at the level 2 conf.level - 1 (epd_z()), which allows for the
# bias of a tail that is Pareto only to first order. The interval so always
# contains the estimate. `ml` is the maximum-likelihood k / sum(log(z / u)),
# `level` T and its standard error: tail_level(z), unless the caller has it
# already (it does not depend on conf.level).
tail_alpha_at <- function(z, u, conf.level = 0.95, lev = NULL) {
  ly <- tail_log_ratios(z, u)
  k <- length(ly)
  S <- sum(ly)
  out <- list(estimate = NA_real_, conf.int = c(NA_real_, NA_real_),
              level = c(value = NA_real_, se = NA_real_), ml = NA_real_,
              exact = c(NA_real_, NA_real_), epd = NA_real_,
              epd_int = c(NA_real_, NA_real_),
              epd_slow = list(alpha = NA_real_, conf.int = c(NA_real_, NA_real_),
                              rho = epd_rho_slow, p.value = NA_real_), n_tail = k)
  if (k < 4 || !(S > 0)) return(out)
  lev <- lev %||% tail_level(z)
  out$level <- lev
  if (!is.finite(lev[["value"]]) || !is.finite(lev[["se"]])) return(out)
  a <- (1 - conf.level) / 2
  zq <- stats::qnorm(1 - a)
  est <- pareto_alpha(min(max(lev[["value"]], 0), 1))
  t_int <- pareto_alpha(pmin(pmax(lev[["value"]] + c(1, -1) * zq * lev[["se"]], 0), 1))
  exact <- stats::qgamma(c(a, 1 - a), k - 1) / S
  out$estimate <- est
  out$ml <- k / S
  out$exact <- exact
  ci <- range(exact, t_int, est)
  lyp <- ly[ly > 0]
  e <- epd_fit(lyp)
  if (!is.null(e) && is.finite(e$se_log)) {
    out$epd <- e$alpha
    out$epd_int <- epd_interval(e, zq)
    ci <- range(ci, epd_interval(e, epd_z(conf.level)))
  }
  e2 <- epd_fit(lyp, epd_rho_slow)
  if (!is.null(e2) && is.finite(e2$se_log)) {
    # the Pareto tail's log-likelihood on the same values (delta = 0)
    kp <- length(lyp)
    ll0 <- kp * log(kp / S) - (kp / S + 1) * S
    p2 <- stats::pchisq(2 * max(e2$loglik - ll0, 0), 1, lower.tail = FALSE)
    out$epd_slow <- list(alpha = e2$alpha, conf.int = epd_interval(e2, zq),
                         rho = epd_rho_slow, p.value = p2)
    if (p2 < epd_slow_level && e2$se_log <= epd_slow_se) {
      ci <- range(ci, epd_interval(e2, epd_z(conf.level)))
    }
  }
  out$conf.int <- ci
  out
}

# The interval at a chosen start, carrying the start's own uncertainty:
# `ci` joined with the exact intervals of a Pareto tail (as in
# tail_alpha_at()) at every higher candidate start with at least a quarter
# of the chosen start's k values (`counts`: the candidates' numbers of
# values at or above them, in the sorted sample y). Where a tail of 50
# values lies above a body, the chosen start is often in the body, and the
# interval there alone covered alpha in 64-77% of the samples at n = 1000;
# the higher candidates' intervals bring back the tail above the bend
# (validation/TAIL-START.md).
join_higher_exact <- function(ci, y, k, counts, conf.level) {
  kk <- unique(counts[counts < k & counts >= k / 4 & counts >= 5])
  if (!length(kk) || anyNA(ci)) return(ci)
  a <- (1 - conf.level) / 2
  n <- length(y)
  # the sums of the logarithms relative to each start (ratios, so that the
  # sums are the same in any unit that is a power of two away)
  S <- vapply(kk, function(kj) sum(tail_log_ratios(y[(n - kj + 1L):n], y[n - kj + 1L])), 0)
  ok <- is.finite(S) & S > 0
  if (!any(ok)) return(ci)
  range(ci, stats::qgamma(a, kk[ok] - 1) / S[ok], stats::qgamma(1 - a, kk[ok] - 1) / S[ok])
}

# T over all pairs of the values z, and its standard error. T is free of
# any power of two the values are multiplied by (to the last bit), so z is
# taken in whatever unit the caller works in (the tail start's, a test's
# canonical one) and not moved again. For a tail that is the whole of the
# tail start's sample this is the start grid's entry at its lowest
# candidate (tail_level_of()).
tail_level <- function(z) {
  z <- sorted(z)
  tail_level_of(curve_engine(z, tail_family, z[1], covariance = TRUE), 1L)
}

# T and its standard error at entry i of an engine result.
tail_level_of <- function(e, i) {
  c(value = e$estimate[[i]], se = sqrt(max(e$cov[i, i], 0)))
}

# A tail test (Pareto family on the values z at or above u) reporting alpha
# as tail_start() does at that start; it keeps the tail (`tail_values`, at or
# above `tail_start`) for intervals at other levels.
with_tail_alpha <- function(t, z, u, conf.level) {
  z <- z[z >= u]
  ta <- tail_alpha_at(z, u, conf.level)
  if (!is.finite(ta$estimate)) return(t)
  t$estimate[] <- ta$estimate
  t$conf.int[] <- ta$conf.int
  t$tail_values <- z
  t$tail_start <- u
  t$tail_level <- ta$level
  t
}

# The logarithms of the values relative to the start, computed so as not
# to overflow.
tail_log_ratios <- function(z, u) {
  y <- z / u
  if (all(is.finite(y))) log(y) else log(z) - log(u)
}
