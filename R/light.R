# Is the tail above a start told apart from a light one? The generalised
# Pareto test against an exponential tail, and the checks of the tail start
# as structured data (formatted only when printed).

# A generalised Pareto fit to the excesses over u of the values z (all at
# or above u), against an exponential tail: the one-sided likelihood-ratio
# test of shape 0. Scale-free: the excesses are taken relative to u, or,
# where that overflows (values spanning hundreds of orders of magnitude),
# relative to the largest excess (both families have a scale parameter, so
# the test is the same).
light_test <- function(z, u) {
  ex <- (z - u) / u
  if (!all(is.finite(ex))) ex <- (z - u) / (max(z) - u)
  k <- length(ex)
  out <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_)
  if (k < 10 || !any(ex > 0)) return(out)
  sig0 <- mean(ex)
  ll_exp <- -k * log(sig0) - k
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
  if (is.null(best)) return(out)
  xi <- best$par[2]
  lr <- max(2 * (-best$value - ll_exp), 0)
  out$xi <- xi
  out$statistic <- lr
  out$p.value <- if (xi > 0) 0.5 * stats::pchisq(lr, 1, lower.tail = FALSE) else 1
  out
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
