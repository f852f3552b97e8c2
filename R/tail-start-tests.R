# The tests of the candidate starts of a Pareto tail: for each candidate a
# flat-level test of T over it and a few higher candidates, against the
# covariance a Pareto tail would have there (null_start_cov()).

# The test of each candidate start: the rows of the grid it uses (itself
# and every second row above, at most start_test_max, down to start_floor
# values), the GLS level (with the sample's covariance) and the residual
# quadratic form (with the covariance a Pareto tail at the candidate's
# alpha would have: null_start_cov()). With Z (a B x m matrix of replicate
# curves), the same for each replicate, with the sample's matrices: p and
# value become B x (candidates) matrices.
start_tests <- function(cnt, est, V, Z = NULL, null_cov = TRUE) {
  plan <- start_test_plan(cnt, est, V, null_cov)
  if (is.null(Z)) start_tests_on(plan, matrix(est, 1L)) else start_tests_on(plan, Z)
}

# What the tests of the candidates need from the sample alone, made once a
# call and applied to the sample's curve and to every replicate's
# (start_tests_on()): the candidates (`cand`, rows of the grid) and for
# each the rows it tests (`rows`), the GLS weights w and their sum, and
# the pseudo-inverse of the covariance the residuals are referred to and
# its weights w0 (NULL for a candidate whose covariance gives no level).
start_test_plan <- function(cnt, est, V, null_cov = TRUE) {
  m_all <- length(est)
  rows_of <- lapply(seq_len(m_all), function(j) {
    r <- seq(j, m_all, by = 2L)
    r <- r[cnt[r] >= start_floor & is.finite(est[r]) & is.finite(diag(V)[r]) &
             diag(V)[r] > 0]
    utils::head(r, start_test_max)
  })
  cand <- which(vapply(rows_of, length, 0L) >= 3L & cnt >= 2L * start_floor)
  # a candidate tested on the same rows as the one before adds nothing
  # (the leading TRUE cut to length: with no candidate, cand[TRUE] would
  # be NA and the loop below would test no rows)
  keep <- c(TRUE, !vapply(seq_along(cand)[-1], function(i) {
    identical(rows_of[[cand[i]]], rows_of[[cand[i - 1]]])
  }, TRUE))[seq_along(cand)]
  cand <- cand[keep]
  tests <- lapply(cand, function(j) {
    r <- rows_of[[j]]
    pv <- pinv_sym(V[r, r, drop = FALSE])
    if (is.null(pv)) return(NULL)
    w <- drop(pv$inv %*% rep(1, length(r)))
    sw <- sum(w)
    if (!is.finite(sw) || sw <= 0) return(NULL)
    qf <- pv
    if (null_cov) {
      a <- pareto_alpha(min(max(sum(w * est[r]) / sw, 0), 1))
      V0 <- null_start_cov(a, length(r))
      q0 <- if (!is.null(V0)) pinv_sym(V0 / cnt[r[1]])
      if (!is.null(q0)) qf <- q0
    }
    w0 <- drop(qf$inv %*% rep(1, length(r)))
    list(rows = r, w = w, sw = sw, qf = qf, w0 = w0)
  })
  list(cand = cand, tests = tests)
}

# The tests of a plan applied to the curves in the rows of E (one row: the
# sample's, with the statistics, standard errors and degrees of freedom;
# B rows: the replicates', p and value as B x (candidates) matrices).
# A candidate the plan could not test has p 0 (rejected).
start_tests_on <- function(plan, E) {
  mc <- length(plan$cand)
  nb <- nrow(E)
  pm <- matrix(NA_real_, nb, mc)
  vm <- matrix(NA_real_, nb, mc)
  stat <- se <- df <- rep(NA_real_, mc)
  for (i in seq_len(mc)) {
    t <- plan$tests[[i]]
    if (is.null(t)) next
    Ei <- E[, t$rows, drop = FALSE]
    val <- drop(Ei %*% t$w) / t$sw
    R <- Ei - drop(Ei %*% t$w0) / sum(t$w0)
    st <- rowSums((R %*% t$qf$inv) * R)
    d <- t$qf$rank - 1L
    pm[, i] <- if (d >= 1) stats::pchisq(st, d, lower.tail = FALSE) else 1
    vm[, i] <- val
    stat[i] <- st[1]
    se[i] <- sqrt(1 / t$sw)
    df[i] <- d
  }
  pm[is.na(pm)] <- 0
  if (nb == 1L) {
    list(cand = plan$cand, p = pm[1, ], value = vm[1, ], stat = stat, se = se, df = df)
  } else {
    list(cand = plan$cand, p = pm, value = vm)
  }
}

# The covariance of T at counts N, N / sqrt(2), ... (the first `rows`) in
# a Pareto sample of N values, times N: the same matrix serves every
# candidate (a Pareto tail above any threshold is again Pareto), divided by
# its count. Computed by the engine on N evenly spaced quantiles of the
# Pareto distribution, on a grid of alpha (a factor 2^(1/4) apart, cached
# for the session) and interpolated linearly in log alpha.
null_start_cov <- function(alpha, rows) {
  # a level at or below 0 (alpha infinite) takes the largest alpha of the grid
  if (is.na(alpha) || alpha <= 0) return(NULL)
  la <- min(max(log2(alpha), -3), 6) * 4
  lo <- floor(la)
  f <- la - lo
  M <- (1 - f) * null_start_matrix(lo)
  if (f > 0) M <- M + f * null_start_matrix(lo + 1)
  M[seq_len(rows), seq_len(rows), drop = FALSE]
}

null_cache <- new.env(parent = emptyenv())

# The grid's matrices come with the package (null_start_table in
# R/sysdata.rda, made by data-raw/sysdata.R from null_start_compute(),
# with the same bits: a test compares them); a point outside it is computed
# once a session.
null_start_matrix <- function(i) {
  key <- as.character(i)
  if (!is.null(null_cache[[key]])) return(null_cache[[key]])
  V <- null_start_table[[key]] %||% null_start_compute(i)
  null_cache[[key]] <- V
  V
}

# The matrix at grid point i (alpha = 2^(i / 4)).
null_start_compute <- function(i) {
  N <- 8192
  a <- 2^(i / 4)
  y <- ((seq_len(N) - 0.5) / N)^(-1 / a)
  y <- rev(y)
  k <- round(N / sqrt(2)^(0:(start_test_max - 1L)))
  curve_engine(y, tail_family, y[N - k + 1], covariance = TRUE)$cov * N
}

# The grid points null_start_cov() reads: log2(alpha) from -3 to 6 in
# quarters.
null_start_grid <- -12:24
