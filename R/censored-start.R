# Where the Pareto tail starts in a sample with censored values or
# deductibles (the record read by incomplete_sample()).
#
# Deductibles: the candidates lie at or above the largest deductible, where
# every value was recordable whatever its own deductible: T over a tail
# above it is exactly T of the whole (untruncated) sample, and the share
# above the start is a share per payment (given a loss at or above the
# deductible). Without censoring the procedure is that of tail_start() on
# the values at or above the deductible, unchanged.
#
# Censoring: at each candidate, alpha from the expected-kernel estimating
# equation (censored_alpha_at()); the flat-level test of each candidate uses
# the nested-tail correlation of T under a Pareto tail (null_start_cov())
# with the variances of the censored estimates (the Hoeffding projection
# with the slope factor), and the same stopping rule. The likelihood-ratio
# tests against truncated lognormal and Weibull tails, censored values
# entering those likelihoods by their survival (censored_lr_tests()), are
# reported at the start and do not move it; the light-tail
# checks are made with censored terms: the generalised Pareto test against
# an exponential tail, the interval's upper end, and the light-tailed
# families fitted to the whole record (`incomplete$checks` lists them).

tail_start_incomplete <- function(rec, conf.level, rule, q, B, light_alpha, light_level,
                                  light_families, seed, data_name) {
  if (per_value_deductibles(rec)) {
    return(tail_start_deductible(rec, conf.level, rule, q, B, light_alpha, light_level,
                                 light_families, seed, data_name))
  }
  dmax <- max(rec$deductible)
  keep <- rec$x >= dmax
  x <- rec$x[keep]
  obs <- rec$observed[keep]
  left <- rec$left[keep]
  info <- list(deductible = dmax, per_payment = dmax > 0,
               n_recorded = length(rec$x), n_below_deductible = sum(!keep),
               n_censored = sum(!obs), fixed_limits = rec$fixed_limits,
               n_censored_tail = 0L, km_share = NA_real_, naive = NA_real_,
               checks = "complete", n_left = sum(left),
               detection = if (any(left)) max(x[left]) else NA_real_)
  if (all(obs) && !any(left)) {
    # truncation alone: the plain procedure on the values at or above the
    # deductible
    fit <- tail_start_fit(tail_start_unit(sort(x), 0), conf.level, rule = rule, q = q, B = B,
                          light_alpha = light_alpha, light_level = light_level,
                          seed = seed, data_name = data_name, families = light_families)
    info$km_share <- fit$share
    info$observed <- rep(TRUE, length(fit$x))
    info$path <- "plain"
    fit$incomplete <- info
    class(fit) <- c("quorlin_tail_start_incomplete", class(fit))
    return(fit)
  }
  o <- record_order(x, obs)
  x <- x[o]
  obs <- obs[o]
  left <- left[o]
  n <- length(x)
  wu <- tail_start_unit(x, 0)
  y <- wu$y
  back <- wu$back
  out <- new_tail_start(n = n, level = conf.level, rule = rule, q = q, B = B,
                        light_alpha = light_alpha, light_level = light_level,
                        data_name = data_name, x = y * back)
  info$observed <- obs
  info$path <- "censored"
  info$checks <- c("exponential", "interval", "whole")
  out$light <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_,
                    fits = sample_fit_tail_ratios(numeric(0), 0L, character(0)))
  class(out) <- c("quorlin_tail_start_incomplete", class(out))
  cn <- start_counts(y)
  out$reasons$distinct <- cn$distinct
  out$reasons$needed <- cn$needed
  if (!cn$enough || sum(obs) < 2L * start_floor) {
    out$incomplete <- info
    return(out)
  }
  g <- start_grid(y)$u
  # values below their detection limits count in n only: the candidates
  # lie above the largest limit
  if (any(left)) g <- g[g > max(y[left])]
  cnt <- vapply(g, function(u) sum(y >= u), 0L)
  # every candidate's root in one pass over the pairs
  mls <- vapply(g, function(u) censored_ml(y[y >= u], obs[y >= u], u), 0)
  solve <- which(is.finite(mls) & cnt >= 4)
  roots <- censored_roots(y, obs, n - cnt[solve] + 1L, mls[solve])
  fits <- lapply(seq_along(g), function(i) {
    z <- y >= g[i]
    at <- match(i, solve)
    censored_alpha_at(y[z], obs[z], g[i], conf.level, full = FALSE,
                      root = if (!is.na(at)) roots[at, ] else c(NA_real_, 0, 0, 0, 0))
  })
  est <- vapply(fits, function(f) f$level[["value"]], 0)
  slope <- vapply(fits, function(f) f$slope, 0)
  se <- vapply(fits, function(f) f$level[["se"]], 0)
  alpha <- vapply(fits, function(f) f$estimate, 0)
  n_obs <- vapply(g, function(u) sum(obs[y >= u]), 0L)
  tests <- censored_start_tests(cnt, est, se, n_obs, slope)
  cand <- tests$cand
  m <- length(cand)
  j <- start_index(tests$p, rule, q)
  out$rule_start <- if (j <= m) g[cand[j]] * back else NA_real_
  out$candidates <- data.frame(
    threshold = g[cand] * back, n_tail = cnt[cand], T = est[cand], se = se[cand],
    alpha = alpha[cand],
    alpha_ml = vapply(fits[cand], function(f) f$ml, 0),
    fit_level = tests$value, statistic = tests$stat, df = tests$df, p.value = tests$p,
    chosen = seq_len(m) == j,
    n_censored = vapply(fits[cand], function(f) f$n_censored, 0L),
    alpha_naive = pareto_alpha(pmin(pmax(
      curve_engine(y, tail_family, g[cand], covariance = FALSE)$estimate, 0), 1)))
  if (m == 0 || j > m) {
    out$status <- "not_found"
    if (m > 0) out$reasons$top <- cnt[cand[m]]
    out$incomplete <- info
    return(out)
  }
  u <- g[cand[j]]
  # the intervals of the start and of the next higher threshold of the grid
  # (those with enough exact values to be tested)
  up <- utils::head(which(g > u & n_obs >= start_floor & 2 * n_obs >= cnt), 1)
  for (i in c(cand[j], up)) {
    z <- y >= g[i]
    fits[[i]] <- censored_alpha_at(y[z], obs[z], g[i], conf.level)
  }
  f <- fits[[cand[j]]]
  out$threshold <- u * back
  out$n_tail <- cnt[cand[j]]
  km <- km_above(y, obs, u)
  out$share <- km[["share"]]
  out$level <- f$level
  out$estimate[] <- f$estimate
  # the start's own uncertainty: T's interval at the start joined with
  # T's interval and the extended Pareto allowance at the next higher
  # threshold of the grid (those with enough exact values to be tested).
  # The start tends to sit below the true one, where T's interval alone is
  # short of its level (75-90% in a pilot); joining the maximum likelihood's
  # and the allowance's at the start too, or the next threshold's whole
  # interval, covered 96-99% (too wide)
  out$conf.int[] <- censored_joined_interval(f, fits[up])
  out$start_interval <- f$conf.int
  out$base_interval <- f$base_int
  info$joined <- g[up] * back
  info$intervals <- list(t = f$t_int, ml = f$ml_int, epd = f$epd_int)
  out$ml <- list(alpha = f$ml, conf.int = f$ml_int)
  info$n_censored_tail <- f$n_censored
  info$km_share <- km[["share"]]
  info$km_se <- km[["se"]]
  info$naive <- f$naive
  info$slope <- f$slope
  out$incomplete <- info
  z <- y >= u
  lt <- censored_light_test(y[z], obs[z], u)
  lt$fits <- censored_fit_tail_ratios(y, obs, u, light_families, d = dmax / back, left = left)
  out$light <- lt
  # kept as comparisons: moving the start up to the first candidate where
  # neither alternative is preferred (as for a complete sample) changed
  # alpha's rms error by -3% to +5% and its coverage by under a point in a
  # pilot of 40 samples a cell, with the starts a little higher
  out$alternatives <- censored_lr_tests(y[z], obs[z], u)
  out$reasons$light <- light_checks(lt, out$conf.int, light_alpha, light_level)
  out$status <- if (nrow(out$reasons$light)) "not_distinguished" else "pareto"
  out
}

# Alpha's interval at a censored start: T's interval at the start (the fit
# `start` of censored_alpha_at()) joined with T's interval and the extended
# Pareto allowance of each fit in `up` (the next higher threshold's).
censored_joined_interval <- function(start, up) {
  ci <- range(start$t_int, start$estimate)
  for (f in up) ci <- range(ci, f$t_int, f$epd_int, na.rm = TRUE)
  ci
}

# The flat-level tests of the candidates from T's censored estimates est
# and their standard errors se at the grid's thresholds (with cnt values at
# or above them): the rows of each candidate as in start_tests(), the
# covariance of the rows that of a Pareto tail's nested T (null_start_cov()
# at the candidate's level) rescaled to the censored standard errors; the
# GLS level and the residual quadratic form against the chi-square. A
# threshold with fewer than start_floor exact values above it, or more
# censored values than exact ones (near a fixed limit, where most of the
# tail is censored at one value and T's equation says little; the nested
# tails' correlation is then not a Pareto tail's), takes no part.
censored_start_tests <- function(cnt, est, se, n_obs, slope = NULL) {
  m_all <- length(est)
  ok <- cnt >= start_floor & n_obs >= start_floor & 2 * n_obs >= cnt & is.finite(est) & is.finite(se) & se > 0
  rows_of <- lapply(seq_len(m_all), function(j) {
    r <- seq(j, m_all, by = 2L)
    r <- utils::head(r[ok[r]], start_test_max)
    if (length(r) < 3L && ok[j]) {
      # near a fixed limit the tails above soon hold more censored values
      # than exact ones: the next thresholds in a row instead of every
      # other one
      r1 <- seq(j, m_all)
      r <- utils::head(r1[ok[r1]], 3L)
    }
    r
  })
  cand <- which(vapply(rows_of, length, 0L) >= 3L & cnt >= 2L * start_floor)
  keep <- c(TRUE, !vapply(seq_along(cand)[-1], function(i) {
    identical(rows_of[[cand[i]]], rows_of[[cand[i - 1]]])
  }, TRUE))[seq_along(cand)]
  cand <- cand[keep]
  mc <- length(cand)
  p <- value <- stat <- df <- rep(NA_real_, mc)
  for (i in seq_len(mc)) {
    r <- rows_of[[cand[i]]]
    a <- pareto_alpha(min(max(est[r[1]], 0), 1))
    V0 <- null_start_cov(a, length(r))
    if (is.null(V0)) next
    d <- if (is.null(slope)) se[r] / sqrt(diag(V0)) else slope[r] / sqrt(cnt[r[1]])
    V <- V0 * outer(d, d)
    pv <- pinv_sym(V)
    if (is.null(pv)) next
    w <- drop(pv$inv %*% rep(1, length(r)))
    sw <- sum(w)
    if (!is.finite(sw) || sw <= 0) next
    val <- sum(w * est[r]) / sw
    R <- est[r] - val
    st <- drop(R %*% pv$inv %*% R)
    dof <- pv$rank - 1L
    p[i] <- if (dof >= 1) stats::pchisq(st, dof, lower.tail = FALSE) else 1
    value[i] <- val
    stat[i] <- st
    df[i] <- dof
  }
  p[is.na(p)] <- 0
  list(cand = cand, p = p, value = value, stat = stat, df = df)
}

# The Kaplan-Meier share of values at or above u (the survival just below
# u) of the values y with flags obs, and its Greenwood standard error.
km_above <- function(y, obs, u) {
  ev <- y[obs & y < u]
  if (!length(ev)) return(c(share = 1, se = 0))
  t <- unique(ev)
  d <- tabulate(match(ev, t), length(t))
  at_risk <- length(y) - findInterval(t, y, left.open = TRUE)
  s <- prod(1 - d / at_risk)
  g <- sum(d / (at_risk * pmax(at_risk - d, 1)))
  c(share = s, se = s * sqrt(g))
}
