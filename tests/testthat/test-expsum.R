# The fast backend (per-observation sums by sums of exponentials, expsum.cpp)
# against the all-pairs reference in plain R (helper-engine-reference.R) and
# the exact backend (pair by pair) on samples of many shapes. The exact
# backend sums kernels in double, which on integer data costs it about 1e-11
# (the fast backend keeps about 1e-15), so it is held to the reference too. The
# samples are large enough, and the thresholds low enough, that the
# exponential sums are used rather than the pair-by-pair fallback for few
# pairs.

# The condition number of the unbiased variance at u: the sum of the
# magnitudes of the terms of its formula over the magnitude of the result
# (relative errors of size d in the per-observation sums move the result by
# at most about this times d), from all pairs in plain R.
# s sorted, H its matrix of kernels.
unbiased_condition <- function(s, H, u, family) {
  n <- length(s)
  P <- engine_partners(s, u, family)
  a <- rowSums(H * P)
  v <- rowSums(H^2 * P)
  w <- rowSums(P)
  np <- n * (n - 1) / 2
  D <- n * (n - 1) * (n - 2) * (n - 3)
  E <- 4 * n - 6
  F <- (n - 2) * (n - 3)
  U <- sum(a) / 2 / np
  p <- sum(w) / 2 / np
  th <- sum(a) / sum(w)
  terms <- c(4 * sum(a^2) / D, 2 * sum(v) / D, E * U^2 / F,
             2 * th * c(4 * sum(a * w) / D, 2 * sum(a) / D, E * U * p / F),
             th^2 * c(4 * sum(w^2) / D, 2 * sum(w) / D, E * p^2 / F))
  signs <- c(1, -1, -1, -1, 1, 1, 1, -1, -1)
  sum(abs(terms)) / abs(sum(signs * terms))
}

# Covariances agree relative to the scale of their row and column.
expect_cov_close <- function(got, ref, tol, info) {
  sd <- sqrt(abs(diag(ref)))
  expect_lt(max(abs(got - ref) / outer(sd, sd)), tol, label = info)
}

expsum_samples <- function(n) {
  set.seed(20261216)
  list(
    "pareto 0.3" = runif(n)^(-1 / 0.3),
    "pareto 0.8" = runif(n)^(-1 / 0.8),
    "pareto 1.5" = runif(n)^(-1 / 1.5),
    "pareto 3" = runif(n)^(-1 / 3),
    "lnorm 1" = rlnorm(n, 0, 1),
    "lnorm 2" = rlnorm(n, 0, 2),
    "gamma 0.5" = rgamma(n, 0.5),
    "gamma 2" = rgamma(n, 2),
    "integers with ties" = 1 + rpois(n, 3),
    "1000 + gamma 2" = 1000 + rgamma(n, 2)
  )
}

# Thresholds that keep most pairs: each family's scale at low quantiles.
expsum_thresholds <- function(x, family) {
  q <- unname(stats::quantile(x, c(0.02, 0.1), type = 1))
  switch(family,
    gamma = 2 * q,
    lnorm = q^2,
    pareto = q
  )
}

test_that("the fast backend matches the exact one on samples of many shapes", {
  skip_if(identical(Sys.getenv("QUORLIN_MEMCHECK"), "true"),
          "needs the x87 extended format")
  for (nm in names(samples <- expsum_samples(1500))) {
    x <- samples[[nm]]
    s <- sort(x)
    H <- abs(outer(s, s, "-")) / outer(s, s, "+")
    for (family in c("gamma", "lnorm", "pareto")) {
      u <- expsum_thresholds(x, family)
      info <- paste(nm, family)
      # (G and S one threshold at a time, and summed together)
      f <- quorlin:::curve_engine(x, family, u, backend = "fast", threads = 1)
      e <- quorlin:::curve_engine(x, family, u, backend = "exact", threads = 1)
      ref <- engine_reference(x, u, family)
      if (family != "pareto") {
        g <- quorlin:::curve_engine(x, family, u, backend = "summed", threads = 1)
        expect_lt(max(abs(g$estimate / ref$estimate - 1)), 1e-12, label = paste(info, "summed"))
        expect_cov_close(g$cov, ref$cov, 1e-12, paste(info, "summed"))
        expect_true(all(abs(g$var_unbiased / ref$var_unbiased - 1) <=
                          1e-15 * vapply(u, function(t) unbiased_condition(s, H, t, family), 0)),
                    label = paste(info, "summed"))
      }
      expect_identical(f$pairs, ref$pairs, info = info)
      # the estimate is K / Q with Q exact: its error is that of K
      expect_lt(max(abs(f$estimate / ref$estimate - 1)), 1e-12, label = info)
      expect_true(all(abs(f$estimate - e$estimate) <=
                        1e-12 * abs(e$estimate) + abs(e$estimate - ref$estimate)),
                  label = info)
      cond <- vapply(u, function(t) unbiased_condition(s, H, t, family), 0)
      err <- abs(f$var_unbiased / ref$var_unbiased - 1)
      expect_true(all(err <= cond * 1e-15), label = info,
                  info = paste("error / condition:", format(max(err / cond))))
      expect_cov_close(f$cov, ref$cov, 1e-12, info)
    }
  }
})

test_that("a tight cluster far from a small value keeps its digits", {
  skip_if(identical(Sys.getenv("QUORLIN_MEMCHECK"), "true"),
          "needs the x87 extended format")
  # At u = 1 + median the 1s pair only with the upper half of the cluster,
  # so the lower half's partners are all within 1 of them, 1e6 away from the
  # smallest value involved.
  set.seed(7)
  x <- c(1, 1, 1e6 + runif(1500))
  s <- sort(x)
  u <- 1 + stats::median(x)
  f <- quorlin:::curve_engine(x, "gamma", u, backend = "fast", threads = 1)
  ref <- engine_reference(x, u, "gamma")
  expect_lt(abs(f$estimate / ref$estimate - 1), 1e-12)
  H <- abs(outer(s, s, "-")) / outer(s, s, "+")
  cond <- unbiased_condition(s, H, u, "gamma")
  expect_lte(abs(f$var_unbiased / ref$var_unbiased - 1), cond * 1e-15)
})

test_that("an observation whose partners all tie with it gets exactly zero", {
  x <- c(rep(1, 300), rep(5, 1000))
  f <- quorlin:::curve_engine(x, "pareto", c(1, 5), backend = "fast", threads = 1)
  e <- quorlin:::curve_engine(x, "pareto", c(1, 5), backend = "exact", threads = 1)
  expect_identical(f$estimate[2], 0)
  expect_identical(e$estimate[2], 0)
  # every pair of a 1 and a 5 has the kernel 2 / 3, the others 0
  expect_lt(abs(f$estimate[1] / (300 * 1000 * 2 / 3 / choose(1300, 2)) - 1), 1e-14)
})

test_that("pair sums that overflow do not stall the fast backend", {
  set.seed(3)
  x <- c(stats::rgamma(60, 2), 1e308, 1.7e308)
  r <- quorlin:::curve_engine(x, "gamma", c(1, 2), backend = "fast", threads = 1L)
  expect_length(r$estimate, 2)
  expect_identical(r$pairs, quorlin:::curve_engine(x, "gamma", c(1, 2),
                                                   backend = "exact", threads = 1L)$pairs)
})

test_that("T's fast thresholds, summed together in blocks, match the reference", {
  skip_if(identical(Sys.getenv("QUORLIN_MEMCHECK"), "true"),
          "needs the x87 extended format")
  # A grid from the bottom of the sample to its top 40 values: the lower
  # thresholds go to the fast backend together (several blocks of rows), the
  # top ones to the exact backend, so the covariance has entries of both
  # kinds and between them; ties sit at some thresholds.
  set.seed(11)
  cases <- list(lnorm = rlnorm(1200, 0, 1.5),
                ties = round(1 + rexp(1200) * 3, 1))
  for (nm in names(cases)) {
    x <- cases[[nm]]
    s <- sort(x)
    u <- unique(s[c(1, 100, 101, 400, 700, 900, 1050, 1161, 1190)])
    for (family in c("pareto", "pareto_strict")) {
      info <- paste(nm, family)
      e <- quorlin:::curve_engine(x, family, u, jackknife = TRUE, threads = 2)
      # pareto_strict estimates with T's rule and takes its variance with the
      # strict one (they differ at thresholds equal to sample values): its
      # reference is the exact backend, whose sums in double cost it about
      # 1e-11 on these ties
      ref <- if (family == "pareto") {
        engine_reference(x, u, family)
      } else {
        quorlin:::curve_engine(x, family, u, jackknife = TRUE, backend = "exact")
      }
      expect_true(any(e$backend == "fast") && any(e$backend == "exact"), label = info)
      expect_identical(e$pairs, ref$pairs, info = info)
      expect_lt(max(abs(e$estimate / ref$estimate - 1)),
                if (family == "pareto") 1e-12 else 1e-10, label = info)
      expect_equal(e$var_unbiased, ref$var_unbiased, tolerance = 1e-10, info = info)
      expect_equal(e$var_jackknife, ref$var_jackknife, tolerance = 1e-8, info = info)
      expect_cov_close(e$cov, ref$cov, 1e-11, info)
      expect_identical(e, quorlin:::curve_engine(x, family, u, jackknife = TRUE,
                                                 threads = 1), info = info)
    }
  }
})

test_that("T's thresholds together keep their digits in a tight cluster far from the lowest", {
  skip_if(identical(Sys.getenv("QUORLIN_MEMCHECK"), "true"),
          "needs the x87 extended format")
  # the lowest threshold takes the 1 and 2 with the cluster; the other sees
  # the upper half of the cluster only, 1e6 away from the lowest value
  set.seed(8)
  x <- c(1, 2, 1e6 + runif(1500))
  u <- c(1, 1e6 + 0.5)
  e <- quorlin:::curve_engine(x, "pareto", u, backend = "fast", threads = 1)
  ref <- engine_reference(x, u, "pareto")
  expect_lt(max(abs(e$estimate / ref$estimate - 1)), 1e-12)
  expect_equal(e$var_unbiased, ref$var_unbiased, tolerance = 1e-9)
  # the higher threshold alone gives the same bits
  one <- quorlin:::curve_engine(x, "pareto", u[2], backend = "fast", threads = 1)
  expect_identical(one$estimate, e$estimate[2])
  expect_identical(one$var_unbiased, e$var_unbiased[2])
})
