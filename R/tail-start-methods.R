# Methods of the start of a Pareto tail (quorlin_tail_start).

#' @rdname tail_start_methods
#' @export
print.quorlin_tail_start <- function(x, digits = 3, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_tail_start", "x")
  check_digits(digits)
  say <- function(line) cat_wrapped(line, indent = 2, exdent = 6)
  cat_wrapped(sprintf("Where the Pareto tail starts: %s (q = %s) over %d candidate starts, %d values",
                      rule_label(x$rule), format(x$q), nrow(x$candidates), x$n), exdent = 2)
  if (is_top_start(x)) say(top_start_words(x$top))
  if (is.finite(x$threshold)) {
    sw <- stability_words(x$stability)
    cat(sprintf("  start  %s%s: the top %d values (%.1f%%)\n",
                format(signif(x$threshold, 7)), if (is.null(sw)) "" else sprintf(" (%s)", sw),
                x$n_tail, 100 * x$share))
    how <- start_by_words(x)
    if (length(how)) say(how)
    cat(sprintf("  alpha  %s (%g%% interval %s-%s, allowing for second-order bias)\n",
                format(signif(x$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(x$conf.int[1], digits)), format(signif(x$conf.int[2], digits))))
    say(sprintf("test of a light (exponential) tail: p %s (generalised Pareto shape %s)",
                format_p(x$light$p.value), format(signif(x$light$xi, digits))))
    # log-likelihood ratios, positive where the Pareto tail fits better
    ratios <- function(what, labels, lr, p) {
      ok <- is.finite(lr)
      if (!any(ok)) return(invisible())
      line <- sprintf("%s: %s", what, paste(sprintf(
        "%s %s (Vuong p %s)", labels[ok], vapply(signif(lr[ok], digits), format, ""),
        vapply(p[ok], format_p, "")), collapse = "; "))
      say(line)
    }
    if (is.finite(x$cv$statistic)) {
      say(sprintf("coefficient-of-variation test of the log-excesses: Z %s (5%% point %s)",
                  format(signif(x$cv$statistic, digits)), format(signif(x$cv$critical, digits))))
    }
    alt <- x$alternatives
    ratios("log-likelihood ratio against a tail fitted above the start",
           c(lnorm = "lognormal", weibull = "Weibull")[alt$alternative],
           alt$loglik_ratio, alt$p.value)
    wf <- x$light$fits
    ratios("and against a fit to the whole sample", light_fit_labels[wf$family],
           wf$loglik_ratio, wf$p.value)
  }
  say(sprintf("status %s: %s", x$status, start_message(x)))
  invisible(x)
}

#' Methods for the start of a Pareto tail
#'
#' `coef()` gives alpha at the chosen start, `confint()` its interval at
#' any level (by default the object's `conf.level`; see [tail_start()]). `summary()` gives one row with the start,
#' the tail's size, alpha and its interval, the status and the chosen
#' candidate's test; `tidy()` (a method for the generics package's generic)
#' gives the candidate starts, one row each, and `glance()` the one row of
#' `summary()`. `plot()` draws T at the candidate starts with pointwise 95%
#' intervals (open circles for candidates whose test rejects at 5%), T at
#' every order statistic of the upper sample (a thin line, from the top 5000
#' values at most), the chosen start (a dotted vertical line) and, above
#' it, the level of T that its alpha implies (long dashes), with alpha on
#' the right axis and the number of values at or above each start on the
#' top axis; `ggplot2::autoplot()` draws the same (see [autoplot.quorlin]).
#' `nobs()` gives the sample size, and `quantile()` the tail's quantiles
#' (see [quantile.quorlin_tail_start()]).
#'
#' @param object,x A `quorlin_tail_start`.
#' @param parm Ignored (alpha is the only parameter).
#' @param level Confidence level; by default that of the object. `confint()`
#'   also takes it under the name `conf.level`, the name [tail_start()] uses.
#' @param digits Significant digits, a whole number from 1 to 22.
#' @param main For `plot()`: the heading, one string (by default the start
#'   and alpha).
#' @param xlim,ylim For `plot()`: the ranges of the candidate starts (in the
#'   data's units, positive) and of T.
#' @param ... Graphical parameters for `plot()`, passed to
#'   [graphics::plot.window()] (see [graphics::par()]); any other argument,
#'   and any argument to the other methods, is an error (class
#'   `quorlin_error_input`) that names it.
#' @return `coef()`: a named number; `confint()`: a 1 x 2 matrix; `nobs()`:
#'   an integer;
#'   `summary()`, `tidy()`, `glance()`: data frames.
#' @examples
#' fit <- tail_start(tailsamples$pareto)
#' coef(fit)
#' confint(fit, level = 0.9)
#' summary(fit)
#' plot(fit)
#' if (requireNamespace("generics", quietly = TRUE)) generics::tidy(fit)
#' @name tail_start_methods
NULL

#' @rdname tail_start_methods
#' @export
coef.quorlin_tail_start <- function(object, ...) {
  refuse_unused(...)
  object$estimate
}

#' @rdname tail_start_methods
#' @export
confint.quorlin_tail_start <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                       ...) {
  level <- level_or_synonym(level, missing(level), ...)
  check_object(object, "quorlin_tail_start", "object")
  check_level(level)
  ci <- if (is.finite(object$threshold)) {
    u <- object$threshold
    join_higher_exact(tail_alpha_at(object$x[object$x >= u], u, level, object$level)$conf.int,
                      object$x, object$n_tail, object$candidates$n_tail, level)
  } else c(NA_real_, NA_real_)
  matrix(ci, 1, dimnames = list("alpha", pct_names(level)))
}

#' @rdname tail_start_methods
#' @export
summary.quorlin_tail_start <- function(object, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_tail_start", "object")
  j <- which(object$candidates$chosen)
  pick <- function(v) if (length(j)) v[j] else NA_real_
  data.frame(threshold = object$threshold, n_tail = object$n_tail, n = object$n,
             alpha = unname(object$estimate), lower = object$conf.int[1],
             upper = object$conf.int[2], conf.level = attr(object$conf.int, "conf.level"),
             statistic = pick(object$candidates$statistic),
             df = pick(object$candidates$df), p.value = pick(object$candidates$p.value),
             light_xi = object$light$xi, light_p = object$light$p.value,
             sample_fit_ratio_columns(object$light$fits),
             rule = object$rule, q = object$q, status = object$status,
             stringsAsFactors = FALSE)
}

#' Quantiles of the Pareto tail
#'
#' `quantile()` of a [tail_start()] gives what [tail_quantile()] gives, in
#' the form of [stats::quantile()]: a numeric vector named by probability
#' (`"99%"`, `"99.9%"`). The intervals ride along as attributes: `conf.int`,
#' a matrix with one row per probability and columns for the lower and
#' upper limits (its attribute `conf.level` gives the level), and `method`,
#' `"pareto"` where the quantile is extrapolated from the tail or
#' `"empirical"` where it is an order statistic of the sample. For a data
#' frame of the same numbers use [tail_quantile()].
#'
#' @param x A `quorlin_tail_start`.
#' @param probs Probabilities in (0, 1).
#' @param names Name the result by probability?
#' @param conf.level Confidence level of the intervals; by default that of
#'   `x`.
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A named numeric vector with attributes `conf.int` and `method`.
#' @seealso [tail_quantile()], [tail_prob()].
#' @examples
#' fit <- tail_start(tailsamples$pareto)
#' q <- quantile(fit, c(0.99, 0.999))
#' q
#' attr(q, "conf.int")
#' @export
quantile.quorlin_tail_start <- function(x, probs = c(0.99, 0.999), names = TRUE,
                                        conf.level = attr(x$conf.int, "conf.level"),
                                        ...) {
  refuse_unused(...)
  check_object(x, "quorlin_tail_start", "x")
  check_flag(names, "names")
  if (is.null(conf.level)) conf.level <- attr(x$conf.int, "conf.level")
  tq <- tail_quantile(x, probs, conf.level = conf.level)
  labels <- paste0(formatC(100 * probs, format = "fg", width = 1, digits = 7), "%")
  ci <- cbind(tq$lower, tq$upper)
  dimnames(ci) <- list(if (isTRUE(names)) labels, pct_names(conf.level))
  attr(ci, "conf.level") <- conf.level
  structure(tq$estimate, names = if (isTRUE(names)) labels, conf.int = ci,
            method = tq$method)
}

# The log-likelihood ratios of the Pareto tail against each whole-sample
# fit, as a one-row list of columns whole_lr_<family> (NA where not fitted).
sample_fit_ratio_columns <- function(wf) {
  v <- stats::setNames(rep(NA_real_, length(light_fit_families)), light_fit_families)
  v[wf$family] <- wf$loglik_ratio
  stats::setNames(as.list(v), paste0("whole_lr_", light_fit_families))
}

#' @rdname tail_start_methods
#' @export
nobs.quorlin_tail_start <- function(object, ...) {
  refuse_unused(..., .pass = "use.fallback")
  as.integer(object$n)
}
