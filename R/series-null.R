# A null for the whole-curve tests that keeps a series' dependence. The
# family's margin at the fitted shape is joined to a Gaussian copula
# whose autoregression is fitted to the series' normal scores (Yule-Walker,
# its order by Akaike's criterion, at most series_null_order): the null's
# samples are series of the family with the data's serial dependence. The
# scores come from the ranks, so the null is free of the data's unit. The
# order of the values within a series is data: the tests' groups are
# blocks of consecutive values, not a permutation.

series_null_order <- 10L

# The dependence of a series v (values in time order): the autoregression
# of its normal scores, list(ar, sd_innov, order), or NULL when the series
# is too short to fit one (then the null is that of independent values).
series_dependence <- function(v) {
  n <- length(v)
  if (n < 50) return(NULL)
  z <- stats::qnorm(rank(v, ties.method = "average") / (n + 1))
  fit <- tryCatch(stats::ar.yw(z, aic = TRUE, order.max = min(series_null_order, n %/% 10),
                               demean = TRUE),
                  error = function(e) NULL)
  if (is.null(fit)) return(NULL)
  phi <- as.numeric(fit$ar)
  p <- length(phi)
  if (p == 0) return(list(ar = numeric(0), sd_innov = 1, order = 0L, values = v))
  rho <- stats::ARMAacf(ar = phi, lag.max = p)[-1]
  v_innov <- 1 - sum(phi * rho)
  if (!(v_innov > 0)) return(NULL)
  list(ar = phi, sd_innov = sqrt(v_innov), order = p, values = v)
}

# nb series of length g with standard normal margins and the fitted
# autoregression (a burn-in long enough for it to forget its start), one
# column each, from the caller's stream.
gaussian_ar_draws <- function(dep, g, nb) {
  p <- dep$order
  if (p == 0) return(matrix(stats::rnorm(g * nb), g, nb))
  burn <- 50L * p + 100L
  out <- matrix(0, g, nb)
  for (j in seq_len(nb)) {
    e <- stats::rnorm(g + burn, sd = dep$sd_innov)
    z <- stats::filter(e, dep$ar, method = "recursive")
    out[, j] <- z[burn + seq_len(g)]
  }
  out
}

# The null's samples: nb series of g values of the family at shape ps.
series_null_sample <- function(dep, family, g, nb, ps) {
  f <- families[[family]]
  Z <- gaussian_ar_draws(dep, g, nb)
  Y <- f$quantile(stats::pnorm(Z), ps)
  matrix(Y, g, nb)
}

# The dependence a test of a series keeps: that of its values (those at or
# above the tail's threshold, for a tail), in time order and in the
# canonical unit of exponent e.
series_test_dependence <- function(v, tail, e) {
  if (!is.null(tail)) v <- v[v >= tail$threshold]
  series_dependence(times_pow2(v, -e))
}

# What a test of a series says of its time: the series (per_year, years,
# gaps) and, where the series is too short to fit its dependence, a note.
series_test_note <- function(t, sv, dep) {
  t$series <- list(per_year = sv$per_year, years = sv$years, gaps = sv$gaps,
                   source = sv$source,
                   note = if (is.null(dep)) paste0(
                     "the series is too short to estimate its dependence (fewer than 50 ",
                     "values): the null is that of independent values") else NA_character_)
  t
}

# The dependence a diagnostic's tests keep: the whole series' for the
# three whole-sample tests, and a function giving that of a tail's values.
series_diagnostic_dependence <- function(v, e) {
  list(whole = series_test_dependence(v, NULL, e),
       tail = function(tl) series_dependence(times_pow2(v, -e)[times_pow2(v, -e) >= tl$threshold]))
}

# A diagnostic of a series: each whole-sample test says what its null kept.
series_diagnostic_note <- function(d, sv, dep) {
  for (f in family_names) {
    attr(d[[f]], "test") <- series_test_note(attr(d[[f]], "test"), sv, dep$whole)
  }
  d$series <- sv[c("per_year", "years", "gaps", "source")]
  d
}
