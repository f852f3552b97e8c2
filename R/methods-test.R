#' Methods for a whole-curve test
#'
#' A `quorlin_test` (from [tail_test()]) is an `"htest"`: `print()` shows it
#' as R's own tests are shown. `confint()` gives the interval of the
#' family's parameter, `tidy()`, `glance()` and `as.data.frame()` one row
#' with the columns of broom's `htest` tidier: `estimate` (the parameter),
#' `statistic`, `p.value`, `parameter` (usable thresholds), `conf.low`,
#' `conf.high`, `method`, `alternative`, and the package's own `family`,
#' `n`, `B` and `mc_error`.
#'
#' @param object,x A `quorlin_test`.
#' @param parm Ignored (the family's parameter is the only one).
#' @param level Confidence level of the interval; by default the test's.
#'   `confint()` also takes it under the name `conf.level`.
#' @param row.names,optional Unused; for compatibility with the generic.
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return `confint()`: a 1 x 2 matrix; the others a data frame of one row.
#' @examples
#' t <- tail_test(rivers, "pareto", tail_fraction = 0.25, B = 99)
#' confint(t)
#' as.data.frame(t)
#' @name tail_test_methods
NULL

#' @rdname tail_test_methods
#' @export
confint.quorlin_test <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                 ...) {
  level <- level_or_synonym(level, missing(level), ...)
  check_object(object, "quorlin_test", "object")
  check_level(level)
  ci <- test_interval(object, level)
  matrix(ci, 1, dimnames = list(names(object$estimate) %||% "estimate", pct_names(level)))
}

# The one row of a test.
test_row <- function(x) {
  ci <- as.numeric(x$conf.int)
  data.frame(estimate = unname(x$estimate[1]), statistic = unname(x$statistic[1]),
             p.value = x$p.value, parameter = unname(x$parameter[1]),
             conf.low = ci[1], conf.high = ci[2], method = x$method,
             alternative = "two.sided", family = x$family, n = x$n,
             B = x$B %||% NA_integer_, mc_error = x$mc_error %||% NA_real_,
             stringsAsFactors = FALSE)
}

#' @rdname tail_test_methods
#' @export
as.data.frame.quorlin_test <- function(x, row.names = NULL, optional = FALSE, ...) {
  refuse_unused(..., .pass = as_data_frame_args)
  check_object(x, "quorlin_test", "x")
  test_row(x)
}

#' @rdname tail_test_methods
#' @method tidy quorlin_test
#' @rawNamespace S3method(generics::tidy, quorlin_test)
tidy.quorlin_test <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_test", "x")
  test_row(x)
}

#' @rdname tail_test_methods
#' @method glance quorlin_test
#' @rawNamespace S3method(generics::glance, quorlin_test)
glance.quorlin_test <- function(x, ...) {
  refuse_unused(...)
  check_object(x, "quorlin_test", "x")
  test_row(x)
}

#' @rdname tail_test_methods
#' @export
as.data.frame.quorlin_tail_start <- function(x, row.names = NULL, optional = FALSE, ...) {
  refuse_unused(..., .pass = as_data_frame_args)
  check_object(x, "quorlin_tail_start", "x")
  out <- x$candidates
  rownames(out) <- NULL
  out
}

# Methods that have no meaning for a class refuse with the ones that do.
refuse_method <- function(method, cls, instead) {
  stop(quorlin_condition("quorlin_error_method", sprintf(
    "%s() has no meaning for a <%s>: it has no fitted values per observation. Use %s.",
    method, cls, instead)))
}

#' @rdname tail_test_methods
#' @method augment quorlin_test
#' @rawNamespace S3method(generics::augment, quorlin_test)
augment.quorlin_test <- function(x, ...) {
  refuse_method("augment", "quorlin_test", "tidy(), glance(), confint() or as.data.frame()")
}

#' @rdname tail_test_methods
#' @method augment quorlin_curve
#' @rawNamespace S3method(generics::augment, quorlin_curve)
augment.quorlin_curve <- function(x, ...) {
  refuse_method("augment", "quorlin_curve", "tidy(), glance(), confint() or as.data.frame()")
}

#' @rdname tail_test_methods
#' @method augment quorlin_diagnostic
#' @rawNamespace S3method(generics::augment, quorlin_diagnostic)
augment.quorlin_diagnostic <- function(x, ...) {
  refuse_method("augment", "quorlin_diagnostic",
                "tidy(), glance(), confint() or as.data.frame()")
}

#' @rdname tail_test_methods
#' @method augment quorlin_tail_start
#' @rawNamespace S3method(generics::augment, quorlin_tail_start)
augment.quorlin_tail_start <- function(x, ...) {
  refuse_method("augment", "quorlin_tail_start",
                "tidy(), glance(), confint(), quantile() or as.data.frame()")
}

#' @rdname tail_test_methods
#' @method autoplot quorlin_test
#' @rawNamespace S3method(ggplot2::autoplot, quorlin_test)
autoplot.quorlin_test <- function(object, ...) {
  stop(quorlin_condition("quorlin_error_method", paste0(
    "A test has no plot of its own: plot its curve, e.g. ",
    "`autoplot(tail_curve(x, family))`, or use tidy(), glance() or confint().")))
}
