# tail_start(), tail_quantile(), tail_prob(): the candidates' T against a
# plain-R reference, the stopping rules against their definitions,
# invariance under scaling and permutation, the extrapolation formulas, and
# the input errors.

spliced_sample <- function(n = 1500, alpha = 1.5, share = 0.3, seed = 7) {
  set.seed(seed)
  k <- round(share * n)
  v <- qlnorm(1 - share)
  c(qlnorm(runif(n - k) * (1 - share)), v / runif(k)^(1 / alpha))
}

test_that("T at the candidate starts matches a plain-R sum over the pairs", {
  set.seed(11)
  x <- 1 / runif(240)^(1 / 2)
  fit <- tail_start(x, B = 99)
  cd <- fit$candidates
  expect_gt(nrow(cd), 3)
  for (i in c(1, 2, nrow(cd))) {
    e <- ref_exceed(sort(x), cd$threshold[i])
    m <- length(e)
    expect_equal(cd$n_tail[i], m)
    expect_equal(cd$T[i], ref_pair_sum(e) / (m * (m - 1) / 2), tolerance = 1e-12)
  }
})

test_that("the stopping rules follow their definitions", {
  sr <- quorlin:::stop_rule
  p <- c(0, 0.001, 0.02, 0.5, 0.3, 0.9)
  # ForwardStop: the largest k with mean(-log(1 - p[1:k])) <= q, then k + 1
  fs <- function(p, q) {
    ks <- which(vapply(seq_along(p), function(k) mean(-log(1 - p[1:k])), 0) <= q)
    if (length(ks)) max(ks) + 1L else 1L
  }
  ss <- function(p, q) {
    m <- length(p)
    ok <- vapply(seq_len(m), function(k) exp(sum(log(p[k:m]) / (k:m))) <= q * k / m, TRUE)
    if (any(ok)) max(which(ok)) + 1L else 1L
  }
  cases <- list(p, rev(p), c(0.5, 0.6, 0.7), rep(0, 4), c(0.01, 0.2, 0.001, 0.8))
  for (pp in cases) for (q in c(0.05, 0.1, 0.2)) {
    expect_identical(sr(pp, "forwardstop", q), fs(pp, q))
    expect_identical(sr(pp, "strongstop", q), ss(pp, q))
    first <- which(pp >= q)
    expect_identical(sr(pp, "first", q),
                     if (length(first)) as.integer(first[1]) else length(pp) + 1L)
  }
})

test_that("a spliced Pareto tail is found and alpha covered", {
  x <- spliced_sample()
  fit <- tail_start(x)
  expect_s3_class(fit, "quorlin_tail_start")
  expect_identical(fit$status, "pareto")
  # the tail is the top 450 values: the start is within a factor 2 of it
  expect_gt(fit$n_tail, 225)
  expect_lt(fit$n_tail, 900)
  expect_true(fit$conf.int[1] < 1.5 && 1.5 < fit$conf.int[2])
  expect_identical(sum(fit$candidates$chosen), 1L)
  expect_equal(fit$threshold, fit$candidates$threshold[fit$candidates$chosen])
  expect_equal(unname(coef(fit)), unname(fit$estimate))
  ci <- confint(fit)
  expect_equal(unname(ci[1, ]), as.numeric(fit$conf.int))
  expect_lt(diff(confint(fit, level = 0.8)[1, ]), diff(ci[1, ]))
})

test_that("the answer does not depend on the scale or the order of the sample", {
  x <- spliced_sample(n = 900, seed = 3)
  base <- tail_start(x)
  strip <- function(f) f[c("n_tail", "estimate", "conf.int", "level", "status",
                           "light", "replicates")]
  by2 <- tail_start(x * 2^10)
  expect_identical(strip(by2)[-7], strip(base)[-7])
  expect_identical(by2$threshold, base$threshold * 2^10)
  expect_identical(by2$candidates$threshold, base$candidates$threshold * 2^10)
  perm <- tail_start(rev(sample(x)))
  expect_identical(strip(perm), strip(base))
  expect_identical(perm$threshold, base$threshold)
  by37 <- tail_start(x * 3.7)
  expect_identical(by37$n_tail, base$n_tail)
  expect_identical(by37$status, base$status)
  expect_equal(by37$threshold, base$threshold * 3.7, tolerance = 1e-14)
  expect_equal(by37$estimate, base$estimate, tolerance = 1e-8)
  expect_equal(by37$conf.int, base$conf.int, tolerance = 1e-8)
  q0 <- tail_quantile(base, c(0.5, 0.999))
  expect_equal(tail_quantile(by37, c(0.5, 0.999))[, 2:4], q0[, 2:4] * 3.7,
               tolerance = 1e-8)
  expect_identical(tail_quantile(by2, c(0.5, 0.999))[, 2:4], q0[, 2:4] * 2^10)
})

test_that("the caller's random-number stream is left as it was", {
  x <- spliced_sample(n = 600)
  set.seed(99)
  before <- .Random.seed
  a <- tail_start(x)
  expect_identical(.Random.seed, before)
  b <- tail_start(x)
  expect_identical(a$conf.int, b$conf.int)
})

test_that("light tails and tiny samples are not given a confident alpha", {
  set.seed(5)
  g <- tail_start(rgamma(2000, 2))
  expect_true(g$status %in% c("not_found", "not_distinguished"))
  expect_true(g$status == "not_found" || nrow(g$reasons$light) > 0)
  expect_output(print(g), "No Pareto tail|cannot tell")
  if (g$status == "not_found") expect_true(is.na(g$estimate))
  # a bounded tail: the alternatives fit significantly better, and the
  # message says so rather than "as well"
  u <- tail_start(1 + qunif(ppoints(2000)))
  expect_identical(u$status, "not_distinguished")
  expect_true(all(u$alternatives$loglik_ratio < 0 & u$alternatives$p.value < 0.01))
  msg <- asNamespace("quorlin")$start_message(u)
  # the coefficient-of-variation test tells it, the likelihood-ratio tests
  # staying as comparisons
  expect_match(msg, "coefficient-of-variation test Z -2.9, below its 5% point", fixed = TRUE)
  expect_true(u$cv$rejects)
  expect_false(grepl("fits as well", msg, fixed = TRUE))
  tiny <- tail_start(1 / runif(39))
  expect_identical(tiny$status, "too_few")
  expect_true(is.na(tiny$threshold))
  # too few values for a start, enough for a generalised Pareto above a
  # threshold; with fewer than 30 distinct values, no model answers beyond
  # the data, and a warning says why
  expect_no_warning(q <- tail_quantile(tiny, c(0.5, 0.999)))
  expect_identical(q$method, c("gpd", "gpd"))
  expect_true(all(is.finite(q$estimate)))
  few <- rep(1 / runif(25), 2)
  expect_warning(q <- tail_quantile(few, c(0.5, 0.999)), "No model can be fitted")
  expect_identical(q$method, c("empirical", "none"))
  expect_true(is.na(q$estimate[2]))
})

test_that("a sample a light-tailed family fits gets no confident Pareto tail", {
  # the top of a lognormal sample looks like a Pareto tail with alpha near 2
  # (in this one, even to the likelihood-ratio tests above the start); the
  # lognormal fitted to the whole sample describes it as well
  set.seed(13)
  x <- rlnorm(1000)
  own <- tail_start(x, light_families = character(0))
  expect_identical(own$status, "pareto")
  expect_identical(nrow(own$light$fits), 0L)
  fit <- tail_start(x)
  expect_identical(fit$status, "not_distinguished")
  lc <- fit$reasons$light
  expect_identical(lc$family[lc$check == "whole"], "lnorm")
  wf <- fit$light$fits
  expect_identical(wf$family, c("gamma", "lnorm", "weibull"))
  expect_identical(lc$value[lc$check == "whole"], wf$loglik_ratio[wf$family == "lnorm"])
  expect_match(asNamespace("quorlin")$start_message(fit),
               "the lognormal distribution fitted to the whole sample describes the tail as well",
               fixed = TRUE)
  expect_output(print(fit), "and against a fit to the whole sample: gamma ", fixed = TRUE)
  # only the status depends on the families
  expect_identical(fit[c("threshold", "estimate", "conf.int", "alternatives")],
                   own[c("threshold", "estimate", "conf.int", "alternatives")])
  expect_identical(summary(fit)$whole_lr_lnorm, wf$loglik_ratio[2])
  expect_identical(summary(own)$whole_lr_lnorm, NA_real_)
  # the diagnostic's start makes the same comparisons
  d <- tail_diagnostic(x, n_grid = 8, order_stats = FALSE)
  expect_identical(d$tail_start$light$fits, wf)
  expect_identical(tail_start(x, light_families = c("Weibull", "gamma"))$status, "pareto")
  expect_identical(tail_start(x, light_families = "lognormal")$status, "not_distinguished")
  expect_error(tail_start(x, light_families = "pareto"), class = "quorlin_error_input")
  expect_error(tail_start(x, light_families = NA), class = "quorlin_error_input")
})

test_that("the whole-sample fits and their ratios over the tail agree with plain R", {
  # maximum likelihood by optim() on the densities, the ratio summed directly
  set.seed(5)
  s <- sort(c(rweibull(400, 0.7, 2), 3 / runif(100)^(1 / 1.5)))
  k <- 120L
  z <- s[(length(s) - k + 1):length(s)]
  u <- z[1]
  a <- k / sum(log(z / u))
  lp <- log(a) + a * log(u) - (a + 1) * log(z)
  fits <- list(
    gamma = function(p) -sum(dgamma(s, exp(p[1]), exp(p[2]), log = TRUE)),
    lnorm = function(p) -sum(dlnorm(s, p[1], exp(p[2]), log = TRUE)),
    weibull = function(p) -sum(dweibull(s, exp(p[1]), exp(p[2]), log = TRUE)))
  tail_ld <- list(
    gamma = function(p) dgamma(z, p[1], p[2], log = TRUE) - pgamma(u, p[1], p[2], lower.tail = FALSE, log.p = TRUE),
    lnorm = function(p) dlnorm(z, p[1], p[2], log = TRUE) - plnorm(u, p[1], p[2], lower.tail = FALSE, log.p = TRUE),
    weibull = function(p) dweibull(z, p[1], p[2], log = TRUE) - pweibull(u, p[1], p[2], lower.tail = FALSE, log.p = TRUE))
  got <- sample_fit_tail_ratios(s, k)
  for (f in names(fits)) {
    o <- optim(c(0, 0), fits[[f]], control = list(reltol = 1e-14, maxit = 5000))
    p <- if (f == "lnorm") c(o$par[1], exp(o$par[2])) else exp(o$par)
    expect_equal(unname(sample_fit(s, f)), p, tolerance = 1e-5)
    l <- lp - tail_ld[[f]](p)
    row <- got[got$family == f, ]
    expect_equal(row$loglik_ratio, sum(l), tolerance = 1e-6)
    expect_equal(row$statistic, sum(l) / (sqrt(k) * sqrt(mean((l - mean(l))^2))), tolerance = 1e-6)
    expect_identical(row$corrected, row$loglik_ratio - log(k) / 2)
  }
  # a Pareto tail over a Weibull body: no whole-sample fit describes it
  expect_identical(got$preferred, rep("pareto", 3))
  # a fit that cannot be made is NA, not an error
  expect_null(sample_fit(rep(2, 50), "weibull"))
  expect_true(all(is.na(sample_fit_tail_ratios(rep(2, 50), 20L)$loglik_ratio)))
})

test_that("values spanning hundreds of orders of magnitude are judged", {
  # their excesses over the start overflow; the test against a light tail
  # must still be made
  set.seed(3)
  f <- tail_start(10^runif(2000, -300, 300))
  # (log-uniform values: not a Pareto tail, which the alternatives can tell)
  expect_true(f$status %in% c("pareto", "not_distinguished"))
  expect_true(all(is.finite(f$alternatives$loglik_ratio)))
  expect_lt(f$light$p.value, 0.001)
  # (the gamma fit's density underflows above the start: the Pareto tail is
  # infinitely better there, not NaN)
  expect_false(anyNA(f$light$fits$loglik_ratio))
})

test_that("a sample where no candidate start can be tested gets a reason, not an error", {
  # evenly log-spaced over 40 decades or more: T's unbiased variance is
  # negative at every threshold, so no candidate start is left to test
  for (x in list(10^seq(-20, 20, length.out = 200), 10^seq(-5, 35, length.out = 100))) {
    f <- tail_start(x)
    expect_identical(f$status, "not_found")
    expect_true(is.na(f$reasons$top))
    expect_identical(nrow(f$candidates), 0L)
    expect_true(is.na(f$estimate))
    expect_output(print(f), "no candidate start can be tested")
    expect_identical(suppressWarnings(tail_quantile(f, 0.5))$method, "empirical")
  }
  d <- tail_diagnostic(10^seq(-20, 20, length.out = 200), order_stats = FALSE, n_grid = 8)
  expect_identical(d$tail_start$status, "not_found")
})

test_that("quantiles and probabilities follow Weissman's formula and invert each other", {
  x <- spliced_sample()
  fit <- tail_start(x)
  n <- length(x)
  p <- c(0.3, 0.995, 0.9999)
  q <- tail_quantile(fit, p)
  expect_named(q, c("prob", "estimate", "lower", "upper", "method", "status"))
  expect_identical(q$method, c("empirical", "pareto", "pareto"))
  expect_equal(q$estimate[1], sort(x)[ceiling(n * 0.3)])
  a <- fit$estimate[[1]]
  expect_equal(q$estimate[2:3], fit$threshold * (fit$n_tail / (n * (1 - p[2:3])))^(1 / a))
  expect_true(all(q$lower <= q$estimate & q$estimate <= q$upper))
  expect_true(all(diff(q$estimate) > 0))
  pr <- tail_prob(fit, q$estimate[2:3])
  expect_equal(pr$estimate, 1 - p[2:3])
  expect_true(all(pr$lower <= pr$estimate & pr$estimate <= pr$upper))
  low <- tail_prob(fit, min(x) / 2)
  expect_identical(low$method, "empirical")
  expect_identical(low$estimate, 1)
  # a numeric x is fitted on the way, with the same answer
  expect_identical(tail_quantile(x, p), q)
})

test_that("replicates whose start lies above a quantile answer from the body", {
  x <- spliced_sample()
  fit <- tail_start(x)
  n <- length(x)
  y <- sort(x)
  ranks <- function(p) c(qbinom(0.025, n, p), qbinom(0.975, n, p) + 1)
  # every replicate starting above: the distribution-free intervals exactly
  high <- fit
  high$replicates$threshold[is.finite(high$replicates$threshold)] <- max(x)
  high$replicates$n_tail[] <- 1
  q <- tail_quantile(high, 0.8)
  expect_identical(q$method, "pareto")
  expect_identical(c(q$lower, q$upper), y[ranks(0.8)])
  m <- sum(x > y[1300])
  pr <- tail_prob(high, y[1300])
  expect_equal(c(pr$lower, pr$upper), c(qbeta(0.025, m, n - m + 1), qbeta(0.975, m + 1, n - m)),
               tolerance = 5e-3)
  # on the fit itself, a quantile well inside the tail is not extrapolated
  # downwards from higher starts: its interval stays near the data's
  q <- tail_quantile(fit, 0.8)
  expect_lt(q$upper - q$lower, 1.5 * diff(y[ranks(0.8)]))
})

test_that("methods give the documented shapes", {
  fit <- tail_start(tailsamples$pareto, B = 199)
  s <- summary(fit)
  expect_identical(nrow(s), 1L)
  expect_true(all(c("threshold", "n_tail", "alpha", "lower", "upper", "status") %in% names(s)))
  skip_if_not_installed("generics")
  td <- generics::tidy(fit)
  expect_identical(nrow(td), nrow(fit$candidates))
  expect_identical(generics::glance(fit), s)
  expect_output(print(fit), "Where the Pareto tail starts")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
})

test_that("bad input gives an error that names the argument", {
  x <- spliced_sample(n = 300)
  cases <- list(
    list(quote(tail_start("a")), "`x` must be a numeric vector"),
    list(quote(tail_start(c(x, -1))), "`x` has 1 zero or negative"),
    list(quote(tail_start(c(x, NA))), "na.rm"),
    list(quote(tail_start(x, conf.level = 1.2)), "`conf.level`"),
    list(quote(tail_quantile(x, conf.level = 0)), "`conf.level`"),
    list(quote(tail_start(x, rule = "backward")), "`rule`"),
    list(quote(tail_start(x, q = 0)), "`q`"),
    list(quote(tail_start(x, B = 10)), "`B`"),
    list(quote(tail_start(x, light_alpha = -1)), "`light_alpha`"),
    list(quote(tail_start(x, light_level = NA)), "`light_level`"),
    list(quote(tail_start(x, seed = "a")), "`seed`"),
    list(quote(tail_quantile(x, probs = 1)), "`probs`"),
    list(quote(tail_quantile(x, probs = NA)), "`probs`"),
    list(quote(tail_prob(x, q = -1)), "`q`"),
    list(quote(tail_prob(x, q = "a")), "`q`"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  y <- x
  tail_start(y, B = 99)
  expect_identical(y, x)
  expect_identical(tail_start(c(x, NA), na.rm = TRUE, B = 99)$n, length(x))
})

test_that("the start reads as a diagnostic's tail test", {
  fit <- tail_start(spliced_sample(n = 800), B = 99)
  tt <- quorlin:::tail_start_as_test(fit)
  expect_s3_class(tt, "htest")
  expect_identical(tt$tail_threshold, fit$threshold)
  expect_identical(tt$n, fit$n_tail)
  expect_identical(unname(tt$estimate), unname(fit$estimate))
  v <- quorlin:::verdict_of(list(gamma = tt, lnorm = tt, pareto = tt), tail_test = tt)
  expect_match(format(v)[["tail"]], if (fit$status == "pareto") "alpha" else "light")
  few <- tail_start(1 / runif(30), B = 99)
  none <- quorlin:::tail_start_as_test(few)
  expect_true(is.na(none$p.value))
  # the reason is the start's, in words only when the verdict is formatted
  expect_identical(few$reasons$needed, 40L)
  expect_match(format(quorlin:::verdict_of(list(gamma = none, lnorm = none, pareto = none),
                                           tail_test = none, tail_start = few))[["tail"]],
               "not assessed: Too few")
})

test_that("the diagnostic's T curve and tail start are those of tail_curve() and tail_start()", {
  # (the diagnostic takes both from one engine call; a threshold's results,
  # covariance included, must not depend on the other thresholds of a call)
  x <- spliced_sample(n = 3000)
  d <- tail_diagnostic(x, order_stats = FALSE, progress = FALSE)
  cv <- tail_curve(x, "pareto", thresholds = d$pareto$threshold, progress = FALSE)
  expect_identical(cv$estimate, d$pareto$estimate)
  expect_identical(cv$upper, d$pareto$upper)
  expect_identical(attr(cv, "cov"), attr(d$pareto, "cov"))
  ts <- tail_start(x)
  expect_identical(ts$candidates, d$tail_start$candidates)
  expect_identical(ts[c("threshold", "estimate", "conf.int")],
                   d$tail_start[c("threshold", "estimate", "conf.int")])
  # another method keeps its own engine calls, and the same tail start
  dj <- tail_diagnostic(x, method = "jackknife", order_stats = FALSE, progress = FALSE)
  expect_identical(dj$tail_start$candidates, ts$candidates)
})

test_that("the tables shipped with the package are the computed ones", {
  # (data-raw/sysdata.R remakes them when the engine's results change)
  ns <- asNamespace("quorlin")
  expect_identical(names(ns$null_start_table), as.character(ns$null_start_grid))
  for (i in c(-12L, 5L, 24L)) {
    expect_identical(ns$null_start_table[[as.character(i)]], ns$null_start_compute(i), info = i)
  }
  # and the lognormal's table of levels
  expect_identical(ns$lnorm_table_levels, ns$lnorm_grid_levels())
})

test_that("a candidate whose level is at or below 0 still gets a null covariance", {
  # the grid's largest alpha stands in for an infinite one
  V <- quorlin:::null_start_cov(Inf, 3)
  expect_identical(dim(V), c(3L, 3L))
  expect_identical(V, quorlin:::null_start_cov(2^6, 3))
  expect_null(quorlin:::null_start_cov(NA_real_, 3))
  # the tests of the candidates, with one level pushed below 0
  set.seed(4)
  y <- sort(1 / runif(500)^(1 / 3))
  g <- quorlin:::start_grid(y)
  e <- quorlin:::curve_engine(y, "pareto", g$u)
  est <- e$estimate
  est[length(est) - 0:4] <- -0.01
  tt <- quorlin:::start_tests(as.integer(e$exceedances), est, e$cov)
  expect_true(all(tt$p >= 0 & tt$p <= 1))
})

test_that("the start and the diagnostic's verdict share one light-tail bound", {
  expect_identical(formals(tail_start)$light_alpha, quorlin:::light_alpha_max)
  expect_identical(formals(quorlin:::tail_start_fit)$light_alpha, quote(light_alpha_max))
})
