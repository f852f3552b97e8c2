#' Tidy forms of curves and diagnostics
#'
#' `as.data.frame()` of a `quorlin_diagnostic` stacks its three curves into one
#' long data frame, one row per family and threshold, ready for dplyr, ggplot2
#' or a spreadsheet. `tidy()` gives the same for a diagnostic or a single
#' curve, and `glance()` one row that sums a curve or a diagnostic up; both
#' are methods for the generics of the generics package (also re-exported by
#' broom), available when that package is installed.
#'
#' The long form has the columns:
#' * `family`: `"gamma"`, `"lnorm"` or `"pareto"`;
#' * `statistic`: `"G"`, `"S"` or `"T"`;
#' * `scale`: what the threshold measures: `"pair sum"`, `"pair product"` or
#'   `"value"`;
#' * `threshold`: the threshold on that scale;
#' * `estimate`, `lower`, `upper`: the statistic and its pointwise band;
#' * `sim_lower`, `sim_upper`: the simultaneous band, when the curves have one;
#' * `share`, `pairs`: the fraction and the number of all pairs that qualify;
#' * `exceedances`: values at or above the threshold (T; `NA` for G and S);
#' * `parameter`: the family's parameter (`"shape"`, `"sdlog"`, `"alpha"`);
#' * `param`, `param_lower`, `param_upper`: its value at the estimate and at
#'   the ends of the pointwise band;
#' * `backend`: how the threshold was computed, `"exact"` or `"fast"` (see
#'   [tail_curve()]);
#' * `anchors`: values at or above the value that anchors the threshold (see
#'   [tail_curve()]);
#' * `normal_ok`: whether enough values anchor the threshold for the normal
#'   approximation behind the simultaneous band (see [tail_curve()]).
#'
#' T at every order statistic is not part of it: it is `x$order_stats`.
#'
#' `glance()` of a curve gives `family`, `n`, `method`, `level`, `thresholds`
#' (rows), `usable` (rows with a usable band), `level_fit` (the fitted level
#' of the family's test), `parameter`, `param`, `param_lower`, `param_upper`
#' (the family's maximum-likelihood shape, its level and the test's
#' interval: the same numbers as `coef()`, `confint()` and `summary()`),
#' `statistic`, `test_thresholds`, `p_value`, `mc_error` and `null` (the
#' whole-curve test, see [tail_test()]),
#' `drift` (change of the curve per tenfold threshold), `coverage` (share of
#' the pointwise bands that hold the fitted level) and `score` (the mean
#' squared standardised distance of the estimates from the fitted level,
#' near 1 or below for a flat curve; descriptive, since neighbouring
#' thresholds share their pairs). `glance()` of a diagnostic gives one row
#' per family of the same, plus `verdict` (the overall verdict in words).
#'
#' @param x A `quorlin_curve` or `quorlin_diagnostic`.
#' @param row.names,optional Unused; for compatibility with the generic.
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A data frame.
#' @examples
#' d <- tail_diagnostic(rivers, n_grid = 8)
#' head(as.data.frame(d))
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   generics::glance(d$pareto)
#' }
#' @name tidy.quorlin
NULL

#' @rdname tidy.quorlin
#' @export
as.data.frame.quorlin_diagnostic <- function(x, row.names = NULL, optional = FALSE,
                                             ...) {
  refuse_unused(..., .pass = "stringsAsFactors")
  check_object(x, "quorlin_diagnostic", "x")
  parts <- lapply(family_names, function(f) long_curve(x[[f]]))
  cols <- unique(unlist(lapply(parts, names)))
  parts <- lapply(parts, function(p) {
    p[setdiff(cols, names(p))] <- NA_real_
    p[cols]
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

# One curve in the long form.
long_curve <- function(cv) {
  a <- attributes(cv)
  d <- plain_curve(cv)
  band <- c("lower", "upper", intersect(c("sim_lower", "sim_upper"), names(d)))
  front <- data.frame(family = rep(a$family, nrow(d)),
                      statistic = rep(families[[a$family]]$letter, nrow(d)),
                      scale = rep(a$scale, nrow(d)), stringsAsFactors = FALSE)
  rest <- d[c("threshold", "estimate", band, "share", "pairs", "exceedances")]
  param <- d[c("param", "param_lower", "param_upper")]
  extra <- d[setdiff(names(d), c(names(rest), names(param)))]
  cbind(front, rest, parameter = rep(a$param_name, nrow(d)), param, extra,
        stringsAsFactors = FALSE)
}

#' @rdname tidy.quorlin
#' @method tidy quorlin_diagnostic
#' @rawNamespace S3method(generics::tidy, quorlin_diagnostic)
tidy.quorlin_diagnostic <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_diagnostic", "x")
  as.data.frame.quorlin_diagnostic(x)
}

#' @rdname tidy.quorlin
#' @method tidy quorlin_curve
#' @rawNamespace S3method(generics::tidy, quorlin_curve)
tidy.quorlin_curve <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_curve", "x")
  long_curve(x)
}

#' @rdname tidy.quorlin
#' @method glance quorlin_curve
#' @rawNamespace S3method(generics::glance, quorlin_curve)
glance.quorlin_curve <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_curve", "x")
  a <- attributes(x)
  f <- flatness(x)
  tt <- test_of_curve(x)
  data.frame(family = a$family, n = a$n, method = a$method, level = a$level,
             thresholds = nrow(x), usable = f$usable, level_fit = f$level_fit,
             parameter = a$param_name, param = tt$estimate[[1]],
             param_lower = tt$conf.int[1], param_upper = tt$conf.int[2],
             statistic = tt$statistic[[1]], test_thresholds = tt$parameter[[1]],
             p_value = tt$p.value, mc_error = tt$mc_error, null = tt$null,
             drift = f$drift, coverage = f$coverage, score = f$score,
             stringsAsFactors = FALSE)
}

#' @rdname tidy.quorlin
#' @method glance quorlin_diagnostic
#' @rawNamespace S3method(generics::glance, quorlin_diagnostic)
glance.quorlin_diagnostic <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_diagnostic", "x")
  out <- do.call(rbind, lapply(x[family_names], glance.quorlin_curve))
  rownames(out) <- NULL
  out$verdict <- overall_words(verdict_of(diagnostic_tests(x)))
  out
}

#' @rdname tail_start_methods
#' @method tidy quorlin_tail_start
#' @rawNamespace S3method(generics::tidy, quorlin_tail_start)
tidy.quorlin_tail_start <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_tail_start", "x")
  out <- x$candidates
  rownames(out) <- NULL
  out
}

#' @rdname tail_start_methods
#' @method glance quorlin_tail_start
#' @rawNamespace S3method(generics::glance, quorlin_tail_start)
glance.quorlin_tail_start <- function(x, ...) {
  refuse_unused(...)
  summary.quorlin_tail_start(x)
}
