# Series: values with their time.

# a max-autoregressive series with Frechet(alpha) margins and extremal index
# theta (X_t = max(a X_{t-1}, (1 - a) Z_t), a = 1 - theta)
marx <- function(n, alpha, theta, seed) {
  set.seed(seed)
  a <- 1 - theta
  z <- -1 / log(stats::runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x^(1 / alpha)
}

# the intervals estimator written out from its definition: the exceedance
# times, the times between them, and the two cases
ref_extremal <- function(x, u) {
  s <- integer(0)
  for (t in seq_along(x)) if (x[t] >= u) s <- c(s, t)
  tt <- numeric(0)
  for (i in seq_len(length(s) - 1)) tt <- c(tt, s[i + 1] - s[i])
  N <- length(s)
  if (max(tt) <= 2) {
    th <- 2 * sum(tt)^2 / ((N - 1) * sum(tt^2))
  } else {
    num <- 0
    den <- 0
    for (v in tt) {
      num <- num + (v - 1)
      den <- den + (v - 1) * (v - 2)
    }
    th <- 2 * num^2 / ((N - 1) * den)
  }
  min(1, th)
}

test_that("a plain vector gets exactly the answers of a sample", {
  x <- marx(3000, 2, 0.5, 1)
  plain <- tail_start(x, B = 199)
  direct <- quorlin:::tail_start_fit(quorlin:::tail_start_unit(sort(x), 0), 0.95, B = 199,
                                     data_name = "x")
  expect_identical(plain, direct)
  expect_identical(class(plain), "quorlin_tail_start")
  expect_null(plain$series)
  # a series keeps every point estimate of its values as a sample
  s <- tail_start(x, B = 199, per_year = 365)
  expect_s3_class(s, "quorlin_series_tail_start")
  for (f in c("threshold", "n_tail", "estimate", "level", "candidates", "status",
              "second_order", "light", "alternatives")) {
    expect_identical(s[[f]], plain[[f]], label = f)
  }
  expect_equal(unname(confint(s)[1, ]), s$conf.int[1:2])
  expect_gt(diff(confint(s, level = 0.9)[1, ]), diff(confint(plain, level = 0.9)[1, ]))
  # and its spread only grows
  expect_lte(s$conf.int[1], plain$conf.int[1])
  expect_gte(s$conf.int[2], plain$conf.int[2])
  expect_gt(s$series$spread$alpha, 1)
  # the tests of a plain vector run as before, with no series in them
  t1 <- tail_test(x, "pareto", tail_fraction = 0.1, B = 99)
  expect_null(t1$series)
  expect_null(t1$dependence)
})

test_that("the extremal index agrees with a plain-R reference", {
  # the last case's start has a few dozen values above it: the index is
  # measured lower, where a tenth of the values are above
  cases <- list(list(n = 2000, alpha = 2, theta = 1, seed = 2),
                list(n = 2000, alpha = 2, theta = 0.5, seed = 3),
                list(n = 2000, alpha = 2, theta = 0.25, seed = 4),
                list(n = 3000, alpha = 1.2, theta = 0.25, seed = 2))
  for (cs in cases) {
    x <- marx(cs$n, cs$alpha, cs$theta, cs$seed)
    fit <- tail_start(x, B = 199, per_year = 365)
    u <- fit$series$extremal$threshold
    expect_identical(u, min(fit$threshold, sort(x)[ceiling(0.9 * length(x))]))
    expect_equal(unname(fit$series$extremal$estimate), ref_extremal(x, u),
                 tolerance = 1e-12, label = paste("theta", cs$theta))
    ci <- fit$series$extremal$conf.int
    expect_true(ci[1] <= fit$series$extremal$estimate && fit$series$extremal$estimate <= ci[2])
  }
  # max(T) <= 2: the other case of the estimator, on a hand-made sequence
  idx <- c(1, 2, 4, 5, 7, 8, 9)
  y <- rep(1, 9)
  y[idx] <- 2
  expect_equal(quorlin:::extremal_intervals(diff(idx)), ref_extremal(y, 2))
})

test_that("bad series input gets a classed error naming the argument", {
  x <- rlnorm(100)
  d <- as.Date("2000-01-01") + 0:99
  cases <- list(
    list(args = list(x = ts(x, frequency = 12), time = d), arg = "time", what = "both_time"),
    list(args = list(x = x, time = 1:100), arg = "time", what = "time_class"),
    list(args = list(x = x, time = d[-1]), arg = "time", what = "time_length"),
    list(args = list(x = x, time = replace(d, 5, NA)), arg = "time", what = "time_missing"),
    list(args = list(x = x, time = rev(d)), arg = "time", what = "time_order"),
    list(args = list(x = x, per_year = -1), arg = "per_year", what = "per_year"),
    list(args = list(x = x, per_year = c(1, 2)), arg = "per_year", what = "per_year"))
  for (cs in cases) {
    for (fun in list(tail_start, function(...) tail_test(family = "gamma", ...))) {
      e <- expect_error(do.call(fun, cs$args), class = "quorlin_error_series")
      expect_s3_class(e, "quorlin_error_input")
      expect_identical(e$arg, cs$arg)
    }
  }
  # the values themselves are checked as a sample's are
  expect_error(tail_start(c(x[-1], -1), per_year = 12), class = "quorlin_error_input")
  expect_error(return_level(x), class = "quorlin_error_input")
  expect_error(return_level(x, per_year = 12, return_period = 1), class = "quorlin_error_input")
})

test_that("a series gives the same answer in any unit", {
  x <- marx(3000, 1.2, 0.5, 5)
  a <- tail_start(x, B = 199, per_year = 365)
  b <- tail_start(x * 2^10, B = 199, per_year = 365)
  c <- tail_start(x * 1e6, B = 199, per_year = 365)
  expect_identical(b$threshold, a$threshold * 2^10)
  expect_identical(b$conf.int, a$conf.int)
  ea <- a$series$extremal
  eb <- b$series$extremal
  expect_identical(eb$threshold, ea$threshold * 2^10)
  eb$threshold <- ea$threshold
  expect_identical(eb, ea)
  expect_identical(b$series$spread, c(a$series$spread[names(a$series$spread) != "measured_at"],
                                      list(measured_at = a$series$spread$measured_at * 2^10))[names(a$series$spread)])
  expect_equal(c$threshold, a$threshold * 1e6)
  expect_equal(c$conf.int, a$conf.int)
  ra <- suppressWarnings(return_level(a, c(10, 100)))
  rc <- suppressWarnings(return_level(c, c(10, 100)))
  expect_equal(rc$estimate, ra$estimate * 1e6)
  expect_equal(rc$upper, ra$upper * 1e6)
})

test_that("a ts, per_year and daily dates describe the same series", {
  x <- marx(3 * 365, 2, 0.5, 6)
  a <- tail_start(ts(x, frequency = 365), B = 199)
  b <- tail_start(x, B = 199, per_year = 365)
  expect_identical(a$series$extremal, b$series$extremal)
  expect_identical(a$conf.int, b$conf.int)
  d <- as.Date("2001-01-01") + seq_along(x) - 1
  g <- tail_start(x, B = 199, time = d)
  expect_identical(g$series$extremal$estimate, b$series$extremal$estimate)
  expect_equal(g$series$input$per_year, 365.25)
  # a missing stretch is a gap on the grid: the values around it keep
  # their distance in time
  keep <- -(400:430)
  h <- tail_start(x[keep], B = 199, time = d[keep])
  expect_identical(h$series$input$gaps$n_gaps, 1L)
  expect_identical(h$series$input$gaps$missing, 31)
  expect_equal(max(h$series$input$index), length(x))
})

test_that("the return level solves its equation, and widens with the clusters", {
  x <- marx(20 * 365, 2, 0.5, 7)
  fit <- tail_start(x, B = 199, per_year = 365)
  rl <- return_level(fit, c(10, 100))
  expect_s3_class(rl, "quorlin_return_level")
  th <- fit$series$extremal$estimate[[1]]
  pu <- fit$n_tail / (365 * fit$series$input$years)
  Fx <- 1 - pu * (rl$estimate / fit$threshold)^(-fit$estimate[[1]])
  expect_equal(Fx^(365 * th), 1 - 1 / c(10, 100))
  expect_true(all(rl$lower < rl$estimate & rl$estimate < rl$upper))
  # the truth of this series: F(x) = exp(-x^-2), so x_N = (365 theta / -log(1 - 1/N))^(1/2)
  truth <- sqrt(365 * 0.5 / -log1p(-1 / 100))
  expect_true(rl$lower[2] < truth && truth < rl$upper[2])
  expect_output(print(rl), "extremal index")
  expect_output(print(fit), "extremal index above the start")
  am <- quorlin:::annual_maxima(fit)
  expect_identical(nrow(am), 20L)
})

test_that("a return level from a start with few clusters comes from a lower tail", {
  x <- marx(3000, 1.2, 0.25, 2)
  fit <- tail_start(x, B = 199, per_year = 365)
  rt <- fit$series$return_tail
  expect_false(is.null(rt))
  expect_lt(rt$start_clusters, 100)
  expect_lt(rt$threshold, fit$threshold)
  # the highest candidate below the start with 100 clusters
  cd <- fit$candidates
  j <- match(rt$threshold, cd$threshold)
  expect_identical(rt$n_tail, sum(x >= rt$threshold))
  expect_identical(rt$alpha, cd$alpha[j])
  n_clusters <- function(u) {
    g <- diff(which(x >= u))
    quorlin:::runs_clusters(g, ref_extremal(x, u))$n_clusters
  }
  expect_gte(n_clusters(rt$threshold), 100)
  expect_lt(n_clusters(cd$threshold[j + 1]), 100)
  rl <- return_level(fit, c(10, 100))
  th <- rt$extremal$estimate[[1]]
  Fx <- 1 - rt$n_tail / (365 * fit$series$input$years) *
    (rl$estimate / rt$threshold)^(-rt$alpha)
  expect_equal(Fx^(365 * th), 1 - 1 / c(10, 100))
  expect_true(all(rl$lower < rl$estimate & rl$estimate < rl$upper))
  truth <- (365 * 0.25 / -log1p(-1 / 100))^(1 / 1.2)
  expect_true(rl$lower[2] < truth && truth < rl$upper[2])
  expect_output(print(rl), "extrapolated from")
  # the same in another unit
  r2 <- return_level(tail_start(x * 2^10, B = 199, per_year = 365), c(10, 100))
  expect_identical(r2$estimate, rl$estimate * 2^10)
  expect_identical(r2$upper, rl$upper * 2^10)
})

test_that("the walk down to a lower tail stops where the Pareto tail is rejected", {
  # short, rounded, light (lognormal) hours: the candidates below the start
  # are the body, not a Pareto tail
  set.seed(7)
  x <- pmax(0.01, round(rlnorm(1000, -3, 1), 2))
  fit <- suppressWarnings(tail_start(x, B = 199, per_year = 24 * 31))
  si <- quorlin:::series_input(x, per_year = 24 * 31)
  free <- quorlin:::return_tail(fit, si, 0.95, 199, 1L, guard = "none")
  expect_lt(free$threshold, fit$threshold)
  expect_null(fit$series$return_tail)
  # the first candidate below the start fails its flat-level test once
  # the statistic is divided by the series' dependence factor
  cd <- fit$candidates
  j <- which(cd$chosen) - 1L
  sp <- fit$series$spread
  f <- max(1, sp$alpha, sp$replicate_alpha)
  expect_lt(pchisq(cd$statistic[j] / f, cd$df[j], lower.tail = FALSE), fit$q)
  # so the level is the start's own
  rl <- suppressWarnings(return_level(fit, 100))
  th <- fit$series$extremal$estimate[[1]]
  Fx <- 1 - fit$n_tail / (24 * 31 * fit$series$input$years) *
    (rl$estimate / fit$threshold)^(-fit$estimate[[1]])
  expect_equal(Fx^(24 * 31 * th), 1 - 1 / 100)
  expect_no_match(capture.output(print(rl)), "extrapolated from")
})

test_that("a series too short for its dependence says so", {
  x <- marx(200, 2, 0.1, 8)
  fit <- suppressWarnings(tail_start(x, B = 199, per_year = 365))
  expect_false(fit$series$spread$estimated)
  expect_match(fit$series$note, "too short|no tail start")
  t1 <- tail_test(x[1:40], "gamma", B = 99, per_year = 365)
  expect_match(t1$series$note, "too short")
})

test_that("the whole-curve tests of a series keep its dependence", {
  set.seed(9)
  z <- as.numeric(stats::arima.sim(list(ar = 0.8), 1500))
  x <- stats::qgamma(stats::pnorm(z / stats::sd(z)), 2)
  t1 <- tail_test(x, "gamma", B = 99, per_year = 365)
  expect_gte(t1$dependence$order, 1L)
  expect_gt(t1$dependence$ar[1], 0.5)
  expect_match(t1$method, "dependence")
  t2 <- tail_test(x * 2^5, "gamma", B = 99, per_year = 365)
  expect_identical(t2$p.value, t1$p.value)
  cv <- tail_curve(x, "gamma", B = 99, per_year = 365)
  expect_identical(attr(cv, "test")$p.value, t1$p.value)
  # the same curve, its bands widened by the delete-a-block jackknife
  cv0 <- tail_curve(x, "gamma", B = 99)
  expect_identical(cv$estimate, cv0$estimate)
  expect_true(all(cv$lower <= cv0$lower & cv$upper >= cv0$upper, na.rm = TRUE))
  expect_gt(max(attr(cv, "series_bands")$factor), 2)
  d <- tail_diagnostic(x, B = 99, per_year = 365)
  expect_identical(attr(d$gamma, "test")$p.value, t1$p.value)
  expect_s3_class(d$tail_start, "quorlin_series_tail_start")
  # the same values as a sample: the null of independent values
  expect_null(attr(tail_diagnostic(x, B = 99)$gamma, "test")$dependence)
})

test_that("a series' tail answered by another model gets intervals widened for its clusters", {
  x <- marx(3000, 1.2, 0.25, 3)
  s <- suppressWarnings(tail_start(x, per_year = 365))
  p <- suppressWarnings(tail_start(x))
  skip_if(identical(s$status, "pareto"))
  qs <- suppressWarnings(tail_quantile(s, 0.999))
  qp <- suppressWarnings(tail_quantile(p, 0.999))
  expect_identical(qs$estimate, qp$estimate)
  expect_lt(qs$lower, qp$lower)
  expect_gt(qs$upper, qp$upper)
})


test_that("a series' lognormal answer is widened for its serial dependence", {
  # the factor of an AR(1) with coefficient r, written out:
  # (1 + r) / (1 - r) for the mean of the logs, (1 + r^2) / (1 - r^2) for their spread
  w <- stats::qnorm(0.999)^2 / 2
  for (r in c(0.3, 0.8)) {
    expect_equal(quorlin:::series_light_factor(r),
                 ((1 + r) / (1 - r) + w * (1 + r^2) / (1 - r^2)) / (1 + w), tolerance = 1e-10)
  }
  set.seed(5)
  z <- as.numeric(stats::arima.sim(list(ar = 0.8), 2000, sd = 0.6))
  x <- stats::qlnorm(stats::pnorm(z), 0, 0.8)
  qp <- suppressWarnings(tail_quantile(x, 0.999))
  qs <- suppressWarnings(tail_quantile(x, 0.999, per_year = 365))
  skip_if_not(identical(qs$method, "lnorm") && identical(qp$method, "lnorm"))
  expect_identical(qs$estimate, qp$estimate)
  expect_lt(qs$lower, qp$lower)
  expect_gt(qs$upper, qp$upper)
  expect_true(qs$lower < stats::qlnorm(0.999, 0, 0.8) && stats::qlnorm(0.999, 0, 0.8) < qs$upper)
  q2 <- suppressWarnings(tail_quantile(x * 2^7, 0.999, per_year = 365))
  expect_equal(q2$upper, qs$upper * 2^7)
})

test_that("a series' time and a record of censored values are not taken together", {
  x <- tailsamples$pareto[1:300]
  capped <- x >= stats::quantile(x, 0.95)
  xr <- pmin(x, stats::quantile(x, 0.95))
  calls <- list(
    quote(tail_start(xr, censored = capped, per_year = 12)),
    quote(tail_test(xr, "pareto", censored = capped, time = seq_along(xr) + as.Date("2000-01-01"))),
    quote(tail_curve(stats::ts(xr, frequency = 12), "pareto", censored = capped)),
    quote(tail_diagnostic(xr, censored = capped, per_year = 12))
  )
  for (cl in calls) {
    err <- tryCatch(eval(cl), error = function(e) e)
    expect_s3_class(err, "quorlin_error_input")
    expect_match(conditionMessage(err), "cannot be given with `censored`")
  }
})
