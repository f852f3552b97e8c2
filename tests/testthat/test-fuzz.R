test_that("hostile arguments give a value of the documented shape or an error", {
  faults <- run_fuzz(calls = 1500, max_n = 300, seed = 1)
  expect_identical(faults, character(0))
})

test_that("hostile arguments to the friendly interface", {
  faults <- fuzz_friendly(calls = 150, seed = 2)
  expect_identical(faults, character(0))
})

test_that("samples of 2^31 values or more are refused before any work", {
  huge <- 1:2^31   # a compact sequence: nothing is allocated
  expect_identical(length(huge), 2^31)
  for (f in list(g_scalar, s_comp, t_scalar)) {
    expect_error(f(huge, 1), "2^31 values or more are not supported", fixed = TRUE)
  }
  expect_error(t_rec(huge), "2^31 values or more", fixed = TRUE)
  expect_error(var_pareto(huge, 1, "unbiased", 1L), "2^31 values or more", fixed = TRUE)
  expect_error(ci_gamma(c(1, 2, 3), huge, "unbiased", 1L, 0.9), "threshold grids of 2^31",
               fixed = TRUE)
  expect_error(tail_curve(huge), "samples of 2^31 values or more are not supported",
               fixed = TRUE)
})

test_that("huge requests are refused by the friendly interface", {
  x <- tailsamples$gamma[1:100]
  expect_error(tail_curve(x, method = "bootstrap", B = 1e7), "`B` must be")
  expect_error(tail_curve(x, thresholds = seq(1, 2, length.out = 200000)),
               "at most 100000")
  expect_error(tail_diagnostic(x, n_grid = 1e6), "`n_grid` must be")
})
