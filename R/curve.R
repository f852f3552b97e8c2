# tail_curve(): one family's statistic over a grid, built from the engine.

#' The statistic of one family over a grid of thresholds
#'
#' Computes G (`family = "gamma"`), S (`"lnorm"`) or T (`"pareto"`) over a
#' grid of thresholds, with a pointwise confidence band and the family's
#' parameter read off each level. On a sample from the family the curve is
#' flat, at the level of its shape parameter (see [level_maps]); a curve that
#' drifts with the threshold says the family does not fit that part of the
#' tail.
#'
#' Thresholds live on the family's own scale: pair sums for G, pair products
#' for S, values for T. Without `thresholds` or `probs` the grid of
#' [default_grid()] is used.
#'
#' A curve that cannot be judged (fewer than two thresholds with a usable
#' band: a very small sample, tied values, a single threshold) comes with a
#' warning that says why and what would help; its rows are still returned.
#'
#' @section Variance methods:
#' * `"unbiased"` (default): deterministic, exact for the U-statistic
#'   structure. For G and S its variance can come out negative at
#'   thresholds with very few pairs; the band is then (0, 1).
#' * `"jackknife"`: deterministic, from the leave-one-out sums of each
#'   observation (no recomputation per observation).
#' * `"bootstrap"`: `B` resamples, shared by all thresholds; follows
#'   [set.seed()].
#'
#' All three come from one compiled pass per family over the whole grid (the
#' curve engine). At a threshold where fewer than `r exact_pairs_per_value`
#' pairs per value (of those with a partner) qualify, the estimate and the unbiased variance are computed by the code
#' of [g_comp()] and [var_gamma()] (and siblings) and equal theirs to the
#' bit; at the others (column `backend`: `"fast"`) they come from sums over
#' each value's partners, to about 1e-13. For T the variances count the
#' pairs of values at or above the threshold, like the estimate (at a
#' threshold equal to a sample value, [var_pareto()] counts those strictly
#' above it).
#'
#' The band is pointwise: each interval covers the statistic at its own
#' threshold with probability about `level`; it is not a simultaneous band
#' for the whole curve, and neighbouring thresholds share most of their
#' pairs, so their intervals are strongly correlated: attribute `"cov"`
#' holds the covariance matrix of the estimates across the thresholds.
#'
#' @section Progress, interruption and threads:
#' The computation can be interrupted at any time (the compiled code checks
#' between thresholds and between bootstrap resamples). A progress bar is
#' shown in interactive sessions when the work looks long (or always with
#' `progress = TRUE`); it moves within each family as the compiled code
#' goes, and after an interrupt it is left where it stopped. The
#' compiled code runs on several threads, `getOption("quorlin.threads")`
#' or else the cores R may use; results do not depend on their number.
#'
#' @param x A numeric vector of positive values. Attributes (of a matrix,
#'   names) are dropped; dates and durations must be converted to numbers
#'   first, e.g. `as.numeric(d, units = "days")`. A `ts` is a series (see
#'   [series_input]).
#' @param family One of `"gamma"`, `"lnorm"` (also `"lognormal"`,
#'   `"log-normal"`), `"pareto"`; case does not matter and a unique
#'   abbreviation is enough.
#' @param thresholds Thresholds on the family's scale (at most 100000);
#'   `NULL` for the default grid. They are sorted and duplicates dropped (with a
#'   message); thresholds at which no pair qualifies give rows of `NA`, named
#'   in a message.
#' @param probs Alternatively, probabilities whose quantiles on the family's
#'   scale give the thresholds (see [default_grid()]).
#' @param method Variance method: `"unbiased"`, `"jackknife"` or
#'   `"bootstrap"`; may be abbreviated.
#' @param B Number of bootstrap resamples of the variance (`method =
#'   "bootstrap"`) and of the null of the family's test ([tail_test()]), a
#'   whole number from `r B_range[1]` to `r B_range[2]`.
#' @param level Confidence level of the pointwise band, in (0, 1).
#' @param n_grid Size of the default grid (at most 100000).
#' @param min_count Passed to [default_grid()]: fewest large values the
#'   highest threshold of the default grid keeps (by default 30 for G and S,
#'   10 for T). Lower it, to 2 at least, to get curves from small samples.
#' @param na.rm Drop missing values from `x` first?
#' @param censored,limit,deductible A record of censored values and
#'   deductibles, as for [tail_start()]: `censored` TRUE where the value is
#'   a lower bound, `limit` the policy or detection limits (a value at its
#'   limit is censored), `deductible` each value's deductible; `x` may be a
#'   right-censored `survival::Surv`. With such a record only T is defined
#'   (above the largest deductible, censored values at their expected
#'   kernels under a Pareto tail): G and S stop with a classed error giving the reason.
#' @param time,per_year A series' time: the values' dates or date-times
#'   (`Date`, `POSIXct`), or the number of observations per year; the
#'   whole-curve test's null then keeps the series' dependence (see
#'   [series_input]).
#' @param progress `NULL` (default: a progress bar in interactive sessions
#'   when the work is estimated to take more than a few seconds), `TRUE`
#'   (always) or `FALSE` (never).
#' @param seed Seed of the bootstrap stream of the curve's test (see
#'   [tail_test()]); the caller's stream is left as it was.
#' @param parallel Spread the bootstrap resamples over the workers of the
#'   future framework (needs the future.apply package; choose the workers
#'   with `future::plan()`, from `multicore` to a cluster). Each worker
#'   draws its share of the `B` resamples from its own parallel-safe random
#'   stream (L'Ecuyer-CMRG, derived from the current seed by future.apply),
#'   so the results are reproducible under [set.seed()] but differ from the
#'   serial run. The estimates, the other variances and the covariance need
#'   every threshold in one process and are computed here, on threads, with
#'   or without `parallel`. Without future.apply, or with a plan of one
#'   worker, a message says so and the computation runs here.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A `quorlin_curve`: a data frame with one row per threshold and
#'   columns `threshold` (`NA` where it is beyond the largest double in the
#'   data's unit: a pair sum or product of values near 1e308), `estimate`, `lower`, `upper` (the band), `share`
#'   (fraction of all pairs that qualify), `pairs` (number of qualifying
#'   pairs), `exceedances` (values at or above the threshold; T only, else
#'   `NA`), `param`, `param_lower`, `param_upper` (the family's parameter
#'   at the estimate and at the ends of the band), `backend` (`"exact"`
#'   or `"fast"`, see Variance methods) and `anchors`: the number
#'   of values at or above the value that anchors the threshold (half the
#'   pair sum for G, the square root of the pair product for S, the threshold
#'   itself for T; every qualifying pair has a member there), which gives the
#'   plots their common x-axis; `sim_lower`, `sim_upper`: the simultaneous
#'   band (sup-t, from the covariance), `NA` where `normal_ok` is `FALSE`:
#'   too few values anchor the threshold for the normal approximation (fewer
#'   than `r families$gamma$band_min` for G and S, `r families$pareto$band_min`
#'   for T, or than `r 100 * band_depth`% of the sample). Attributes record
#'   the family, method, level, B and sample size, `"test"` the family's
#'   [tail_test()] on the sample (whose shape and interval [coef.quorlin_curve()]
#'   reports), `"sim_crit"` the simultaneous band's critical value, and
#'   `"cov"` the covariance matrix of the estimates across thresholds (`NULL`
#'   for grids too large for it: it needs 8 m^2 bytes).
#' @seealso [tail_diagnostic()] for the three families at once.
#' @examples
#' cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 10)
#' cv
#' summary(cv)
#' plot(cv)
#' @export
tail_curve <- function(x, family = c("gamma", "lnorm", "pareto"),
                       thresholds = NULL, probs = NULL,
                       method = c("unbiased", "jackknife", "bootstrap"),
                       B = 199, level = 0.95, n_grid = 25, min_count = NULL,
                       na.rm = FALSE, progress = NULL, parallel = FALSE,
                       seed = 1L, censored = NULL, limit = NULL, deductible = NULL,
                       time = NULL, per_year = NULL, ...) {
  refuse_unused(...)
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  leave_no_new_stream()
  family <- match_family(family)
  method <- match_method(method)
  rec <- incomplete_sample(x, censored, limit, deductible, na.rm)
  sv <- NULL
  if (!is.null(rec)) {
    x <- record_as_sample(rec, x, family, time, per_year)
    if (is.null(x)) {
      check_level(level)
      return(tail_curve_incomplete(rec, family, thresholds, n_grid, level, data_name))
    }
  }
  if (is.null(rec)) sv <- series_input(x, time, per_year, na.rm, min_n = 4)
  x <- if (is.null(sv)) check_sample(x, na.rm = na.rm, min_n = 4) else sv$x
  B <- check_B(B)
  check_level(level)
  seed <- check_seed(seed)
  check_grid(n_grid, probs, min_count)
  if (!is.null(thresholds)) check_thresholds(thresholds)
  check_progress(progress)
  check_flag(parallel, "parallel")
  check_exclusive(thresholds, probs, "thresholds", "probs")
  cx <- canonical(x)
  s <- sort(cx$x)
  if (!is.null(thresholds)) {
    u <- sort(unique(as.double(thresholds)))
    if (length(u) < length(thresholds) || is.unsorted(thresholds)) {
      quorlin_message("thresholds_sorted", sprintf(
        "`thresholds` %s: the curve runs over %d increasing thresholds.",
        if (length(u) < length(thresholds)) "sorted and deduplicated" else "sorted",
        length(u)), given = length(thresholds), used = length(u))
    }
    u <- to_canonical_units(u, family, cx$e)
  } else {
    u <- grid_of(s, family, n_grid = n_grid, probs = probs, min_count = min_count)
  }
  warn_sample(s)
  dep <- if (!is.null(sv)) series_test_dependence(sv$x, NULL, cx$e)
  cv <- simultaneous_band(curve_on_grid(s, family, u, method, B, level, progress,
                                        parallel, series = if (!is.null(sv))
                                          times_pow2(sv$x, -cx$e)), s)
  cv <- with_curve_test(cv, s, B, seed, data_name, dep)
  if (!is.null(sv)) attr(cv, "test") <- series_test_note(attr(cv, "test"), sv, dep)
  cv <- curve_in_data_units(cv, cx$e)
  if (!is.null(thresholds)) report_empty_thresholds(cv)
  report_unusable(list(cv), s, grid = if (is.null(thresholds) && is.null(probs)) n_grid,
                  min_count = min_count)
  cv
}

# `engine`: the engine's result at u, when the caller has it (the
# diagnostic's T, computed with the tail start's candidates; see
# shared_tail_engine()).
curve_on_grid <- function(x, family, u, method, B, level, progress,
                          parallel = FALSE, bar = NULL, engine = NULL, series = NULL) {
  r <- families[[family]]
  n <- length(x)
  own_bar <- is.null(bar)
  if (own_bar) {  # a bar of its own, unless the caller shows one
    check_progress(progress)
    bar <- progress_start(progress, curve_work(n, length(u), method, B))
    on.exit(progress_end(bar), add = TRUE)
  }
  progress_family(bar, family)
  cov_ok <- covariance_fits(n, length(u))
  if (!cov_ok && is.null(engine)) {
    m <- length(u)
    quorlin_message("no_covariance", sprintf(paste0(
      "%s: the covariance across the %d thresholds is skipped (it needs %s of ",
      "memory, 8 m^2 bytes), so the curve has no simultaneous band. ",
      "A grid of at most %d thresholds gets it."), stat_letter(family), m,
      format_bytes(8 * m * m), floor(sqrt(2^29 / 8))),
      family = family, thresholds = m, bytes = 8 * m * m)
  }
  boot <- method == "bootstrap"
  spread <- boot && use_workers(parallel)
  e <- engine %||% with_progress(
    bar, curve_work(n, length(u), method, B),
    curve_engine(x, family, u, jackknife = method == "jackknife", covariance = cov_ok,
                 B = if (boot && !spread) as.integer(B) else 0L))
  V <- switch(method, unbiased = e$var_unbiased, jackknife = e$var_jackknife,
              bootstrap = if (spread) parallel_bootstrap(x, family, u, B, e)
                          else e$var_bootstrap)
  # a series: the delete-a-block jackknife widens the bands (series-bands.R)
  bj <- if (!is.null(series)) block_jackknife(series, family, u, e, V)
  if (!is.null(bj)) {
    V <- bj$V
    e$cov <- bj$cov
  }
  progress_step(bar, curve_work(n, length(u), method, B))
  band <- engine_band(e$estimate, e$share, V, n, level)
  estimate <- e$estimate
  estimate[!is.finite(estimate)] <- NA_real_
  # the parameter at the ends of the band: G and T fall as their parameter
  # grows, S rises
  p_est <- r$to_param(estimate)
  p_lo <- r$to_param(band[1, ])
  p_hi <- r$to_param(band[2, ])
  if (!r$level_rises) {
    tmp <- p_lo
    p_lo <- p_hi
    p_hi <- tmp
  }
  out <- data.frame(
    threshold = u, estimate = estimate, lower = band[1, ], upper = band[2, ],
    share = e$share, pairs = e$pairs, exceedances = e$exceedances,
    param = p_est, param_lower = p_lo, param_upper = p_hi,
    backend = e$backend
  )
  if (own_bar) progress_done(bar)
  cv <- new_curve(out, family, method, level, B, n, e$cov)
  if (!is.null(bj)) attr(cv, "series_bands") <- bj[c("factor", "blocks")]
  cv
}

# How many values are at or above the value that anchors each threshold:
# half the pair sum (G), the root of the pair product (S), the threshold
# itself (T). Every qualifying pair has a member there; the plots use it for
# a common x-axis.
count_anchors <- function(x, u, family) {
  v <- families[[family]]$anchor(u)
  s <- sorted(x)
  as.double(length(s) - findInterval(v, s, left.open = TRUE))
}
