# Is the tail above a start told apart from a light one? The generalised
# Pareto test against an exponential tail, the fits of the light-tailed
# families to the whole sample (sample_fit()) and their description of the
# tail, and the checks of the tail start as structured data (formatted only
# when printed).

# A generalised Pareto fit to the excesses over u of the values z (all at
# or above u), against an exponential tail: the one-sided likelihood-ratio
# test of shape 0. Scale-free: the excesses are taken relative to u, or,
# where that overflows (values spanning hundreds of orders of magnitude),
# relative to the largest excess (both families have a scale parameter, so
# the test is the same).
#
# With theta = xi / sigma and L = sum(log(1 + theta e)) over the excesses
# e, the shape's estimate for a given theta is L / k, so the fit is a
# search over theta alone (Grimshaw, 1993), of the profile
# f(theta) = k log(L / (k theta)) + L + k. Its slope at theta = 0 is
# sum(e) - k sum(e^2) / (2 sum(e)): negative when the excesses vary more
# than an exponential's (a heavier tail), and the fit then lies at
# theta > 0, found by Newton's steps inside a bracket. Otherwise its shape
# is at most about 0 and the test cannot reject; the fit in both parameters
# from three starts gives the shape reported then.
light_test <- function(z, u) {
  ex <- (z - u) / u
  if (!all(is.finite(ex))) ex <- (z - u) / (max(z) - u)
  k <- length(ex)
  out <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_)
  if (k < 10 || !any(ex > 0)) return(out)
  sig0 <- mean(ex)
  ll_exp <- -k * log(sig0) - k
  fit <- gpd_profile_fit(ex, sig0)
  if (is.null(fit)) fit <- gpd_direct_fit(ex, sig0)
  if (is.null(fit)) return(out)
  xi <- fit$xi
  lr <- max(2 * (-fit$nll - ll_exp), 0)
  out$xi <- xi
  out$statistic <- lr
  out$p.value <- if (xi > 0) 0.5 * stats::pchisq(lr, 1, lower.tail = FALSE) else 1
  out
}

# The generalised Pareto fit at theta > 0 (see light_test()): list(xi,
# nll), or NULL where the profile's slope at 0 is not negative or no
# bracket is found.
gpd_profile_fit <- function(ex, sig0) {
  k <- length(ex)
  if (!(sum(ex) - k * sum(ex * ex) / (2 * sum(ex)) < 0)) return(NULL)
  slope <- function(th) {
    s <- chunk_sums(k, function(i) {
      te <- th * ex[i]
      r <- ex[i] / (1 + te)
      c(sum(log1p(te)), sum(r), sum(r * r))
    })
    L <- s[1]
    if (!(L > 0) || !is.finite(L)) return(NULL)
    L1 <- s[2]
    L2 <- -s[3]
    list(x = th, L = L, f1 = k * L1 / L - k / th + L1,
         f2 = k * L2 / L - k * (L1 / L)^2 + k / th^2 + L2)
  }
  # from theta = 1 / mean(e) (shape 1 at the exponential's scale) down
  # towards 0, where the slope is negative, or up, where it turns positive
  scale <- 1 / sig0
  at <- slope(scale)
  if (is.null(at)) return(NULL)
  lo <- hi <- NULL
  if (at$f1 > 0) {
    hi <- at
    for (j in 1:60) {
      s <- slope(scale * 2^-j)
      if (!is.null(s) && s$f1 < 0) {
        lo <- s
        break
      }
      if (!is.null(s)) hi <- s
    }
  } else {
    lo <- at
    for (j in 1:60) {
      s <- slope(scale * 2^j)
      if (!is.null(s) && s$f1 > 0) {
        hi <- s
        break
      }
      if (!is.null(s)) lo <- s
    }
  }
  if (is.null(lo) || is.null(hi)) return(NULL)
  cur <- bracketed_newton(slope, lo, hi, scale = 0)
  if (is.null(cur)) return(NULL)
  xi <- cur$L / k
  list(xi = xi, nll = k * log(xi / cur$x) + (1 + 1 / xi) * cur$L)
}

# The generalised Pareto fit in (log sigma, xi) by Nelder-Mead from three
# starts: list(xi, nll), or NULL.
gpd_direct_fit <- function(ex, sig0) {
  k <- length(ex)
  nll <- function(par) {
    sig <- exp(par[1])
    xi <- par[2]
    if (abs(xi) < 1e-8) return(k * log(sig) + sum(ex) / sig)
    t <- 1 + xi * ex / sig
    if (any(t <= 0)) return(1e300)
    k * log(sig) + (1 + 1 / xi) * sum(log(t))
  }
  starts <- list(c(log(sig0), 0.1), c(log(sig0), 0.5), c(log(sig0), -0.1))
  best <- NULL
  for (st in starts) {
    f <- tryCatch(stats::optim(st, nll, control = list(reltol = 1e-12, maxit = 2000)),
                  error = function(e) NULL)
    if (!is.null(f) && (is.null(best) || f$value < best$value)) best <- f
  }
  if (is.null(best)) return(NULL)
  list(xi = best$par[2], nll = best$value)
}

# The checks that cannot tell the tail above a start from a light one, as
# data: one row per failed check, `check` ("exponential": the generalised
# Pareto test does not reject an exponential tail; "interval": the interval
# for alpha reaches above light_alpha; "whole": a light-tailed family
# fitted to the whole sample describes the tail as well as the Pareto tail
# does, sample_fit_tail_ratios()), `family` (for "whole"), `value` (the p-value,
# the interval's upper end, or the log-likelihood ratio). With no
# arguments, the empty table.
light_checks <- function(lt = NULL, ci = NULL, light_alpha = NULL, light_level = NULL) {
  out <- data.frame(check = character(0), family = character(0), value = numeric(0),
                    stringsAsFactors = FALSE)
  if (is.null(lt)) return(out)
  row <- function(check, family, value) {
    data.frame(check = check, family = family, value = value, stringsAsFactors = FALSE)
  }
  if (!(is.finite(lt$p.value) && lt$p.value < light_level)) {
    out <- rbind(out, row("exponential", NA_character_, lt$p.value))
  }
  if (!is.finite(ci[2]) || ci[2] > light_alpha) {
    out <- rbind(out, row("interval", NA_character_, ci[2]))
  }
  wf <- lt$fits
  as_well <- !is.na(wf$preferred) & wf$preferred != "pareto"
  if (any(as_well)) {
    out <- rbind(out, row("whole", wf$family[as_well], wf$loglik_ratio[as_well]))
  }
  rownames(out) <- NULL
  out
}

# The light-tailed families fitted to the whole sample whose tails a Pareto
# tail must describe worse: gamma, lognormal (every moment finite) and
# Weibull (a stretched exponential for shapes below 1).
light_fit_families <- c("gamma", "lnorm", "weibull")

light_fit_labels <- c(family_labels[c("gamma", "lnorm")], weibull = "Weibull")

# Maximum-likelihood fit of a light-tailed family to a whole sample s of
# positive values (ls = log(s)): named parameters, or NULL where the fit
# fails (all values equal).
#   lnorm:   the mean and standard deviation (divisor n) of ls;
#   gamma:   the shape a solves log(a) - digamma(a) = log(mean(s)) - mean(ls),
#            found by Newton's steps from the approximation of Minka (2002),
#            and the rate a / mean(s);
#   weibull: the shape b solves sum(s^b ls) / sum(s^b) - 1 / b = mean(ls),
#            increasing in b, by Newton's steps inside a bracket; the scale
#            is mean(s^b)^(1 / b). The powers are taken relative to the
#            largest value, so they do not overflow.
sample_fit <- function(s, family, ls = log(s)) {
  n <- length(ls)
  m <- mean(ls)
  v <- chunk_sums(n, function(i) sum((ls[i] - m)^2)) / n
  if (n < 2 || !(v > 0) || !is.finite(v)) return(NULL)
  switch(family,
    lnorm = c(meanlog = m, sdlog = sqrt(v)),
    gamma = {
      mx <- mean(s)
      cc <- log(mx) - m
      if (!(cc > 0) || !is.finite(cc)) return(NULL)
      shape_slope <- function(a) {
        if (!(a > 0)) return(NULL)
        list(x = a, f1 = cc - log(a) + digamma(a), f2 = trigamma(a) - 1 / a)
      }
      a0 <- (3 - cc + sqrt((cc - 3)^2 + 24 * cc)) / (12 * cc)
      br <- grow_bracket(shape_slope, a0)
      cur <- if (!is.null(br)) bracketed_newton(shape_slope, br$lo, br$hi, scale = 0)
      if (is.null(cur)) return(NULL)
      c(shape = cur$x, rate = cur$x / mx)
    },
    weibull = {
      M <- max(ls)
      power_slope <- function(b) {
        sm <- chunk_sums(n, function(i) {
          w <- exp(b * (ls[i] - M))
          wl <- w * ls[i]
          c(sum(w), sum(wl), sum(wl * ls[i]))
        })
        e1 <- sm[2] / sm[1]
        list(x = b, f1 = e1 - 1 / b - m, f2 = sm[3] / sm[1] - e1 * e1 + 1 / b^2, w = sm[1])
      }
      br <- grow_bracket(power_slope, 1.28 / sqrt(v))
      cur <- if (!is.null(br)) bracketed_newton(power_slope, br$lo, br$hi, scale = 0, tol = 1e-10)
      if (is.null(cur)) return(NULL)
      b <- cur$x
      c(shape = b, scale = exp(M + log(cur$w / n) / b))
    })
}

# Pointwise log-densities of the values z (at or above u; lz = log(z))
# under a whole-sample fit of `family`, truncated at u.
sample_fit_logdens <- function(fit, family, z, u, lz = log(z)) {
  switch(family,
    lnorm = stats::dnorm(lz, fit[[1]], fit[[2]], log = TRUE) - lz -
      stats::pnorm(log(u), fit[[1]], fit[[2]], lower.tail = FALSE, log.p = TRUE),
    gamma = stats::dgamma(z, fit[[1]], fit[[2]], log = TRUE) -
      stats::pgamma(u, fit[[1]], fit[[2]], lower.tail = FALSE, log.p = TRUE),
    weibull = {
      b <- fit[[1]]
      ll <- log(fit[[2]])
      tz <- b * (lz - ll)
      tu <- b * (log(u) - ll)
      # (z / scale)^b - (u / scale)^b, without Inf - Inf far in the tail
      log(b) - ll + (b - 1) * (lz - ll) - exp(tu) * expm1(tz - tu)
    })
}

# The Pareto tail above u against each light-tailed family fitted to the
# whole sorted sample s, on the k values at or above u (the top of s): the
# pointwise log-likelihood ratios l (the Pareto tail with its
# maximum-likelihood alpha, minus the family's density truncated at u),
# R = sum(l), Vuong's statistic R / (sqrt(k) sd(l)) and its two-sided
# p-value. The family's parameters come from the whole sample, not from
# these k values, and the Pareto tail has one fitted to them, so Schwarz's
# criterion charges the Pareto tail log(k) / 2: it is preferred where
# `corrected` = R - log(k) / 2 > lr_margin, the margin the truncated
# alternatives need too (tail_lr_tests()). With 0 (the criterion merely
# lower), 3% of the Weibull (shape below 1) and lognormal samples at n =
# 1000 and 5000 were given a Pareto tail, and 2-4% of the gamma and
# lognormal samples of validation/REPORT.md at n = 1000; with 2, 0.6% of
# the first, while the clean Pareto tails given "pareto" fell from 91% to
# 89%, as many as before these comparisons (validation/TAIL-START.md). A
# sample drawn from the family is
# described by the fit in its tail too; a sample whose tail is Pareto is
# not, for the fit is held by the body. One row per family; NA where a fit
# fails.
sample_fit_tail_ratios <- function(s, k, families = light_fit_families) {
  na <- rep(NA_real_, length(families))
  out <- data.frame(family = families, loglik_ratio = na, statistic = na, p.value = na,
                    corrected = na, preferred = as.character(na), stringsAsFactors = FALSE)
  n <- length(s)
  if (!length(families) || k < 10 || k > n) return(out)
  # the tail is the top of s, read a chunk at a time (chunk_sums()): no
  # vector of the tail's length is made
  n0 <- n - k
  u <- s[n0 + 1L]
  S <- chunk_sums(k, function(i) sum(tail_log_ratios(s[n0 + i], u)))
  if (!(S > 0)) return(out)
  a <- k / S
  ls <- log(s)
  for (f in seq_along(families)) {
    fit <- sample_fit(s, families[f], ls)
    if (is.null(fit)) next
    # the sum of the pointwise ratios, and their sum and sum of squares
    # about the first chunk's mean (for an accurate variance)
    shift <- NULL
    sm <- chunk_sums(k, function(i) {
      z <- s[n0 + i]
      l <- log(a) - log(u) - (a + 1) * tail_log_ratios(z, u) -
        sample_fit_logdens(fit, families[f], z, u, ls[n0 + i])
      if (anyNA(l)) return(NULL)
      if (is.null(shift)) shift <<- if (is.finite(mean(l))) mean(l) else 0
      d <- l - shift
      c(sum(l), sum(d), sum(d * d))
    })
    if (is.null(sm)) next
    out <- sample_fit_ratio_row(out, f, sm[1], sqrt(max(sm[3] / k - (sm[2] / k)^2, 0)), k)
  }
  out
}

# Row f of sample_fit_tail_ratios()'s table (and its forms for a record)
# from R, the sum of the k pointwise log-likelihood ratios in the tail
# (Pareto minus the whole-sample fit), and sdl, their spread.
sample_fit_ratio_row <- function(out, f, R, sdl, k) {
  st <- if (is.finite(sdl) && sdl > 0) R / (sqrt(k) * sdl) else sign(R) * Inf
  out$loglik_ratio[f] <- R
  out$statistic[f] <- st
  out$p.value[f] <- 2 * stats::pnorm(-abs(st))
  out$corrected[f] <- R - log(k) / 2
  out$preferred[f] <- if (out$corrected[f] > lr_margin) "pareto" else out$family[f]
  out
}
