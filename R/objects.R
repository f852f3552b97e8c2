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
  if (is.null(t)) stop_object("object", "This curve carries no test; recompute it with tail_curve().")
  t
}

# A curve: the data frame of its thresholds (see tail_curve()) with the
# family, variance method, band level, B, sample size and the covariance
# of its estimates.
new_curve <- function(df, family, method, level, B, n, cov) {
  r <- families[[family]]
  structure(df, class = c("quorlin_curve", "data.frame"), family = family,
            method = method, level = level,
            B = if (method == "bootstrap") B else NA_integer_, n = n,
            scale = r$scale, param_name = r$param, cov = cov)
}

# A test not yet run (every result NA): the shape every result of
# run_test() has, an "htest" with the fields of tail_test()'s value.
new_test <- function(family, n, method, data_name, conf.level, tail_threshold) {
  f <- families[[family]]
  structure(list(statistic = c("Z-squared" = NA_real_),
                 parameter = c(thresholds = NA_real_),
                 p.value = NA_real_, estimate = stats::setNames(NA_real_, f$param),
                 conf.int = structure(c(NA_real_, NA_real_), conf.level = conf.level),
                 method = method, data.name = data_name,
                 level = c(value = NA_real_, se = NA_real_), thresholds = numeric(0),
                 residuals = numeric(0), n = n, family = family,
                 null = NA_character_, B = NA_integer_, p_bound = NA,
                 mc_error = NA_real_,
                 contrast = NA_real_, log_ratios = NULL, groups = NA_integer_,
                 reason = NA_character_, tail_threshold = tail_threshold),
            class = c("quorlin_test", "htest"))
}

# The three whole-sample tests of a diagnostic, one per family: each is held
# once, by its curve.
diagnostic_tests <- function(d) {
  tests <- lapply(d[family_names], function(cv) attr(cv, "test"))
  if (any(vapply(tests, is.null, NA))) {
    stop_object("object", "This diagnostic carries no tests; recompute it with tail_diagnostic().")
  }
  tests
}

# A diagnostic: the three curves (each with its test), T at the order
# statistics and the sample size; the tail's test and start are added by
# tail_diagnostic().
new_diagnostic <- function(curves, order_stats, n) {
  structure(list(gamma = curves$gamma, lnorm = curves$lnorm, pareto = curves$pareto,
                 order_stats = order_stats, n = n),
            class = "quorlin_diagnostic")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A tail start with nothing found yet (status "too_few"): the shape every
# result of tail_start_fit() has. `x` is the sorted sample in the data's
# units (for the quantiles and the plot); `reasons` holds the facts behind
# the status, formatted only when printed (start_message()):
#   distinct, needed  distinct values, and how many the procedure needs
#   top               values above the highest candidate (status "not_found")
#   light             the checks that could not tell the tail from a light
#                     one (light_checks() and cv_checks(); none
#                     for status "pareto")
new_tail_start <- function(n, level, rule, q, B, light_alpha, light_level,
                           data_name, x) {
  structure(list(
    threshold = NA_real_, n_tail = NA_integer_, n = n, share = NA_real_,
    estimate = c(alpha = NA_real_),
    conf.int = structure(c(NA_real_, NA_real_), conf.level = level),
    level = c(value = NA_real_, se = NA_real_),
    status = "too_few",
    reasons = list(distinct = NA_integer_, needed = NA_integer_, top = NA_integer_,
                   light = light_checks()),
    second_order = list(alpha = NA_real_, conf.int = c(NA_real_, NA_real_), rho = epd_rho,
                        slow = list(alpha = NA_real_, conf.int = c(NA_real_, NA_real_),
                                    rho = epd_rho_slow, p.value = NA_real_)),
    alternatives = tail_lr_tests(numeric(0), 1),
    cv = list(statistic = NA_real_, m = 0L, critical = NA_real_, rejects = FALSE),
    light = list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_,
                 fits = sample_fit_tail_ratios(numeric(0), 0L, character(0))),
    candidates = data.frame(threshold = numeric(0), n_tail = integer(0),
                            T = numeric(0), se = numeric(0), alpha = numeric(0),
                            alpha_ml = numeric(0), fit_level = numeric(0), statistic = numeric(0), df = numeric(0),
                            p.value = numeric(0), chosen = logical(0)),
    rule = rule, q = q, rule_start = NA_real_, B = B, light_alpha = light_alpha,
    light_level = light_level, data.name = data_name,
    x = x, replicates = NULL), class = "quorlin_tail_start")
}

# The fields a method reads, by class; an object without them (one built by
# hand, or a result whose parts were removed or replaced) is refused with a
# quorlin_error_object naming the argument, before a method would fail on
# it with an error of R's own.
object_makers <- c(quorlin_curve = "tail_curve", quorlin_diagnostic = "tail_diagnostic",
                   summary.quorlin_diagnostic = "summary", summary.quorlin_curve = "summary",
                   quorlin_tail_start = "tail_start", quorlin_test = "tail_test")

whole_curve <- function(x) {
  is.data.frame(x) && all(curve_columns %in% names(x)) &&
    is.character(attr(x, "family")) && length(attr(x, "family")) == 1 &&
    attr(x, "family") %in% family_names && is.numeric(x$threshold)
}

whole_object <- function(x, cls) {
  switch(cls,
    quorlin_curve = whole_curve(x),
    quorlin_diagnostic = is.list(x) && all(c(family_names, "n") %in% names(x)) &&
      is.numeric(x$n) && length(x$n) == 1 &&
      all(vapply(x[family_names], function(cv) inherits(cv, "quorlin_curve") && whole_curve(cv),
                 NA)),
    quorlin_tail_start = is.list(x) &&
      all(c("threshold", "n_tail", "n", "estimate", "conf.int", "level", "status",
            "candidates", "x") %in% names(x)) &&
      is.numeric(x$x) && is.data.frame(x$candidates) && is.character(x$status) &&
      length(x$status) == 1 &&
      x$status %in% c("pareto", "not_distinguished", "not_found", "too_few") &&
      is.numeric(x$n) && length(x$n) == 1 && is.numeric(x$estimate) &&
      is.numeric(x$threshold) && length(x$threshold) == 1 &&
      length(x$status) == 1 && is.numeric(x$conf.int) && length(x$conf.int) == 2,
    summary.quorlin_curve = is.list(x) &&
      all(c("family", "method", "level", "n", "test", "usable") %in% names(x)) &&
      is.character(x$family) && length(x$family) == 1 && x$family %in% family_names &&
      is.numeric(x$n) && length(x$n) == 1 && is.character(x$method) && length(x$method) == 1,
    summary.quorlin_diagnostic = is.list(x) &&
      all(c("verdict", "table", "tail", "n") %in% names(x)) && is.data.frame(x$table),
    quorlin_test = is.list(x) &&
      all(c("statistic", "p.value", "estimate", "conf.int", "method", "data.name", "n",
            "family") %in% names(x)) &&
      is.character(x$family) && length(x$family) == 1 && x$family %in% family_names,
    TRUE)
}

check_object <- function(x, cls, arg = "x") {
  if (!inherits(x, cls) || !isTRUE(whole_object(x, cls))) {
    stop_object(arg, paste0("`%s` is not a whole <%s> object (a part is missing or was ",
                            "changed); recompute it with %s()."),
                arg, cls, object_makers[[cls]])
  }
  invisible(x)
}
