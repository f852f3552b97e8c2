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
#' curve engine). At a threshold where fewer than 100 pairs per value
#' qualify, the estimate and the unbiased variance are computed by the code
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
#' shown when the work looks long (or always with `progress = TRUE`). The
#' compiled code runs on several threads, `getOption("quorlin.threads")`
#' or else the cores R may use; results do not depend on their number.
#'
#' @param x A numeric vector of positive values. Attributes (of a time
#'   series, a matrix, names) are dropped; dates and durations must be
#'   converted to numbers first, e.g. `as.numeric(d, units = "days")`.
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
#' @param B Number of bootstrap resamples, from 20 to 1000000.
#' @param level Confidence level of the pointwise band, in (0, 1).
#' @param n_grid Size of the default grid (at most 100000).
#' @param min_count Passed to [default_grid()]: fewest large values the
#'   highest threshold of the default grid keeps (by default 30 for G and S,
#'   10 for T). Lower it, to 2 at least, to get curves from small samples.
#' @param na.rm Drop missing values from `x` first?
#' @param progress `NULL` (default: a progress bar when the work is
#'   estimated to take more than a few seconds), `TRUE` or `FALSE`.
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
#'   than 100 for G and S, 50 for T, or than 8% of the sample). Attributes record the family, method,
#'   level, B and sample size, `"fit"` the fitted level (see
#'   [coef.quorlin_curve()]), and `"cov"` the covariance matrix of the estimates
#'   across thresholds (`NULL` for grids too large for it: it needs 8 n m
#'   bytes on the way).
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
                       seed = 1L) {
  family <- match_family(family)
  method <- match_method(method)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  B <- check_B(B)
  check_level(level)
  seed <- check_seed(seed)
  check_count(n_grid, "n_grid", min = 1, max = max_thresholds)
  if (!is.null(min_count)) check_count(min_count, "min_count", min = 2)
  if (!is.null(probs)) check_probs(probs)
  if (!is.null(thresholds) && !is.null(probs)) {
    stop_input("Give `thresholds` or `probs`, not both.")
  }
  cx <- canonical(x)
  s <- sort(cx$x)
  if (!is.null(thresholds)) {
    check_thresholds(thresholds)
    u <- sort(unique(as.double(thresholds)))
    if (length(u) < length(thresholds) || is.unsorted(thresholds)) {
      message(sprintf("`thresholds` %s: the curve runs over %d increasing thresholds.",
                      if (length(u) < length(thresholds)) "sorted and deduplicated"
                      else "sorted", length(u)))
    }
    u <- to_canonical_units(u, family, cx$e)
  } else {
    u <- grid_of(s, family, n_grid = n_grid, probs = probs, min_count = min_count)
  }
  warn_sample(s)
  cv <- calibrate_curve(curve_on_grid(s, family, u, method, B, level, progress,
                                      parallel), s, B, seed)
  cv <- curve_in_data_units(cv, cx$e)
  if (!is.null(thresholds)) report_empty_thresholds(cv)
  report_unusable(list(cv), s, grid = if (is.null(thresholds) && is.null(probs)) n_grid,
                  min_count = min_count)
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

# Names user thresholds at which nothing qualifies: their rows are NA.
report_empty_thresholds <- function(cv) {
  family <- attr(cv, "family")
  on_values <- families[[family]]$on_values
  empty <- if (on_values) cv$exceedances < 2 else cv$pairs == 0
  empty <- empty | !is.finite(cv$estimate)
  if (!any(empty)) return(invisible())
  it <- if (sum(empty) == 1) "it" else "them"
  what <- if (on_values) paste("fewer than two values at or above", it)
          else sprintf("no pair whose %s exceeds %s", sub("pair ", "", attr(cv, "scale")), it)
  shown <- format_threshold_list(cv$threshold[empty])
  message(sprintf("%d of %d thresholds %s %s (%s): %s NA.",
                  sum(empty), nrow(cv), if (sum(empty) == 1) "has" else "have", what,
                  shown, if (sum(empty) == 1) "its row is" else "their rows are"))
}

format_threshold_list <- function(u, max = 5) {
  s <- format(signif(u, 4), big.mark = ",", trim = TRUE, scientific = FALSE)
  if (length(s) > max) s <- c(s[seq_len(max)], "...")
  paste(s, collapse = ", ")
}

# Says, in one warning, which curves cannot be judged and why: a curve needs
# at least two thresholds with a usable band. `grid` is the n_grid of a
# default grid (NULL for thresholds or probabilities given by the user).
report_unusable <- function(curves, x, grid = NULL, min_count = NULL) {
  usable <- vapply(curves, function(cv) flatness(cv)$usable, 0)
  if (all(usable >= 2)) return(invisible())
  bad <- curves[usable < 2]
  who <- vapply(bad, function(cv) stat_letter(attr(cv, "family")), "")
  who <- paste(who, collapse = if (length(who) == 2) " and " else ", ")
  n <- length(x)
  s <- sorted(x)
  distinct <- sum(diff(s) > 0) + 1
  why <- if (distinct == 1) {
    sprintf(paste0("all %d values are equal, so every pair has kernel 0; ",
                   "the statistics need distinct values."), n)
  } else if (distinct < 4) {
    sprintf(paste0("the %d values take only %d distinct values; the curves need ",
                   "a continuous sample (at least 4 distinct values, and far more ",
                   "for a fair judgement)."), n, distinct)
  } else if (any(vapply(bad, function(cv) families[[attr(cv, "family")]]$multiplies, NA)) &&
             !is.null(range_problem(canonical(s)$x))) {
    paste0(range_problem(canonical(s)$x), ".")
  } else if (!is.null(grid) && grid == 1) {
    "`n_grid = 1` gives a single threshold; a curve needs at least two (try n_grid = 25)."
  } else if (all(vapply(bad, nrow, 0) < 2)) {
    if (is.null(grid)) {
      "a single threshold was given or found; a curve needs at least two."
    } else {
      kept <- if (is.null(min_count)) "30 for G and S, 10 for T"
              else sprintf("%d", as.integer(min_count))
      paste0(sprintf("with %d values the default grid keeps too few values above ", n),
             sprintf("its highest threshold (`min_count`: %s) to leave two ", kept),
             "thresholds. Pass a smaller `min_count` (at least 2), or use a ",
             "larger sample; below about 40 values G and S say little.")
    }
  } else {
    paste0("fewer than two thresholds have a usable band (too few qualifying ",
           "pairs); use lower thresholds or a larger sample.")
  }
  warning(sprintf("%s cannot be assessed: %s", who, why), call. = FALSE)
}

curve_on_grid <- function(x, family, u, method, B, level, progress,
                          parallel = FALSE, bar = NULL) {
  r <- families[[family]]
  n <- length(x)
  if (is.null(bar)) {  # a bar of its own, unless the caller shows one
    check_progress(progress)
    bar <- progress_start(progress, curve_work(n, length(u), method, B))
    on.exit(progress_done(bar), add = TRUE)
  }
  progress_family(bar, family)
  cov_ok <- covariance_fits(n, length(u))
  if (!cov_ok) {
    m <- length(u)
    message(sprintf(paste0(
      "%s: the covariance across the %d thresholds is skipped (it needs %s of ",
      "memory on the way, 8 n m bytes), so the curve has no simultaneous band. ",
      "A grid of at most %d thresholds gets it."), stat_letter(family), m,
      format_bytes(8 * n * m), max(1, floor(2^29 / (8 * n)))))
  }
  boot <- method == "bootstrap"
  spread <- boot && use_workers(parallel)
  e <- curve_engine(x, family, u, jackknife = method == "jackknife",
                    covariance = cov_ok,
                    B = if (boot && !spread) as.integer(B) else 0L)
  V <- switch(method, unbiased = e$var_unbiased, jackknife = e$var_jackknife,
              bootstrap = if (spread) parallel_bootstrap(x, family, u, B, e)
                          else e$var_bootstrap)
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
  structure(out, class = c("quorlin_curve", "data.frame"), family = family,
            method = method, level = level,
            B = if (method == "bootstrap") B else NA_integer_, n = n,
            scale = r$scale, param_name = r$param, cov = e$cov)
}

# The band of ci_gamma() and siblings from the engine's estimates, shares
# and variances: estimate -/+ z sqrt(V) / sqrt(share n), clamped to [0, 1],
# by the same compiled code, so that it equals those routines to the bit
# where the variances do. NA where the estimate, share or variance cannot be
# used; a negative variance gives (0, 1).
engine_band <- function(est, share, V, n, level) {
  .Call(`_quorlin_band_from_variances`, est, share, V, n, level)
}

# The covariance of the estimates needs an n x m matrix in the engine (8 n m
# bytes) and gives an m x m one: computed when both stay below 512 MB.
covariance_fits <- function(n, m) {
  8 * n * m <= 2^29 && 8 * m * m <= 2^29
}

format_bytes <- function(b) {
  if (b >= 2^30) sprintf("%.1f GB", b / 2^30) else sprintf("%.0f MB", b / 2^20)
}

# Whether `parallel = TRUE` can use future workers; says why not otherwise.
use_workers <- function(parallel) {
  if (!isTRUE(parallel)) return(FALSE)
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    cli::cli_inform(c("!" = "{.arg parallel} = TRUE needs the {.pkg future.apply} package; running in this process."))
    return(FALSE)
  }
  if (future::nbrOfWorkers() <= 1) {
    cli::cli_inform(c("!" = "The future plan has one worker; running in this process. Choose workers with {.code future::plan()}, e.g. {.code future::plan(future::multisession)}."))
    return(FALSE)
  }
  TRUE
}

# The bootstrap replicates dealt to the future workers: each draws its share
# of the B resamples from its own parallel-safe stream (L'Ecuyer-CMRG seeds
# from future.apply) and returns their statistics at every threshold; the
# variances of the pooled replicates are taken as the engine takes its own.
# The estimates, shares and covariance come from this process (`e`).
parallel_bootstrap <- function(x, family, u, B, e) {
  workers <- max(1L, min(B, future::nbrOfWorkers()))
  sizes <- tabulate((seq_len(B) - 1L) %% workers + 1L, workers)
  parts <- future.apply::future_lapply(
    sizes, function(b) curve_replicates(x, family, u, as.integer(b), threads = 1L),
    future.seed = TRUE)
  bootstrap_variances(do.call(rbind, parts), e$share, length(x), family)
}

# Rough cost of the engine on one grid, in kernel evaluations: each threshold
# costs about 100 n (the exact backend stops there, the fast one costs a
# multiple of n), each bootstrap resample as much again.
curve_work <- function(n, m, method, B) {
  per <- 100 * n + n * log2(max(n, 2))
  m * per * (1 + if (method == "bootstrap") B else 0)
}

# One progress bar for a whole computation (the three families of the
# diagnostic, or one curve), shown when asked (progress = TRUE) or, by
# default, when the work is estimated at more than about 3 seconds, in
# scripts as well as interactively. The bar moves as each family is done
# and names the family being computed.
check_progress <- function(progress) {
  if (!is.null(progress) && !isTRUE(progress) && !isFALSE(progress)) {
    stop_input("`progress` must be NULL, TRUE or FALSE.")
  }
  invisible(progress)
}

progress_start <- function(progress, total) {
  show <- if (is.null(progress)) total * 5e-9 > 3 else progress
  if (!show) return(NULL)
  cli::cli_progress_bar(
    "Tail curves:", total = total, clear = FALSE, .auto_close = FALSE,
    format = "{cli::pb_name}{cli::pb_status} {cli::pb_bar} {cli::pb_percent} {cli::pb_elapsed}")
}

progress_family <- function(bar, family) {
  if (is.null(bar)) return(invisible())
  cli::cli_progress_update(id = bar, inc = 0, force = TRUE,
                           status = stat_letter(family))
}

progress_step <- function(bar, work) {
  if (!is.null(bar)) cli::cli_progress_update(id = bar, inc = work, force = TRUE)
  invisible()
}

progress_done <- function(bar) {
  if (!is.null(bar)) cli::cli_progress_done(id = bar)
  invisible()
}

#' @export
print.quorlin_curve <- function(x, digits = 4, ...) {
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
  plain_curve(x)
}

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

#' @export
`[.quorlin_curve` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  if (all(curve_columns %in% names(out))) return(out)
  plain_curve(out)
}

#' @export
summary.quorlin_curve <- function(object, ...) {
  a <- attributes(object)
  structure(c(list(family = a$family, method = a$method, level = a$level,
                   n = a$n, param_name = a$param_name, test = test_of_curve(object)),
              flatness(object)),
            class = "summary.quorlin_curve")
}

#' @export
print.summary.quorlin_curve <- function(x, ...) {
  cat(format_flatness(x), sep = "\n")
  invisible(x)
}

# How flat is a curve? Over the thresholds with a proper band (finite, not
# degenerate, not the whole of [0, 1]), against the fitted level of the
# curve's test:
# * coverage: the share of pointwise bands that hold the fitted level;
# * score: the mean of ((estimate - fitted level) / se)^2, se the band's
#   half-width over z: near 1 or below for a flat curve;
# * drift: the change of the estimate per tenfold increase of the threshold
#   (least squares on log10 threshold).
# Neighbouring thresholds share most of their pairs, so these describe the
# curve; the test is the test.
flatness <- function(cv) {
  a <- attributes(cv)
  width <- cv$upper - cv$lower
  lu <- a$log_threshold
  if (length(lu) != nrow(cv)) lu <- log10(cv$threshold)
  ok <- is.finite(cv$estimate) & is.finite(width) & width > 1e-9 &
    !(cv$lower == 0 & cv$upper == 1) & is.finite(lu)
  d <- cv[ok, , drop = FALSE]
  fit <- if (!is.null(a$test)) a$test$level[["value"]] else NA_real_
  out <- list(usable = nrow(d), level_fit = fit, drift = NA_real_,
              coverage = NA_real_, score = NA_real_,
              range = c(NA_real_, NA_real_), half_width = NA_real_)
  if (nrow(d) < 2) return(out)
  z <- stats::qnorm(1 - (1 - a$level) / 2)
  se <- (d$upper - d$lower) / (2 * z)
  # relative to the first threshold, so that the unit of the data cancels
  lu <- lu[ok] - lu[ok][1]
  out$drift <- unname(stats::coef(stats::lm(d$estimate ~ lu))[2])
  out$range <- range(d$estimate)
  out$half_width <- stats::median(d$upper - d$lower) / 2
  if (is.finite(fit)) {
    out$coverage <- mean(d$lower <= fit & fit <= d$upper)
    out$score <- mean(((d$estimate - fit) / se)^2)
  }
  out
}

format_flatness <- function(s) {
  head <- sprintf("%s, %s variance, pointwise %g%% bands, n = %d",
                  stat_letter(s$family), s$method, 100 * s$level, s$n)
  t <- s$test
  test_line <- if (is.finite(t$p.value)) {
    sprintf("  whole-curve test: Z-squared %.2f over %d thresholds, p %s (%s)%s",
            t$statistic[[1]], as.integer(t$parameter[[1]]), format_p(t$p.value, t$B),
            t$null, if (isTRUE(t$mc_error > 0))
              sprintf(", Monte Carlo error %.3f", t$mc_error) else "")
  } else {
    paste("  whole-curve test: not assessed:", t$reason)
  }
  fit_line <- if (is.finite(s$level_fit)) {
    sprintf("  fitted level %.4f: %s %.3g (%.3g to %.3g, %g%%)",
            s$level_fit, s$param_name, t$estimate[[1]], t$conf.int[1],
            t$conf.int[2], 100 * attr(t$conf.int, "conf.level"))
  }
  if (s$usable < 2) {
    return(c(head, test_line, fit_line, "  fewer than two thresholds with a usable band"))
  }
  c(head, test_line, fit_line,
    sprintf("  estimates range %.4f to %.4f over %d thresholds; median half-width %.4f",
            s$range[1], s$range[2], s$usable, s$half_width),
    if (is.finite(s$coverage))
      sprintf("  drift %+.4f per tenfold threshold; %.0f%% of the bands hold the fitted level",
              s$drift, 100 * s$coverage))
}
