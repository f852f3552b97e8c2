# Alpha above a start when some values of the tail are censored: T with the
# kernel of each pair that holds a censored value replaced by its
# expectation under a Pareto tail of index alpha (src/censored.cpp), and
# alpha the root of T(alpha) = pareto_level(alpha). Its variance is the
# Hoeffding projection of the pair average, times the square of the
# estimating equation's slope factor; its interval, mapped through
# pareto_alpha(), is joined with the Wald interval of the censored maximum
# likelihood and with the censored extended Pareto fit's (a second-order
# allowance).

# The kernel sums at alpha of the sorted tail z with flags obs: c(observed,
# censored, level) (attribute "rows" with rows = TRUE).
censored_pairs <- function(z, obs, alpha, rows = FALSE) {
  .Call(`_quorlin_censored_pairs`, z, obs, alpha, rows)
}

# The roots of the estimating equations of the tails y[first:n] of the
# sorted sample y with flags obs, each searched from its censored maximum
# likelihood ml: a matrix with a row per tail and columns alpha, T, level,
# slope, row_variance (alpha NA where no bracket is found). Each pair is
# visited once for all the tails, and a tail's row is the same to the last
# bit whatever the other tails asked for with it.
censored_roots <- function(y, obs, first, ml) {
  .Call(`_quorlin_censored_roots`, y, obs, as.integer(first), as.double(ml))
}

# The tail's values in a fixed order: ascending, an exact value before a
# censored one at the same value (so that the answer is free of the order
# of the record).
record_order <- function(x, observed) order(x, !observed)

# The censored maximum likelihood of a Pareto tail above u: r / sum(log(z /
# u)), r the exact values (ReIns::cHill's 1 / H).
censored_ml <- function(z, obs, u) {
  S <- sum(tail_log_ratios(z, u))
  r <- sum(obs)
  if (r < 1 || !(S > 0)) return(NA_real_)
  r / S
}

# The estimating equation over the sorted tail z (>= u) with flags obs, in
# the tail start's unit. Returns list(estimate, conf.int, level = c(value,
# se), ml, ml_int, slope, naive) where naive is alpha of the plain T over
# the same values taken as exact (the answer that ignores the censoring).
# With full = FALSE only the estimate, T, its standard error and the slope
# factor (and the maximum likelihood) are filled in: the search over a
# tail start's candidates, which asks for the intervals of a few alone.
# `root`: the row of censored_roots() for this tail, where the caller has
# solved several tails at once.
censored_alpha_at <- function(z, obs, u, conf.level = 0.95, full = TRUE, root = NULL) {
  k <- length(z)
  r <- sum(obs)
  out <- list(estimate = NA_real_, conf.int = c(NA_real_, NA_real_),
              level = c(value = NA_real_, se = NA_real_), ml = NA_real_,
              ml_int = c(NA_real_, NA_real_), slope = NA_real_, naive = NA_real_,
              epd = NA_real_, epd_int = c(NA_real_, NA_real_), base_int = c(NA_real_, NA_real_),
              t_int = c(NA_real_, NA_real_),
              n_tail = k, n_censored = k - r)
  if (k < 4 || r < 2) return(out)
  zq <- stats::qnorm(1 - (1 - conf.level) / 2)
  ml <- censored_ml(z, obs, u)
  if (!is.finite(ml)) return(out)
  out$ml <- ml
  out$ml_int <- sort(1 / (1 / ml + c(1, -1) * zq / (ml * sqrt(r))))
  if (out$ml_int[1] < 0 || 1 / ml - zq / (ml * sqrt(r)) <= 0) out$ml_int[2] <- Inf
  # the root of T(alpha) = level(alpha), T there, each value's row and the
  # slope factor |level'| / |level' - T'|, in one compiled pass
  at <- if (is.null(root)) censored_roots(z, obs, 1L, ml)[1, ] else root
  if (is.na(at[[1]])) return(out)
  That <- at[[2]]
  slope <- at[[4]]
  se <- sqrt(4 * at[[5]] / k) * slope
  lev <- at[[3]]
  est <- at[[1]]
  out$estimate <- est
  out$level <- c(value = That, se = se)
  out$slope <- slope
  if (!full) return(out)
  out$naive <- pareto_alpha(min(max(tail_level(z)[["value"]], 0), 1))
  t_int <- pareto_alpha(pmin(pmax(lev + c(1, -1) * zq * se, 0), 1))
  out$t_int <- sort(t_int)
  ci <- range(t_int, out$ml_int, est)
  out$base_int <- ci
  # the second-order allowance: the extended Pareto fit to the tail's log
  # ratios taken as exact, its alpha times the share of exact values (the
  # censored form of ReIns::cEPD; log-scale variance that of the fit plus
  # the share's), at the level 2 conf.level - 1 as for complete tails
  ly <- tail_log_ratios(z, u)
  e <- epd_fit(ly[ly > 0])
  if (!is.null(e) && is.finite(e$se_log)) {
    pk <- r / k
    out$epd <- e$alpha * pk
    se_log <- sqrt(e$se_log^2 + (1 - pk) / (k * pk))
    out$epd_int <- out$epd * exp(c(-1, 1) * zq * se_log)
    ci <- range(ci, out$epd * exp(c(-1, 1) * epd_z(conf.level) * se_log))
  }
  out$conf.int <- ci
  out
}
