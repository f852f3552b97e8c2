# tail_diagnostic(): orchestration. It checks the input, computes the three
# curves, their tests (each held once, by its curve) and the tail's start,
# and returns them in the data's units.

#' Which of gamma, lognormal or Pareto fits the upper tail?
#'
#' Computes the three curves G (gamma), S (lognormal) and T (Pareto) over
#' their default grids with pointwise bands (see [tail_curve()]), and T at
#' every order statistic of the upper sample (see [t_rec()]). Each family's
#' whole-curve test ([tail_test()]) runs besides, on thresholds of its own
#' design and its own parametric bootstrap, and is the same as `tail_test()`
#' on the same sample; the upper tail gets the test of [tail_start()]. The
#' family whose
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
#'   priority, say). Only T is stable in the tail, so the tail verdict is a
#'   test of a flat T on the tail's values. Where [tail_start()] chose the
#'   tail, it is that start's own flat-level test (the p-value the start was
#'   chosen by, with its alpha and interval); where the tail is given, it is
#'   [tail_test()] with `family = "pareto"` there. Both report the same
#'   alpha and interval at the same start; their p-values come from
#'   different tests (a chi-squared test of the level across the
#'   candidates above the start, and the whole-curve bootstrap test).
#' @param censored,limit,deductible A record of censored values and
#'   deductibles, as for [tail_start()]: `censored` TRUE where the value is
#'   a lower bound, `limit` the policy or detection limits (a value at its
#'   limit is censored), `deductible` each value's deductible; `x` may be a
#'   right-censored `survival::Surv`. With such a record only T is defined
#'   (above the largest deductible, censored values at their expected
#'   kernels under a Pareto tail): G and S are withheld with the reason, and the result holds T's censoring-aware curve and the tail start.
#' @param seed Seed of the bootstrap streams of the tests and of the tail's
#'   start (the caller's stream is left as it was).
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A `quorlin_diagnostic`: a list with the three `quorlin_curve`s
#'   (`gamma`, `lnorm`, `pareto`), `order_stats` (a data frame of threshold
#'   and T, or `NULL`), `n` (each curve carries its whole-sample
#'   [tail_test()] as attribute `"test"`, e.g. `attr(d$gamma, "test")`),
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
                             tail_fraction = NULL, seed = 1L, censored = NULL,
                             limit = NULL, deductible = NULL, time = NULL,
                             per_year = NULL, ...) {
  refuse_unused(...)
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  leave_no_new_stream()
  method <- match_method(method)
  rec <- incomplete_sample(x, censored, limit, deductible, na.rm)
  if (!is.null(rec)) {
    check_no_series_record(x, time, per_year)
    # G and S have no meaning on such a record: withheld, with the reason
    check_level(level)
    return(tail_diagnostic_incomplete(rec, level, n_grid, check_seed(seed), data_name))
  }
  sv <- series_input(x, time, per_year, na.rm, min_n = 4)
  x <- if (is.null(sv)) check_sample(x, na.rm = na.rm, min_n = 4) else sv$x
  B <- check_B(B)
  check_level(level)
  seed <- check_seed(seed)
  check_grid(n_grid, probs, min_count)
  check_count(max_order, "max_order", min = 2)
  check_progress(progress)
  check_flag(order_stats, "order_stats")
  check_flag(parallel, "parallel")
  check_exclusive(tail_threshold, tail_fraction, "tail_threshold", "tail_fraction")
  if (!is.null(tail_threshold)) check_tail_threshold(tail_threshold)
  if (!is.null(tail_fraction)) check_fraction(tail_fraction)
  cx <- canonical(x)
  s <- sort(cx$x)
  cx$x <- NULL  # (from here on the sorted copy alone: n values fewer held)
  warn_sample(s)
  # the tail start's working unit, for its engine call here and, made again
  # from s, for its fit at the end (not held in between: n values)
  wu <- tail_start_unit(s, cx$e)
  grids <- lapply(family_names, function(family) {
    grid_of(s, family, n_grid = n_grid, probs = probs, min_count = min_count)
  })
  # one progress bar for the three families
  work <- sum(vapply(grids, function(u) curve_work(length(s), length(u), method, B), 0))
  bar <- progress_start(progress, work)
  on.exit(progress_end(bar), add = TRUE)
  # T's curve and the tail start's candidates from one engine call
  ti <- match(tail_family, family_names)
  shared <- if (is.null(tail_threshold) && is.null(tail_fraction) && method == "unbiased") {
    shared_tail_engine(s, wu, grids[[ti]])
  }
  rm(wu)
  curves <- lapply(seq_along(family_names), function(i) {
    curve_on_grid(s, family_names[i], grids[[i]], method, B, level,
                  progress = FALSE, parallel, bar = bar,
                  engine = if (i == ti) shared$curve,
                  series = if (!is.null(sv)) times_pow2(sv$x, -cx$e))
  })
  names(curves) <- family_names
  os <- NULL
  if (isTRUE(order_stats)) {
    r <- t_rec(utils::tail(s, max_order))
    os <- data.frame(threshold = r[, 1], T = r[, 2])
  }
  d <- new_diagnostic(curves, os, length(s))
  given_threshold <- tail_threshold
  if (!is.null(tail_threshold)) {
    tail_threshold <- to_canonical_units(tail_threshold, tail_family, cx$e)
    # a positive threshold below the smallest double of the working unit
    # lies below every value: the whole sample is its tail
    if (tail_threshold == 0) tail_threshold <- s[1]
  }
  # each curve's simultaneous band; each family's test, held once: by its curve
  for (f in family_names) d[[f]] <- simultaneous_band(d[[f]], s)
  release_between_steps(length(s))
  dep <- if (!is.null(sv)) series_diagnostic_dependence(sv$x, cx$e)
  d <- with_diagnostic_tests(d, s, tail_threshold, tail_fraction, level, B, seed,
                             data_name, dep)
  d <- diagnostic_in_data_units(d, cx$e)
  if (is.null(d$tail_test)) {
    # the tail starts where tail_start() finds it
    release_between_steps(length(s))
    d$tail_start <- tail_start_fit(tail_start_unit(s, cx$e), level, seed = seed,
                                   data_name = data_name,
                                   engine = shared$start)
    if (!is.null(sv)) d$tail_start <- series_tail_start(d$tail_start, sv, seed)
    d$tail_test <- tail_start_as_test(d$tail_start)
  } else {
    # a threshold given by the user stays as given (its copy in the
    # canonical unit may have been moved up to the smallest value)
    if (!is.null(given_threshold)) d$tail_test$tail_threshold <- given_threshold
    d$tail_test$data.name <- sprintf("%s, values at or above %s", data_name,
                                     format(signif(d$tail_test$tail_threshold, 4)))
  }
  if (!is.null(sv)) d <- series_diagnostic_note(d, sv, dep)
  report_unusable(d[family_names], s, grid = if (is.null(probs)) n_grid,
                  min_count = min_count)
  progress_done(bar)
  d
}

# T at the curve's thresholds u (of the sorted sample s in its canonical
# unit) and at the tail start's candidates (of the same sample in the tail
# start's working unit wu, tail_start_unit(s, e)), from one engine call
# without the jackknife or the bootstrap: list(curve, start), each what the
# engine gives at those thresholds alone. The candidates live on the
# sample times an exact power of two (tail_start_unit()), which leaves
# every result of T's engine as it is, and a threshold's results do not
# depend on the other thresholds of a call. NULL where the scaling would
# not be exact, where the tail start computes no candidates, or where the
# joint covariance would not fit: the curve and the tail start then call
# the engine themselves.
shared_tail_engine <- function(s, wu, u) {
  n <- length(s)
  y <- wu$y
  if (!start_counts(y)$enough) return(NULL)
  uy <- times_pow2(u, wu$power)
  exact <- function(a, b) all(a > 0 & is.finite(a)) && identical(times_pow2(a, -wu$power), b)
  # the sample, sorted: positive and finite when its ends are, and moved
  # exactly by a power of two when both ends are normal doubles (only a
  # subnormal can lose bits); else compared value by value
  sample_exact <- y[1] > 0 && is.finite(y[n]) &&
    (min(y[1], s[1]) >= .Machine$double.xmin || exact(y, s))
  if (!sample_exact || !exact(uy, u)) return(NULL)
  g <- start_grid(y)
  m <- length(u)
  if (!covariance_fits(n, m + length(g$u))) return(NULL)
  all <- curve_engine(y, tail_family, c(uy, g$u), covariance = TRUE)
  curve <- engine_subset(all, seq_len(m))
  curve$threshold <- u
  list(curve = curve, start = engine_subset(all, m + seq_along(g$u)))
}
