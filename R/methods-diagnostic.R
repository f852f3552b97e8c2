# Methods of a diagnostic (quorlin_diagnostic) and of its verdict.

#' @export
print.quorlin_diagnostic <- function(x, ...) {
  refuse_unused(..., .pass = "digits")
  check_object(x, "quorlin_diagnostic", "x")
  check_dots_digits(...)
  cat(sprintf("Tail diagnostic of %d values: G (gamma), S (lognormal), T (Pareto)\n",
              x$n))
  print(summary(x), ...)
  invisible(x)
}

#' The verdict of a tail diagnostic
#'
#' `summary()` of a [tail_diagnostic()] gives the answer first. For the whole
#' distribution each family is "consistent" (its test, [tail_test()], does
#' not reject at `sig.level`: not evidence that it fits, only that the test
#' found no misfit), "rejected", or "not assessed" (the reason is given).
#' The upper tail (where [tail_start()] finds that a Pareto tail starts, or
#' the part chosen by `tail_threshold` or `tail_fraction` in
#' [tail_diagnostic()]) gets its own verdict from T, the only statistic that
#' is stable in the tail, with its alpha and interval; when the tail cannot
#' be told from a light one (the start's status, or an interval reaching
#' far up, alpha above 20), the verdict says so.
#'
#' The estimates, intervals and p-values are those of the three tests, the
#' same numbers that `coef()`, `confint()`, `glance()` and the plot report.
#'
#' @param object A `quorlin_diagnostic`.
#' @param sig.level Significance level of the tests behind the verdict, in
#'   (0, 1): 0.05 for tests at 5%. (Not the tail index alpha, which is in
#'   the table and in `coef()`.)
#' @param alpha Deprecated: the old name of `sig.level`, accepted with a
#'   warning (class `quorlin_warning_deprecated`) for one release.
#' @param x A `summary.quorlin_diagnostic`.
#' @param digits Significant digits of the parameters.
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A `summary.quorlin_diagnostic`, a list with
#' * `verdict`: a `quorlin_verdict`, a list with `families` (a data frame
#'   with columns `family`, `status`, `p_value`, `mc_error`, `B`, `p_bound`
#'   (`TRUE` where the p-value is a bound, printed "p <= ..."), `reason`),
#'   `fits` (the families not rejected), `tail` (the tail's verdict: `status`,
#'   `p_value`, `mc_error`, `B`, `p_bound`, `estimate`, `lower`, `upper`, `threshold`,
#'   `n`, `reason`, `light`, and where [tail_start()] chose the tail `start`
#'   and `start_message`, its status and what it means) and `sig.level`;
#'   `format()` gives it in words. The tail's `status` is that of the test
#'   of a flat T alone: a tail it does not reject may still be one the data
#'   cannot tell from a light one (`start` "not_distinguished");
#' * `table`: one row per statistic, with columns
#'   - `statistic`, `family`: G/gamma, S/lnorm, T/pareto;
#'   - `value`: the fitted level of the curve, the family's level at its
#'     maximum-likelihood shape, and `se`, its standard error;
#'   - `parameter`, `estimate`, `lower`, `upper`: the family's parameter
#'     (shape, sdlog, alpha), its maximum-likelihood estimate and the test's
#'     confidence interval (at the diagnostic's `level`), meaningful when the
#'     family fits;
#'   - `drift`: change of the curve per tenfold threshold (least squares on
#'     the log threshold), descriptive;
#'   - `coverage`: share of the curve's pointwise bands that hold the fitted
#'     level, descriptive;
#'   - `z2`, `thresholds`, `p_value`, `mc_error`, `null`: the whole-curve
#'     test ([tail_test()]): its statistic, the thresholds it used, its
#'     p-value, the Monte Carlo standard error of the p-value and the null
#'     distribution (`"bootstrap"`);
#' * `tail`: the upper tail's test: `threshold`, `n`, `alpha`, `lower`,
#'   `upper`, `x2`, `df`, `p_value`, `null`, `reason`;
#' * `n`, `method`, `level` (the confidence level of the bands and intervals).
#' @examples
#' d <- tail_diagnostic(tailsamples$pareto, n_grid = 10, order_stats = FALSE)
#' s <- summary(d)
#' s
#' format(s$verdict)
#' s$table
#' @export
summary.quorlin_diagnostic <- function(object, sig.level = 0.05, ..., alpha) {
  refuse_unused(...)
  check_object(object, "quorlin_diagnostic", "object")
  if (!missing(alpha)) sig.level <- deprecated_sig_level(alpha, sig.level, missing(sig.level))
  check_level(sig.level, "sig.level", example = 0.05)
  tests <- diagnostic_tests(object)
  flat <- lapply(object[family_names], flatness)
  pick <- function(f) vapply(tests, f, 0, USE.NAMES = FALSE)
  tab <- data.frame(
    statistic = unname(vapply(families, `[[`, "", "letter")),
    family = family_names,
    value = pick(function(t) t$level[["value"]]),
    se = pick(function(t) t$level[["se"]]),
    parameter = unname(param_names),
    estimate = pick(function(t) t$estimate[[1]]),
    lower = pick(function(t) t$conf.int[1]),
    upper = pick(function(t) t$conf.int[2]),
    drift = vapply(flat, function(s) s$drift, 0, USE.NAMES = FALSE),
    coverage = vapply(flat, function(s) s$coverage, 0, USE.NAMES = FALSE),
    z2 = pick(function(t) t$statistic[[1]]),
    thresholds = pick(function(t) t$parameter[[1]]),
    p_value = pick(function(t) t$p.value),
    mc_error = pick(function(t) t$mc_error),
    null = vapply(tests, function(t) t$null, "", USE.NAMES = FALSE),
    row.names = NULL, stringsAsFactors = FALSE
  )
  tt <- object$tail_test
  tail <- if (!is.null(tt)) {
    list(threshold = tt$tail_threshold, n = tt$n, alpha = tt$estimate[[1]],
         lower = tt$conf.int[1], upper = tt$conf.int[2],
         x2 = tt$statistic[[1]], df = tt$parameter[[1]], p_value = tt$p.value,
         null = tt$null, reason = tail_reason(tt, object$tail_start))
  }
  structure(list(verdict = verdict_of(tests, sig.level, tt, object$tail_start), table = tab,
                 tail = tail, n = object$n,
                 method = attr(object$gamma, "method"),
                 level = attr(object$gamma, "level")),
            class = "summary.quorlin_diagnostic")
}

#' @rdname summary.quorlin_diagnostic
#' @export
print.summary.quorlin_diagnostic <- function(x, digits = 3, ...) {
  refuse_unused(...)
  check_object(x, "summary.quorlin_diagnostic", "x")
  check_digits(digits)
  v <- x$verdict
  words <- format(v)
  cat_wrapped(sprintf("Whole distribution: %s", words[["whole"]]))
  fam <- v$families
  for (i in seq_len(nrow(fam))) {
    cat(sprintf("  %-9s %s\n", family_labels[[fam$family[i]]],
                status_words(fam$status[i], fam$p_value[i], fam$B[i], fam$reason[i],
                             fam$p_bound[i])))
  }
  if (!is.null(x$tail)) {
    cat(if (is.finite(x$tail$threshold)) {
      sprintf("Upper tail, %d values at or above %s (T only):\n", x$tail$n,
              format(signif(x$tail$threshold, 7)))
    } else "Upper tail (T only):\n")
    cat_wrapped(words[["tail"]], indent = 2)
  }
  cat("\n")
  tab <- x$table
  num <- function(v) vapply(v, function(e) if (is.finite(e)) format(signif(e, digits))
                                           else if (identical(e, Inf)) "Inf" else "NA", "")
  shown <- data.frame(
    statistic = tab$statistic, family = tab$family,
    value = ifelse(is.finite(tab$value), formatC(tab$value, format = "f", digits = 4), "NA"),
    parameter = sprintf("%s %s (%s-%s)", tab$parameter, num(tab$estimate),
                        num(tab$lower), num(tab$upper)),
    coverage = ifelse(is.finite(tab$coverage), sprintf("%.0f%%", 100 * tab$coverage), "NA"),
    z2 = ifelse(is.finite(tab$z2), sprintf("%.2f", tab$z2), "NA"),
    p_value = mapply(function(p, B, b) sub("^= ", "", format_p(p, B, b)), tab$p_value,
                     fam$B, fam$p_bound),
    check.names = FALSE
  )
  print(shown, row.names = FALSE, right = FALSE)
  boot <- is.finite(tab$mc_error) & tab$mc_error > 0
  cat(sprintf(paste0("(%g%% intervals; tests at sig.level %s; columns explained in ",
                     "?summary.quorlin_diagnostic)\n"),
              100 * x$level, format(x$verdict$sig.level)))
  if (any(boot)) {
    cat(sprintf("(bootstrap p-values: Monte Carlo standard error at most %.3f)\n",
                max(tab$mc_error[boot])))
  }
  invisible(x)
}

#' @rdname coef.quorlin_curve
#' @export
coef.quorlin_diagnostic <- function(object, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_diagnostic", "object")
  out <- vapply(diagnostic_tests(object), function(t) t$estimate[[1]], 0,
                USE.NAMES = FALSE)
  tail_alpha <- if (!is.null(object$tail_test)) unname(object$tail_test$estimate[[1]])
  structure(stats::setNames(out, family_names), tail_alpha = tail_alpha,
            class = "quorlin_coef")
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_diagnostic <- function(object, parm, level = 0.95, ...) {
  level <- level_or_synonym(level, missing(level), ...)
  check_object(object, "quorlin_diagnostic", "object")
  check_level(level)
  out <- t(vapply(diagnostic_tests(object), test_interval, numeric(2),
                  conf.level = level))
  dimnames(out) <- list(family_names, pct_names(level))
  if (missing(parm)) return(out)
  key <- c(stats::setNames(family_names, family_names),
           stats::setNames(family_names, param_names))
  tail <- parm == "tail_alpha" & !is.null(object$tail_test)
  bad <- setdiff(parm[!tail], names(key))
  if (length(bad)) {
    stop_input("parm", "`parm` must name families or parameters (%s), not %s.",
               paste(names(key), collapse = ", "), paste(bad, collapse = ", "))
  }
  if (any(tail)) {
    warn_renamed("confint(d, \"tail_alpha\")", "confint(d$tail_start)")
    tt <- object$tail_test
    ts <- object$tail_start
    # a start chosen by the data carries its own uncertainty (its confint())
    ci <- if (!is.null(ts) && is.finite(ts$threshold)) stats::confint(ts, level = level)[1, ]
          else if (!is.null(tt$tail_values)) test_interval(tt, level) else c(NA_real_, NA_real_)
    out <- rbind(out, tail_alpha = ci)
  }
  out[ifelse(tail, "tail_alpha", key[parm]), , drop = FALSE]
}

#' @export
format.quorlin_verdict <- function(x, ...) {
  refuse_unused(...)
  c(whole = overall_words(x), tail = tail_words(x$tail, x$fits))
}

#' @export
print.quorlin_verdict <- function(x, ...) {
  refuse_unused(...)
  check_dots_digits(...)
  w <- format(x)
  cat_wrapped(sprintf("Whole distribution: %s", w[["whole"]]))
  if (!is.na(w["tail"])) cat_wrapped(sprintf("Upper tail: %s", w[["tail"]]))
  invisible(x)
}

#' @rdname nobs.quorlin
#' @export
nobs.quorlin_diagnostic <- function(object, ...) {
  refuse_unused(..., .pass = "use.fallback")
  as.integer(object$n)
}

# `alpha =` of summary(): the level of the tests under its old name, easily
# taken for the tail index. Accepted with a warning for one release.
deprecated_sig_level <- function(alpha, sig.level, sig_missing) {
  if (!sig_missing) {
    stop_input("alpha", paste0("Give the level of the tests once, as `sig.level`; ",
                               "`alpha` is its old name."))
  }
  quorlin_warning("deprecated", class = "deprecatedWarning", old = "alpha",
    new = "sig.level", message = sprintf(paste0(
      "`alpha` of summary() is the significance level of the tests, now named ",
      "`sig.level`: use summary(d, sig.level = %s). `alpha =` will stop working in ",
      "the next release; the tail index alpha is not an argument (see coef(d))."),
      # a value that is no level (alpha = 1.5 meant as the tail index) is
      # not echoed back as advice
      if (is.numeric(alpha) && length(alpha) == 1L && isTRUE(alpha > 0 && alpha < 1))
        format(alpha) else "0.05"))
  alpha
}
