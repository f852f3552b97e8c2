# The likelihood-ratio tests of a censored Pareto tail above a start against
# a lognormal and a stretched-exponential (Weibull) tail, both truncated at
# the start, censored values entering each likelihood by their survival:
# tail_lr_tests() for a record. Free of the data's unit and order (the
# values are taken relative to the start).

# z the values at or above u, obs their flags: the data frame of
# tail_lr_tests(), Vuong's statistic on the pointwise log-likelihood ratios
# (exact values by their densities of log(z / u), censored ones by their
# survivals) and Schwarz's correction for the alternatives' extra
# parameter.
censored_lr_tests <- function(z, obs, u) {
  ly <- tail_log_ratios(z, u)
  k <- length(ly)
  out <- tail_lr_tests(numeric(0), 1)
  r <- sum(obs)
  S <- sum(ly)
  if (k < 10 || r < 10 || !(S > 0)) return(out)
  a <- r / S
  lp <- ifelse(obs, log(a) - a * ly, -a * ly)
  alt <- list(lnorm = censored_trunc_lnorm(ly, obs), weibull = censored_trunc_weibull(ly, obs, a))
  tail_lr_rows(out, lp, alt, k)
}

# Pointwise log-likelihoods of the log ratios ly >= 0 (flags obs) under a
# normal truncated at 0 fitted by maximum likelihood, or NULL: the moments'
# start and one far to the left (nearly the exponential of a Pareto tail).
censored_trunc_lnorm <- function(ly, obs) {
  sc <- max(ly)
  lo <- ly[obs]
  lc <- ly[!obs]
  k <- length(ly)
  ll <- function(m, s) {
    ifelse(obs, stats::dnorm(ly, m, s, log = TRUE),
           stats::pnorm(ly, m, s, lower.tail = FALSE, log.p = TRUE)) -
      stats::pnorm(0, m, s, lower.tail = FALSE, log.p = TRUE)
  }
  nll <- function(par) {
    m <- par[1] * sc
    s <- exp(par[2]) * sc
    v <- sum(stats::dnorm(lo, m, s, log = TRUE)) +
      sum(stats::pnorm(lc, m, s, lower.tail = FALSE, log.p = TRUE)) -
      k * stats::pnorm(0, m, s, lower.tail = FALSE, log.p = TRUE)
    if (is.finite(v)) -v else 1e300
  }
  a <- length(lo) / sum(ly)
  s_far <- 4 * sc
  starts <- list(c(mean(ly) / sc, log(stats::sd(ly) / sc)),
                 c(-a * s_far^2 / sc, log(s_far / sc)))
  best <- NULL
  for (st in starts) {
    f <- tryCatch(stats::optim(st, nll, control = list(reltol = 1e-10, maxit = 2000)),
                  error = function(e) NULL)
    if (!is.null(f) && f$value < 1e299 && (is.null(best) || f$value < best$value)) best <- f
  }
  if (is.null(best)) return(NULL)
  ll(best$par[1] * sc, exp(best$par[2]) * sc)
}

# The same for the truncated Weibull of y = exp(ly) >= 1, survival
# exp(-theta (y^beta - 1)): for a given beta theta's estimate is r / E,
# E = sum(y^beta - 1) over all values and r the exact ones, so the fit is a
# search over log(beta) alone (beta from e^-12, the Pareto limit, to 50 or
# where y^beta would overflow).
censored_trunc_weibull <- function(ly, obs, a) {
  r <- sum(obs)
  So <- sum(ly[obs])
  top <- min(log(50), log(700 / max(ly)))
  prof <- function(lb) {
    b <- exp(lb)
    E <- sum(expm1(b * ly))
    if (!(E > 0) || !is.finite(E)) return(-Inf)
    r * log(r / E) + r * lb + (b - 1) * So - r
  }
  f <- tryCatch(stats::optimize(prof, c(-12, top), maximum = TRUE, tol = 1e-10),
                error = function(e) NULL)
  if (is.null(f) || !is.finite(f$objective)) return(NULL)
  b <- exp(f$maximum)
  th <- r / sum(expm1(b * ly))
  ifelse(obs, log(th) + log(b) + b * ly - th * expm1(b * ly), -th * expm1(b * ly))
}
