# Methods of the start of a Pareto tail (quorlin_tail_start).

#' @rdname tail_start_methods
#' @export
print.quorlin_tail_start <- function(x, digits = 3, ...) {
  cat(sprintf("Where the Pareto tail starts: %s (q = %s) over %d candidate starts, %d values\n",
              rule_label(x$rule), format(x$q), nrow(x$candidates), x$n))
  if (is.finite(x$threshold)) {
    cat(sprintf("  start  %s: the top %d values (%.1f%%)\n",
                format(signif(x$threshold, digits + 1)), x$n_tail, 100 * x$share))
    cat(sprintf("  alpha  %s (%g%% interval %s-%s, allowing for second-order bias)\n",
                format(signif(x$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(x$conf.int[1], digits)), format(signif(x$conf.int[2], digits))))
    cat(sprintf("  light tail: generalised Pareto shape %s, p %s\n",
                format(signif(x$light$xi, digits)), format_p(x$light$p.value)))
    alt <- x$alternatives
    if (any(is.finite(alt$loglik_ratio))) {
      cat(sprintf("  against %s\n", paste(sprintf(
        "%s: log-likelihood ratio %s (Vuong p %s)",
        c(lnorm = "lognormal", weibull = "Weibull")[alt$alternative],
        format(signif(alt$loglik_ratio, digits)), vapply(alt$p.value, format_p, "")),
        collapse = "; ")))
    }
    tested <- names(which(is.finite(x$light$whole)))
    if (length(tested)) {
      cat(sprintf("  whole sample: %s\n", paste(sprintf(
        "%s p %s", family_labels[tested],
        vapply(tested, function(f) format_p(x$light$whole[[f]], x$light$whole_B[[f]]), "")),
        collapse = ", ")))
    }
  }
  cat(sprintf("  status %s: %s\n", x$status, start_message(x)))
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
#' intervals, T at every order statistic of the upper sample (a thin grey
#' line, from the top 5000 values at most), the chosen start (a vertical
#' line) and the fitted level above it (dashed), with alpha on the right
#' axis.
#'
#' @param object,x A `quorlin_tail_start`.
#' @param parm Ignored (alpha is the only parameter).
#' @param level Confidence level; by default that of the object.
#' @param digits Significant digits.
#' @param ... Unused; for `plot()`, passed to [graphics::plot()].
#' @return `coef()`: a named number; `confint()`: a 1 x 2 matrix;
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
coef.quorlin_tail_start <- function(object, ...) object$estimate

#' @rdname tail_start_methods
#' @export
confint.quorlin_tail_start <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                       ...) {
  check_level(level)
  ci <- if (is.finite(object$threshold)) {
    u <- object$threshold
    tail_alpha_at(object$x[object$x >= u], u, level)$conf.int
  } else c(NA_real_, NA_real_)
  matrix(ci, 1, dimnames = list("alpha", pct_names(level)))
}

#' @rdname tail_start_methods
#' @export
summary.quorlin_tail_start <- function(object, ...) {
  j <- which(object$candidates$chosen)
  pick <- function(v) if (length(j)) v[j] else NA_real_
  data.frame(threshold = object$threshold, n_tail = object$n_tail, n = object$n,
             alpha = unname(object$estimate), lower = object$conf.int[1],
             upper = object$conf.int[2], conf.level = attr(object$conf.int, "conf.level"),
             statistic = pick(object$candidates$statistic),
             df = pick(object$candidates$df), p.value = pick(object$candidates$p.value),
             light_xi = object$light$xi, light_p = object$light$p.value,
             stats::setNames(as.list(object$light$whole), paste0("whole_p_", light_tailed)),
             rule = object$rule, q = object$q, status = object$status,
             stringsAsFactors = FALSE)
}
