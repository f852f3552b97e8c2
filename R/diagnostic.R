#' Which of gamma, lognormal or Pareto fits the upper tail?
#'
#' Computes the three curves G (gamma), S (lognormal) and T (Pareto) over
#' their default grids with pointwise bands (see [tail_curve()]), and T at
#' every order statistic of the upper sample (see [t_rec()]). The few
#' thresholds of each family's test ([tail_test()]) take the place of the
#' nearest default ones (unless `probs` is given or the grid is short), so the tests come from the curves at no extra cost
#' and agree with `tail_test()` on the same sample. The family whose
#' curve stays flat, inside its bands, is the one that fits; its level gives
#' the shape parameter (see [level_maps]).
#'
#' `plot()` draws one panel per family, arranged to fit the device (see
#' [plot.quorlin_diagnostic()]): the estimate, its shaded band, the fitted
#' level as a dashed line, the parameter scale on the right axis and the
#' number of qualifying pairs (exceedances for T) on the top axis; the Pareto
#' panel adds T at every order statistic as a thin grey line, and a legend
#' says which is which. `summary()` gives the verdict: which families
#' the tests reject, for the whole distribution and for the upper tail;
#' `as.data.frame()` gives the three curves in one long data frame (see
#' [tidy.quorlin]).
#'
#' Curves that cannot be judged (a very small sample, tied values, a single
#' threshold) come with a warning that says why and what would help.
#'
#' @inheritParams tail_curve
#' @param probs Optional probabilities for the grids, used for all three
#'   families (see [default_grid()]).
#' @param order_stats Compute T at the order statistics for the Pareto panel?
#'   Only the top `max_order` values are used, which gives T exactly at those
#'   order statistics.
#' @param max_order How many of the largest values `order_stats` covers.
#' @param min_count Passed to [default_grid()] for all three grids: fewest
#'   large values the highest threshold keeps (by default 30 for G and S, 10
#'   for T). Lower it, to 2 at least, to get curves from small samples.
#' @param tail_threshold,tail_fraction The part of the sample that is the
#'   upper tail, for the separate tail verdict: by default where
#'   [tail_start()] finds that a Pareto tail starts; to override it, the
#'   values at or above `tail_threshold`, or the largest `tail_fraction` of
#'   the sample. The three curves and their verdict always describe the
#'   whole distribution: G and S characterise whole gamma and lognormal
#'   distributions and mislead on a left-truncated sample (losses above a
#'   priority, say). Only T is stable in the tail, so the tail verdict is T's
#'   test ([tail_test()] with `family = "pareto"`) on the tail's values.
#' @param seed Seed of the bootstrap streams of the tests and of the tail's
#'   start (the caller's stream is left as it was).
#' @return A `quorlin_diagnostic`: a list with the three `quorlin_curve`s
#'   (`gamma`, `lnorm`, `pareto`), `order_stats` (a data frame of threshold
#'   and T, or `NULL`), `n`, `tests` (the three whole-sample [tail_test()]s),
#'   `tail_test` (T's test on the upper tail) and, unless the tail was given,
#'   `tail_start` (the [tail_start()] that chose it). `summary()` gives the
#'   verdict (see [summary.quorlin_diagnostic()]), `coef()` and `confint()`
#'   the parameters (see [coef.quorlin_curve()]).
#' @examples
#' d <- tail_diagnostic(tailsamples$lnorm, n_grid = 12)
#' summary(d)
#' plot(d)
#'
#' # a real sample: lengths of North American rivers
#' plot(tail_diagnostic(rivers, n_grid = 12))
#' @export
tail_diagnostic <- function(x, method = c("unbiased", "jackknife", "bootstrap"),
                            B = 199, level = 0.95, n_grid = 25, probs = NULL,
                            min_count = NULL, na.rm = FALSE, progress = NULL,
                            order_stats = TRUE, max_order = 5000,
                            parallel = FALSE, tail_threshold = NULL,
                            tail_fraction = NULL, seed = 1L) {
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  method <- match_method(method)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  B <- check_B(B)
  check_level(level)
  seed <- check_seed(seed)
  check_count(n_grid, "n_grid", min = 1, max = max_thresholds)
  check_count(max_order, "max_order", min = 2)
  if (!is.null(min_count)) check_count(min_count, "min_count", min = 2)
  if (!is.null(probs)) check_probs(probs)
  check_progress(progress)
  cx <- canonical(x)
  s <- sort(cx$x)
  warn_sample(s)
  grids <- lapply(family_names, function(family) {
    grid_of(s, family, n_grid = n_grid, probs = probs, min_count = min_count)
  })
  # one progress bar for the three families
  work <- sum(vapply(grids, function(u) curve_work(length(s), length(u), method, B), 0))
  bar <- progress_start(progress, work)
  on.exit(progress_done(bar), add = TRUE)
  curves <- lapply(seq_along(family_names), function(i) {
    curve_on_grid(s, family_names[i], grids[[i]], method, B, level,
                  progress = FALSE, parallel, bar = bar)
  })
  names(curves) <- family_names
  os <- NULL
  if (isTRUE(order_stats)) {
    r <- t_rec(utils::tail(s, max_order))
    os <- data.frame(threshold = to_data_units(r[, 1], "pareto", cx$e), T = r[, 2])
  }
  d <- structure(list(gamma = curves$gamma, lnorm = curves$lnorm,
                      pareto = curves$pareto, order_stats = os, n = length(s)),
                 class = "quorlin_diagnostic")
  if (!is.null(tail_threshold)) {
    check_tail_threshold(tail_threshold)
    tail_threshold <- to_canonical_units(tail_threshold, "pareto", cx$e)
  }
  d <- calibrate_diagnostic(d, s, tail_threshold, tail_fraction, level, B, seed)
  for (f in family_names) d[[f]] <- curve_in_data_units(d[[f]], cx$e)
  d$tests <- lapply(d[family_names], function(cv) attr(cv, "test"))
  for (f in family_names) d$tests[[f]]$data.name <- data_name
  if (is.null(d$tail_test)) {
    # the tail starts where tail_start() finds it
    # (its whole-sample checks are the diagnostic's own tests)
    d$tail_start <- tail_start_fit(to_data_units(s, "pareto", cx$e), level,
                                   seed = seed, data_name = data_name,
                                   whole = d$tests[light_tailed])
    d$tail_test <- tail_start_as_test(d$tail_start)
  } else {
    d$tail_test <- test_in_data_units(d$tail_test, "pareto", cx$e)
    d$tail_test$tail_threshold <- to_data_units(d$tail_test$tail_threshold, "pareto", cx$e)
    d$tail_test$data.name <- sprintf("%s, values at or above %s", data_name,
                                     format(signif(d$tail_test$tail_threshold, 4)))
  }
  report_unusable(d[family_names], s, grid = if (is.null(probs)) n_grid,
                  min_count = min_count)
  d
}

#' @export
print.quorlin_diagnostic <- function(x, ...) {
  cat(sprintf("Tail diagnostic of %d values: G (gamma), S (lognormal), T (Pareto)\n",
              x$n))
  print(summary(x), ...)
  invisible(x)
}

#' The verdict of a tail diagnostic
#'
#' `summary()` of a [tail_diagnostic()] gives the answer first. For the whole
#' distribution each family is "consistent" (its test, [tail_test()], does
#' not reject at `alpha`: not evidence that it fits, only that the test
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
#' @param alpha Level of the tests behind the verdict, in (0, 1).
#' @param x A `summary.quorlin_diagnostic`.
#' @param digits Significant digits of the parameters.
#' @param ... Unused.
#' @return A `summary.quorlin_diagnostic`, a list with
#' * `verdict`: a `quorlin_verdict`, a list with `families` (a data frame
#'   with columns `family`, `status`, `p_value`, `mc_error`, `B`, `reason`),
#'   `fits` (the families not rejected), `tail` (the tail's verdict: `status`,
#'   `p_value`, `mc_error`, `B`, `estimate`, `lower`, `upper`, `threshold`,
#'   `n`, `reason`, `light`) and `alpha`; `format()` gives it in words;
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
summary.quorlin_diagnostic <- function(object, alpha = 0.05, ...) {
  check_level(alpha, "alpha", example = 0.05)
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
         null = tt$null, reason = tt$reason)
  }
  structure(list(verdict = verdict_of(tests, alpha, tt), table = tab,
                 tail = tail, n = object$n,
                 method = attr(object$gamma, "method"),
                 level = attr(object$gamma, "level")),
            class = "summary.quorlin_diagnostic")
}

#' @rdname summary.quorlin_diagnostic
#' @export
print.summary.quorlin_diagnostic <- function(x, digits = 3, ...) {
  v <- x$verdict
  words <- format(v)
  cat(strwrap(sprintf("Whole distribution: %s", words[["whole"]]), width = 90,
              exdent = 4), sep = "\n")
  fam <- v$families
  for (i in seq_len(nrow(fam))) {
    cat(sprintf("  %-9s %s\n", family_labels[[fam$family[i]]],
                status_words(fam$status[i], fam$p_value[i], fam$B[i], fam$reason[i])))
  }
  if (!is.null(x$tail)) {
    cat(if (is.finite(x$tail$threshold)) {
      sprintf("Upper tail, %d values at or above %s (T only):\n", x$tail$n,
              format(signif(x$tail$threshold, 4)))
    } else "Upper tail (T only):\n")
    cat(strwrap(words[["tail"]], width = 90, indent = 2, exdent = 4), sep = "\n")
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
    p_value = mapply(function(p, B) sub("^= ", "", format_p(p, B)), tab$p_value, fam$B),
    check.names = FALSE
  )
  print(shown, row.names = FALSE, right = FALSE)
  boot <- is.finite(tab$mc_error) & tab$mc_error > 0
  cat(sprintf("(%g%% intervals; columns explained in ?summary.quorlin_diagnostic)\n",
              100 * x$level))
  if (any(boot)) {
    cat(sprintf("(bootstrap p-values: Monte Carlo standard error at most %.3f)\n",
                max(tab$mc_error[boot])))
  }
  invisible(x)
}
