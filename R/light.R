# Is the tail above a start told apart from a light one? The generalised
# Pareto test against an exponential tail, and the checks of the tail start
# as structured data (formatted only when printed).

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
# for alpha reaches above light_alpha; "whole": a light-tailed family fits
# the whole sample), `family` (for "whole"), `value` (the p-value, or the
# interval's upper end) and `B` (bootstrap size of a p-value). With no
# arguments, the empty table.
light_checks <- function(lt = NULL, ci = NULL, light_alpha = NULL, light_level = NULL) {
  out <- data.frame(check = character(0), family = character(0), value = numeric(0),
                    B = numeric(0), stringsAsFactors = FALSE)
  if (is.null(lt)) return(out)
  row <- function(check, family, value, B) {
    data.frame(check = check, family = family, value = value, B = B,
               stringsAsFactors = FALSE)
  }
  if (!(is.finite(lt$p.value) && lt$p.value < light_level)) {
    out <- rbind(out, row("exponential", NA_character_, lt$p.value, NA_real_))
  }
  if (!is.finite(ci[2]) || ci[2] > light_alpha) {
    out <- rbind(out, row("interval", NA_character_, ci[2], NA_real_))
  }
  wp <- lt$whole
  fits <- names(wp)[is.finite(wp) & wp >= light_level]
  if (length(fits)) {
    out <- rbind(out, row("whole", fits, unname(wp[fits]), unname(lt$whole_B[fits])))
  }
  rownames(out) <- NULL
  out
}
