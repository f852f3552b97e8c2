# The classical peer of the flat-curve tests: a parametric-bootstrap
# Anderson-Darling test of each family, maximum likelihood refitted on every
# bootstrap sample.
#   gamma:     shape by Newton's method on log k - digamma(k) = log(mean) -
#              mean(log), scale mean / k;
#   lognormal: meanlog and sdlog (divisor n) of the logarithms;
#   Pareto I:  xm = min(x), alpha = n / sum(log(x / xm)); the statistic over
#              the values above the minimum.
# Sourced by validation/run.R; plain R, no package needed.

# Anderson-Darling statistic from the fitted distribution's log-cdf and
# log-survival at the sorted values.
ad_statistic <- function(logF, logS) {
  n <- length(logF)
  i <- seq_len(n)
  -n - sum((2 * i - 1) * (logF + rev(logS))) / n
}

ad_gamma_shape <- function(x) {
  d <- log(mean(x)) - mean(log(x))
  k <- (3 - d + sqrt((d - 3)^2 + 24 * d)) / (12 * d)
  for (it in 1:100) {
    f <- log(k) - digamma(k) - d
    step <- f / (1 / k - trigamma(k))
    k_new <- k - step
    if (k_new <= 0) k_new <- k / 2
    if (abs(k_new - k) < 1e-10 * k) { k <- k_new; break }
    k <- k_new
  }
  k
}

# The fitted parameters and the statistic of a sample x (sorted).
ad_fit_stat <- function(x, family) {
  switch(family,
    gamma = {
      k <- ad_gamma_shape(x)
      sc <- mean(x) / k
      list(par = k, stat = ad_statistic(
        pgamma(x, k, scale = sc, log.p = TRUE),
        pgamma(x, k, scale = sc, lower.tail = FALSE, log.p = TRUE)))
    },
    lnorm = {
      lx <- log(x)
      m <- mean(lx)
      sdl <- sqrt(mean((lx - m)^2))
      z <- (lx - m) / sdl
      list(par = sdl, stat = ad_statistic(pnorm(z, log.p = TRUE),
                                          pnorm(z, lower.tail = FALSE, log.p = TRUE)))
    },
    pareto = {
      xm <- x[1]
      a <- length(x) / sum(log(x / xm))
      y <- x[x > xm]
      logS <- -a * log(y / xm)
      list(par = a, stat = ad_statistic(log(-expm1(logS)), logS))
    })
}

ad_simulate <- function(n, family, par) {
  switch(family,
    gamma = rgamma(n, par),
    lnorm = rlnorm(n, 0, par),
    pareto = 1 / runif(n)^(1 / par))
}

# Bootstrap p-value; the bootstrap draws from the caller's stream (the study
# seeds it per sample).
ad_test <- function(x, family, B = 199) {
  x <- sort(x)
  n <- length(x)
  f <- ad_fit_stat(x, family)
  sb <- vapply(seq_len(B), function(b) {
    ad_fit_stat(sort(ad_simulate(n, family, f$par)), family)$stat
  }, 0)
  sb <- sb[is.finite(sb)]
  list(statistic = f$stat, p.value = (1 + sum(sb >= f$stat)) / (1 + length(sb)),
       estimate = f$par)
}
