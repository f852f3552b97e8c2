# What a series adds to the print of a tail start, and the page that says
# what a series is.

#' Series: values with their time
#'
#' [tail_start()], [tail_quantile()], [tail_prob()], [tail_test()],
#' [tail_diagnostic()], [tail_curve()] and [return_level()] take a series as
#' well as a sample: a `ts` object (its frequency is the number of
#' observations per year), a numeric vector with `time =` (the values'
#' dates, `Date`, or date-times, `POSIXct`), or a numeric vector with
#' `per_year =` (observations per year, the values one time step apart). A
#' plain vector with neither is a sample, and gets exactly the answers it
#' always did.
#'
#' In a series the order of the values is data: the values must come in
#' their time order (`time` increasing). The point estimates (the start,
#' alpha, the curves and the tests' statistics) are those of the values as
#' a sample; what the time changes is their spread. Extremes of a series
#' come in clusters (a wet spell gives several large values in a row), so
#' the series holds less information than as many independent values:
#' * [tail_start()] estimates the extremal index above the start (above the
#'   value with a tenth of the values over it, where the start is higher)
#'   and widens
#'   alpha's interval, and the replicates behind the quantiles,
#'   probabilities and return levels, for the clusters;
#' * the whole-curve tests ([tail_test()], and those of [tail_curve()] and
#'   [tail_diagnostic()]) draw their null samples as series with the data's
#'   serial dependence (a Gaussian copula whose autoregression is fitted to
#'   the series' normal scores, its order chosen by Akaike's criterion),
#'   and cut a long series into blocks of consecutive values, not a
#'   random permutation;
#' * the curves of [tail_curve()] and [tail_diagnostic()] keep their
#'   estimates; their pointwise and simultaneous bands are widened where a
#'   delete-a-block jackknife over blocks of consecutive values (50 blocks,
#'   of at least 20 values) finds a larger variance (attribute
#'   `series_bands`: the factor at each threshold);
#' * where no Pareto tail is found and a lognormal or gamma fit to the
#'   whole series answers [tail_quantile()] and [tail_prob()], the family's
#'   whole-curve test keeps the series' dependence, and the fit's intervals
#'   are widened by the variance factor that the autocorrelation of the
#'   series' normal scores implies for the 99.9% quantile of a lognormal
#'   fit, \eqn{(f_1 + (z^2/2) f_2) / (1 + z^2/2)}{(f1 + (z^2 / 2) f2) / (1 + z^2 / 2)},
#'   \eqn{f_1 = 1 + 2\sum\rho_k}{f1 = 1 + 2 sum(rho_k)},
#'   \eqn{f_2 = 1 + 2\sum\rho_k^2}{f2 = 1 + 2 sum(rho_k^2)}, \eqn{z}{z} the
#'   normal 99.9% point;
#' * [return_level()] gives the N-year levels.
#'
#' Gaps: with `time =`, the values sit on a regular grid whose step is the
#' most common spacing of the times; times missing from the grid are gaps,
#' counted as time steps without an exceedance (a series of wet days given
#' with their dates has the dry days as gaps, which is right), and calendar
#' years without any value are left out of the years observed (and
#' reported). With `na.rm = TRUE`, missing values are dropped and their
#' times kept as gaps. Where a series has too few clusters of extremes to
#' estimate their dependence (fewer than 20 above the start and just
#' below it), or too few values to fit its autoregression (fewer than 50),
#' the object says so and the spread is that of independent values.
#'
#' @references Ferro, C. A. T. and Segers, J. (2003). Inference for
#'   clusters of extreme values. *Journal of the Royal Statistical Society
#'   B*, 65, 545-556.
#' @examples
#' set.seed(1)
#' x <- ts(rlnorm(3 * 365), frequency = 365)
#' fit <- tail_start(x)
#' fit$series$extremal$estimate
#' @name series_input
NULL

#' @export
print.quorlin_series_tail_start <- function(x, digits = 3, ...) {
  refuse_unused(...)
  NextMethod()
  say <- function(line) cat_wrapped(line, indent = 2, exdent = 6)
  ser <- x$series
  say(paste0("series: ", series_words(c(ser$input, list(x = ser$x)))))
  ei <- ser$extremal
  if (!is.null(ei) && is.finite(ei$estimate)) {
    say(sprintf(paste0("extremal index above %s %s (%g%% interval %s-%s): ",
                       "%d clusters of %d values above it, run length %s"),
                if (isTRUE(ei$threshold < x$threshold)) sprintf(
                  "%s (the start is higher)", format(signif(ei$threshold, 4))) else "the start",
                format(signif(ei$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(ei$conf.int[1], digits)), format(signif(ei$conf.int[2], digits)),
                ei$n_clusters, ei$n_exceedances, format(ei$run_length)))
  }
  sp <- ser$spread
  if (isTRUE(sp$estimated)) {
    say(sprintf(paste0("spread widened for the clusters (%s): alpha's variance %s times, ",
                       "the count above the start's %s times that of independent values"),
                switch(sp$method, runs = "declustering by runs", blocks = "blocks of time"),
                format(signif(sp$alpha, digits)), format(signif(sp$count, digits))))
  }
  if (!is.na(ser$note)) say(paste0("Note: ", ser$note, "."))
  invisible(x)
}

#' @export
confint.quorlin_series_tail_start <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                              ...) {
  refuse_unused(...)
  ci <- NextMethod()
  f <- object$series$spread$alpha
  est <- object$estimate[[1]]
  if (is.finite(est) && all(is.finite(ci))) ci[] <- est * (ci / est)^sqrt(f)
  ci
}
