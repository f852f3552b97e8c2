# A series in: the one place where a sample given with its time (a `ts`,
# a `time =` of dates or date-times, or `per_year =`) is turned into the
# values in their time order, each value's position on a regular time
# grid, the observations per year and the years observed. A plain vector
# with neither argument is not a series (NULL), and every function then
# works exactly as it does on a bag of values.

# The time step of a regular grid, in days, from the spacings of the times:
# the most common spacing (a daily series with a few gaps still has a step
# of one day).
series_step_days <- function(d) {
  d <- d[d > 0]
  if (!length(d)) return(NA_real_)
  r <- round(d, 6)
  tab <- table(r)
  as.numeric(names(tab)[which.max(tab)])
}

# The conditions of a series' input, one row each: the argument at fault
# and the message. series_input() raises them by name, so that the tests
# can run the table of cases against the same words.
series_errors <- list(
  both_time = list("time", "Give the series' time once: `x` is a `ts`, so `time` must be NULL."),
  time_class = list("time", "`time` must be dates (Date) or date-times (POSIXct), not %s."),
  time_length = list("time", "`time` has %d values and `x` %d; give one time per value."),
  time_missing = list("time", "`time` has %d missing value%s; every value needs its time."),
  time_order = list("time", "`time` must increase strictly: value %d is at or before the one before it. Sort the series by time first (the order of a series' values is data)."),
  per_year = list("per_year", "`per_year` must be a single positive number of observations per year, such as 365."),
  time_span = list("time", "`time` spans %s days; a series needs at least two distinct times.")
)

stop_series <- function(what, ...) {
  e <- series_errors[[what]]
  stop(quorlin_condition(c("quorlin_error_series", "quorlin_error_input"),
                         sprintf(e[[2]], ...), e[[1]]))
}

# Turns x (and time, per_year) into a series, or NULL for a plain vector.
# Missing values: with na.rm = TRUE they are dropped, their times kept as
# gaps of the grid (check_sample() refuses them otherwise). Values that
# check_sample() refuses are refused here with the same words. Returns
# list(x, index, per_year, years, year, n_years_span, gaps, source):
# `x` the values in time order (no attributes), `index` each value's
# position on the time grid (1 for the first; gaps make it jump),
# `per_year` observations per year, `years` the years observed (the
# length of the series in years, missing years left out), `year` each
# value's year (a calendar year for dates, else the block of `per_year`
# observations), `gaps` what was missing.
series_input <- function(x, time = NULL, per_year = NULL, na.rm = FALSE, min_n = 2) {
  is_ts <- stats::is.ts(x)
  if (!is_ts && is.null(time) && is.null(per_year)) return(NULL)
  if (!is.null(per_year) && (!is.numeric(per_year) || length(per_year) != 1 ||
                             !is.finite(per_year) || per_year <= 0)) {
    stop_series("per_year")
  }
  if (is_ts && !is.null(time)) stop_series("both_time")
  if (is_ts && is.null(per_year)) {
    f <- stats::frequency(x)
    per_year <- f
  }
  raw <- x
  if (is_ts) x <- as.vector(x)
  n_all <- length(x)
  if (!is.null(time)) {
    if (!inherits(time, c("Date", "POSIXct"))) stop_series("time_class", describe(time))
    if (length(time) != n_all) stop_series("time_length", length(time), n_all)
    if (anyNA(time)) {
      m <- sum(is.na(time))
      stop_series("time_missing", m, if (m == 1) "" else "s")
    }
  }
  # the values, checked as any sample is (a missing value kept as a gap)
  keep <- if (isTRUE(na.rm) && is.numeric(x)) !is.na(x) else rep(TRUE, n_all)
  v <- check_sample(if (is_ts) raw else x, na.rm = na.rm, min_n = min_n)
  if (is.null(time)) {
    index <- which(keep)
    year <- (index - 1) %/% per_year + 1
    gap_pos <- which(!keep)
    years_span <- n_all / per_year
    missing_years <- numeric(0)
    step <- NA_real_
    source <- if (is_ts) "ts" else "per_year"
  } else {
    days <- if (inherits(time, "Date")) as.numeric(time) else
      as.numeric(time) / 86400
    d <- diff(days)
    bad <- which(!(d > 0))
    if (length(bad)) stop_series("time_order", bad[1] + 1L)
    days <- days[keep]
    if (length(days) < 2) stop_series("time_span", "0")
    step <- series_step_days(diff(days))
    index <- as.integer(round((days - days[1]) / step)) + 1L
    # a value on the grid between two others: rounding never merges two
    if (anyDuplicated(index)) index <- cumsum(c(1L, pmax(1L, diff(index))))
    cal <- as.integer(format(if (inherits(time, "Date")) time[keep] else
      as.Date(time[keep]), "%Y"))
    year <- cal - min(cal) + 1
    all_years <- seq(min(cal), max(cal))
    missing_years <- setdiff(all_years, unique(cal))
    per_year <- per_year %||% (365.25 / step)
    years_span <- length(unique(cal))
    gap_pos <- integer(0)
    source <- "time"
  }
  jumps <- diff(index)
  gaps <- list(n_gaps = sum(jumps > 1), missing = sum(jumps[jumps > 1] - 1),
               longest = if (any(jumps > 1)) max(jumps) - 1 else 0,
               missing_years = missing_years, dropped = length(gap_pos))
  years <- if (is.null(time)) years_span else length(unique(year))
  structure(list(x = v, index = as.numeric(index), per_year = as.numeric(per_year),
                 years = years, year = year, step_days = step,
                 first = if (!is.null(time)) min(cal), gaps = gaps,
                 source = source), class = "quorlin_series_input")
}

# One line of what the series is, for print().
series_words <- function(s) {
  src <- switch(s$source, ts = "a ts", time = "dated values", per_year = "a series")
  g <- s$gaps
  gap <- if (g$n_gaps > 0) {
    sprintf("; %d gap%s (%s time steps without a value, the longest %s)", g$n_gaps,
            if (g$n_gaps == 1) "" else "s", format(g$missing), format(g$longest))
  } else ""
  my <- if (length(g$missing_years)) {
    sprintf("; %d year%s without a value (%s) left out", length(g$missing_years),
            if (length(g$missing_years) == 1) "" else "s",
            format_threshold_list(g$missing_years))
  } else ""
  sprintf("%s of %d values over %s years, %s a year%s%s", src, length(s$x),
          format(signif(s$years, 4)), format(signif(s$per_year, 4)), gap, my)
}

# A record of censored values or deductibles is read as a sample, not as a
# series: the two cannot be given together.
check_no_series_record <- function(x, time, per_year) {
  if (!is.null(time) || !is.null(per_year) || stats::is.ts(x)) {
    stop_input(if (is.null(time) && !is.null(per_year)) "per_year" else "time",
               paste("A series' time (`time`, `per_year` or a `ts`) cannot be given",
                     "with `censored`, `limit` or `deductible`: such a record is read",
                     "as a sample."))
  }
}
