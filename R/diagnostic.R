#' Which of gamma, lognormal or Pareto fits the upper tail?
#'
#' Computes the three curves G (gamma), S (lognormal) and T (Pareto) over
#' their default grids with pointwise bands (see [tail_curve()]), and T at
#' every order statistic of the upper sample (see [t_rec()]). The family whose
#' curve stays flat, inside its bands, is the one that fits; its level gives
#' the shape parameter (see [level_maps]).
#'
#' `plot()` draws three panels side by side: the estimate, its shaded band,
#' the fitted level as a dashed line, the parameter scale on the right axis
#' and the number of qualifying pairs (exceedances for T) on the top axis;
#' the Pareto panel adds T at every order statistic as a thin grey line.
#' `summary()` says how flat each curve is.
#'
#' @inheritParams tail_curve
#' @param probs Optional probabilities for the grids, used for all three
#'   families (see [default_grid()]).
#' @param order_stats Compute T at the order statistics for the Pareto panel?
#'   Only the top `max_order` values are used, which gives T exactly at those
#'   order statistics.
#' @param max_order How many of the largest values `order_stats` covers.
#' @return A `quorlin_diagnostic`: a list with the three `quorlin_curve`s
#'   (`gamma`, `lnorm`, `pareto`), `order_stats` (a data frame of threshold
#'   and T, or `NULL`) and `n`.
#' @examples
#' d <- tail_diagnostic(tailsamples$lnorm, n_grid = 12)
#' summary(d)
#' plot(d)
#'
#' # a real sample: lengths of North American rivers
#' plot(tail_diagnostic(rivers, n_grid = 12))
#' @export
tail_diagnostic <- function(x, method = c("unbiased", "jackknife", "bootstrap"),
                            B = 200, level = 0.95, n_grid = 25, probs = NULL,
                            na.rm = FALSE, progress = NULL, order_stats = TRUE,
                            max_order = 5000, parallel = FALSE) {
  method <- match.arg(method)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  B <- check_B(B, method)
  check_level(level)
  check_count(max_order, "max_order", min = 2)
  check_progress(progress)
  grids <- lapply(family_names, function(family) {
    default_grid(x, family, n_grid = n_grid, probs = probs)
  })
  # one progress bar for the three families
  work <- sum(vapply(grids, function(u) curve_work(length(x), length(u), method, B), 0))
  bar <- progress_start(progress, work)
  on.exit(progress_done(bar), add = TRUE)
  curves <- lapply(seq_along(family_names), function(i) {
    curve_on_grid(x, family_names[i], grids[[i]], method, B, level,
                  progress = FALSE, parallel, bar = bar)
  })
  names(curves) <- family_names
  os <- NULL
  if (isTRUE(order_stats)) {
    top <- utils::tail(sort(x), max_order)
    r <- t_rec(top)
    os <- data.frame(threshold = r[, 1], T = r[, 2])
  }
  structure(list(gamma = curves$gamma, lnorm = curves$lnorm,
                 pareto = curves$pareto, order_stats = os, n = length(x)),
            class = "quorlin_diagnostic")
}

#' @export
print.quorlin_diagnostic <- function(x, ...) {
  cat(sprintf("Tail diagnostic of %d values: G (gamma), S (lognormal), T (Pareto)\n",
              x$n))
  print(summary(x), ...)
  invisible(x)
}

#' @export
summary.quorlin_diagnostic <- function(object, ...) {
  sums <- lapply(object[family_names], summary)
  pick <- function(name) vapply(sums, function(s) s[[name]][1], 0)
  tab <- data.frame(
    statistic = c("G", "S", "T"),
    family = family_names,
    level = pick("level_fit"),
    parameter = vapply(sums, `[[`, "", "param_name"),
    estimate = pick("param"),
    lower = vapply(sums, function(s) s$param_interval[1], 0),
    upper = vapply(sums, function(s) s$param_interval[2], 0),
    drift = pick("drift"),
    coverage = pick("coverage"),
    score = pick("score"),
    row.names = NULL
  )
  structure(list(table = tab, n = object$n,
                 method = attr(object$gamma, "method"),
                 level = attr(object$gamma, "level")),
            class = "summary.quorlin_diagnostic")
}

#' @export
print.summary.quorlin_diagnostic <- function(x, digits = 3, ...) {
  tab <- x$table
  shown <- data.frame(
    stat = tab$statistic, family = tab$family,
    level = formatC(tab$level, format = "f", digits = 4),
    parameter = sprintf("%s %s (%s-%s)", tab$parameter,
                        signif(tab$estimate, digits), signif(tab$lower, digits),
                        signif(tab$upper, digits)),
    drift = sprintf("%+.3f", tab$drift),
    holds = sprintf("%.0f%%", 100 * tab$coverage),
    score = sprintf("%.2f", tab$score),
    check.names = FALSE
  )
  print(shown, row.names = FALSE, right = FALSE)
  ok <- is.finite(tab$score)
  if (any(ok)) {
    best <- which(ok)[which.min(tab$score[ok])]
    cat(sprintf("\nFlattest curve: %s (%s), %s about %s.\n", tab$statistic[best],
                tab$family[best], tab$parameter[best],
                format(signif(tab$estimate[best], digits))))
    if (tab$coverage[best] < 0.8) {
      cat("No curve is convincingly flat: fewer than 80% of its bands hold its level.\n")
    }
  }
  cat(paste0(
    "level: weighted mean of the curve, with the parameter it implies (interval\n",
    "from the narrowest band); drift: change per tenfold threshold; holds: share\n",
    "of the bands that hold the level; score: mean squared distance from the level\n",
    "in standard errors (about 1 or less when flat). Bands are pointwise and\n",
    "neighbouring thresholds share most pairs: these describe, they do not test.\n"))
  invisible(x)
}
