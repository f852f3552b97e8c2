# Print and plot of a tail start fitted to a record with censored values or
# deductibles (class quorlin_tail_start_incomplete, before
# quorlin_tail_start).

# The record in a sentence: "57 values at or above 225,000, 12 censored at
# their limits." (and the deductible, where there is one).
record_words <- function(x) {
  inc <- x$incomplete
  out <- character(0)
  if (isTRUE(inc$per_payment)) {
    out <- c(out, sprintf(
      "Recorded above a deductible: candidates at or above %s (%d of %d values); shares, probabilities and quantiles are per payment (given a loss at or above %s).",
      format_record(inc$deductible), x$n, inc$n_recorded, format_record(inc$deductible)))
  }
  if (isTRUE(inc$n_left > 0)) {
    out <- c(out, sprintf("%d values below their detection limits (up to %s), counted in n only; candidates above the largest limit.",
                          inc$n_left, format_record(inc$detection)))
  }
  if (is.finite(x$threshold) && inc$n_censored > 0) {
    out <- c(out, sprintf("%d values at or above %s, %d censored at their limits.",
                          x$n_tail, format_record(x$threshold), inc$n_censored_tail))
  } else if (inc$n_censored > 0) {
    out <- c(out, sprintf("%d of %d values censored at their limits.", inc$n_censored, x$n))
  }
  out
}

#' @export
print.quorlin_tail_start_incomplete <- function(x, digits = 3, ...) {
  refuse_unused(...)
  inc <- x$incomplete
  if (!identical(inc$path, "censored")) {
    # truncation alone: the plain procedure above the deductible
    NextMethod()
    for (w in record_words(x)) cat_wrapped(paste(" ", w), indent = 0, exdent = 6)
    return(invisible(x))
  }
  say <- function(line) cat_wrapped(line, indent = 2, exdent = 6)
  cat_wrapped(sprintf("Where the Pareto tail starts, censored values taken at their expected kernels: %s (q = %s) over %d candidate starts, %d values",
                      rule_label(x$rule), format(x$q), nrow(x$candidates), x$n), exdent = 2)
  for (w in record_words(x)) say(w)
  if (is.finite(x$threshold)) {
    say(sprintf("start %s: Kaplan-Meier share at or above it %.1f%%",
                format_record(x$threshold), 100 * x$share))
    say(sprintf("alpha %s (%g%% interval %s-%s, T's at the start joined with T's and an allowance for second-order bias at the next higher start; censored maximum likelihood %s)",
                format(signif(x$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(x$conf.int[1], digits)), format(signif(x$conf.int[2], digits)),
                format(signif(x$ml$alpha, digits))))
    say(sprintf("alpha taking the censored values as exact: %s",
                format(signif(inc$naive, digits))))
  }
  if (is.finite(x$threshold)) {
    say(sprintf("test of a light (exponential) tail, censored excesses by their survival: p %s (generalised Pareto shape %s)",
                format_p(x$light$p.value), format(signif(x$light$xi, digits))))
  }
  wf <- x$light$fits
  ok <- is.finite(wf$loglik_ratio)
  if (is.finite(x$threshold) && any(ok)) {
    say(sprintf("log-likelihood ratio against fits to the whole record (censored values by their survival): %s",
                paste(sprintf("%s %s (Vuong p %s)", light_fit_labels[wf$family[ok]],
                              vapply(signif(wf$loglik_ratio[ok], digits), format, ""),
                              vapply(wf$p.value[ok], format_p, "")), collapse = "; ")))
  }
  alt <- x$alternatives
  ok <- !is.null(alt) && any(is.finite(alt$loglik_ratio))
  if (is.finite(x$threshold) && ok) {
    ok <- is.finite(alt$loglik_ratio)
    say(sprintf("log-likelihood ratio against tails truncated at the start (censored values by their survival): %s",
                paste(sprintf("%s %s (Vuong p %s)", c(lnorm = "lognormal", weibull = "Weibull")[alt$alternative[ok]],
                              vapply(signif(alt$loglik_ratio[ok], digits), format, ""),
                              vapply(alt$p.value[ok], format_p, "")), collapse = "; ")))
  }
  say(sprintf("status %s: %s", x$status, start_message(x)))
  invisible(x)
}

#' @export
confint.quorlin_tail_start_incomplete <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                                  ...) {
  level <- level_or_synonym(level, missing(level), ...)
  plain <- !identical(object$incomplete$path, "censored")
  if (plain || isTRUE(all.equal(level, attr(object$conf.int, "conf.level")))) {
    if (plain) return(NextMethod())
    ci <- object$conf.int
  } else {
    check_level(level, "level")
    ci <- c(NA_real_, NA_real_)
    if (is.finite(object$threshold)) {
      # as at the fit: the start's interval joined with the next higher
      # threshold's
      y <- object$x
      obs <- object$incomplete$observed
      s <- object$threshold
      fits <- lapply(c(s, object$incomplete$joined), function(t) {
        keep <- y >= t
        censored_alpha_at(y[keep] / s, obs[keep], t / s, level)
      })
      ci <- censored_joined_interval(fits[[1]], fits[-1])
    }
  }
  m <- matrix(ci, 1, dimnames = list("alpha", pct_names(level)))
  m
}

#' @export
plot.quorlin_tail_start_incomplete <- function(x, ...) {
  refuse_non_graphical(...)
  cd <- x$candidates
  inc <- x$incomplete
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::par(mar = c(3.6, 4.2, 3.2, 4.2), mgp = c(2.3, 0.6, 0), tcl = -0.35)
  if (!nrow(cd)) {
    graphics::plot.new()
    graphics::title(main = "No candidate start could be tested")
    return(invisible(x))
  }
  naive <- if (!is.null(cd$alpha_naive)) pareto_level(cd$alpha_naive) else rep(NA_real_, nrow(cd))
  z <- stats::qnorm(0.975)
  lo <- cd$T - z * cd$se
  hi <- cd$T + z * cd$se
  lx <- log10(cd$threshold)
  xr <- range(c(lx, log10(max(x$x))))
  if (isTRUE(inc$per_payment)) {
    # room for the shaded region below the largest deductible
    xr[1] <- min(xr[1], log10(inc$deductible)) - 0.06 * diff(xr)
  }
  yr <- range(c(lo, hi, naive), na.rm = TRUE)
  graphics::plot(NA, xlim = xr, ylim = yr, xaxt = "n", xlab = "candidate start u (log scale)",
                 ylab = "T",
                 main = if (identical(inc$path, "deductible"))
                   "T at the candidate starts, each value Pareto above its own deductible"
                 else "T at the candidate starts, censored values at their expected kernels",
                 cex.main = 0.9, ...)
  log_axis(1, xr)
  if (isTRUE(inc$per_payment) && inc$deductible > 0) {
    graphics::rect(graphics::par("usr")[1], graphics::par("usr")[3], log10(inc$deductible),
                   graphics::par("usr")[4], col = "grey90", border = NA)
  }
  if (length(inc$fixed_limits)) {
    graphics::abline(v = log10(inc$fixed_limits), col = "firebrick", lty = 2)
  }
  if (any(!is.na(naive))) graphics::lines(lx, naive, col = "grey70", lwd = 1)
  graphics::segments(lx, lo, lx, hi, col = "grey45")
  graphics::points(lx, cd$T, pch = ifelse(cd$p.value < 0.05, 1, 19), cex = 0.9)
  if (is.finite(x$threshold)) {
    graphics::abline(v = log10(x$threshold), lty = 3, lwd = 1.4, col = tail_colour)
    graphics::segments(log10(x$threshold), x$level[["value"]], xr[2], x$level[["value"]],
                       col = tail_colour, lty = 5, lwd = 1.8)
  }
  cens <- !inc$observed
  if (any(cens)) graphics::rug(log10(x$x[cens]), col = "firebrick")
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("T, censoring-aware", "T taking censored values as exact",
                              "fixed limit", "censored value"),
                   pch = c(19, NA, NA, NA), lty = c(NA, 1, 2, 1),
                   col = c("black", "grey70", "firebrick", "firebrick"))
  invisible(x)
}
