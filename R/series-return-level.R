# Return levels of a series: the level exceeded on average once in N years,
# allowing for clusters of extremes. With n_y observations a year, the
# Pareto tail above the start u (a share p_u of the observations, alpha)
# and the extremal index theta, the N-year level x_N solves
# F(x_N)^(n_y theta) = 1 - 1/N, F(x) = 1 - p_u (x / u)^(-alpha).

#' Return levels of a series
#'
#' The N-year return level: the level whose annual maximum exceeds it with
#' probability 1/N, from the Pareto tail that [tail_start()] finds, the rate
#' of values above its start and the extremal index there (which allows
#' for extremes that come in clusters). With \eqn{n_y}{n_y} observations a
#' year, a share \eqn{p_u}{p_u} of them at or above the start \eqn{u}{u},
#' tail index \eqn{\alpha}{alpha} and extremal index \eqn{\theta}{theta},
#' the level \eqn{x_N}{x_N} solves
#' \deqn{F(x_N)^{n_y \theta} = 1 - 1/N,\quad F(x) = 1 - p_u (x/u)^{-\alpha}.}{F(x_N)^(n_y theta) = 1 - 1/N, F(x) = 1 - p_u (x/u)^(-alpha).}
#' The share \eqn{p_u}{p_u} is the number of values at or above the start
#' divided by \eqn{n_y}{n_y} times the years observed: a series of wet days
#' given with their dates (the dry days left out) gets the right rate.
#'
#' Far beyond the data the level's error is that of alpha, and alpha from
#' a start with few clusters of extremes above it is too uncertain to
#' extrapolate a century from. Where the start has fewer than 100 clusters
#' above it, the level is extrapolated from the highest candidate
#' threshold below the start that has 100 (among the top quarter of the
#' values; the lowest of those where none has), with its own alpha, count
#' and extremal index; the fit's `series$return_tail` says which. The walk
#' down passes only candidates where the Pareto tail is not rejected: their
#' flat-level test, its statistic divided by the series' dependence factor
#' for alpha, must pass at the rule's level `q` (a short, discrete series
#' whose lower values are not Pareto keeps the start's level).
#'
#' The interval carries the uncertainty of the start, of alpha, of the
#' number of values above the start (each widened for the clusters; see
#' [tail_start()]) and of the extremal index: each replicate of the tail
#' start is paired with a bootstrap draw of the extremal index, and the
#' interval is the percentile interval of the replicates' levels. From a
#' lower tail, the interval reaches over both that one and the percentile
#' interval of draws of the lower tail's alpha and count (normal, with the
#' variances of independent values widened for its clusters) each paired
#' with a draw of its extremal index.
#'
#' @param x A series: a `ts` (its frequency the observations per year), a
#'   numeric vector with `time` or `per_year`, or a `quorlin_tail_start` of
#'   a series.
#' @param return_period Return periods in years (greater than 1).
#' @param time,per_year The series' time: dates or date-times (`Date`,
#'   `POSIXct`) of the values, or the number of observations per year.
#' @param conf.level Confidence level of the intervals: by default that of
#'   the tail start given as `x`, or 0.95.
#' @param ... Passed to [tail_start()] (e.g. `B`, `na.rm`).
#' @return A `quorlin_return_level`: a data frame with one row per return
#'   period: `return_period`, `estimate`, `lower`, `upper`, `method`
#'   (`"pareto"`; `"empirical"` below the start), `status` (the tail start's),
#'   with attributes `fit` (the tail start) and `conf.level`. `plot()`
#'   draws the return level against the return period on a log scale with
#'   the observed annual maxima.
#' @seealso [tail_start()], [tail_quantile()].
#' @examples
#' # a max-autoregressive series with Frechet(2) margins, extremal index 0.5
#' set.seed(1)
#' n <- 365 * 20
#' z <- -1 / log(runif(n))
#' x <- z
#' for (t in 2:n) x[t] <- max(0.5 * x[t - 1], 0.5 * z[t])
#' rl <- return_level(sqrt(x), c(10, 100), per_year = 365, B = 199)
#' rl
#' plot(rl)
#' @export
return_level <- function(x, return_period = c(10, 100), time = NULL, per_year = NULL,
                         conf.level = NULL, ...) {
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  # a tail start's arguments were fixed when it was made
  if (inherits(x, "quorlin_tail_start")) refuse_unused(...)
  check_return_period(return_period)
  conf.level <- conf_of(x, conf.level)
  check_level(conf.level, "conf.level")
  fit <- if (inherits(x, "quorlin_series_tail_start")) x else {
    if (inherits(x, "quorlin_tail_start")) {
      stop_input("x", paste0("`x` is the tail start of a sample without time; fit the ",
                             "series with `tail_start(x, time = ...)` or `per_year =`."))
    }
    if (!stats::is.ts(x) && is.null(time) && is.null(per_year)) {
      stop_input("x", paste0("A return level needs the series' time: give a `ts`, ",
                             "`time =` (dates) or `per_year =` (observations per year)."))
    }
    f <- tail_start(x, conf.level = conf.level, time = time, per_year = per_year, ...)
    f$data.name <- data_name
    f
  }
  if (!is.finite(fit$threshold)) {
    quorlin_warning("no_answer", start_message(fit), model = "none", status = fit$status)
  }
  out <- return_level_table(fit, return_period, conf.level)
  structure(out, fit = fit, conf.level = conf.level,
            class = c("quorlin_return_level", "data.frame"))
}

check_return_period <- function(return_period) {
  if (!is.numeric(return_period) || !length(return_period) || anyNA(return_period) ||
      any(!is.finite(return_period)) || any(return_period <= 1)) {
    stop_input("return_period", paste0("`return_period` must be return periods in years, ",
                                       "each greater than 1, such as c(10, 100)."))
  }
  invisible(return_period)
}

# The probability that one observation exceeds the N-year level, for
# return periods N, n_y observations a year and extremal index theta.
exceed_prob <- function(N, n_y, theta) -expm1(log1p(-1 / N) / (n_y * theta))

# The fewest clusters of extremes a return level is extrapolated from.
# Far beyond the data, the level's error is that of 1 / alpha times the
# log of the extrapolation, and alpha from a start with a dozen clusters
# above it gave levels a thousand times the truth now and then; with the
# tail taken down to 100 clusters where the start has fewer, the rms error
# of the 100-year level was below that of extRemes' declustered GP fit in
# 11 of 12 cells of max-autoregressive series, against 6 of 12 at the
# start (validation/series-threshold-pilot.R).
series_rl_min_clusters <- 100L

# How far down a series' return level may go for its clusters: only
# through candidates whose Pareto test, with its statistic divided by the
# series' dependence factor for alpha (the larger of the start's and the
# replicates'; clusters inflate the statistic's spread as they do alpha's),
# passes at the rule's level q. Without a guard the walk went into the
# body of short, discrete, light-looking series: extRemes' Denver hourly
# precipitation got a 100-year level of 5.37 in from 0.10 in, where the
# largest hour observed is 1.59 in and extRemes gives 1.98; with it the
# level is the start's, 2.42. On the max-autoregressive cells at
# n = 3000 the guarded level kept an rms error below extRemes' in 6 of 6
# cells (0.51 against 0.35 unguarded in the worst, extRemes 0.73), and at
# n = 20000 its figures moved by 0.002 at most, while the unadjusted test
# (p >= q, or p >= q / m) stopped the walk on clusters alone and let rms
# errors of 7 to 200 through at theta = 0.25
# (validation/pilots/series-rl-guard.R). Guards the pilot
# compares: "none", "pareto" (p >= q), "bonferroni" (p >= q / m),
# "dependent" (the choice) and "dependent_bonferroni".
series_rl_guard <- "dependent"

# Whether the walk down may pass candidate j under `guard`.
return_tail_open <- function(fit, j, guard = series_rl_guard) {
  if (guard == "none") return(TRUE)
  cd <- fit$candidates
  m <- nrow(cd)
  level <- if (guard %in% c("bonferroni", "dependent_bonferroni")) fit$q / m else fit$q
  p <- cd$p.value[j]
  if (guard %in% c("dependent", "dependent_bonferroni")) {
    sp <- fit$series$spread
    f <- max(1, sp$alpha, sp$replicate_alpha, na.rm = TRUE)
    p <- stats::pchisq(cd$statistic[j] / f, cd$df[j], lower.tail = FALSE)
  }
  isTRUE(p >= level)
}

# The tail a series' return levels extrapolate where it is not the
# start's: the highest candidate below the start with
# series_rl_min_clusters clusters above it, among the top
# series_spread_share of the values (the lowest of those where none has
# so many), passing only candidates return_tail_open() lets through. Its alpha, the count above it, the extremal index there (at
# extremal_threshold() of it), the dependence factors of its clusters and
# `B` draws of its level's ingredients: 1 / alpha and the count, normal
# on the scales of 1 / alpha and log count with the variances of
# independent values times the factors, and the index's bootstrap.
# NULL where the start has the clusters (the replicates of the start then
# carry the interval) or no candidate below it is open.
return_tail <- function(fit, s, conf.level, B, seed, guard = series_rl_guard) {
  cd <- fit$candidates
  j0 <- which(cd$chosen)
  x <- s$x
  n <- length(x)
  clusters_at <- function(j) {
    g <- diff(s$index[x >= cd$threshold[j]])
    th <- extremal_intervals(g)
    if (!is.finite(th)) 0L else runs_clusters(g, th)$n_clusters
  }
  c0 <- clusters_at(j0)
  j <- j0
  while ((if (j == j0) c0 else clusters_at(j)) < series_rl_min_clusters && j > 1 &&
         cd$n_tail[j - 1] <= series_spread_share * n && return_tail_open(fit, j - 1, guard)) {
    j <- j - 1
  }
  if (j == j0) return(NULL)
  u <- cd$threshold[j]
  above <- x >= u
  k <- sum(above)
  ut <- extremal_threshold(x, u)
  ei <- if (identical(ut, fit$series$extremal$threshold)) fit$series$extremal else
    extremal_index_at(s$index[x >= ut], conf.level, B, seed = series_seed(seed, n, sum(x >= ut)))
  g <- diff(s$index[above])
  th <- extremal_intervals(g)
  rc <- runs_clusters(g, th)
  f <- dependence_factors(s$index[above], x[above], u, rc$cluster, rc$run, max(s$index))
  if (rc$n_clusters >= 2) {
    tc <- (stats::qt(0.975, rc$n_clusters - 1) / stats::qnorm(0.975))^2
    f$alpha <- f$alpha * tc
    f$count <- f$count * tc
  }
  a <- cd$alpha[j]
  z <- with_local_seed(series_seed(seed, n, k) + 1L, matrix(stats::rnorm(2 * B), B, 2))
  list(threshold = u, n_tail = k, alpha = a, n_clusters = rc$n_clusters, start_clusters = c0,
       extremal = ei, factors = f[c("alpha", "count")],
       inv_alpha = 1 / a + sqrt(f$alpha / k) / a * z[, 1],
       n_tail_draws = k * exp(sqrt(f$count / k) * z[, 2]))
}

# The levels and intervals of a series' tail start at return periods N.
return_level_table <- function(fit, N, conf.level) {
  ser <- fit$series
  n_y <- ser$input$per_year
  years <- ser$input$years
  a <- (1 - conf.level) / 2
  out <- data.frame(return_period = N, estimate = NA_real_, lower = NA_real_,
                    upper = NA_real_, method = NA_character_, status = fit$status,
                    stringsAsFactors = FALSE)
  if (!is.finite(fit$threshold)) return(out)
  rt <- ser$return_tail
  ei <- if (is.null(rt)) ser$extremal else rt$extremal
  theta <- ei$estimate[[1]]
  # too few clusters: theta is still the best guess there is, but its
  # draws carry no spread beyond the estimate's
  th_b <- ei$draws
  if (!is.finite(theta)) theta <- 1
  th_b[!is.finite(th_b)] <- theta
  steps <- n_y * years
  y <- ser$x
  if (is.null(rt)) {
    rb <- fit$replicates
    u <- fit$threshold
    k <- fit$n_tail
    alpha <- fit$estimate[[1]]
    ub <- rb$threshold
    kb <- rb$n_tail
    ab <- rb$alpha
  } else {
    u <- ub <- rt$threshold
    k <- rt$n_tail
    alpha <- rt$alpha
    kb <- rt$n_tail_draws
    ab <- ifelse(rt$inv_alpha > 0, 1 / rt$inv_alpha, NA_real_)
  }
  th_b <- rep_len(th_b, length(ab))
  for (i in seq_along(N)) {
    q <- exceed_prob(N[i], n_y, theta)
    est <- rl_level(u, k / steps, alpha, q, y, steps)
    out$estimate[i] <- est$level
    out$method[i] <- est$method
    qb <- exceed_prob(N[i], n_y, th_b)
    lb <- rl_level(ub, kb / steps, ab, qb, y, steps)$level
    ci <- finite_quantiles(lb, c(a, 1 - a))
    if (!is.null(rt)) {
      # the lower tail's draws leave out the start's own uncertainty and
      # the bias of a lower threshold (alone they covered 82-97%): the
      # interval reaches to the start's replicates' interval too
      rb <- fit$replicates
      tb <- rep_len(ser$extremal$draws, nrow(rb))
      t0 <- ser$extremal$estimate[[1]]
      tb[!is.finite(tb)] <- if (is.finite(t0)) t0 else 1
      lr <- rl_level(rb$threshold, rb$n_tail / steps, rb$alpha, exceed_prob(N[i], n_y, tb),
                     y, steps)$level
      cr <- finite_quantiles(lr, c(a, 1 - a))
      if (all(is.finite(cr))) ci <- if (all(is.finite(ci))) c(min(ci[1], cr[1]), max(ci[2], cr[2])) else cr
    }
    out$lower[i] <- ci[1]
    out$upper[i] <- ci[2]
  }
  out
}

# The level exceeded with probability q by one observation, from a tail
# above u holding a share pu of the time steps, with index alpha; where
# q is above pu, the order statistic of the values y that leaves a share
# q of the `steps` time steps above it (vectorised over the tail).
rl_level <- function(u, pu, alpha, q, y, steps) {
  n <- length(y)
  lev <- u * (pu / q)^(1 / alpha)
  body <- is.finite(pu) & q >= pu
  if (any(body)) {
    s <- sorted(y)
    r <- pmin(pmax(ceiling(n - rep_len(q, length(lev))[body] * steps), 1), n)
    lev[body] <- s[r]
  }
  list(level = lev, method = if (all(!body)) "pareto" else
    ifelse(body, "empirical", "pareto")[1])
}

#' @export
print.quorlin_return_level <- function(x, digits = 3, ...) {
  refuse_unused(...)
  fit <- attr(x, "fit")
  ser <- fit$series
  cat_wrapped(sprintf("Return levels of %s: %s", fit$data.name, series_words(c(
    ser$input, list(x = ser$x)))), exdent = 2)
  rt <- ser$return_tail
  th <- if (is.null(rt)) ser$extremal else rt$extremal
  if (!is.null(rt)) {
    cat_wrapped(sprintf(paste0("  extrapolated from %s, below the start %s (%d clusters ",
                               "above it, %d above the start): alpha %s, %d values above it"),
                        format(signif(rt$threshold, 4)), format(signif(fit$threshold, 4)),
                        as.integer(rt$n_clusters), as.integer(rt$start_clusters),
                        format(signif(rt$alpha, digits)), rt$n_tail), exdent = 4)
  }
  if (!is.null(th) && is.finite(th$estimate)) {
    cat_wrapped(sprintf("  above %s: extremal index %s (%g%% interval %s-%s)",
                        format(signif(th$threshold %||% fit$threshold, 4)),
                        format(signif(th$estimate, digits)),
                        100 * attr(x, "conf.level"), format(signif(th$conf.int[1], digits)),
                        format(signif(th$conf.int[2], digits))), exdent = 4)
  }
  df <- data.frame(`return period` = format(x$return_period),
                   level = format(signif(x$estimate, digits)),
                   lower = format(signif(x$lower, digits)),
                   upper = format(signif(x$upper, digits)),
                   method = x$method, check.names = FALSE)
  print(df, row.names = FALSE, right = TRUE)
  if (!identical(fit$status, "pareto")) {
    cat_wrapped(sprintf("  status %s: %s", fit$status, start_message(fit)), exdent = 4)
  }
  if (!is.na(ser$note)) cat_wrapped(paste0("  Note: ", ser$note, "."), exdent = 4)
  invisible(x)
}

# The series' annual maxima and their empirical return periods (rank i of
# m years: (m + 0.12) / (i - 0.44), Gringorten's plotting position).
annual_maxima <- function(fit) {
  ser <- fit$series
  yr <- ser$input$year
  mx <- tapply(ser$x, yr, max)
  m <- length(mx)
  r <- rank(-mx, ties.method = "first")
  data.frame(year = as.numeric(names(mx)) + (if (is.null(ser$input$first)) 0 else
    ser$input$first - 1), maximum = as.numeric(mx), return_period = (m + 0.12) / (r - 0.44))
}

# What the return-level plot draws: the level and its interval along the
# return periods, and the annual maxima.
return_level_curve <- function(x, periods = NULL) {
  fit <- attr(x, "fit")
  am <- annual_maxima(fit)
  top <- max(c(x$return_period, am$return_period, 100))
  periods <- periods %||% exp(seq(log(1.1), log(top * 1.5), length.out = 60))
  list(curve = return_level_table(fit, periods, attr(x, "conf.level")), maxima = am)
}

#' @rdname return_level
#' @param y Unused.
#' @param main The plot's title.
#' @export
plot.quorlin_return_level <- function(x, y, main = "Return levels, with the annual maxima",
                                      ...) {
  refuse_non_graphical(...)
  rc <- return_level_curve(x)
  cv <- rc$curve
  am <- rc$maxima
  yl <- range(c(cv$lower, cv$upper, cv$estimate, am$maximum), finite = TRUE)
  graphics::plot(cv$return_period, cv$estimate, type = "n", log = "x", ylim = yl,
                 xlab = "return period (years)", ylab = "return level",
                 main = main, ...)
  ok <- is.finite(cv$lower) & is.finite(cv$upper)
  if (any(ok)) {
    graphics::polygon(c(cv$return_period[ok], rev(cv$return_period[ok])),
                      c(cv$lower[ok], rev(cv$upper[ok])), col = "grey88", border = NA)
  }
  graphics::lines(cv$return_period, cv$estimate, lwd = 2)
  graphics::points(am$return_period, am$maximum, pch = 1)
  graphics::points(x$return_period, x$estimate, pch = 19)
  graphics::legend("topleft", bty = "n", lwd = c(2, NA, 10), pch = c(NA, 1, NA),
                   col = c("black", "black", "grey88"),
                   legend = c("return level", "annual maxima",
                              sprintf("%g%% interval", 100 * attr(x, "conf.level"))))
  invisible(x)
}
