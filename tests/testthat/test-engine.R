engine <- function(...) quorlin:::curve_engine(...)

# The observations of a positive sample with at least one partner at each
# threshold u by the family's pair test: where "auto" puts a threshold with
# fewer than 150 pairs per such observation on the exact backend.
partner_rows <- function(x, family, u) {
  s <- sort(x)
  n <- length(s)
  pass <- switch(family, gamma = function(a, b, t) a + b > t,
                 lnorm = function(a, b, t) a * b > t,
                 pareto = function(a, b, t) a >= t & b >= t)
  vapply(u, function(t) {
    sum(pass(s[-n], s[n], t)) + pass(s[n], s[n - 1], t)
  }, 0)
}

# Samples with ties and integer data, and thresholds on each family's scale
# strictly between sample values (where T's two partner rules agree).
engine_cases <- function() {
  set.seed(31)
  x_int <- sample(1:20, 60, replace = TRUE)
  list(
    list(x = rlnorm(150), u = list(gamma = c(0.3, 1.5, 4, 9), lnorm = c(0.05, 1, 6, 20),
                                   pareto = c(0.3, 1.01, 3.3))),
    list(x = round(rgamma(80, 2), 1), u = list(gamma = c(1, 3.05, 8), lnorm = c(0.5, 3.05, 12),
                                               pareto = c(0.55, 2.05, 4.05))),
    list(x = x_int, u = list(gamma = c(5, 20, 31), lnorm = c(10, 99.5, 250),
                             pareto = c(1.5, 10.5, 16.5))),
    list(x = 1 / runif(40)^(1 / 1.5), u = list(gamma = c(2.5, 5, 12), lnorm = c(1.5, 6, 20),
                                               pareto = c(1.05, 1.7, 3.1)))
  )
}

# Covariances agree relative to the scale of their row and column (a
# variance that is zero up to rounding takes the scale of the largest).
expect_cov_equal <- function(got, ref, tol, info) {
  sd <- sqrt(abs(diag(ref)))
  scale <- pmax(outer(sd, sd), 1e-6 * max(abs(ref)))
  expect_lt(max(abs(got - ref) / scale), tol, label = info)
}

test_that("the engine matches the all-pairs reference with either backend", {
  for (case in engine_cases()) {
    for (family in c("gamma", "lnorm", "pareto", "pareto_strict")) {
      u <- case$u[[sub("_strict", "", family)]]
      ref <- engine_reference(case$x, u, family)
      for (backend in c("exact", "fast", "summed")) {
        info <- sprintf("%s, %s, n = %d", family, backend, length(case$x))
        e <- engine(case$x, family, u, jackknife = TRUE, backend = backend, threads = 1)
        expect_identical(names(e), c("threshold", "estimate", "pairs", "share",
                                     "exceedances", "var_unbiased", "var_jackknife",
                                     "var_bootstrap", "cov", "backend"))
        expect_identical(e$threshold, u)
        expect_identical(e$pairs, ref$pairs, info = info)
        expect_identical(e$backend, rep(sub("summed", "fast", backend), length(u)),
                         info = info)
        expect_equal(e$estimate, ref$estimate, tolerance = 1e-12, info = info)
        expect_equal(e$share, ref$share, tolerance = 1e-14, info = info)
        expect_equal(e$var_unbiased, ref$var_unbiased, tolerance = 1e-9, info = info)
        expect_equal(e$var_jackknife, ref$var_jackknife, tolerance = 1e-9, info = info)
        expect_cov_equal(e$cov, ref$cov, 1e-9, info)
        expect_identical(e$var_bootstrap, rep(NA_real_, length(u)))
        exceed <- if (family %in% c("pareto", "pareto_strict")) {
          vapply(u, function(t) sum(case$x >= t), 0)
        } else {
          rep(NA_real_, length(u))
        }
        expect_identical(e$exceedances, exceed, info = info)
      }
    }
  }
})

test_that("exact thresholds give the thirteen routines' bits", {
  comp <- list(gamma = g_comp, lnorm = s_comp, pareto = t_comp, pareto_strict = t_comp)
  var <- list(gamma = var_gamma, lnorm = var_lnorm, pareto = var_pareto,
              pareto_strict = var_pareto)
  for (case in engine_cases()) {
    x <- case$x
    for (family in names(comp)) {
      base <- sub("_strict", "", family)
      # for pareto_strict also at the sample values themselves
      u <- c(case$u[[base]], if (family == "pareto_strict") sort(x)[c(3, 20, 35)])
      e <- engine(x, family, u, jackknife = TRUE, backend = "auto", threads = 2)
      info <- sprintf("%s, n = %d", family, length(x))
      rows <- partner_rows(x, base, u)
      expect_identical(e$backend == "fast", rows > 0 & e$pairs >= 150 * rows, info = info)
      ex <- e$backend == "exact"
      c3 <- vapply(u, function(t) comp[[family]](x, t), numeric(3))
      expect_identical(e$estimate[ex], c3[1, ex], info = info)
      expect_identical(e$share[ex], c3[3, ex], info = info)
      expect_identical(e$var_unbiased[ex],
                       vapply(u[ex], function(t) var[[family]](x, t, "unbiased"), 0),
                       info = info)
      # the jackknife by leave-one-out sums, against n recomputations
      jk <- vapply(u, function(t) var[[family]](x, t, "jackknife"), 0)
      expect_equal(e$var_jackknife, jk, tolerance = 1e-10, info = info)
    }
  }
  # a sample large enough for both backends under "auto"
  set.seed(2)
  x <- rlnorm(400)
  u <- c(0.2, 2, 15, 60)
  e <- engine(x, "gamma", u)
  expect_identical(e$backend, c("fast", "exact", "exact", "exact"))
  rows <- partner_rows(x, "gamma", u)
  expect_identical(rows > 0 & e$pairs >= 150 * rows, c(TRUE, FALSE, FALSE, FALSE))
  expect_identical(e$var_unbiased[2:4], c(var_gamma(x, 2), var_gamma(x, 15), var_gamma(x, 60)))
  expect_equal(e$var_unbiased[1], var_gamma(x, 0.2), tolerance = 1e-10)
})

test_that("the covariance of exact and summed thresholds together matches the reference", {
  # under "auto" the exact thresholds' rows are taken block by block beside
  # the summed ones': thresholds with rows from the first observation on
  # (G's high ones; T's at or below 0) sit below the summed blocks' rows
  set.seed(8)
  x <- rlnorm(400)
  top <- sort(x)[390:397]
  # (T's between sample values, where its two partner rules agree)
  t_high <- (top[1] + top[2]) / 2
  grids <- list(gamma = c(0.2, 2, top[8], 1.9 * top[8]), lnorm = c(0.01, 0.5, top[8], 0.9 * top[8]^2),
                pareto = c(-1, 0, 0.3, 1, t_high), pareto_strict = c(0, 0.4, 1.2, t_high))
  for (family in names(grids)) {
    u <- grids[[family]]
    e <- engine(x, family, u, jackknife = TRUE, threads = 2L)
    expect_true(any(e$backend == "exact") && any(e$backend == "fast"), label = family)
    ref <- engine_reference(x, u, family)
    expect_equal(e$var_unbiased, ref$var_unbiased, tolerance = 1e-9, info = family)
    expect_cov_equal(e$cov, ref$cov, 1e-9, family)
    # and the covariance alone, without the rows the jackknife keeps
    expect_identical(engine(x, family, u, threads = 1L)$cov, e$cov, info = family)
  }
})

test_that("exact rows taken over many blocks and waves agree with the summed path", {
  # more rows than one block (2048) and, on the exact backend, many small
  # blocks (300 thresholds): the exact thresholds' sums are carried from
  # block to block and wave to wave
  set.seed(12)
  x <- rlnorm(5000)
  s <- sort(x)
  grids <- list(gamma = 2 * s[c(100, 2500, 4950, 4990)],
                pareto = c(-1, s[c(100, 2500, 4000, 4995)] * (1 + 1e-9)))
  for (family in names(grids)) {
    u <- grids[[family]]
    auto <- engine(x, family, u, threads = 2L)
    expect_true(any(auto$backend == "exact") && any(auto$backend == "fast"), label = family)
    exact <- engine(x, family, u, backend = "exact", threads = 2L)
    expect_cov_equal(auto$cov, exact$cov, 1e-9, family)
    expect_identical(engine(x, family, u, threads = 1L), auto, info = family)
  }
  u <- seq(0.5, 30, length.out = 300)
  one <- engine(x[1:3000], "lnorm", u, backend = "exact", threads = 1L)
  two <- engine(x[1:3000], "lnorm", u, backend = "exact", threads = 2L)
  expect_identical(one, two)
  sub <- engine(x[1:3000], "lnorm", u[c(1, 150, 300)], backend = "exact", threads = 2L)
  expect_identical(sub$cov, one$cov[c(1, 150, 300), c(1, 150, 300)])
})

test_that("T's two partner rules at thresholds equal to sample values", {
  x <- c(1, 2, 2, 3, 3, 3, 4, 5, 5, 6, 7, 8, 9, 9, 10)
  u <- c(2, 3, 5, 9)
  for (backend in c("exact", "fast")) {
    ge <- engine(x, "pareto", u, jackknife = TRUE, backend = backend)
    strict <- engine(x, "pareto_strict", u, jackknife = TRUE, backend = backend)
    ref <- engine_reference(x, u, "pareto")
    # the >= rule throughout: the reference of that rule
    expect_equal(ge$var_unbiased, ref$var_unbiased, tolerance = 1e-10)
    expect_cov_equal(ge$cov, ref$cov, 1e-9, backend)
    # the same estimate for both rules; the strict variance is var_pareto's
    expect_equal(strict$estimate, ge$estimate, tolerance = 1e-14)
    expect_equal(ge$estimate, vapply(u, function(t) t_scalar(x, t), 0), tolerance = 1e-14)
    vp <- vapply(u, function(t) var_pareto(x, t, "unbiased"), 0)
    if (backend == "exact") expect_identical(strict$var_unbiased, vp)
    expect_equal(strict$var_unbiased, vp, tolerance = 1e-10)
    expect_false(isTRUE(all.equal(ge$var_unbiased, vp)))
    # the jackknife leaves values out of the estimate's own rule in both
    jk <- vapply(u, function(t) var_pareto(x, t, "jackknife"), 0)
    expect_equal(ge$var_jackknife, jk, tolerance = 1e-10)
    expect_equal(strict$var_jackknife, jk, tolerance = 1e-10)
  }
})

test_that("results do not depend on the number of threads", {
  # large enough (n m >= 2e5) for the engine to start its threads
  set.seed(5)
  x <- rgamma(4000, 1.5)
  for (family in c("gamma", "pareto_strict")) {
    u <- default_grid(x, sub("_strict", "", family), n_grid = 50)
    for (backend in c("auto", "exact", "fast", "summed")) {
      one <- engine(x, family, u, jackknife = TRUE, backend = backend, threads = 1L)
      two <- engine(x, family, u, jackknife = TRUE, backend = backend, threads = 2L)
      expect_identical(one, two, info = paste(family, backend))
    }
  }
  # the bootstrap spreads blocks of resamples over the threads
  y <- x[1:300]
  for (backend in c("auto", "fast")) {
    set.seed(9)
    one <- engine(y, "lnorm", c(0.2, 1, 3), B = 40L, backend = backend, threads = 1L)
    set.seed(9)
    two <- engine(y, "lnorm", c(0.2, 1, 3), B = 40L, backend = backend, threads = 2L)
    expect_identical(one, two, info = backend)
  }
})

test_that("the summed sums are the same for the sample times a power of two", {
  # the nodes come from ratios of pair sums, which 2^k leaves as they are;
  # the diagnostic's T, taken on the tail start's scaled sample, relies on it
  set.seed(15)
  x <- sort(1 / runif(5000)^(1 / 1.5))
  for (family in c("gamma", "lnorm", "pareto")) {
    sp <- if (family == "lnorm") 2 else 1
    u <- default_grid(x, family, n_grid = 6)
    ref <- engine(x, family, u, backend = "summed")
    for (k in c(-3, -1, 1, 5)) {
      got <- engine(x * 2^k, family, u * 2^(k * sp), backend = "summed")
      expect_identical(got[c("estimate", "var_unbiased", "cov")],
                       ref[c("estimate", "var_unbiased", "cov")], info = paste(family, k))
    }
  }
  d <- tail_diagnostic(x, n_grid = 8, B = 19, order_stats = FALSE)
  expect_identical(d$pareto$estimate, tail_curve(x, "pareto", n_grid = 8)$estimate)
})

test_that("the bootstrap follows R's stream and the existing resampling", {
  set.seed(6)
  x <- rlnorm(60)
  u <- c(0.5, 1.5, 4)
  set.seed(1)
  a <- engine(x, "lnorm", u, B = 40L)
  after <- runif(1)
  set.seed(1)
  b <- engine(x, "lnorm", u, B = 40L)
  expect_identical(a, b)
  set.seed(1)
  runif(40 * 60)   # one set of B * n uniforms for all thresholds
  expect_identical(after, runif(1))
  # at one threshold: the resamples of var_lnorm(), the variance in two passes
  for (family in c("gamma", "lnorm", "pareto")) {
    f <- get(paste0("var_", family))
    for (t in u) {
      set.seed(3)
      e <- engine(x, family, t, B = 50L)$var_bootstrap
      set.seed(3)
      expect_equal(e, f(x, t, "bootstrap", 50L), tolerance = 1e-12, info = family)
    }
  }
  # the replicates behind it, also by the fast backend
  set.seed(4)
  reps <- quorlin:::curve_replicates(x, "gamma", u, 30L, backend = "fast")
  set.seed(4)
  e <- engine(x, "gamma", u, B = 30L, backend = "fast")
  expect_identical(dim(reps), c(30L, 3L))
  share <- e$share
  expect_equal(e$var_bootstrap, 60 * share * apply(reps, 2, stats::var), tolerance = 1e-12)
  # the variances of replicates drawn elsewhere are the engine's own
  expect_identical(quorlin:::bootstrap_variances(reps, share, 60, "gamma"),
                   e$var_bootstrap)
  # NA rules: T has none without pairs; G and S need a finite variance
  r2 <- cbind(c(0.1, 0.2, 0.4), c(0.3, NA, NA), c(0.1, 0.3, 0.2))
  expect_identical(is.na(quorlin:::bootstrap_variances(r2, c(0.5, 0.5, 0), 10, "pareto")),
                   c(FALSE, TRUE, TRUE))
  expect_identical(is.na(quorlin:::bootstrap_variances(r2, c(0.5, 0.5, 0), 10, "gamma")),
                   c(FALSE, TRUE, FALSE))
  expect_error(quorlin:::bootstrap_variances(r2, 0.5, 10, "gamma"), "one column per share")
  expect_error(quorlin:::engine_band(c(0.2, 0.3), 0.5, c(1, 1), 10, 0.95), "same length")
})

test_that("engine arguments are checked", {
  x <- c(1, 2, 3, 4, 5)
  cases <- list(
    list(quote(engine(x, "weibull", 1)), "Unknown family"),
    list(quote(engine(x, "gamma", 1, backend = "quick")), "Unknown backend"),
    list(quote(engine(c(x, -1), "gamma", 1, backend = "fast")), "fast backend needs positive"),
    list(quote(engine(x, "lnorm", 0, backend = "fast")), "fast backend needs positive"),
    list(quote(engine(x, "gamma", 1, B = -1L)), "`B` must be zero or"),
    list(quote(engine(x, "gamma", 1, threads = 0L)), "`threads` must be"),
    list(quote(engine(x, "gamma", 1, jackknife = NA)), "`jackknife` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # samples too small for a variance, thresholds nothing passes, no grid
  e <- engine(c(2, 1), "gamma", c(0, 10), jackknife = TRUE)
  expect_identical(e$pairs, c(1, 0))
  expect_identical(e$var_unbiased, c(NA_real_, NA_real_))
  e <- engine(x, "pareto", 100, B = 5L)
  expect_identical(c(e$estimate, e$pairs, e$var_bootstrap), c(NA_real_, 0, NA_real_))
  e <- engine(x, "gamma", numeric(0))
  expect_identical(e$cov, matrix(numeric(0), 0, 0))
  expect_identical(engine(x, "gamma", 1, covariance = FALSE)$cov, NULL)
})

test_that("long computations can be interrupted, the stream stored back", {
  skip_on_cran()
  skip_under_memcheck()  # the bound of a few seconds means nothing there
  x <- rlnorm(200)
  calls <- list(
    function() .Call("_quorlin_var_gamma", x, 1, "bootstrap", 1e7L, PACKAGE = "quorlin"),
    function() .Call("_quorlin_ci_pareto", x, c(0.5, 1), "bootstrap", 1e7L, 0.95,
                     PACKAGE = "quorlin"),
    function() engine(x, "gamma", c(1, 2), B = 1e6L, threads = 2L)
  )
  for (call in calls) {
    set.seed(1)
    start <- .Random.seed
    t0 <- proc.time()[["elapsed"]]
    got <- tryCatch({
      setTimeLimit(elapsed = 1, transient = TRUE)
      suppressMessages(call())
    }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupted",
    finally = setTimeLimit())
    expect_match(got, "time limit")
    expect_lt(proc.time()[["elapsed"]] - t0, 10)
    expect_false(identical(.Random.seed, start))
  }
})

test_that("below four values the covariance is NA, like the unbiased variance", {
  for (x in list(c(1, 2), c(1, 2, 3))) {
    r <- quorlin:::curve_engine(x, "gamma", 0.5, threads = 1L)
    expect_true(is.na(r$cov[1, 1]))
    expect_true(is.na(r$var_unbiased))
  }
  expect_length(quorlin:::curve_engine(c(1, 2, 3, 4), "gamma", numeric(0), B = 5L,
                                       threads = 1L)$estimate, 0)
})

test_that("each threshold's results are its own, whatever the thresholds computed before it", {
  # every thread keeps its buffers from one threshold to the next: a
  # threshold must give the same bits alone, in any order, and after
  # thresholds with more or fewer rows and pairs
  set.seed(11)
  x <- c(rlnorm(3000), 1 / runif(1000))
  for (family in c("gamma", "lnorm", "pareto", "pareto_strict")) {
    u <- default_grid(x, sub("_strict", "", family), n_grid = 12)
    for (backend in c("auto", "fast", "summed")) {
      all <- engine(x, family, u, jackknife = TRUE, backend = backend, threads = 1L)
      back <- engine(x, family, rev(u), jackknife = TRUE, backend = backend, threads = 1L)
      info <- paste(family, backend)
      for (field in c("estimate", "pairs", "share", "var_unbiased", "var_jackknife", "backend")) {
        expect_identical(rev(back[[field]]), all[[field]], info = paste(info, field))
      }
      expect_identical(back$cov[rev(seq_along(u)), rev(seq_along(u))], all$cov, info = info)
      for (j in c(1, 5, length(u))) {
        one <- engine(x, family, u[j], jackknife = TRUE, backend = backend, threads = 1L)
        expect_identical(one$var_unbiased, all$var_unbiased[j], info = paste(info, j))
        expect_identical(one$var_jackknife, all$var_jackknife[j], info = paste(info, j))
        expect_identical(one$estimate, all$estimate[j], info = paste(info, j))
      }
    }
  }
})

test_that("near the largest double the engine works on the pairs as scaled", {
  # pair sums that overflow: each kernel is the one of the same pair times
  # 2^-k, with either backend, and matches the all-pairs reference there
  set.seed(44)
  x <- c(stats::runif(30, 1e307, .Machine$double.xmax), 1e300, 3e306)
  c <- 2^-20
  for (family in c("gamma", "lnorm", "pareto", "pareto_strict")) {
    sp <- if (family == "lnorm") 2 else 1
    # (thresholds between sample values, where T's two partner rules agree)
    u <- switch(sub("_strict", "", family), gamma = c(2e300, 1.5e308), lnorm = c(2e300, 1e307),
                pareto = c(2e300, 5e307))
    ref <- engine_reference(x * c, u * c^sp, family)
    for (backend in c("exact", "fast")) {
      info <- paste(family, backend)
      e <- engine(x, family, u, jackknife = TRUE, backend = backend, threads = 1)
      s <- engine(x * c, family, u * c^sp, jackknife = TRUE, backend = backend, threads = 1)
      expect_identical(e[c("estimate", "pairs", "share", "var_unbiased", "var_jackknife", "cov")],
                       s[c("estimate", "pairs", "share", "var_unbiased", "var_jackknife", "cov")],
                       info = info)
      expect_equal(e$estimate, ref$estimate, tolerance = 1e-12, info = info)
      expect_equal(e$var_unbiased, ref$var_unbiased, tolerance = 1e-9, info = info)
      expect_equal(e$var_jackknife, ref$var_jackknife, tolerance = 1e-9, info = info)
      expect_cov_equal(e$cov, ref$cov, 1e-9, info)
    }
  }
})
