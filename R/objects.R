# The objects the package returns: constructors of their empty shapes and
# the checks that a method was given the object it needs.

# The columns a curve cannot do without; a subset that keeps them stays a
# curve, any other becomes a plain data frame.
curve_columns <- c("threshold", "estimate", "lower", "upper", "share", "pairs",
                   "exceedances", "param", "param_lower", "param_upper")

plain_curve <- function(x) {
  keep <- c("names", "row.names")
  attributes(x) <- attributes(x)[intersect(names(attributes(x)), keep)]
  class(x) <- "data.frame"
  x
}

# The test of a curve; every fitted level, parameter and interval of a curve
# comes from it.
test_of_curve <- function(cv) {
  t <- attr(cv, "test")
  if (is.null(t)) stop_input("This curve carries no test; recompute it with tail_curve().")
  t
}

diagnostic_tests <- function(d) {
  if (is.null(d$tests)) {
    stop_input("This diagnostic carries no tests; recompute it with tail_diagnostic().")
  }
  d$tests
}

`%||%` <- function(a, b) if (is.null(a)) b else a
