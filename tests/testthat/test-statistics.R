test_that("G, S and T match the plain-loop reference to the last bit", {
  samples <- fixture_samples()
  for (name in names(samples)) {
    x <- samples[[name]]
    finite <- x[is.finite(x)]
    grid <- unique(c(-Inf, -1, 0, 1, 4, stats::median(finite) * c(1, 2),
                     max(finite, 0), NaN))
    for (u in grid) {
      info <- sprintf("%s, u = %g", name, u)
      g <- ref_scan_comp(x, u, "gamma")
      s <- ref_scan_comp(x, u, "lnorm")
      t <- ref_t_comp(x, u)
      expect_identical(g_comp(x, u), g, info = info)
      expect_identical(g_scalar(x, u), g[1], info = info)
      expect_identical(s_comp(x, u), s, info = info)
      expect_identical(s_scalar(x, u), s[1], info = info)
      expect_identical(t_comp(x, u), t, info = info)
      expect_identical(t_scalar(x, u), ref_t_scalar_sorted(ref_sort(x), u),
                       info = info)
      expect_identical(t_scalar(x, u), t[1], info = info)
    }
  }
})

test_that("the worked values hold", {
  x <- c(4, 1, 3, 2)
  expect_equal(g_comp(x, 4), c(67 / 210, 67 / 315, 2 / 3), tolerance = 1e-15)
  expect_equal(s_comp(x, 4), c(71 / 315, 71 / 630, 1 / 2), tolerance = 1e-15)
  expect_identical(g_comp(c(1, 3), 4), c(NaN, 0, 0))
  expect_identical(g_comp(c(2, 2, 2), 1), c(0, 0, 1))
  expect_equal(s_scalar(c(-3, -2, -1), 2.5), -31 / 90, tolerance = 1e-15)
  expect_identical(s_scalar(c(-3, -2, 1), 0), NaN)
  expect_equal(t_comp(c(1, 2, 4), 2), c(1 / 3, 1 / 9, 1 / 3), tolerance = 1e-15)
  expect_equal(t_comp(c(1, 2, 4), 1), c(19, 19, 45) / 45, tolerance = 1e-15)
  zero_pair <- t_comp(c(0, 0, -1), 0)
  expect_true(is.nan(zero_pair[1]) && is.nan(zero_pair[2]))
  expect_identical(zero_pair[3], 1 / 3)
})

test_that("too few values or pairs give NA, not an error", {
  cases <- list(numeric(0), 5)
  for (x in cases) {
    expect_identical(g_scalar(x, 1), NA_real_)
    expect_identical(s_comp(x, 1), rep(NA_real_, 3))
    expect_identical(t_scalar(x, 1), NA_real_)
    expect_identical(t_comp(x, 1), rep(NA_real_, 3))
  }
  expect_identical(g_comp(c(1, 2), 10), c(NaN, 0, 0))
  expect_identical(t_scalar(c(1, 2), 1.5), NA_real_)
  expect_identical(t_comp(1:5, NaN), rep(NA_real_, 3))
})

test_that("results ignore the input order and leave the input alone", {
  set.seed(3)
  x <- rlnorm(40)
  keep <- x + 0
  y <- rev(x)
  for (f in list(g_comp, s_comp, t_comp)) {
    expect_identical(f(x, 1), f(y, 1))
  }
  expect_identical(t_rec(x), t_rec(y))
  expect_identical(x, keep)
})

test_that("t_rec matches the plain recursion and t_scalar", {
  samples <- fixture_samples()
  for (name in names(samples)) {
    x <- samples[[name]]
    expect_identical(unname(t_rec(x)), ref_t_rec(x), info = name)
  }
  expect_identical(colnames(t_rec(c(4, 1, 2))), c("threshold", "T"))
  expect_equal(t_rec(c(4, 1, 2)), cbind(threshold = c(1, 2), T = c(19 / 45, 1 / 3)),
               tolerance = 1e-15)
  r <- unname(t_rec(c(1, 2, 2, 3)))
  expect_equal(r[2, 2], t_scalar(c(1, 2, 2, 3), 2), tolerance = 1e-14)
  expect_identical(r[3, 2], t_scalar(c(2, 3), 2))
  zeros <- t_rec(c(0, 0, 1, 2, 3))
  expect_true(is.nan(zeros[1, 2]))
  expect_true(all(is.finite(zeros[-1, 2])))
  set.seed(9)
  y <- rexp(30)
  r <- t_rec(y)
  direct <- vapply(r[, 1], function(u) t_scalar(y, u), 0)
  expect_equal(r[, 2], direct, tolerance = 1e-12)
})

test_that("samples full of NA, NaN and infinities are sorted safely", {
  set.seed(5)
  x <- sample(c(NA, NaN, Inf, -Inf, 0, -0, runif(50)), 400, replace = TRUE)
  keep <- x + 0
  for (u in c(0.5, NaN, Inf)) {
    expect_same(g_comp(x, u), ref_scan_comp(x, u, "gamma"))
    expect_same(s_comp(x, u), ref_scan_comp(x, u, "lnorm"))
    expect_same(t_comp(x, u), ref_t_comp(x, u))
  }
  r <- t_rec(x)
  expect_identical(dim(r), c(399L, 2L))
  expect_identical(x, keep)
  allna <- rep(c(NA, NaN), 500)
  expect_identical(g_comp(allna, 0), c(NaN, 0, 0))
  expect_identical(t_comp(allna, 0), rep(NA_real_, 3))
  expect_true(all(is.na(t_rec(allna)[, 2])))
})

test_that("NA in the sample is walked past by the scan but counts in n", {
  x <- c(1, 2, 3, NA)
  n4 <- (4 * 3) / 2
  expect_identical(g_comp(x, 0), c(g_scalar(1:3, 0), g_comp(1:3, 0)[2] * 3 / n4,
                                   3 / n4))
})

test_that("near the largest double the kernel is that of the scaled sample", {
  # pair sums of these values overflow (and some do not): every kernel must
  # be the one of the same pair times 2^-k, which no sum overflows, so the
  # results are those of the plain-loop reference on the scaled sample
  set.seed(43)
  x <- c(stats::runif(14, 1e307, .Machine$double.xmax), 1e300, 3e306,
         .Machine$double.xmax)
  expect_equal(t_scalar(c(1e308, 1.5e308, 1.7e308), 1e308),
               mean(c(0.5 / 2.5, 0.7 / 2.7, 0.2 / 3.2)), tolerance = 1e-15)
  for (k in c(1, 20, 1000)) {
    c <- 2^-k
    y <- x * c
    for (u in c(0, 1e300, 1e307, 2e307, 3e308)) {
      info <- sprintf("k = %d, u = %g", k, u)
      expect_identical(g_comp(x, u), ref_scan_comp(y, u * c, "gamma"), info = info)
      expect_identical(s_comp(x, u), ref_scan_comp(y, u * c^2, "lnorm"), info = info)
      expect_identical(t_comp(x, u), ref_t_comp(y, u * c), info = info)
      expect_identical(t_scalar(x, u), ref_t_scalar_sorted(ref_sort(y), u * c),
                       info = info)
      expect_identical(g_scalar(x, u), g_comp(x, u)[1], info = info)
      expect_identical(s_scalar(x, u), s_comp(x, u)[1], info = info)
    }
    expect_identical(unname(t_rec(x))[, 2], ref_t_rec(y)[, 2], info = paste("k =", k))
    u <- c(1e300, 1e307, 2e307)
    for (method in c("unbiased", "jackknife", "bootstrap")) {
      info <- paste(method, "k =", k)
      set.seed(2)
      v <- c(var_gamma(x, u[2], method, B = 20L), var_lnorm(x, u[2], method, B = 20L),
             var_pareto(x, u[2], method, B = 20L),
             ci_gamma(x, u, method, B = 20L), ci_lnorm(x, u, method, B = 20L),
             ci_pareto(x, u, method, B = 20L))
      set.seed(2)
      w <- c(var_gamma(y, u[2] * c, method, B = 20L),
             var_lnorm(y, u[2] * c^2, method, B = 20L),
             var_pareto(y, u[2] * c, method, B = 20L),
             ci_gamma(y, u * c, method, B = 20L), ci_lnorm(y, u * c^2, method, B = 20L),
             ci_pareto(y, u * c, method, B = 20L))
      expect_identical(v, w, info = info)
      expect_true(all(is.finite(v)), info = info)
    }
  }
  # a kernel that meets an infinite value is still NaN, as before
  expect_true(is.nan(t_scalar(c(1e308, Inf), 0)))
  expect_true(is.nan(t_rec(c(1.7e308, Inf))[1, 2]))
})
