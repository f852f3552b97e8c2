# The simultaneous band of a curve: where the normal approximation holds
# (enough values anchor the threshold), a sup-t band over those thresholds
# from the curve's covariance. The curve's own test is whole-curve-test.R's.

# Share of the sample at which a simultaneous band of a curve stops (with a
# fixed floor the bands under-covered as n grew).
band_depth <- 0.08

# Fewest anchor values for a simultaneous band.
band_floor <- function(family, n) {
  max(families[[family]]$band_min, ceiling(band_depth * n))
}

# Adds to a curve (in canonical units, s its sorted sample): the anchor
# counts, whether the normal approximation holds at each threshold
# (`normal_ok`), a simultaneous band (`sim_lower`, `sim_upper`; NA where the
# normal approximation fails) and its critical value (attribute "sim_crit").
simultaneous_band <- function(cv, s) {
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
      counts >= band_floor(family, length(s))
    cv$normal_ok <- ok
    if (any(ok)) {
      crit <- sup_t_crit(V[ok, ok, drop = FALSE], a$level)
      se <- sqrt(v[ok])
      cv$sim_lower[ok] <- pmax(cv$estimate[ok] - crit * se, 0)
      cv$sim_upper[ok] <- pmin(cv$estimate[ok] + crit * se, 1)
    }
  }
  attr(cv, "sim_crit") <- crit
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
    # a block of draws at a time (blocks.R): the same columns of the same
    # stream, with a check for an interrupt between blocks, and no m x 20000
    # matrices (1.3 GB each at 8192 thresholds)
    unlist(in_column_blocks(20000, m, function(from, count) {
      Z <- matrix(stats::rnorm(count * m), m)
      A <- abs(L %*% Z)
      # each column's largest, a row at a time
      top <- A[1, ]
      for (i in seq_len(m)[-1]) top <- pmax(top, A[i, ])
      top
    }), use.names = FALSE)
  })
  max(unname(stats::quantile(mx, level, type = 8)), stats::qnorm(1 - (1 - level) / 2))
}
