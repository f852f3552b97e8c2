# Is a censored tail told apart from a light one? The generalised Pareto
# fit to the excesses over the start against an exponential tail, with
# censored excesses entering by their survival: the one-sided
# likelihood-ratio test of shape 0, as light_test() for a complete tail.

# z the values at or above u, obs their flags. list(xi, statistic, p.value).
censored_light_test <- function(z, obs, u) {
  ex <- (z - u) / u
  if (!all(is.finite(ex))) ex <- (z - u) / (max(z) - u)
  k <- length(ex)
  r <- sum(obs)
  out <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_)
  if (r < 10 || !any(ex[obs] > 0)) return(out)
  # the exponential: sigma = sum(e) / r
  sig0 <- sum(ex) / r
  ll_exp <- -r * log(sig0) - sum(ex) / sig0
  eo <- ex[obs]
  ec <- ex[!obs]
  # the generalised Pareto in (log sigma, xi): log density 1 - (1/xi + 1)
  # log(1 + xi e / sigma) - log sigma, log survival -(1/xi) log(1 + xi e /
  # sigma)
  nll <- function(p) {
    s <- exp(p[1])
    xi <- p[2]
    if (abs(xi) < 1e-8) return(-(-r * log(s) - sum(ex) / s))
    ao <- 1 + xi * eo / s
    ac <- 1 + xi * ec / s
    if (any(ao <= 0) || any(ac <= 0)) return(Inf)
    -(-r * log(s) - (1 / xi + 1) * sum(log(ao)) - (1 / xi) * sum(log(ac)))
  }
  best <- NULL
  for (xi0 in c(0.1, 0.5, 1)) {
    f <- tryCatch(stats::optim(c(log(sig0 / (1 + xi0)), xi0), nll,
                               control = list(reltol = 1e-12, maxit = 2000)),
                  error = function(e) NULL)
    if (!is.null(f) && is.finite(f$value) && (is.null(best) || f$value < best$value)) best <- f
  }
  if (is.null(best)) return(out)
  xi <- best$par[2]
  lr <- max(2 * (-best$value - ll_exp), 0)
  out$xi <- xi
  out$statistic <- lr
  out$p.value <- if (xi > 0) 0.5 * stats::pchisq(lr, 1, lower.tail = FALSE) else 1
  out
}

# Log-density and log-survival of a light-tailed family at x (lx = log(x)).
family_logdens <- function(p, family, x, lx = log(x)) {
  switch(family,
    lnorm = stats::dnorm(lx, p[[1]], p[[2]], log = TRUE) - lx,
    gamma = stats::dgamma(x, p[[1]], p[[2]], log = TRUE),
    weibull = stats::dweibull(x, p[[1]], p[[2]], log = TRUE))
}
family_logsurv <- function(p, family, x, lx = log(x)) {
  switch(family,
    lnorm = stats::pnorm(lx, p[[1]], p[[2]], lower.tail = FALSE, log.p = TRUE),
    gamma = stats::pgamma(x, p[[1]], p[[2]], lower.tail = FALSE, log.p = TRUE),
    weibull = -(x / p[[2]])^p[[1]])
}

# Maximum-likelihood fit of a light-tailed family to a whole record: exact
# values by their density, censored ones by their survival. From the fit
# that takes every value as exact (sample_fit()), by Nelder-Mead on the
# parameters' logarithms (the mean of the log for the lognormal). With a
# deductible d > 0 the family is truncated at d (every value was recorded
# because it is at or above it); a value below its detection limit (`left`)
# enters by the distribution function at the limit.
censored_sample_fit <- function(y, obs, family, d = 0, left = rep(FALSE, length(y))) {
  start <- sample_fit(y, family)
  if (is.null(start)) return(NULL)
  ly <- log(y)
  to <- function(q) if (family == "lnorm") c(q[1], exp(q[2])) else exp(q)
  from <- function(p) if (family == "lnorm") c(p[[1]], log(p[[2]])) else log(unname(p))
  ex <- obs & !left
  ne <- sum(ex)
  # the exact values enter through their sums (the lognormal's and gamma's
  # log densities are linear in them), so that a step of the search costs a
  # pass over the censored values only
  s_lx <- sum(ly[ex])
  s_x <- sum(y[ex])
  lm <- if (ne) mean(ly[ex]) else 0
  s_dev2 <- sum((ly[ex] - lm)^2)
  exact_ll <- switch(family,
    lnorm = function(p) {
      -ne * (log(p[[2]]) + 0.5 * log(2 * pi)) - (s_dev2 + ne * (lm - p[[1]])^2) / (2 * p[[2]]^2) - s_lx
    },
    gamma = function(p) {
      ne * (p[[1]] * log(p[[2]]) - lgamma(p[[1]])) + (p[[1]] - 1) * s_lx - p[[2]] * s_x
    },
    weibull = function(p) sum(family_logdens(p, family, y[ex], ly[ex])))
  yc <- y[!obs]
  lyc <- ly[!obs]
  yl <- y[left]
  lyl <- ly[left]
  nll <- function(q) {
    p <- to(q)
    v <- exact_ll(p) +
      sum(family_logsurv(p, family, yc, lyc)) +
      sum(log(-expm1(family_logsurv(p, family, yl, lyl)))) -
      if (d > 0) length(y) * family_logsurv(p, family, d) else 0
    if (is.finite(v)) -v else Inf
  }
  f <- tryCatch(stats::optim(from(start), nll, control = list(reltol = 1e-12, maxit = 4000)),
                error = function(e) NULL)
  if (is.null(f) || !is.finite(f$value)) return(NULL)
  stats::setNames(to(f$par), names(start))
}

# The Pareto tail above u (censored maximum-likelihood alpha) against each
# light-tailed family fitted to the whole record, on the values at or above
# u: pointwise log-likelihood ratios (exact values by their densities,
# censored ones by their survivals, each family's truncated at u), as
# sample_fit_tail_ratios() does for a complete sample. `d`: the deductible
# the record is truncated at (the fits are then of the truncated families).
censored_fit_tail_ratios <- function(y, obs, u, families = light_fit_families, d = 0,
                                     left = rep(FALSE, length(y))) {
  out <- sample_fit_tail_ratios(numeric(0), 0L, families)
  z <- y >= u
  k <- sum(z)
  if (!length(families) || k < 10) return(out)
  zt <- y[z]
  ot <- obs[z]
  lr <- tail_log_ratios(zt, u)
  a <- sum(ot) / sum(lr)
  if (!is.finite(a) || a <= 0) return(out)
  lp <- ifelse(ot, log(a) - log(u) - (a + 1) * lr, -a * lr)
  for (f in seq_along(families)) {
    fit <- censored_sample_fit(y, obs, families[f], d, left)
    if (is.null(fit)) next
    su <- family_logsurv(fit, families[f], u)
    lf <- ifelse(ot, family_logdens(fit, families[f], zt), family_logsurv(fit, families[f], zt)) - su
    l <- lp - lf
    if (anyNA(l) || any(!is.finite(l))) next
    out <- sample_fit_ratio_row(out, f, sum(l), sqrt(mean((l - mean(l))^2)), k)
  }
  out
}
