# The calibrated layer: the test's shape, its p-values on in-family samples
# (a coarse check; size and coverage are measured by validation/run.R), the
# verdict, coef()/confint(), and the simultaneous band.

rpareto <- function(n, alpha) 1 / stats::runif(n)^(1 / alpha)

test_that("tail_test() returns a complete htest and leaves the stream alone", {
  set.seed(3)
  x <- rpareto(300, 1.5)
  before <- .Random.seed
  cases <- list(list(family = "pareto", param = "alpha"),
                list(family = "lognormal", param = "sdlog"),
                list(family = "gam", param = "shape"))
  for (case in cases) {
    t <- tail_test(x, case$family, B = 19)
    expect_s3_class(t, c("quorlin_test", "htest"))
    expect_named(t$statistic, "Z-squared")
    expect_named(t$parameter, "thresholds")
    expect_named(t$estimate, case$param)
    expect_true(t$p.value > 0 && t$p.value <= 1)
    expect_identical(attr(t$conf.int, "conf.level"), 0.95)
    expect_true(t$conf.int[1] < t$estimate && t$estimate < t$conf.int[2])
    expect_identical(t$data.name, "x")
    expect_identical(t$null, "bootstrap")
  }
  expect_identical(.Random.seed, before)
  # the bootstrap's stream depends on the seed, the size and the family only
  seeds <- c(quorlin:::test_seed(1L, 300, "pareto"), quorlin:::test_seed(2L, 300, "pareto"),
             quorlin:::test_seed(1L, 301, "pareto"), quorlin:::test_seed(1L, 300, "gamma"))
  expect_identical(length(unique(seeds)), 4L)
  out <- capture.output(print(tail_test(x, "pareto", B = 19)))
  expect_match(out, "Whole-curve test", all = FALSE)
  expect_match(out, "Monte Carlo error", all = FALSE)
})

test_that("too few values give a documented NA with the reason", {
  t <- tail_test(c(1, 2, 3, 5, 8, 13), "gamma")
  expect_true(is.na(t$p.value) && is.na(t$statistic))
  expect_match(t$reason, "at least 50")
  # a tail threshold at or above the largest value leaves 1 or 0 values
  x <- as.numeric(rivers)
  for (u in c(max(x), max(x) * 2, 1e10, .Machine$double.xmax)) {
    t <- tail_test(x, "pareto", tail_threshold = u)
    expect_true(is.na(t$p.value) && is.na(t$statistic), info = u)
    expect_identical(t$n, sum(x >= u), info = u)
    expect_identical(t$reason, sprintf("T needs at least 20 tail values, has %d", sum(x >= u)),
                     info = u)
    expect_identical(t$tail_threshold, u, info = u)
  }
  expect_error(tail_test(rivers, "gamma", tail_fraction = 0.2), "whole gamma")
  expect_error(tail_test(rivers, "pareto", tail_fraction = 2), "tail_fraction")
  expect_error(tail_test(rivers, "weibull"), "`family` must be one of")
})

test_that("p-values are roughly uniform on in-family samples, grouped or not", {
  # one group below 2000 values, two groups from 2000 on
  set.seed(11)
  for (n in c(300, 2000)) {
    t <- lapply(1:30, function(i) tail_test(rgamma(n, 2), "gamma", B = 99, seed = i))
    expect_identical(t[[1]]$groups, if (n < 2000) 1L else 2L)
    p <- vapply(t, function(t) t$p.value, 0)
    # (bootstrap p-values are discrete: ties are expected)
    expect_gt(suppressWarnings(stats::ks.test(p, "punif", exact = FALSE))$p.value, 0.01)
  }
})

test_that("the verdict says consistent, rejected, or not assessed", {
  fake <- function(p, reason = NA_character_) {
    list(p.value = p, reason = reason, mc_error = 0, B = NA)
  }
  cases <- list(
    list(p = c(0.001, 0.002, 0.4),
         overall = "consistent with Pareto; gamma and lognormal rejected"),
    list(p = c(0.001, 0.3, 0.2),
         overall = paste("consistent with lognormal and Pareto (the tests cannot",
                         "tell them apart); gamma rejected")),
    list(p = c(0.01, 0.001, 0.0001), overall = "none of the three fits (all rejected)"),
    list(p = c(NA, NA, 0.5),
         overall = "consistent with Pareto; gamma, lognormal not assessed"),
    list(p = c(0.2, 0.3, 0.4),
         overall = paste("consistent with gamma and lognormal and Pareto (the tests",
                         "cannot tell them apart)")),
    list(p = c(NA, NA, 0.01),
         overall = "none of the assessed families fits; gamma, lognormal not assessed"),
    list(p = c(NA, NA, NA), overall = "not assessed: too few"))
  for (case in cases) {
    tests <- lapply(case$p, fake, reason = "too few")
    names(tests) <- c("gamma", "lnorm", "pareto")
    v <- quorlin:::verdict_of(tests)
    expect_s3_class(v, "quorlin_verdict")
    expect_identical(format(v)[["whole"]], case$overall)
    expect_named(v$families, c("family", "status", "p_value", "mc_error", "B", "p_bound",
                                 "reason"))
  }
  # below 1000 values a "consistent" says the tests have little power
  for (n in c(300, 1000)) {
    tests <- lapply(c(0.001, 0.002, 0.4), function(p) c(fake(p), n = n))
    names(tests) <- c("gamma", "lnorm", "pareto")
    words <- format(quorlin:::verdict_of(tests))[["whole"]]
    expect_identical(grepl("with 300 values the tests often miss nearby alternatives",
                           words, fixed = TRUE), n == 300)
  }
  # a Pareto tail in a sample the lognormal also fits: the verdict says both
  tail <- list(p.value = 0.4, conf.int = c(2, 4), estimate = c(alpha = 3),
               tail_threshold = 5, n = 100, reason = NA, status = "pareto",
               message = "", mc_error = 0, B = NA)
  for (p_lnorm in c(0.3, 0.001)) {
    tests <- lapply(c(0.001, p_lnorm, 0.001), fake)
    names(tests) <- c("gamma", "lnorm", "pareto")
    words <- format(quorlin:::verdict_of(tests, tail_test = tail))[["tail"]]
    expect_identical(grepl("also consistent with lognormal", words), p_lnorm > 0.05)
  }
  # a bootstrap p-value at its floor is a bound
  expect_identical(quorlin:::format_p(1 / 200, B = 199), "<= 0.005")
  expect_identical(quorlin:::format_p(0.0004), "< 0.001")
  expect_identical(quorlin:::format_p(0.25), "= 0.250")
  set.seed(5)
  expect_warning(d <- tail_diagnostic(stats::rlnorm(30), n_grid = 5,
                                      order_stats = FALSE), "cannot be assessed")
  v <- summary(d)$verdict
  expect_identical(v$families$status[1:2], rep("not assessed", 2))
  expect_match(v$families$reason[1], "at least 50")
  expect_match(format(v)[["whole"]], "not assessed")
})

test_that("the diagnostic's summary leads with the verdict", {
  d <- tail_diagnostic(tailsamples$pareto, n_grid = 10, order_stats = FALSE)
  s <- summary(d)
  expect_identical(s$verdict$fits, "pareto")
  expect_named(s$table, c("statistic", "family", "value", "se", "parameter",
                          "estimate", "lower", "upper", "drift", "coverage",
                          "z2", "thresholds", "p_value", "mc_error", "null"))
  out <- capture.output(print(s))
  expect_match(out[1], "^Whole distribution: consistent with Pareto")
  expect_true(all(nchar(out) <= 100))
})

test_that("the diagnostic's tests equal tail_test()", {
  for (n in c(300, 2100)) {
    set.seed(n)
    x <- stats::rlnorm(n)
    d <- tail_diagnostic(x, n_grid = 8, order_stats = FALSE)
    for (f in c("gamma", "lnorm", "pareto")) {
      t <- tail_test(x, f)
      expect_identical(attr(d[[f]], "test")[c("statistic", "p.value", "conf.int", "level",
                                              "data.name")],
                       t[c("statistic", "p.value", "conf.int", "level", "data.name")],
                       info = f)
    }
  }
})

test_that("coef() and confint() on curves and diagnostics", {
  cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 10)
  expect_named(coef(cv), c("level", "alpha"))
  ci <- confint(cv)
  expect_identical(dimnames(ci), list(c("level", "alpha"), c("2.5 %", "97.5 %")))
  expect_true(all(ci[, 1] < coef(cv) & coef(cv) < ci[, 2]))
  wide <- confint(cv, "alpha", level = 0.99)
  expect_true(wide[1] < ci[2, 1] && ci[2, 2] < wide[2])
  d <- tail_diagnostic(tailsamples$gamma, n_grid = 10, order_stats = FALSE)
  # the whole sample's parameters, named by family; the upper tail's alpha
  # is the tail start's (its old name still reaches it, with a warning)
  expect_named(coef(d), c("gamma", "lnorm", "pareto"))
  cd <- confint(d)
  expect_identical(rownames(cd), c("gamma", "lnorm", "pareto"))
  expect_warning(ta <- coef(d)[["tail_alpha"]], class = "quorlin_warning_deprecated")
  expect_identical(ta, unname(d$tail_test$estimate[[1]]))
  expect_warning(ct <- confint(d, "tail_alpha"), class = "quorlin_warning_deprecated")
  expect_equal(unname(ct[1, ]), as.numeric(d$tail_test$conf.int))
  expect_warning(old <- coef(d)[c("shape", "alpha")], class = "quorlin_warning_deprecated")
  expect_identical(old, coef(d)[c("gamma", "pareto")])
  expect_true(cd["gamma", 1] < coef(d)[["gamma"]] && coef(d)[["gamma"]] < cd["gamma", 2])
  # the sample's true shape (2) lies in the 99% interval
  c99 <- confint(d, "shape", level = 0.99)
  expect_true(c99[1] < 2 && 2 < c99[2])
  expect_identical(rownames(confint(d, "gamma")), "gamma")
  expect_identical(confint(d, "shape", level = 0.99), c99)
  # one estimate and interval everywhere
  s <- summary(d)$table
  g <- glance.quorlin_diagnostic(d)
  expect_equal(unname(coef(d))[1:3], s$estimate)
  expect_equal(unname(cd[1:3, 1]), s$lower)
  expect_equal(g$param, s$estimate)
  expect_equal(g$param_upper, s$upper)
  expect_equal(unname(coef(d$gamma)[2]), s$estimate[1])
  expect_equal(unname(confint(d$gamma)[2, ]), c(s$lower[1], s$upper[1]))
  expect_equal(unname(attr(d$gamma, "test")$conf.int[1:2]), unname(cd[1, ]))
})

test_that("simultaneous bands are wider than pointwise, never of zero width", {
  set.seed(8)
  samples <- list(tailsamples$lnorm, stats::rlnorm(60),
                  c(rep(1, 20), rep(2, 20), 3:40))
  for (x in samples) for (family in c("gamma", "lnorm", "pareto")) {
    cv <- tail_curve(x, family, n_grid = 12)
    shown <- !is.na(cv$sim_lower)
    expect_identical(shown, cv$normal_ok)
    expect_true(all(cv$sim_upper[shown] > cv$sim_lower[shown]))
    expect_true(all(cv$sim_lower[shown] <= cv$lower[shown] + 1e-12 &
                    cv$upper[shown] <= cv$sim_upper[shown] + 1e-12))
  }
})
