# A test of each family from the whole curve, tail included.
#
# The curve of a sample from the family is flat at the level of the
# family's shape. The test compares the curve with that level over the whole
# range of thresholds:
# * upper thresholds: the statistic (mean kernel over the pairs above the
#   threshold) where the anchoring values fall geometrically from a quarter
#   of the sample (half for T) down to 30 values (15 for T; fewer in small
#   samples), eight thresholds (ten for T);
# * lower complements (G and S): the mean kernel over the pairs *below* the
#   threshold, flat as well (under the gamma family the split a / (a + b) of
#   a pair is independent of its sum, under the lognormal the difference of
#   the logarithms of its product), at the thresholds of the 1, 2, 5, 10,
#   20, 30, 40 and 50% quantiles of the values (their pair sum with
#   themselves, or product);
# * the statistic over all pairs;
# * the level: that of the maximum-likelihood estimate of the shape (gamma:
#   Newton's method on log k - digamma(k) = log(mean) - mean(log); lognormal:
#   the standard deviation of the logarithms; Pareto: n / sum(log(x / min))),
#   so that the last residual sets the curve's own level against the
#   likelihood's.
# Each residual (statistic minus level) is standardised by its mean and
# standard deviation over B parametric-bootstrap samples of the same size
# from the family at the estimated shape (the shape refitted on each), and
# the statistic is the mean of the squared standardised residuals; its
# p-value is the share of bootstrap samples with a statistic at least as
# large (mc_error: its Monte Carlo standard error). A covariance-weighted
# (GLS) form over so many thresholds had almost no power: the covariance of
# estimates at nearby thresholds is close to singular and its near-null
# directions dominate. The estimate is the maximum-likelihood shape, its
# interval the basic bootstrap interval on the log scale from the same
# bootstrap samples. validation/POWER.md gives size, power and time against
# the bootstrap Anderson-Darling test.
#
# Everything is defined by positions in the sorted sample (order
# statistics), so the design changes smoothly with n and needs no search for
# thresholds; the statistics are scale-free, and the bootstrap stream does
# not depend on the values, so that x and c x give the
# same answer (the stream depends on the seed, n and the family only, as
# for tail_test()).

# Fewest anchoring values at the last upper threshold, and the share of the
# sample where the upper thresholds start.
curve_test_floor <- c(gamma = 30, lnorm = 30, pareto = 15)
curve_test_top <- c(gamma = 1 / 4, lnorm = 1 / 4, pareto = 1 / 2)
curve_test_n_up <- c(gamma = 8L, lnorm = 8L, pareto = 10L)
# Quantiles of the values whose thresholds give the lower complements.
curve_test_lower <- c(0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5)
# Fewest values a curve test needs.
curve_test_min_n <- 30L

# Positions (in the sorted sample of n values) of the thresholds.
curve_test_positions <- function(n, family) {
  floor_m <- min(curve_test_floor[[family]], max(5, n / 10))
  top <- max(curve_test_top[[family]] * n, floor_m)
  m <- unique(round(exp(seq(log(top), log(floor_m),
                            length.out = curve_test_n_up[[family]]))))
  up <- n - m + 1
  lo <- if (family == "pareto") integer(0) else
    unique(pmax(2L, ceiling(curve_test_lower * n)))
  list(up = as.integer(up), lo = as.integer(lo))
}

# The thresholds on the family's own scale at positions `i` of sorted s.
curve_test_thresholds <- function(s, i, family) {
  switch(family, gamma = 2 * s[i], lnorm = s[i]^2, pareto = s[i])
}

# The curve at the test's thresholds: the upper statistics, the lower
# complements (G, S), and last the statistic over all pairs.
curve_test_curve <- function(s, family, pos) {
  n <- length(s)
  P <- n * (n - 1) / 2
  comp <- switch(family, gamma = g_comp, lnorm = s_comp, pareto = t_comp)
  all <- comp(s, if (family == "pareto") s[1] else 0)
  u <- curve_test_thresholds(s, pos$up, family)
  up <- vapply(u, function(t) comp(s, t)[1], 0)
  if (length(pos$lo) == 0) return(c(up, all[1]))
  ul <- curve_test_thresholds(s, pos$lo, family)
  lo <- if (family == "lnorm") {
    # pairs with product below u are the pairs of reciprocals with product
    # above 1 / u, and the kernel is the same for reciprocals
    r <- rev(1 / s)
    vapply(ul, function(t) s_comp(r, 1 / t)[1], 0)
  } else {
    # pairs with sum below u are pairs of values below u: over those values,
    # the kernel sum of all pairs minus that of the pairs with sum above u
    # when they are few; else the whole sample's kernel sum minus that of
    # its pairs above u (whichever visits fewer pairs)
    K0 <- all[2] * P
    vapply(ul, function(t) {
      L <- sum(s < t)
      if (L < 2) return(NA_real_)
      if (L * L < 0.5 * n * n) {
        v <- s[seq_len(L)]
        PL <- L * (L - 1) / 2
        a <- g_comp(v, 0)
        above <- g_comp(v, t)
        q <- PL - above[3] * PL
        if (q < 0.5) NA_real_ else (a[2] - above[2]) * PL / q
      } else {
        above <- g_comp(s, t)
        q <- P - above[3] * P
        if (q < 0.5) NA_real_ else (K0 - above[2] * P) / q
      }
    }, 0)
  }
  c(up, lo, all[1])
}

# Maximum-likelihood shape of the family (scale-free).
ml_shape <- function(s, family) {
  switch(family,
    gamma = {
      lx <- log(s)
      d <- log(mean(s)) - mean(lx)
      if (!is.finite(d) || d <= 0) return(NA_real_)
      k <- (3 - d + sqrt((d - 3)^2 + 24 * d)) / (12 * d)
      for (it in 1:50) {
        # Newton on log k: f = log k - digamma(k) - d
        f <- log(k) - digamma(k) - d
        step <- f / (1 - k * trigamma(k))
        k <- k * exp(-step)
        if (abs(step) < 1e-12) break
      }
      k
    },
    lnorm = {
      lx <- log(s)
      sqrt(mean((lx - mean(lx))^2))
    },
    pareto = {
      t <- sum(log(s / s[1]))
      if (t > 0) length(s) / t else NA_real_
    })
}

# The level of the family at its shape; the lognormal map is interpolated
# from a table (computed once a session) on the log scale of sdlog.
curve_test_cache <- new.env(parent = emptyenv())
level_fast <- function(family, param) {
  if (!is.finite(param)) return(NA_real_)
  switch(family,
    gamma = gamma_level(param),
    pareto = pareto_level(param),
    lnorm = {
      if (is.null(curve_test_cache$lnorm)) {
        t <- seq(log(1e-3), log(50), length.out = 801)
        curve_test_cache$lnorm <- stats::splinefun(t, lnorm_level(exp(t)))
      }
      if (param < 1e-3 || param > 50) lnorm_level(param)
      else curve_test_cache$lnorm(log(param))
    })
}

# Residuals of the curve from the level of its fitted shape, and the shape.
curve_test_residuals <- function(s, family, pos) {
  p <- ml_shape(s, family)
  list(resid = curve_test_curve(s, family, pos) - level_fast(family, p),
       param = p)
}

#' @noRd
curve_test <- function(s, family, B = 199, seed = 1L, conf.level = 0.95) {
  family <- match_family(family)
  if (!is.numeric(s) || anyNA(s) || any(!is.finite(s)) || any(s <= 0)) {
    stop_input("`s` must hold finite positive values.")
  }
  check_B(B)
  check_level(conf.level)
  s <- sorted(as.double(s))
  n <- length(s)
  par_name <- families[[family]]$param
  out <- list(statistic = NA_real_, p.value = NA_real_, mc_error = NA_real_,
              estimate = stats::setNames(NA_real_, par_name),
              conf.int = structure(c(NA_real_, NA_real_), conf.level = conf.level),
              thresholds = numeric(0), residuals = numeric(0), n = n,
              null = "bootstrap", B = 0L, reason = NA_character_)
  if (n < curve_test_min_n || length(unique(s)) < 10) {
    out$reason <- sprintf("needs at least %d values with 10 distinct, has %d (%d distinct)",
                          curve_test_min_n, n, length(unique(s)))
    return(out)
  }
  # a copy rescaled by a power of two: scale-free to the bit for such scales
  s0 <- s
  s <- canonical(s)$x
  pos <- curve_test_positions(n, family)
  obs <- curve_test_residuals(s, family, pos)
  p0 <- obs$param
  if (!is.finite(p0) || p0 <= 0) {
    out$reason <- "the shape cannot be estimated"
    return(out)
  }
  ps <- min(max(p0, 1e-3), 1e3)
  reps <- with_local_seed(test_seed(seed, n, family), vapply(seq_len(B), function(b) {
    y <- sort(families[[family]]$simulate(n, ps))
    r <- curve_test_residuals(y, family, pos)
    c(r$resid, r$param)
  }, numeric(length(obs$resid) + 1)))
  k <- length(obs$resid)
  R <- reps[seq_len(k), , drop = FALSE]
  pb <- reps[k + 1, ]
  mu <- rowMeans(R, na.rm = TRUE)
  sdv <- apply(R, 1, stats::sd, na.rm = TRUE)
  use <- is.finite(obs$resid) & is.finite(mu) & is.finite(sdv) & sdv > 0 &
    rowMeans(is.finite(R)) >= 0.95
  if (sum(use) < 2) {
    out$reason <- "too few usable thresholds"
    return(out)
  }
  z <- (obs$resid[use] - mu[use]) / sdv[use]
  stat <- mean(z^2)
  zb <- (R[use, , drop = FALSE] - mu[use]) / sdv[use]
  stat_b <- colMeans(zb^2, na.rm = TRUE)
  stat_b <- stat_b[is.finite(stat_b)]
  p <- (1 + sum(stat_b >= stat)) / (1 + length(stat_b))
  # interval for the shape: basic bootstrap on the log scale
  lr <- log(pb[is.finite(pb) & pb > 0] / ps)
  a <- (1 - conf.level) / 2
  ci <- p0 / exp(unname(stats::quantile(lr, c(1 - a, a), type = 6)))
  # thresholds on the sample's scale (the last residual is over all pairs)
  u <- c(curve_test_thresholds(s0, c(pos$up, pos$lo), family), NA_real_)
  out$statistic <- stat
  out$p.value <- p
  out$mc_error <- sqrt(p * (1 - p) / length(stat_b))
  out$estimate[] <- p0
  out$conf.int[] <- ci
  out$thresholds <- u[use]
  out$residuals <- z
  out$B <- length(stat_b)
  out
}
