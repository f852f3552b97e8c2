var_funs <- list(gamma = var_gamma, lnorm = var_lnorm, pareto = var_pareto)
# the compiled routines themselves, which take any B (the R functions check
# it with "bootstrap")
var_routines <- lapply(c(gamma = "_quorlin_var_gamma", lnorm = "_quorlin_var_lnorm",
                         pareto = "_quorlin_var_pareto"),
                       function(name) function(...) .Call(name, ..., PACKAGE = "quorlin"))

# Thresholds that leave a good share of pairs qualifying in each family.
var_cases <- function() {
  samples <- fixture_samples()
  list(
    list(x = samples$worked, u = c(0, 4)),
    list(x = samples$ties, u = c(2, 3, 4)),
    list(x = samples$gamma, u = c(0.5, 2, 3.5)),
    list(x = samples$lnorm, u = c(0.3, 1, 2)),
    list(x = samples$pareto, u = c(1.2, 2)),
    list(x = samples$tiny_huge, u = c(1e-250, 1)),
    list(x = samples$zeros, u = c(-1, 0, 1)),
    list(x = samples$negative, u = c(-1, 0.7)),
    list(x = c(1, 2, 6, 10), u = 0),
    list(x = c(1, 2, 3), u = 0)
  )
}

test_that("the unbiased estimate matches the extended-precision reference", {
  skip_slow_reference()
  for (case in var_cases()) {
    for (u in case$u) {
      for (family in names(var_funs)) {
        info <- sprintf("%s, u = %g, x = %s", family, u,
                        paste(signif(case$x, 3), collapse = " "))
        expect_identical(var_funs[[family]](case$x, u, "unbiased", 0L),
                         ref_var(case$x, u, "unbiased", 0L, family), info = info)
      }
    }
  }
})

test_that("the unbiased estimate is the U-statistic identity it stands for", {
  # n p L / p^2 with L from the sums over ordered quadruples of distinct
  # positions (no observation equal to u, so both pair tests agree).
  brute <- function(x, u, family) {
    n <- length(x)
    q <- switch(family, gamma = outer(x, x, "+") > u,
                lnorm = outer(x, x, "*") > u,
                pareto = outer(x >= u, x >= u, "&"))
    diag(q) <- FALSE
    h <- abs(outer(x, x, "-")) / outer(x, x, "+")
    phi <- ifelse(q, h, 0)
    psi <- q * 1
    np <- n * (n - 1) / 2
    U <- sum(phi[upper.tri(phi)]) / np
    p <- sum(psi[upper.tri(psi)]) / np
    theta <- U / p
    idx <- which(outer(seq_len(n), seq_len(n), "!="), arr.ind = TRUE)
    cross <- function(f, g) {
      tot <- 0
      for (a in seq_len(nrow(idx))) {
        i <- idx[a, 1]
        j <- idx[a, 2]
        for (b in seq_len(nrow(idx))) {
          k <- idx[b, 1]
          l <- idx[b, 2]
          if (k != i && k != j && l != i && l != j) tot <- tot + f[i, j] * g[k, l]
        }
      }
      tot / (n * (n - 1) * (n - 2) * (n - 3))
    }
    VU <- U^2 - cross(phi, phi)
    CUp <- U * p - cross(phi, psi)
    Vp <- p^2 - cross(psi, psi)
    n * p * (VU - 2 * theta * CUp + theta^2 * Vp) / p^2
  }
  set.seed(11)
  x <- rgamma(7, 2)
  for (family in names(var_funs)) {
    u <- switch(family, gamma = 2, lnorm = 1, pareto = 0.8)
    est <- brute(x, u, family)
    got <- var_funs[[family]](x, u, "unbiased")
    if (family == "pareto") est <- max(est, 0)
    expect_equal(got, est, tolerance = 1e-10, info = family)
  }
  expect_equal(var_gamma(c(1, 2, 3, 4), 0), 0.0487, tolerance = 1e-2)
  expect_equal(var_lnorm(c(1, 2, 6, 10), 0), -0.094, tolerance = 1e-2)
  expect_identical(var_pareto(c(1, 2, 6, 10), 0), 0)
})

test_that("bootstrap and jackknife match the reference and the stream", {
  for (case in var_cases()) {
    for (u in case$u) {
      for (family in names(var_funs)) {
        info <- sprintf("%s, u = %g, n = %d", family, u, length(case$x))
        f <- var_funs[[family]]
        expect_identical(f(case$x, u, "jackknife", -5L),
                         ref_var(case$x, u, "jackknife", 0L, family), info = info)
        set.seed(42)
        got <- f(case$x, u, "bootstrap", 25L)
        after <- runif(1)
        set.seed(42)
        expected <- ref_var(case$x, u, "bootstrap", 25L, family)
        expect_identical(got, expected, info = info)
        expect_identical(after, runif(1), info = info)
      }
    }
  }
})

test_that("a bootstrap draws exactly B * n uniforms, even for an NA result", {
  x <- c(5, 1, 4, 2, 3)
  for (f in var_routines) {
    set.seed(1)
    f(x, 0.5, "bootstrap", 1L)   # one replicate: NA, but n draws
    a <- runif(1)
    set.seed(1)
    runif(5)
    expect_identical(a, runif(1))
  }
  set.seed(2)
  expect_identical(var_routines$gamma(x, 0.5, "bootstrap", 0L), NA_real_)
  a <- runif(1)
  set.seed(2)
  expect_identical(a, runif(1))
})

test_that("NA rules, B and method errors, one table across the families", {
  err <- "Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'."
  na <- NA_real_
  cases <- list(
    # x, u, method, B, expected: a value, or "error" for the method error
    list(numeric(0), 1, "nonsense", 10L, c(na, na, na)),
    list(7, 1, "", -1L, c(na, na, na)),
    list(c(1, 2, 3), 0, "unbiased", 10L, c(na, na, na)),
    list(c(1, 2, 3), 0, "Jackknife", 10L, "error"),
    list(c(1, 2, 3, 4), 100, "unbiased", 10L, c(na, na, na)),
    list(c(1, 2, 3, 4), 100, "boot", 10L, c("error", "error", na)),
    list(c(1, 2, 3, 4), 0, "unbiased ", 10L, "error"),
    list(c(1, 2, 3, 4), 0, "UNBIASED", 10L, "error"),
    list(c(1, 2, 3, 4), 0, "bootstrap", 0L, c(na, na, na)),
    list(c(1, 2, 3, 4), 0, "bootstrap", 1L, c(na, na, na)),
    list(c(1, 2), 0, "jackknife", 10L, c(na, na, na)),
    list(c(1, 3, 4), 100, "jackknife", 10L, c(na, na, na))
  )
  for (case in cases) {
    expected <- rep_len(case[[5]], 3)
    for (i in seq_along(var_routines)) {
      info <- sprintf("%s: x = %s, u = %g, method = '%s'", names(var_routines)[i],
                      paste(case[[1]], collapse = " "), case[[2]], case[[3]])
      call <- function() var_routines[[i]](case[[1]], case[[2]], case[[3]], case[[4]])
      if (identical(expected[i], "error")) {
        expect_error(call(), err, fixed = TRUE, info = info)
      } else {
        expect_identical(call(), as.numeric(expected[i]), info = info)
      }
    }
  }
  # T with exactly two exceedances among three values keeps one value
  expect_identical(var_pareto(c(1, 3, 4), 3, "jackknife"), NA_real_)
  # a negative or NA B fails before any draw, wherever the bootstrap is
  # reached, as reserving room for B replicates would
  for (f in var_routines) for (B in list(-1L, NA_integer_, NA_real_)) {
    set.seed(3)
    err <- tryCatch(f(c(1, 2, 3, 4), 0, "bootstrap", B), error = function(e) e)
    expect_identical(conditionMessage(err), "vector::reserve")
    expect_s3_class(err, "std::length_error")
    a <- runif(1)
    set.seed(3)
    expect_identical(a, runif(1))
  }
  # B has no effect on the deterministic methods
  x <- c(3, 1, 4, 1, 5, 9, 2, 6)
  for (f in c(var_funs, var_routines)) {
    expect_identical(f(x, 2, "unbiased", -7L), f(x, 2, "unbiased", 5L))
    expect_identical(f(x, 2, "jackknife", -7L), f(x, 2, "jackknife", 5L))
  }
})

test_that("variances handle NA, NaN and infinities without failing", {
  x <- c(1, NA, 3, NaN, Inf, 2, 5, -Inf, 4)
  for (f in var_funs) {
    for (method in c("unbiased", "jackknife", "bootstrap")) {
      v <- f(x, 1.5, method, 20L)
      expect_true(is.double(v) && length(v) == 1)
    }
  }
  # T's unbiased sums meet the NA (a partner of every exceedance): no
  # estimate, and no band, rather than a zero variance
  y <- c(1, NA, 3, 4, 5, 6)
  expect_identical(var_pareto(y, 2, "unbiased"), NA_real_)
  expect_identical(ci_pareto(y, 2, "unbiased"),
                   matrix(NA_real_, 2, 1, dimnames = list(c("lower", "upper"), NULL)))
  expect_identical(var_pareto(c(1, Inf, 3, 4, 5, 6), 2, "unbiased"), NA_real_)
  skip_slow_reference()
  for (family in names(var_funs)) {
    for (method in c("unbiased", "jackknife")) {
      expect_same(var_funs[[family]](x, 1.5, method, 0L),
                  ref_var(x, 1.5, method, 0L, family))
    }
  }
})
