ci_funs <- list(gamma = ci_gamma, lnorm = ci_lnorm, pareto = ci_pareto)

# a band as the R functions return it: rows named lower and upper
band <- function(m) {
  rownames(m) <- c("lower", "upper")
  m
}

test_that("bands match a reference built from the variance routines", {
  set.seed(8)
  x <- rgamma(25, shape = 2)
  u <- c(0.5, 2, 2, 4, 9, NaN, 1e9, 1)
  for (family in names(ci_funs)) {
    for (method in c("unbiased", "jackknife", "bootstrap")) {
      for (level in c(0.95, 0.5)) {
        info <- sprintf("%s, %s, level %g", family, method, level)
        set.seed(99)
        got <- ci_funs[[family]](x, u, method, 20L, level)
        after <- runif(1)
        set.seed(99)
        expected <- ref_band(x, u, method, 20L, level, family)
        expect_identical(unname(got), expected, info = info)
        expect_identical(dimnames(got), list(c("lower", "upper"), NULL), info = info)
        expect_identical(after, runif(1), info = info)
      }
    }
  }
})

test_that("the bootstrap draws in threshold order, T only where it can", {
  x <- c(0.3, 1.2, 2.5, 0.7, 3.1, 1.9, 4.4, 0.2)
  u <- c(2, 2, 100)   # the third threshold has no pair for any family
  for (family in names(ci_funs)) {
    set.seed(5)
    band <- ci_funs[[family]](x, u, "bootstrap", 30L)
    expect_false(identical(band[, 1], band[, 2]), info = family)
    expect_true(all(is.na(band[, 3])), info = family)
    draws <- runif(1)
    set.seed(5)
    # G and S draw for every threshold, T only for the two usable ones
    runif(length(x) * 30L * if (family == "pareto") 2 else 3)
    expect_identical(draws, runif(1), info = family)
  }
})

test_that("edge cases: empty grid, tiny samples, method errors, levels", {
  x <- c(1.5, 2.2, 3.1, 0.4, 5.6, 1.1)
  for (f in ci_funs) {
    expect_identical(f(x, numeric(0)), band(matrix(numeric(0), 2, 0)))
    expect_identical(f(3, c(1, 2)), band(matrix(NA_real_, 2, 2)))
    expect_identical(f(numeric(0), 1), band(matrix(NA_real_, 2, 1)))
  }
  # T never reaches its variance when no threshold has two exceedances
  expect_identical(ci_pareto(x, c(50, 60), "nonsense"), band(matrix(NA_real_, 2, 2)))
  expect_error(ci_gamma(x, c(50, 60), "nonsense"), "Unknown method")
  expect_error(ci_lnorm(x, 1, "nonsense"), "Unknown method")
  expect_error(ci_pareto(x, 1, "nonsense"), "Unknown method")
  # a sample of one value: G and S still consult the variance, which is NA
  expect_identical(ci_gamma(3, 1, "nonsense"), band(matrix(NA_real_, 2, 1)))

  # the compiled routine takes any level (the R functions refuse those
  # outside (0, 1))
  ci <- function(level) .Call("_quorlin_ci_gamma", x, 2, "unbiased", 0L, level,
                              PACKAGE = "quorlin")[, 1]
  est <- g_scalar(x, 2)
  expect_identical(ci(0), c(est, est))
  expect_identical(ci(1), c(0, 1))
  expect_identical(ci(1.5), c(0, 1))
  expect_identical(ci(-0.5), rev(ci(0.5)))
  expect_identical(ci(0.5), ci_gamma(x, 2, level = 0.5)[, 1], ignore_attr = TRUE)
})

test_that("negative, zero and unusable variances give the documented bands", {
  # all pairs qualify, unbiased variance of G negative: band (0, 1)
  x <- c(1, 2, 6, 10)
  expect_lt(var_gamma(x, 0), 0)
  expect_identical(ci_gamma(x, 0), band(matrix(c(0, 1), 2, 1)))
  # T's unbiased variance is clamped at 0: both bounds at the estimate
  expect_identical(ci_pareto(x, 0), band(matrix(t_scalar(x, 0), 2, 1)))
  # too few values for "unbiased": NA column
  expect_identical(ci_lnorm(c(1, 2, 3), 0), band(matrix(NA_real_, 2, 1)))
})
