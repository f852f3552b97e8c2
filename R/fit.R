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
#'   `"sdlog"`, `"alpha"`); for a diagnostic, families or parameter names.
#' @param level Confidence level, in (0, 1).
#' @param ... Unused.
#' @return `coef()`: a named vector (the level and the parameter for a curve;
#'   the three whole-sample parameters for a diagnostic, and `tail_alpha`,
#'   alpha of the upper tail (see [tail_start()]), kept apart from the
#'   whole-sample `alpha`). `confint()`: a matrix with one
#'   row per parameter and columns for the lower and upper limits.
#' @examples
#' cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 10)
#' coef(cv)
#' confint(cv)
#' d <- tail_diagnostic(tailsamples$gamma, n_grid = 10, order_stats = FALSE)
#' confint(d)
#' @name coef.quorlin_curve
#' @export
coef.quorlin_curve <- function(object, ...) {
  t <- test_of_curve(object)
  stats::setNames(c(t$level[["value"]], t$estimate[[1]]),
                  c("level", families[[attr(object, "family")]]$param))
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_curve <- function(object, parm, level = 0.95, ...) {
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

#' @rdname coef.quorlin_curve
#' @export
coef.quorlin_diagnostic <- function(object, ...) {
  out <- vapply(diagnostic_tests(object), function(t) t$estimate[[1]], 0,
                USE.NAMES = FALSE)
  out <- stats::setNames(out, param_names)
  if (!is.null(object$tail_test)) out["tail_alpha"] <- object$tail_test$estimate[[1]]
  out
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_diagnostic <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  out <- t(vapply(diagnostic_tests(object), test_interval, numeric(2),
                  conf.level = level))
  dimnames(out) <- list(unname(param_names), pct_names(level))
  tail_key <- character(0)
  if (!is.null(object$tail_test)) {
    tt <- object$tail_test
    ci <- if (!is.null(tt$tail_ly)) test_interval(tt, level) else c(NA_real_, NA_real_)
    out <- rbind(out, tail_alpha = ci)
    tail_key <- c(tail_alpha = "tail_alpha")
  }
  if (!missing(parm)) {
    key <- c(param_names, stats::setNames(param_names, param_names), tail_key)
    bad <- setdiff(parm, names(key))
    if (length(bad)) {
      stop_input("`parm` must name families or parameters (%s), not %s.",
                 paste(names(key), collapse = ", "), paste(bad, collapse = ", "))
    }
    out <- out[key[parm], , drop = FALSE]
  }
  out
}

diagnostic_tests <- function(d) {
  if (is.null(d$tests)) {
    stop_input("This diagnostic carries no tests; recompute it with tail_diagnostic().")
  }
  d$tests
}

pct_names <- function(level) {
  a <- (1 - level) / 2
  paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
}
