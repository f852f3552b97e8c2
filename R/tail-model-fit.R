# The models that answer for a sample's tail where no Pareto tail is found:
# a light-tailed family fitted to the whole sample (gamma, lognormal) and
# a generalised Pareto distribution above a threshold. Each model is a
# small policy, a list of functions of its two parameters, a "shape" and
# a "scale":
#   nll(shape, scale)     the negative log-likelihood of the data it fits;
#   scale_at(shape, v, P) the scale, for that shape, at which the
#                         probability of exceeding v (in the whole sample's
#                         distribution) is P;
#   quantile(par, P), surv(par, v)  the value exceeded with probability P,
#                         and the probability of exceeding v;
#   log_shape             whether the profile searches the shape on the log
#                         scale;
#   shape_range(par)      where the profile looks for the shape, given the
#                         fit;
#   par                   the maximum-likelihood fit c(shape, scale);
#   nll_hat               its negative log-likelihood, and
#   size                  the number of values it fits.
# The profile likelihood (tail-model-profile.R) is written once for all of
# them. Every model works on the sample in a unit of its own, a power of
# two (tail_model_unit()), so that its answers move exactly with the data's
# unit when that is multiplied by a power of two.

# The working unit of a sorted positive sample: a power of two near its
# median.
tail_model_unit <- function(s) 2^round(log2(s[(length(s) + 1L) %/% 2L]))

# The lognormal fitted to the whole sorted sample s (in the working unit):
# shape sdlog, scale meanlog (maximum likelihood, divisor n). NULL where the
# values do not vary.
lnorm_model <- function(s) {
  ls <- log(s)
  n <- length(s)
  par <- sample_fit(s, "lnorm", ls)
  if (is.null(par)) return(NULL)
  nll <- function(shape, scale) {
    if (!(shape > 0) || !is.finite(scale)) return(Inf)
    -sum(stats::dnorm(ls, scale, shape, log = TRUE)) + sum(ls)
  }
  list(family = "lnorm", par = c(shape = par[[2]], scale = par[[1]]), nll = nll,
       scale_at = function(shape, v, P) log(v) - shape * stats::qnorm(P, lower.tail = FALSE),
       quantile = function(par, P) exp(par[[2]] + par[[1]] * stats::qnorm(P, lower.tail = FALSE)),
       surv = function(par, v) stats::plnorm(v, par[[2]], par[[1]], lower.tail = FALSE),
       shape_range = function(par) par[[1]] * c(1 / 8, 8), log_shape = TRUE,
       nll_hat = nll(par[[2]], par[[1]]),
       n = n, size = n, threshold = 0, max_P = 1)
}

# The gamma fitted to the whole sorted sample s (in the working unit):
# shape, and the rate as its scale parameter.
gamma_model <- function(s) {
  n <- length(s)
  par <- sample_fit(s, "gamma")
  if (is.null(par)) return(NULL)
  nll <- function(shape, scale) {
    if (!(shape > 0) || !(scale > 0) || !is.finite(scale)) return(Inf)
    -sum(stats::dgamma(s, shape, scale, log = TRUE))
  }
  list(family = "gamma", par = c(shape = par[[1]], scale = par[[2]]), nll = nll,
       scale_at = function(shape, v, P) stats::qgamma(P, shape, lower.tail = FALSE) / v,
       quantile = function(par, P) stats::qgamma(P, par[[1]], par[[2]], lower.tail = FALSE),
       surv = function(par, v) stats::pgamma(v, par[[1]], par[[2]], lower.tail = FALSE),
       shape_range = function(par) par[[1]] * c(1 / 16, 16), log_shape = TRUE,
       nll_hat = nll(par[[1]], par[[2]]), n = n, size = n, threshold = 0, max_P = 1)
}

# The generalised Pareto distribution fitted by maximum likelihood to the
# excesses of the top k values of the sorted sample s over u = s[n - k]
# (the largest value below them): shape xi, scale sigma in units of u. The
# answers of the whole sample's distribution above u take the share k / n
# of values above u as known (the threshold is the order statistic of a
# fixed rank). NULL where the excesses do not vary.
gpd_model <- function(s, k) {
  n <- length(s)
  u <- s[n - k]
  ex <- (s[(n - k + 1L):n] - u) / u
  if (!any(ex > 0) || !(u > 0)) return(NULL)
  fit <- gpd_mle(ex)
  if (is.null(fit)) return(NULL)
  nll <- function(shape, scale) gpd_nll(ex, shape, scale)
  zeta <- k / n
  # the share, among the values above u, of those above a value exceeded
  # with probability P
  cond <- function(P) P / zeta
  list(family = "gpd", par = c(shape = fit$xi, scale = fit$sigma), nll = nll,
       scale_at = function(shape, v, P) {
         m <- 1 / cond(P)
         if (!(v > u) || !(m > 1)) return(NA_real_)
         d <- v / u - 1
         if (abs(shape) < 1e-8) d / log(m) else shape * d / expm1(shape * log(m))
       },
       quantile = function(par, P) {
         lm <- -log(cond(P))
         xi <- par[[1]]
         u * (1 + par[[2]] * (if (abs(xi) < 1e-8) lm else expm1(xi * lm) / xi))
       },
       surv = function(par, v) {
         e <- pmax(v / u - 1, 0)
         xi <- par[[1]]
         t <- if (abs(xi) < 1e-8) exp(-e / par[[2]]) else
           pmax(1 + xi * e / par[[2]], 0)^(-1 / xi)
         zeta * t
       },
       shape_range = function(par) c(-1, max(4, 2 * par[[1]] + 1)), log_shape = FALSE,
       nll_hat = fit$nll, n = n, k = k, size = k, threshold = u, max_P = zeta)
}

# The negative log-likelihood of a generalised Pareto distribution
# (shape xi, scale sigma) at the excesses ex; Inf outside its support.
gpd_nll <- function(ex, xi, sigma) {
  k <- length(ex)
  if (!is.finite(sigma) || !(sigma > 0) || !is.finite(xi)) return(Inf)
  if (abs(xi) < 1e-8) return(k * log(sigma) + sum(ex) / sigma)
  t <- 1 + xi * ex / sigma
  if (any(t <= 0)) return(Inf)
  k * log(sigma) + (1 + 1 / xi) * sum(log(t))
}

# Maximum-likelihood fit of the generalised Pareto distribution to excesses
# ex (shape at least -1, where the likelihood is bounded): list(xi, sigma,
# nll), or NULL. With theta = xi / sigma the shape's estimate for a given
# theta is mean(log(1 + theta ex)), so the fit is a search over theta alone
# (Grimshaw, 1993): Newton's steps where the excesses vary more than an
# exponential's (gpd_profile_fit()), else a search over theta in
# (-1 / max(ex), 0), beside the exponential (theta = 0).
gpd_mle <- function(ex) {
  k <- length(ex)
  sig0 <- mean(ex)
  if (!(sig0 > 0)) return(NULL)
  best <- list(xi = 0, sigma = sig0, nll = gpd_nll(ex, 0, sig0))
  pf <- gpd_profile_fit(ex, sig0)
  if (!is.null(pf)) {
    # theta from the shape: L / k = xi, and sigma = xi / theta
    sigma <- gpd_sigma_of(ex, pf$xi)
    if (is.finite(sigma) && pf$nll < best$nll) best <- list(xi = pf$xi, sigma = sigma, nll = pf$nll)
    return(best)
  }
  emax <- max(ex)
  prof <- function(w) {
    theta <- -w / emax
    L <- sum(log1p(theta * ex))
    xi <- L / k
    if (!(xi < 0)) return(Inf)
    gpd_nll(ex, xi, xi / theta)
  }
  # w in (0, 1): theta from 0 to -1 / max(ex); a shape below -1 puts the
  # likelihood's supremum at the boundary, so w stops short of it
  o <- stats::optimize(prof, c(1e-9, 1 - 1e-9), tol = 1e-12)
  if (is.finite(o$objective) && o$objective < best$nll) {
    w <- gpd_stationary(ex, emax, o$minimum)
    theta <- -w / emax
    o$objective <- prof(w)
    xi <- sum(log1p(theta * ex)) / k
    if (xi >= -1) best <- list(xi = xi, sigma = xi / theta, nll = o$objective)
  }
  best
}

# The search's minimum w0 (theta = -w0 / emax) put right to the last bits:
# the root near it of the profile's score, Grimshaw's equation
# (1 + mean(log(1 + theta ex))) mean(1 / (1 + theta ex)) = 1. A minimum
# found by comparing likelihoods is only good to about the square root of
# the machine's precision, and so would move with rounding (the data in
# another unit); the score's root does not. w0 itself where no sign change
# brackets a root close by.
gpd_stationary <- function(ex, emax, w0) {
  score <- function(w) {
    t <- 1 - w * ex / emax
    (1 + mean(log(t))) * mean(1 / t) - 1
  }
  d <- 1e-5 * min(w0, 1 - w0)
  lo <- w0 - d
  hi <- w0 + d
  slo <- score(lo)
  shi <- score(hi)
  if (!is.finite(slo) || !is.finite(shi) || sign(slo) == sign(shi)) return(w0)
  stats::uniroot(score, c(lo, hi), f.lower = slo, f.upper = shi, tol = 1e-15 * w0)$root
}

# The scale of the fit of shape xi (theta > 0) found by gpd_profile_fit():
# theta solves mean(log(1 + theta ex)) = xi, increasing in theta.
gpd_sigma_of <- function(ex, xi) {
  k <- length(ex)
  f <- function(lt) sum(log1p(exp(lt) * ex)) / k - xi
  lo <- -log(max(ex)) - 40
  hi <- -log(min(ex[ex > 0])) + 40
  r <- tryCatch(stats::uniroot(f, c(lo, hi), tol = 1e-13), error = function(e) NULL)
  if (is.null(r)) return(NA_real_)
  xi / exp(r$root)
}
