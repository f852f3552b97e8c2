# Calibrated curves: the simultaneous band, and the curve's own test, whose
# fitted level and interval are the ones every function reports.

# Share of the sample at which a simultaneous band of a curve stops (with a
# fixed floor the bands under-covered as n grew).
band_depth <- 0.08

# Fewest anchor values for a simultaneous band.
fit_floor <- function(family, n) {
  max(families[[family]]$band_min, ceiling(band_depth * n))
}

# Adds to a curve (in canonical units, s its sorted sample): the anchor
# counts, whether the normal approximation holds at each threshold
# (`normal_ok`), a simultaneous band (`sim_lower`, `sim_upper`; NA where the
# normal approximation fails) and the family's test (attribute "test").
calibrate_curve <- function(cv, s, B = default_B, seed = 1L, data_name = "x",
                            dependence = NULL) {
  a <- attributes(cv)
  family <- a$family
  counts <- count_anchors(s, cv$threshold, family)
  cv$anchors <- counts
  V <- a$cov
  cv$normal_ok <- FALSE
  cv$sim_lower <- NA_real_
  cv$sim_upper <- NA_real_
  crit <- NA_real_
  if (!is.null(V)) {
    v <- diag(V)
    # the floor grows with n: at 5000 values the bands at 100 anchors
    # covered 83-92% (pointwise), the simultaneous band 82-94%
    ok <- is.finite(cv$estimate) & is.finite(v) & v > 0 &
      counts >= fit_floor(family, length(s))
    cv$normal_ok <- ok
    if (any(ok)) {
      crit <- sup_t_crit(V[ok, ok, drop = FALSE], a$level)
      se <- sqrt(v[ok])
      cv$sim_lower[ok] <- pmax(cv$estimate[ok] - crit * se, 0)
      cv$sim_upper[ok] <- pmin(cv$estimate[ok] + crit * se, 1)
    }
  }
  attr(cv, "sim_crit") <- crit
  attr(cv, "test") <- run_test(s, family, a$level, B, seed, data_name,
                               dependence = dependence)
  cv
}

# The sup-t critical value: the `level` quantile of max |Z| over the
# thresholds, Z normal with the curve's correlation, from 20000 draws of a
# fixed stream (the caller's stream is untouched).
sup_t_crit <- function(V, level) {
  m <- nrow(V)
  if (m == 1) return(stats::qnorm(1 - (1 - level) / 2))
  d <- sqrt(diag(V))
  R <- V / outer(d, d)
  L <- sym_sqrt(R)
  mx <- with_local_seed(20240611L, {
    Z <- matrix(stats::rnorm(20000 * m), m)
    A <- abs(L %*% Z)
    # each column's largest, a row at a time
    top <- A[1, ]
    for (i in seq_len(m)[-1]) top <- pmax(top, A[i, ])
    top
  })
  max(unname(stats::quantile(mx, level, type = 8)), stats::qnorm(1 - (1 - level) / 2))
}

# Adds the three whole-sample tests to a diagnostic whose curves are in
# canonical units (s: the sorted sample in those units), and the test of a
# tail given by `tail_threshold` (in those units) or `tail_fraction`.
calibrate_diagnostic <- function(d, s, tail_threshold = NULL, tail_fraction = NULL,
                                 conf.level = 0.95, B = default_B, seed = 1L,
                                 data_name = "x", dependence = NULL) {
  for (f in family_names) {
    d[[f]] <- calibrate_curve(d[[f]], s, B, seed, data_name, dependence$whole)
  }
  if (!is.null(tail_threshold) || !is.null(tail_fraction)) {
    tl <- tail_part(s, tail_threshold, tail_fraction)
    d$tail_test <- run_test(tl$x, tail_family, conf.level, B, seed, "x", tail = tl,
                            dependence = dependence$tail(tl))
    d$tail_test <- with_tail_alpha(d$tail_test, tl$x, tl$threshold, conf.level)
  }
  d
}
