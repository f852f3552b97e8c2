# The spread of a light-tailed answer for a series. Where no Pareto tail
# is found, a lognormal or gamma distribution fitted to the whole series
# answers (tail-model-choose.R); its profile-likelihood intervals treat
# the values as independent. Serial dependence in the body, not clusters
# of extremes, is what matters to a fit of the whole sample: the variance
# of a fitted quantile is that of independent values times a factor the
# autocorrelation sets.
#
# For a lognormal fit to a Gaussian autoregression with autocorrelations
# rho_k, the estimates of the mean and the spread of the logs have their
# variances times f1 = 1 + 2 sum(rho_k) and f2 = 1 + 2 sum(rho_k^2); the
# log of the quantile exceeded with probability P, mu + z sigma, has its
# variance times (f1 + (z^2 / 2) f2) / (1 + z^2 / 2), z = qnorm(1 - P).
# The autocorrelations are those of the series' normal scores, its
# autoregression fitted as the whole-curve tests fit it (series-null.R):
# exact for the lognormal margin of a Gaussian copula, and for a gamma
# margin the copula's. One factor serves every quantile; it is taken at
# the 99.9% quantile, where the answers are read most.

# The exceedance probability the factor is taken at.
series_light_prob <- 0.001

# The lags summed (the autocorrelations of a fitted autoregression decay
# geometrically; far fewer are needed).
series_light_lags <- 2000L

# The factor for the whole-sample fit of the values v in time order: at
# least 1, and 1 where the series is too short to fit its dependence.
series_light_inflate <- function(v) {
  dep <- series_dependence(v)
  if (is.null(dep) || dep$order == 0) return(1)
  series_light_factor(dep$ar)
}

# The factor of an autoregression with coefficients `ar`.
series_light_factor <- function(ar) {
  rho <- stats::ARMAacf(ar = ar, lag.max = series_light_lags)[-1]
  f1 <- 1 + 2 * sum(rho)
  f2 <- 1 + 2 * sum(rho^2)
  w <- stats::qnorm(series_light_prob)^2 / 2
  f <- (f1 + w * f2) / (1 + w)
  if (is.finite(f)) max(1, f) else 1
}
