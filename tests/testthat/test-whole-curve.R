# The whole-curve statistic (R/whole-curve.R) and its compiled bins
# (src/bins.cpp), against plain-R references that visit every pair.

# The curve at a design's thresholds: upper statistics, lower complements
# (pairs failing the family's test), then all pairs.
slow_curve <- function(s, family, d) {
  n <- length(s)
  ij <- which(upper.tri(diag(n)), arr.ind = TRUE)
  a <- s[ij[, 1]]
  b <- s[ij[, 2]]
  k <- abs(b - a) / (a + b)
  v <- s[d$pos + 1]
  u <- switch(family, gamma = 2 * v, lnorm = v * v, pareto = v) *
    if (family == "pareto") 1 else 1 - 2^-30
  pass <- function(t) switch(family, gamma = a + b > t, lnorm = a * b > t,
                             pareto = pmin(a, b) >= t)
  up <- vapply(u[d$up], function(t) mean(k[pass(t)]), 0)
  lo <- vapply(u[d$lo], function(t) mean(k[!pass(t)]), 0)
  c(up, lo, mean(k))
}

# Kernel sums and counts between consecutive thresholds, pair by pair.
slow_bins <- function(x, pos, family) {
  s <- sort(x)
  v <- s[pos + 1]
  u <- switch(family, gamma = 2 * v, lnorm = v * v, pareto = v) *
    if (family == "pareto") 1 else 1 - 2^-30
  K <- Q <- numeric(length(u) + 1)
  for (i in seq_len(length(s) - 1)) for (j in (i + 1):length(s)) {
    a <- s[i]
    b <- s[j]
    bin <- 1 + sum(switch(family, gamma = a + b > u, lnorm = a * b > u,
                          pareto = a >= u & b >= u))
    K[bin] <- K[bin] + (b - a) / (a + b)
    Q[bin] <- Q[bin] + 1
  }
  c(K, Q)
}

bins <- function(x, sizes, pos, family, threads = 1L) {
  .Call(quorlin:::`_quorlin_curve_bins`, x, sizes, pos, family, threads)
}

test_that("the bins match pair-by-pair sums, with ties, tiny samples and threads", {
  set.seed(21)
  for (f in c("gamma", "lnorm", "pareto")) for (n in c(2, 3, 9, 50)) {
    x <- rgamma(n, 2)
    x[sample(n, n %/% 3)] <- x[1]
    pos <- sort(sample(0:(n - 1), min(n, 4), replace = TRUE))
    expect_equal(c(bins(x, n, pos, f)), slow_bins(x, pos, f), tolerance = 1e-13,
                 info = paste(f, n))
  }
  # several samples in one call; threads change nothing
  Y <- matrix(rlnorm(3 * 400), 400)
  pos <- rep(c(5L, 200L, 390L), 3)
  one <- bins(c(Y), rep(400L, 3), pos, "gamma", 1L)
  expect_identical(one, bins(c(Y), rep(400L, 3), pos, "gamma", 2L))
  expect_identical(one[, 2], c(bins(Y[, 2], 400L, pos[1:3], "gamma")))
  # a sample that is not positive and finite gives NA, the others stand
  Y[7, 2] <- -1
  r <- bins(c(Y), rep(400L, 3), pos, "gamma")
  expect_true(all(is.na(r[, 2])) && identical(r[, 1], one[, 1]))
  expect_error(bins(1:10, 9L, 1L, "gamma"), "add up")
  expect_error(bins(1:10, 10L, c(5L, 2L), "gamma"), "ascending")
  expect_error(bins(1:10, 10L, 10L, "gamma"), "ascending")
  expect_error(bins(1:10, 10L, 1L, "weibull"), "Unknown family")
})

test_that("the curve at the design's thresholds matches a plain-R reference", {
  set.seed(11)
  cases <- list(gamma = rgamma(150, 1.5), lnorm = rlnorm(150, 0, 0.8),
                pareto = 1 / runif(150)^(1 / 2))
  for (f in names(cases)) {
    s <- sort(cases[[f]])
    d <- quorlin:::test_design(length(s), f)
    KQ <- quorlin:::curve_bins(s, length(s), list(d), f)
    expect_equal(c(quorlin:::curve_from_bins(KQ, d)), slow_curve(s, f, d),
                 tolerance = 1e-10, info = f)
  }
  # the design moves smoothly with n: one more value, at most one more
  # position anywhere
  for (f in names(cases)) for (n in c(999, 1000, 1001, 3999)) {
    a <- quorlin:::test_design(n, f)
    b <- quorlin:::test_design(n + 1, f)
    expect_identical(length(a$pos), length(b$pos))
    expect_true(all(abs(b$pos - a$pos) <= 1))
  }
})

test_that("the bins have the same bits with and without the AVX2 scans", {
  # (where the processor has no AVX2 both runs take the plain scans)
  set.seed(13)
  Y <- matrix(c(rgamma(301 * 3, 0.4), rlnorm(301 * 3, 0, 2)), 301)
  for (f in c("gamma", "lnorm", "pareto")) {
    d <- quorlin:::test_design(301, f)
    run <- function() quorlin:::curve_bins(Y, rep(301L, 6), rep(list(d), 6), f, 2L)
    wide <- run()
    Sys.setenv(QUORLIN_NO_AVX2 = "1")
    plain <- tryCatch(run(), finally = Sys.unsetenv("QUORLIN_NO_AVX2"))
    expect_identical(wide, plain, info = f)
  }
})

test_that("maximum-likelihood shapes match a numerical optimum", {
  set.seed(12)
  x <- rgamma(300, 0.7)
  nll <- function(k) -sum(dgamma(x, k, scale = mean(x) / k, log = TRUE))
  ref <- optimize(nll, c(0.05, 20), tol = 1e-10)$minimum
  fam <- quorlin:::families
  expect_equal(fam$gamma$ml(matrix(x)), ref, tolerance = 1e-6)
  y <- rlnorm(300, 2, 1.3)
  expect_equal(fam$lnorm$ml(cbind(y, 2 * y)), rep(sqrt(mean((log(y) - mean(log(y)))^2)), 2))
  z <- 3 / runif(300)^(1 / 1.7)
  expect_equal(fam$pareto$ml(matrix(z)), 300 / sum(log(z / min(z))))
  # the interpolated lognormal level agrees with the integral
  expect_equal(quorlin:::level_of_shape("lnorm", c(0.77, NA, 80)),
               c(lnorm_level(0.77), NA, lnorm_level(80)), tolerance = 1e-8)
})

test_that("the shapes' column statistics have the bits of R's column means over the logs", {
  # the R expressions the compiled column statistics replace (they made
  # matrices of logs and differences the size of the sample)
  plain <- list(
    `0` = function(Y) unname(log(colMeans(Y)) - colMeans(log(Y))),
    `1` = function(Y) { L <- log(Y); unname(sqrt(colMeans((L - rep(colMeans(L), each = nrow(L)))^2))) },
    `2` = function(Y) { L <- log(Y); unname(colSums(L - rep(apply(L, 2, min), each = nrow(L)))) })
  set.seed(31)
  cases <- list(wide = function(k) rlnorm(k, 0, 4), light = function(k) rgamma(k, 0.2),
                heavy = function(k) 1 / runif(k)^3, tied = function(k) rep(3, k),
                zero = function(k) c(rexp(k - 1), 0), missing = function(k) c(rexp(k - 1), NA),
                negative = function(k) c(-1, rexp(k - 1)), infinite = function(k) c(rexp(k - 1), Inf))
  for (what in names(plain)) for (case in names(cases)) for (rows in c(1, 2, 1001)) {
    Y <- matrix(cases[[case]](rows * 3), rows, 3)
    expect_identical(suppressWarnings(quorlin:::log_moments(Y, as.integer(what))),
                     suppressWarnings(plain[[what]](Y)), info = paste(what, case, rows))
  }
  # a vector is one sample, as its one-column matrix
  y <- rlnorm(500)
  for (f in c("gamma", "lnorm", "pareto")) {
    expect_identical(quorlin:::families[[f]]$ml(y), quorlin:::families[[f]]$ml(matrix(y)), info = f)
  }
})

test_that("null samples that underflow are left out, not the whole test", {
  # gamma with a tiny shape: some simulated samples hold a zero
  set.seed(4)
  t <- tail_test(rgamma(1000, 0.012), "gamma", B = 99)
  expect_true(is.finite(t$p.value) && t$B >= 80 && t$B <= 99)
  expect_equal(unname(t$estimate), 0.012, tolerance = 0.1)
})

test_that("the null's sums of drawn columns are those of matrices added in R, draw for draw", {
  set.seed(9)
  z <- matrix(rnorm(7 * 40), 7, 40)
  z[3, 5] <- -0
  for (k in c(2L, 3L, 25L)) {
    set.seed(k)
    ref <- 0
    for (i in seq_len(k)) ref <- ref + z[, sample.int(40, 40, replace = TRUE), drop = FALSE]
    after_ref <- runif(1)
    set.seed(k)
    got <- quorlin:::drawn_column_sums(z, k)
    expect_identical(got, ref)
    # the stream is left where the loop left it
    expect_identical(runif(1), after_ref)
  }
  # batches of rounds: the same draws
  z <- matrix(rnorm(2 * 3000), 2, 3000)
  set.seed(1)
  ref <- 0
  for (i in 1:1500) ref <- ref + z[, sample.int(3000, 3000, replace = TRUE), drop = FALSE]
  set.seed(1)
  expect_identical(quorlin:::drawn_column_sums(z, 1500), ref)
  # the inputs are not changed, and a bad column number is refused
  s0 <- matrix(0, 2, 3)
  z <- matrix(1, 2, 3)
  expect_error(.Call("_quorlin_add_drawn_columns", s0, z, c(1L, 4L, 2L), PACKAGE = "quorlin"),
               "column numbers")
  out <- .Call("_quorlin_add_drawn_columns", s0, z, c(1L, 3L, 2L), PACKAGE = "quorlin")
  expect_identical(out, matrix(1, 2, 3))
  expect_identical(s0, matrix(0, 2, 3))
})
