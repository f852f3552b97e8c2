# tail_start(top, n = N): the largest values and the sample's size.

# a lognormal body with a Pareto tail (alpha 1.5) in its top 2%
top_fixture <- function(n = 20000, share = 0.02, seed = 1) {
  set.seed(seed)
  x <- c(rlnorm((1 - share) * n), qlnorm(1 - share) / runif(share * n)^(1 / 1.5))
  sample(x)
}

test_that("the top 7.5% and the size give the whole sample's start, alpha, interval and answers", {
  x <- top_fixture()
  y <- sort(x)
  n <- length(x)
  top <- rev(y)[1:1500]
  full <- tail_start(x)
  part <- expect_silent(tail_start(top, n = n, smallest = y[1:2]))
  expect_lt(full$n_tail, 1500)
  for (f in c("threshold", "n_tail", "share", "estimate", "conf.int", "level",
              "second_order", "alternatives", "cv", "rule_start", "start_by")) {
    expect_identical(part[[f]], full[[f]], label = f)
  }
  cd <- full$candidates[full$candidates$n_tail <= 1500, ]
  rownames(cd) <- NULL
  keep <- setdiff(names(cd), "alpha_ml")
  expect_identical(part$candidates[keep], cd[keep])
  expect_equal(part$candidates$alpha_ml, cd$alpha_ml, tolerance = 1e-12)
  expect_true(part$top$within)
  expect_output(print(part), "from the largest 1,500 values")
  expect_identical(part$top$below, sum(full$candidates$n_tail > 1500))
  # the point answers; the body's answer within the top
  pr <- c(0.97, 0.99, 0.999)
  qf <- tail_quantile(full, pr)
  qp <- tail_quantile(part, pr)
  expect_identical(qp$estimate, qf$estimate)
  expect_identical(qp$method, qf$method)
  expect_identical(qp[1, c("lower", "upper")], qf[1, c("lower", "upper")])
  v <- c(y[n - 300], 50, 200)
  expect_identical(tail_prob(part, v)$estimate, tail_prob(full, v)$estimate)
  # the whole sample given with its size is the whole sample
  expect_identical(tail_start(x, n = n), full)
  # through tail_quantile()'s own arguments, in any order of the top
  expect_identical(tail_quantile(sample(top), 0.999, n = n, smallest = y[1:2])$estimate,
                   qf$estimate[3])
})

test_that("a start below the values given is told, and answers below them are NA", {
  x <- top_fixture()
  n <- length(x)
  # a top shorter than the Pareto tail: its lowest candidate passes
  top <- sort(x, decreasing = TRUE)[1:200]
  expect_warning(part <- tail_start(top, n = n), class = "quorlin_warning_top_short")
  expect_false(part$top$within)
  expect_output(print(part), "may lie below the values given")
  expect_true("smallest" %in% part$top$not_available)
  # a quantile below the top has no empirical answer
  top <- sort(x, decreasing = TRUE)[1:1500]
  part <- tail_start(top, n = n)
  q <- tail_quantile(part, 0.9)
  expect_identical(q$method, "empirical")
  expect_true(is.na(q$estimate))
  expect_true(is.na(tail_prob(part, 1)$estimate))
})

test_that("the largest values with a size are refused where they cannot answer", {
  x <- top_fixture(2000)
  top <- sort(x, decreasing = TRUE)[1:200]
  cases <- list(
    list(args = list(top, n = 100), arg = "n"),
    list(args = list(top, n = 2000.5), arg = "n"),
    list(args = list(top, n = 1e12), arg = "n"),
    list(args = list(top, n = NA), arg = "n"),
    list(args = list(top, smallest = c(0.1, 0.2)), arg = "n"),
    list(args = list(top, n = 2000, smallest = 1), arg = "smallest"),
    list(args = list(top, n = 2000, smallest = c(0.1, 1e6)), arg = "smallest"),
    list(args = list(top, n = 2000, limit = 10), arg = "limit"),
    list(args = list(top, n = 2000, per_year = 12), arg = "per_year"))
  for (cs in cases) {
    err <- expect_error(do.call(tail_start, cs$args), class = "quorlin_error_input")
    expect_identical(err$arg, cs$arg)
  }
  # a light tail's top: only a Pareto tail answers from the largest values
  g <- sort(rgamma(5000, 2), decreasing = TRUE)[1:1000]
  fit <- suppressWarnings(tail_start(g, n = 5000))
  if (!identical(fit$status, "pareto")) {
    expect_error(tail_quantile(fit, 0.999), class = "quorlin_error_input")
  }
})
