# The whole-curve test of each family (R/curve-test.R).

curve_test <- quorlin:::curve_test

# Plain-R reference of the curve at the test's thresholds: every pair visited.
slow_curve <- function(s, family, pos) {
  n <- length(s)
  ij <- which(upper.tri(diag(n)), arr.ind = TRUE)
  a <- s[ij[, 1]]
  b <- s[ij[, 2]]
  k <- abs(b - a) / (a + b)
  stat <- switch(family, gamma = a + b, lnorm = a * b, pareto = pmin(a, b))
  u_of <- function(i) switch(family, gamma = 2 * s[i], lnorm = s[i]^2, pareto = s[i])
  up <- vapply(pos$up, function(i) {
    t <- u_of(i)
    mean(k[if (family == "pareto") stat >= t else stat > t])
  }, 0)
  lo <- vapply(pos$lo, function(i) mean(k[stat < u_of(i)]), 0)
  c(up, lo, mean(k))
}

test_that("the curve at the test's thresholds matches a plain-R reference", {
  set.seed(11)
  cases <- list(gamma = rgamma(150, 1.5), lnorm = rlnorm(150, 0, 0.8),
                pareto = 1 / runif(150)^(1 / 2))
  for (f in names(cases)) {
    s <- sort(cases[[f]])
    pos <- quorlin:::curve_test_positions(length(s), f)
    expect_equal(quorlin:::curve_test_curve(s, f, pos), slow_curve(s, f, pos),
                 tolerance = 1e-10, info = f)
  }
})

test_that("maximum-likelihood shapes match a numerical optimum", {
  set.seed(12)
  x <- sort(rgamma(300, 0.7))
  nll <- function(k) -sum(dgamma(x, k, scale = mean(x) / k, log = TRUE))
  ref <- optimize(nll, c(0.05, 20), tol = 1e-10)$minimum
  expect_equal(quorlin:::ml_shape(x, "gamma"), ref, tolerance = 1e-6)
  y <- sort(rlnorm(300, 2, 1.3))
  expect_equal(quorlin:::ml_shape(y, "lnorm"), sqrt(mean((log(y) - mean(log(y)))^2)))
  z <- sort(3 / runif(300)^(1 / 1.7))
  expect_equal(quorlin:::ml_shape(z, "pareto"), 300 / sum(log(z / min(z))))
  # the interpolated lognormal level agrees with the integral
  expect_equal(quorlin:::level_fast("lnorm", 0.77), lnorm_level(0.77), tolerance = 1e-8)
})

test_that("the answer does not depend on scale or order, nor touch the caller's stream", {
  set.seed(13)
  cases <- list(gamma = rgamma(120, 2), lnorm = rlnorm(120), pareto = 1 / runif(120)^(1 / 1.5))
  for (f in names(cases)) {
    x <- cases[[f]]
    set.seed(5)
    before <- .Random.seed
    r <- curve_test(sort(x), f, B = 19)
    expect_identical(.Random.seed, before, info = f)
    expect_true(is.finite(r$p.value) && r$p.value > 0 && r$p.value <= 1, info = f)
    for (c in c(2^-7, 1024, 3, 0.001)) {
      rc <- curve_test(sort(c * x), f, B = 19)
      expect_equal(rc$statistic, r$statistic, tolerance = 1e-8, info = paste(f, c))
      expect_identical(rc$p.value, r$p.value, info = paste(f, c))
      expect_equal(rc$estimate, r$estimate, tolerance = 1e-8, info = paste(f, c))
      expect_equal(rc$thresholds, r$thresholds * c^(if (f == "lnorm") 2 else 1),
                   tolerance = 1e-12, info = paste(f, c))
    }
    # unsorted input is sorted first; the same seed gives the same answer
    expect_identical(curve_test(rev(x), f, B = 19), curve_test(sort(x), f, B = 19))
  }
})

test_that("the result carries what the diagnostic needs", {
  set.seed(14)
  r <- curve_test(sort(rgamma(200, 3)), "gamma", B = 39, conf.level = 0.9)
  expect_named(r, c("statistic", "p.value", "mc_error", "estimate", "conf.int",
                    "thresholds", "residuals", "n", "null", "B", "reason"))
  expect_identical(names(r$estimate), "shape")
  expect_true(r$conf.int[1] < r$estimate && r$estimate < r$conf.int[2])
  expect_identical(attr(r$conf.int, "conf.level"), 0.9)
  expect_equal(r$mc_error, sqrt(r$p.value * (1 - r$p.value) / 39))
  expect_length(r$residuals, length(r$thresholds))
  expect_identical(r$null, "bootstrap")
})

test_that("small, tied and bad samples give NA with a reason or a clear error", {
  cases <- list(
    tiny = c(1, 2, 3, 5, 8),
    ties = rep(c(1, 2, 3), 20),
    short = (1:29) / 7)
  for (nm in names(cases)) for (f in c("gamma", "lnorm", "pareto")) {
    r <- curve_test(cases[[nm]], f, B = 19)
    expect_true(is.na(r$p.value), info = paste(nm, f))
    expect_match(r$reason, "needs at least", info = paste(nm, f))
  }
  # heavy ties but enough distinct values: an answer, no error
  x <- rep(c(1:12, 20, 50), length.out = 200)
  for (f in c("gamma", "lnorm", "pareto")) {
    r <- curve_test(x, f, B = 19)
    expect_true(is.finite(r$p.value) || !is.na(r$reason), info = f)
  }
  expect_error(curve_test(c(-1, 1:40), "gamma"), "`s`")
  expect_error(curve_test(c(NA, 1:40), "gamma"), "`s`")
  expect_error(curve_test(c(Inf, 1:40), "gamma"), "`s`")
  expect_error(curve_test(1:40, "gamma", B = 5), "`B`")
  expect_error(curve_test(1:40, "gamma", conf.level = 2), "level")
  x <- c(3, 1, 2, 5:40)
  x0 <- x
  curve_test(x, "lnorm", B = 19)
  expect_identical(x, x0)
})
