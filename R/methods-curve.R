# Methods of a curve (quorlin_curve) and of a test (quorlin_test).

#' @export
print.quorlin_curve <- function(x, digits = 4, ...) {
  refuse_unused(..., .pass = print_data_frame_args)
  check_object(x, "quorlin_curve", "x")
  check_digits(digits)
  a <- attributes(x)
  cat(sprintf("%s statistic over %d thresholds on the %s scale (n = %d)\n",
              stat_letter(a$family), nrow(x), a$scale, a$n))
  cat(sprintf("band: pointwise %g%%, %s variance%s\n", 100 * a$level, a$method,
              if (a$method == "bootstrap") sprintf(" (B = %d)", a$B) else ""))
  df <- as.data.frame(x)
  # the share is in the data; the count says the same more plainly
  df$share <- NULL
  df$anchors <- NULL
  if (families[[a$family]]$on_values) df$pairs <- NULL else df$exceedances <- NULL
  names(df)[names(df) == "param"] <- a$param_name
  names(df)[names(df) == "param_lower"] <- paste0(a$param_name, "_lo")
  names(df)[names(df) == "param_upper"] <- paste0(a$param_name, "_hi")
  print(df, digits = digits, row.names = FALSE, ...)
  invisible(x)
}

#' @export
as.data.frame.quorlin_curve <- function(x, ...) {
  refuse_unused(..., .pass = as_data_frame_args)
  check_object(x, "quorlin_curve", "x")
  plain_curve(x)
}

#' @export
`[.quorlin_curve` <- function(x, ...) {
  check_object(x, "quorlin_curve", "x")
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  if (all(curve_columns %in% names(out))) return(out)
  plain_curve(out)
}

#' @export
summary.quorlin_curve <- function(object, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_curve", "object")
  a <- attributes(object)
  structure(c(list(family = a$family, method = a$method, level = a$level,
                   n = a$n, param_name = a$param_name, test = test_of_curve(object)),
              flatness(object)),
            class = "summary.quorlin_curve")
}

#' @export
print.summary.quorlin_curve <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "summary.quorlin_curve", "x")
  check_dots_digits(...)
  cat(format_flatness(x), sep = "\n")
  invisible(x)
}

#' Fitted level and parameter of a curve, with confidence intervals
#'
#' One estimate per parameter: that of the family's test ([tail_test()]),
#' the maximum-likelihood shape, with the basic bootstrap interval on the
#' log scale from the test's simulated samples; the fitted level of a curve
#' is the family's level at that shape ([level_maps]), and its interval the
#' shape's mapped by the same monotone map. `summary()`, `coef()`,
#' `confint()`, `glance()`, the plots and [tail_test()] report these same
#' numbers. The interval assumes the family fits; see the test.
#'
#' @param object A `quorlin_curve` or `quorlin_diagnostic`.
#' @param parm Which rows: `"level"` and/or the parameter's name (`"shape"`,
#'   `"sdlog"`, `"alpha"`); for a diagnostic, families (`"gamma"`, `"lnorm"`,
#'   `"pareto"`) or their parameters' names.
#' @param level Confidence level, in (0, 1); `confint()` also takes it under
#'   the name `conf.level` (as [tail_test()] and [tail_start()] call it).
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return `coef()`: a named vector: the level and the parameter for a curve;
#'   for a diagnostic, the three families' whole-sample parameters named by
#'   family (`gamma`: the shape, `lnorm`: sdlog, `pareto`: alpha of the whole
#'   sample). The upper tail's alpha, a different number, is
#'   `coef(d$tail_start)` (see [tail_start()]). The names of earlier releases
#'   (`shape`, `sdlog`, `alpha`, `tail_alpha`) still index a diagnostic's
#'   `coef()` and `confint()` for one release, with a warning of class
#'   `quorlin_warning_deprecated`. `confint()`: a matrix with one row per
#'   parameter (for a diagnostic, per family) and columns for the lower and
#'   upper limits.
#' @examples
#' cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 10)
#' coef(cv)
#' confint(cv)
#' d <- tail_diagnostic(tailsamples$gamma, n_grid = 10, order_stats = FALSE)
#' coef(d)
#' confint(d)
#' coef(d$tail_start)  # the upper tail's alpha
#' @name coef.quorlin_curve
#' @export
coef.quorlin_curve <- function(object, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_curve", "object")
  t <- test_of_curve(object)
  stats::setNames(c(t$level[["value"]], t$estimate[[1]]),
                  c("level", families[[attr(object, "family")]]$param))
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_curve <- function(object, parm, level = 0.95, ...) {
  level <- level_or_synonym(level, missing(level), ...)
  check_object(object, "quorlin_curve", "object")
  check_level(level)
  t <- test_of_curve(object)
  pv <- test_interval(t, level)
  # the level's interval is the parameter's mapped back
  lv <- sort(families[[t$family]]$level(pv), na.last = TRUE)
  out <- rbind(lv, pv)
  dimnames(out) <- list(c("level", families[[t$family]]$param), pct_names(level))
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  out
}

#' @export
print.quorlin_test <- function(x, ...) {
  refuse_unused(..., .pass = c("digits", "prefix"))
  check_object(x, "quorlin_test", "x")
  check_dots_digits(...)
  y <- x
  class(y) <- "htest"
  y$log_ratios <- NULL
  y$residuals <- NULL
  if (identical(x$null, "bootstrap") && is.finite(x$p.value)) {
    # keep print.htest from showing a bound as a value
    y$p.value <- NULL
    print(y, ...)
    cat(sprintf("p-value %s (parametric bootstrap, %d replicates; Monte Carlo error %s)\n",
                format_p(x$p.value, x$B, x$p_bound), x$B, formatC(x$mc_error, format = "f", digits = 3)))
    return(invisible(x))
  }
  print(y, ...)
  invisible(x)
}

#' Number of values behind a curve, test or diagnostic
#'
#' `nobs()` gives the number of sample values a result rests on: the whole
#' sample for a curve, a diagnostic or a tail start (all of it is searched
#' for the start); for a tail test ([tail_test()] with `tail_threshold` or
#' `tail_fraction`), the values in the tail. Missing values removed by
#' `na.rm` are not counted.
#'
#' @param object A `quorlin_curve`, `quorlin_test`, `quorlin_diagnostic` or
#'   `quorlin_tail_start`.
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return An integer.
#' @examples
#' cv <- tail_curve(rivers, "pareto", n_grid = 8)
#' nobs(cv)
#' nobs(tail_test(rivers, "pareto", tail_fraction = 0.2))
#' @name nobs.quorlin
NULL

#' @rdname nobs.quorlin
#' @export
nobs.quorlin_curve <- function(object, ...) {
  refuse_unused(..., .pass = "use.fallback")
  as.integer(attr(object, "n"))
}

#' @rdname nobs.quorlin
#' @export
nobs.quorlin_test <- function(object, ...) {
  refuse_unused(..., .pass = "use.fallback")
  as.integer(object$n)
}
