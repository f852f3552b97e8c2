# Per-value deductibles: each value Pareto above its own bound max(u, d).

# The expected kernel of two values Pareto(alpha) above bounds c1 and c2,
# from its definition: log ratio log(c1 / c2) + W / alpha, W Laplace(0, 1).
ref_bound_kernel <- function(c1, c2, alpha) {
  l <- log(c1 / c2)
  g <- function(w) abs(tanh((l + w / alpha) / 2)) * exp(-abs(w)) / 2
  stats::integrate(g, -Inf, -alpha * l, rel.tol = 1e-12)$value +
    stats::integrate(g, -alpha * l, Inf, rel.tol = 1e-12)$value
}

test_that("the expected kernel sums of bounded values agree with quadrature over all pairs, row by row", {
  m <- c(1, 2, 4, 1, 1.3, 2)
  for (alpha in c(0.7, 1.5, 2.5, 8)) {
    b <- quorlin:::bound_pairs(log(m), alpha, rows = TRUE)
    rows <- numeric(length(m))
    total <- 0
    for (i in seq_along(m)) for (j in seq_along(m)) if (i != j) {
      e <- ref_bound_kernel(m[i], m[j], alpha)
      rows[i] <- rows[i] + e
      if (i < j) total <- total + e
    }
    expect_equal(b[[1]], total, tolerance = 1e-9)
    expect_equal(attr(b, "rows"), rows, tolerance = 1e-9)
    expect_equal(b[[2]], pareto_level(alpha), tolerance = 1e-12)
  }
  expect_error(quorlin:::bound_pairs(c(0, Inf), 1.5), "finite")
})

test_that("the pair equation's root balances the kernels against their expectations; with one bound it is T's alpha", {
  set.seed(4)
  z <- sort(1 / runif(12)^(1 / 1.5))
  d <- rep(c(0.5, 3, 1.5), 4)
  keep <- z >= d
  z <- z[keep]
  d <- d[keep]
  f <- quorlin:::deductible_alpha_at(z, d, 1)
  m <- pmax(1, d)
  k <- length(z)
  obs <- exp_sum <- 0
  for (i in 1:(k - 1)) for (j in (i + 1):k) {
    obs <- obs + abs(z[j] - z[i]) / (z[i] + z[j])
    exp_sum <- exp_sum + ref_bound_kernel(m[i], m[j], f$estimate)
  }
  expect_equal(exp_sum, obs, tolerance = 1e-8)
  expect_equal(f$ml, k / sum(log(z / m)))
  expect_true(f$conf.int[1] < f$estimate && f$estimate < f$conf.int[2])
  # every value above the threshold's own bound: T inverted to alpha
  x <- sort(1 / runif(300)^(1 / 2))
  g <- quorlin:::deductible_alpha_at(x, rep(0.5, 300), 1)
  expect_equal(g$estimate, pareto_alpha(t_scalar(x, 1)), tolerance = 1e-12)
  expect_equal(g$estimate, g$naive, tolerance = 1e-8)
  expect_identical(g$slope, 1)
})

deductible_record <- function(n = 1500, alpha = 1.5, seed = 3) {
  set.seed(seed)
  x <- 1 / runif(n)^(1 / alpha)
  d <- c(1, 2, 4)[sample.int(3, n, TRUE)]
  keep <- x >= d
  list(x = x[keep], d = d[keep])
}

test_that("per-value deductibles: the start among values below the largest deductible, per payment, free of units and order", {
  s <- deductible_record()
  f <- tail_start(s$x, deductible = s$d)
  expect_s3_class(f, "quorlin_tail_start_deductibles")
  # a Pareto record from 1: the start at its foot, alpha near 1.5 where the
  # naive T (every value Pareto above the start) is far below
  expect_lt(f$threshold, 2)
  expect_lt(abs(f$estimate[[1]] - 1.5), 0.15)
  expect_lt(f$incomplete$naive, 1.3)
  expect_identical(unname(confint(f)[1, ]), as.numeric(f$conf.int))
  ci90 <- confint(f, level = 0.9)
  expect_true(ci90[1] > f$conf.int[1] && ci90[2] < f$conf.int[2])
  # given a loss at or above the largest deductible, the Pareto tail from it
  q <- tail_quantile(f, c(0.99, 0.999))
  expect_equal(q$estimate, 4 * (1 - c(0.99, 0.999))^(-1 / f$estimate[[1]]))
  expect_match(q$basis, "per payment \\(loss >= 4\\)")
  p <- tail_prob(f, c(8, 40))
  expect_equal(p$estimate, (c(8, 40) / 4)^(-f$estimate[[1]]))
  out <- paste(capture.output(print(f)), collapse = " ")
  expect_match(out, "its own deductible")
  expect_match(out, "per payment")
  h <- tail_start(s$x * 2^10, deductible = s$d * 2^10)
  expect_identical(h$estimate, f$estimate)
  expect_identical(h$threshold, f$threshold * 2^10)
  h <- tail_start(s$x * 1e6, deductible = s$d * 1e6)
  expect_equal(h$estimate, f$estimate, tolerance = 1e-9)
  o <- sample(length(s$x))
  expect_identical(tail_start(s$x[o], deductible = s$d[o])$estimate, f$estimate)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(f))
})

test_that("deductibles that leave no value below the largest one take the plain procedure", {
  s <- deductible_record(seed = 5)
  top <- s$x[s$x >= 4]
  d <- ifelse(seq_along(top) %% 2 == 0, 4, 1)
  f <- tail_start(top, deductible = d)
  expect_false(inherits(f, "quorlin_tail_start_deductibles"))
  expect_identical(f$estimate, tail_start(top)$estimate)
})
