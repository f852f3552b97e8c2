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
#' @section Variance methods:
#' * `"unbiased"` (default): deterministic, exact for the U-statistic
#'   structure, and the fastest: its cost grows with the number of
#'   qualifying pairs. For G and S its variance can come out negative at
#'   thresholds with very few pairs; the band is then (0, 1).
#' * `"jackknife"`: deterministic, costs one recomputation per observation;
#'   fine for a few hundred values, slow beyond.
#' * `"bootstrap"`: `B` resamples per threshold; follows [set.seed()].
#'
#' The band is pointwise: each interval covers the statistic at its own
#' threshold with probability about `level`; it is not a simultaneous band
#' for the whole curve, and neighbouring thresholds share most of their
#' pairs, so their intervals are strongly correlated.
#'
#' @section Progress and interruption:
#' Long computations are run threshold by threshold; in an interactive
#' session a progress bar is shown and the computation can be interrupted
#' between thresholds. Results, and the random-number stream with the
#' bootstrap, are the same as in one call. The work at one threshold cannot
#' be interrupted, which is why `B` is capped at 100000 and grids at 10000
#' thresholds here; the compiled routines ([ci_gamma()] and siblings) take
#' any size.
#'
#' @param x A numeric vector of positive values.
#' @param family One of `"gamma"`, `"lnorm"`, `"pareto"`.
#' @param thresholds Thresholds on the family's scale (at most 10000); `NULL`
#'   for the default grid.
#' @param probs Alternatively, probabilities whose quantiles on the family's
#'   scale give the thresholds (see [default_grid()]).
#' @param method Variance method: `"unbiased"`, `"jackknife"` or
#'   `"bootstrap"`; may be abbreviated.
#' @param B Number of bootstrap resamples per threshold, from 20 to 100000.
#' @param level Confidence level of the pointwise band, in (0, 1).
#' @param n_grid Size of the default grid (at most 10000).
#' @param na.rm Drop missing values from `x` first?
#' @param progress Show a progress bar? By default, in interactive sessions
#'   when the work is long.
#' @param parallel Evaluate the thresholds in parallel through the future
#'   framework (needs the future.apply package; choose the workers with
#'   `future::plan()`, from `multicore` to a cluster). With `"unbiased"` and
#'   `"jackknife"` the results are identical to the serial run. With
#'   `"bootstrap"` each threshold gets its own parallel-safe random stream
#'   (L'Ecuyer-CMRG, derived from the current seed by future.apply), so the
#'   results are reproducible under [set.seed()] but differ from the serial
#'   run, which draws all thresholds from R's one stream.
#' @return A `quorlin_curve`: a data frame with one row per threshold and
#'   columns `threshold`, `estimate`, `lower`, `upper` (the band), `share`
#'   (fraction of all pairs that qualify), `pairs` (number of qualifying
#'   pairs), `exceedances` (values at or above the threshold; T only, else
#'   `NA`), and `param`, `param_lower`, `param_upper` (the family's parameter
#'   at the estimate and at the ends of the band). Attributes record the
#'   family, method, level, B and sample size.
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
                       B = 200, level = 0.95, n_grid = 25, na.rm = FALSE,
                       progress = NULL, parallel = FALSE) {
  family <- match.arg(family)
  method <- match.arg(method)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  B <- check_B(B, method)
  check_level(level)
  if (!is.null(thresholds) && !is.null(probs)) {
    stop_input("Give `thresholds` or `probs`, not both.")
  }
  if (!is.null(thresholds)) {
    check_thresholds(thresholds)
    u <- as.double(thresholds)
  } else {
    u <- default_grid(x, family, n_grid = n_grid, probs = probs)
  }
  calibrate_curve(curve_on_grid(x, family, u, method, B, level, progress, parallel), x)
}

# What differs between the families at the R level. The functions are
# wrapped so that the list does not depend on the order the files load in.
routines <- list(
  gamma = list(comp = function(x, u) g_comp(x, u),
               ci = function(...) ci_gamma(...),
               scale = "pair sum", param = "shape",
               to_param = function(l) gamma_shape(l)),
  lnorm = list(comp = function(x, u) s_comp(x, u),
               ci = function(...) ci_lnorm(...),
               scale = "pair product", param = "sdlog",
               to_param = function(l) lnorm_sdlog(l)),
  pareto = list(comp = function(x, u) t_comp(x, u),
                ci = function(...) ci_pareto(...),
                scale = "value", param = "alpha",
                to_param = function(l) pareto_alpha(l))
)

curve_on_grid <- function(x, family, u, method, B, level, progress,
                          parallel = FALSE) {
  r <- routines[[family]]
  n <- length(x)
  all_pairs <- n * (n - 1) / 2
  comps <- vapply(u, function(t) r$comp(x, t), numeric(3))
  share <- comps[3, ]
  estimate <- comps[1, ]
  estimate[!is.finite(estimate)] <- NA_real_
  band <- if (isTRUE(parallel)) {
    parallel_band(r$ci, x, u, method, B, level)
  } else {
    chunked_band(r$ci, x, u, method, B, level, share * all_pairs, progress)
  }
  # the parameter at the ends of the band: G and T fall as their parameter
  # grows, S rises
  p_est <- r$to_param(estimate)
  p_lo <- r$to_param(band[1, ])
  p_hi <- r$to_param(band[2, ])
  if (family != "lnorm") {
    tmp <- p_lo
    p_lo <- p_hi
    p_hi <- tmp
  }
  exceed <- if (family == "pareto") {
    vapply(u, function(t) sum(x >= t), 0)
  } else {
    rep(NA_real_, length(u))
  }
  out <- data.frame(
    threshold = u, estimate = estimate, lower = band[1, ], upper = band[2, ],
    share = share, pairs = round(share * all_pairs), exceedances = exceed,
    param = p_est, param_lower = p_lo, param_upper = p_hi
  )
  structure(out, class = c("quorlin_curve", "data.frame"), family = family,
            method = method, level = level, B = B, n = n,
            scale = r$scale, param_name = r$param)
}

# Calls the band routine on consecutive chunks of the grid: identical to one
# call (each threshold is computed on its own, and the bootstrap draws in
# threshold order), but R can be interrupted and progress shown in between.
chunked_band <- function(ci, x, u, method, B, level, pairs, progress) {
  n <- length(x)
  work <- band_work(n, pairs, method, B)
  if (is.null(progress)) progress <- interactive() && sum(work) > 5e8
  if (!isTRUE(progress) || length(u) <= 1) {
    return(ci(x, u, method, as.integer(B), level))
  }
  out <- matrix(NA_real_, 2, length(u))
  bar <- cli::cli_progress_bar("Computing bands", total = sum(work),
                               clear = TRUE, .auto_close = FALSE)
  for (i in seq_along(u)) {
    out[, i] <- ci(x, u[i], method, as.integer(B), level)
    cli::cli_progress_update(id = bar, inc = work[i])
  }
  cli::cli_progress_done(id = bar)
  out
}

# Thresholds are independent, so the unbiased and jackknife bands equal the
# serial ones; the bootstrap uses future.apply's parallel-safe seeds. The
# default grids put most of the work on the lowest thresholds, so they are
# dealt to the workers in turn (1, W + 1, ...; 2, W + 2, ...) to balance them.
parallel_band <- function(ci, x, u, method, B, level) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    stop_input("`parallel = TRUE` needs the future.apply package.")
  }
  workers <- max(1L, min(length(u), future::nbrOfWorkers()))
  groups <- split(seq_along(u), (seq_along(u) - 1L) %% workers)
  parts <- future.apply::future_lapply(
    groups, function(idx) ci(x, u[idx], method, as.integer(B), level),
    future.seed = if (method == "bootstrap") TRUE else NULL)
  out <- matrix(NA_real_, 2, length(u))
  for (g in seq_along(groups)) out[, groups[[g]]] <- parts[[g]]
  out
}

# Rough number of kernel evaluations per threshold, used to decide on a
# progress bar and to size chunks.
band_work <- function(n, pairs, method, B) {
  pairs[!is.finite(pairs)] <- 0
  per <- switch(method,
    unbiased = 4 * pairs + n * log2(max(n, 2)),
    jackknife = n * (pairs + n),
    bootstrap = B * (pairs + 2 * n)
  )
  pmax(per, 1)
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
  if (a$family == "pareto") df$pairs <- NULL else df$exceedances <- NULL
  names(df)[names(df) == "param"] <- a$param_name
  names(df)[names(df) == "param_lower"] <- paste0(a$param_name, "_lo")
  names(df)[names(df) == "param_upper"] <- paste0(a$param_name, "_hi")
  print(df, digits = digits, row.names = FALSE, ...)
  invisible(x)
}

#' @export
as.data.frame.quorlin_curve <- function(x, ...) {
  attr_names <- c("family", "method", "level", "B", "n", "scale", "param_name")
  for (a in attr_names) attr(x, a) <- NULL
  class(x) <- "data.frame"
  x
}

#' @export
summary.quorlin_curve <- function(object, ...) {
  a <- attributes(object)
  s <- calibrated_flatness(object)
  structure(c(list(family = a$family, method = a$method, level = a$level,
                   n = a$n, param_name = a$param_name), s),
            class = "summary.quorlin_curve")
}

#' @export
print.summary.quorlin_curve <- function(x, ...) {
  cat(format_flatness(x), sep = "\n")
  invisible(x)
}

stat_letter <- function(family) {
  c(gamma = "G (gamma)", lnorm = "S (lognormal)", pareto = "T (Pareto)")[[family]]
}

# How flat is a curve? Over the thresholds with a proper band (finite, not
# degenerate, not the whole of [0, 1]):
# * the fitted level: the estimates' mean weighted by 1 / se^2, where se is
#   the band's half-width over z;
# * the score: the mean of ((estimate - fitted level) / se)^2, near 1 or below
#   for a flat curve;
# * coverage: the share of bands that hold the fitted level;
# * drift: the change of the estimate per tenfold increase of the threshold
#   (least squares on log10 threshold).
# Neighbouring thresholds share most of their pairs, so these describe the
# curve; they are not tests.
flatness <- function(cv) {
  a <- attributes(cv)
  width <- cv$upper - cv$lower
  ok <- is.finite(cv$estimate) & is.finite(width) & width > 1e-9 &
    !(cv$lower == 0 & cv$upper == 1)
  d <- cv[ok, , drop = FALSE]
  if (nrow(d) < 2) {
    return(list(usable = nrow(d), level_fit = NA_real_, param = NA_real_,
                param_interval = c(NA_real_, NA_real_), drift = NA_real_,
                coverage = NA_real_, score = NA_real_,
                range = c(NA_real_, NA_real_), half_width = NA_real_))
  }
  z <- stats::qnorm(1 - (1 - a$level) / 2)
  se <- (d$upper - d$lower) / (2 * z)
  w <- 1 / se^2
  fit <- sum(w * d$estimate) / sum(w)
  drift <- unname(stats::coef(stats::lm(d$estimate ~ log10(d$threshold)))[2])
  r <- routines[[a$family]]
  # the fitted level is no more precise than the best single threshold
  # (neighbours share their pairs): its interval takes that band's half-width
  half <- min(d$upper - d$lower) / 2
  pint <- sort(r$to_param(pmin(pmax(fit + c(-half, half), 0), 1)))
  list(usable = nrow(d), level_fit = fit, param = r$to_param(fit),
       param_interval = pint, drift = drift,
       coverage = mean(d$lower <= fit & fit <= d$upper),
       score = mean(((d$estimate - fit) / se)^2),
       range = range(d$estimate), half_width = stats::median(d$upper - d$lower) / 2)
}

format_flatness <- function(s) {
  head <- sprintf("%s, %s variance, pointwise %g%% bands, n = %d",
                  stat_letter(s$family), s$method, 100 * s$level, s$n)
  if (s$usable < 2) {
    return(c(head, "  fewer than two thresholds with a usable band"))
  }
  c(head,
    sprintf("  fitted level %.4f: %s %.3g (%.3g to %.3g)",
            s$level_fit, s$param_name, s$param, s$param_interval[1],
            s$param_interval[2]),
    sprintf("  estimates range %.4f to %.4f over %d thresholds; median half-width %.4f",
            s$range[1], s$range[2], s$usable, s$half_width),
    sprintf("  drift %+.4f per tenfold threshold; %.0f%% of the bands hold the fitted level",
            s$drift, 100 * s$coverage))
}
