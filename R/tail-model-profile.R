# Profile-likelihood intervals for a model's quantiles and exceedance
# probabilities, once for every model (the policies of tail-model-fit.R).
# The profile at a value v exceeded with probability P is the best
# likelihood of the models whose P-quantile is v: for each shape the scale
# is set by that constraint, and the shape is searched. An interval is the
# set where twice the profile's loss from the best fit stays within the
# quantile of F(1, m), m the number of values fitted: the square of
# Student's t with m degrees of freedom, which is chi-square with one in
# large samples. Referred to the chi-square itself, the 99% quantile's
# 95% interval of a generalised Pareto fit to 30-40 excesses covered 85-88%
# in some cells of validation/SHORT-SAMPLES.md; referred to F, 88-93%.

# The critical value of the deviance for a model at `level`.
# For a series, the deviance of its clustered values is `inflate` times
# that of as many independent ones (series-spread.R), and so is the cut.
profile_crit <- function(model, level) stats::qf(level, 1, model$size) * (model$inflate %||% 1)

# The profile's negative log-likelihood at (v, P): the shape searched on a
# grid over the model's range, then refined between the best point's
# neighbours.
profile_nll <- function(model, v, P) {
  f <- function(t) {
    sh <- if (model$log_shape) exp(t) else t
    sc <- model$scale_at(sh, v, P)
    # (outside the model's support: the largest double, which optimize()
    # takes without a warning)
    if (!is.finite(sc)) return(.Machine$double.xmax)
    val <- model$nll(sh, sc)
    if (is.finite(val)) val else .Machine$double.xmax
  }
  r <- model$shape_range(model$par)
  if (model$log_shape) r <- log(r)
  g <- seq(r[1], r[2], length.out = 41)
  vals <- vapply(g, f, 0)
  j <- which.min(vals)
  if (!length(j) || !(vals[j] < .Machine$double.xmax)) return(Inf)
  lo <- g[max(j - 1L, 1L)]
  hi <- g[min(j + 1L, length(g))]
  o <- stats::optimize(f, c(lo, hi), tol = 1e-10 * max(1, abs(g[j])))
  min(o$objective, vals[j])
}

# Twice the profile's loss from the best fit, at (v, P).
profile_deviance <- function(model, v, P) 2 * (profile_nll(model, v, P) - model$nll_hat)

# Where the deviance along a path t -> (v, P) first crosses `crit`,
# walking from t0 in direction `dir` (+1 or -1) by doubling steps, at most
# to the limit `lim`: the crossing, or `lim` where it is not crossed.
profile_crossing <- function(dev_at, t0, dir, crit, lim, step = 0.02) {
  prev <- t0
  for (j in 0:40) {
    t <- t0 + dir * step * 2^j
    if (dir * (t - lim) >= 0) {
      t <- lim
      if (!is.finite(lim)) return(lim)
    }
    d <- dev_at(t)
    if (!is.finite(d) || d > crit) {
      g <- function(s) {
        ds <- dev_at(s)
        if (!is.finite(ds)) crit + 1e6 else ds - crit
      }
      r <- tryCatch(stats::uniroot(g, sort(c(prev, t)), tol = 1e-10 * max(1, abs(t))),
                    error = function(e) NULL)
      return(if (is.null(r)) t else r$root)
    }
    if (t == lim) return(lim)
    prev <- t
  }
  lim
}

# The model's value exceeded with probability P, with its profile-likelihood
# interval at `level`: c(estimate, lower, upper). The walk is on log(v); an
# upper end the profile never reaches is Inf, a lower end the model's
# threshold (its support's lower end).
profile_quantile <- function(model, P, level) {
  est <- model$quantile(model$par, P)
  crit <- profile_crit(model, level)
  if (!is.finite(est) || !(est > model$threshold)) return(c(est, NA_real_, NA_real_))
  dev_at <- function(t) profile_deviance(model, exp(t), P)
  t0 <- log(est)
  lo_lim <- if (model$threshold > 0) log(model$threshold) else -Inf
  lo <- profile_crossing(dev_at, t0, -1, crit, lo_lim)
  hi <- profile_crossing(dev_at, t0, 1, crit, t0 + 700)
  c(est, exp(lo), if (hi >= t0 + 700) Inf else exp(hi))
}

# The model's probability of exceeding v, with its profile-likelihood
# interval: c(estimate, lower, upper). The walk is on log(P), up to the
# model's largest probability (the share above a threshold).
profile_prob <- function(model, v, level) {
  est <- model$surv(model$par, v)
  crit <- profile_crit(model, level)
  if (!is.finite(est) || !(est > 0)) return(c(est, 0, NA_real_))
  dev_at <- function(t) profile_deviance(model, v, exp(t))
  t0 <- log(est)
  hi_lim <- log(model$max_P)
  if (t0 >= hi_lim) return(c(est, NA_real_, model$max_P))
  lo <- profile_crossing(dev_at, t0, -1, crit, t0 - 700)
  hi <- profile_crossing(dev_at, t0, 1, crit, hi_lim)
  c(est, if (lo <= t0 - 700) 0 else exp(lo), exp(hi))
}
