# The models that answer where no Pareto tail is found: their fits and
# profile-likelihood intervals against plain-R oracles, the choice among
# them, and the answers of tail_quantile() and tail_prob().

ns <- asNamespace("quorlin")

# Plain-R oracles: the negative log-likelihood of each model, and its
# profile at (v, P) by a fine grid over the shape refined by optimize().
oracle_nll <- list(
  gpd = function(ex, xi, sigma) {
    t <- 1 + xi * ex / sigma
    if (sigma <= 0 || any(t <= 0)) return(Inf)
    length(ex) * log(sigma) + (1 + 1 / xi) * sum(log(t))
  },
  lnorm = function(s, sdlog, meanlog) -sum(dlnorm(s, meanlog, sdlog, log = TRUE)),
  gamma = function(s, shape, rate) -sum(dgamma(s, shape, rate, log = TRUE)))

oracle_profile <- function(family, data, v, P, zeta = 1, u = 1) {
  f <- function(sh) {
    sc <- switch(family,
      gpd = sh * (v / u - 1) / ((zeta / P)^sh - 1),
      lnorm = log(v) - sh * qnorm(P, lower.tail = FALSE),
      gamma = qgamma(P, sh, lower.tail = FALSE) / v)
    oracle_nll[[family]](data, sh, sc)
  }
  g <- switch(family, gpd = seq(-0.895, 3, by = 0.01), exp(seq(log(0.01), log(50), by = 0.01)))
  vals <- vapply(g, f, 0)
  j <- which.min(vals)
  optimize(f, g[c(max(j - 1, 1), min(j + 1, length(g)))], tol = 1e-12)$objective
}

test_that("each model's fit and profile interval agree with plain-R oracles", {
  set.seed(21)
  s <- sort(rlnorm(120, 0, 0.8))
  k <- 60L
  n <- length(s)
  u <- s[n - k]
  ex <- (s[(n - k + 1):n] - u) / u
  cases <- list(
    list(model = ns$gpd_model(s, k), family = "gpd", data = ex, zeta = k / n, u = u),
    list(model = ns$lnorm_model(s), family = "lnorm", data = s, zeta = 1, u = 1),
    list(model = ns$gamma_model(s), family = "gamma", data = s, zeta = 1, u = 1))
  for (case in cases) {
    m <- case$model
    info <- case$family
    # the fit is the maximum of the likelihood: no start of optim() beats it
    o <- optim(c(m$par[[1]] * 1.1 + 0.01, m$par[[2]] * 0.9),
               function(p) oracle_nll[[case$family]](case$data, p[1], p[2]),
               control = list(reltol = 1e-14, maxit = 5000))
    expect_gte(o$value, m$nll_hat - 1e-7)
    expect_equal(m$nll_hat, oracle_nll[[case$family]](case$data, m$par[[1]], m$par[[2]]),
                 info = info)
    P <- 0.005
    ci <- ns$profile_quantile(m, P, 0.95)
    crit <- qf(0.95, 1, m$size)
    expect_lt(ci[2], ci[1])
    expect_gt(ci[3], ci[1])
    # the ends are where the oracle's profile deviance reaches the
    # critical value (the gpd's quantiles in the data's unit are u times its own)
    for (end in ci[2:3]) {
      dev <- 2 * (oracle_profile(case$family, case$data, end, P, case$zeta, case$u) -
                    m$nll_hat)
      expect_equal(dev, crit, tolerance = 1e-4, info = info)
    }
    # the estimate is the quantile of the fit, and the probability interval
    # is the quantile interval read the other way: at the ends of the
    # quantile's interval, P is the other end of the probability's
    expect_equal(m$surv(m$par, ci[1]), P, info = info)
    pr <- ns$profile_prob(m, ci[3], 0.95)
    expect_equal(pr[3], P, tolerance = 1e-5, info = info)
    pr <- ns$profile_prob(m, ci[2], 0.95)
    expect_equal(pr[2], P, tolerance = 1e-5, info = info)
    pr <- ns$profile_prob(m, ci[1], 0.95)
    expect_true(pr[2] < P && P < pr[3], info = info)
  }
})

test_that("the generalised Pareto fit agrees with evd's, light tails included", {
  skip_if_not_installed("evd")
  for (xi in c(-0.3, 0, 0.4)) {
    set.seed(7)
    x <- sort(1 + evd::rgpd(200, 0, 1, xi))
    m <- ns$gpd_model(x, 100L)
    f <- suppressWarnings(evd::fpot(x, x[100], model = "gpd", std.err = FALSE))
    expect_equal(unname(m$par[["shape"]]), unname(f$estimate[["shape"]]), tolerance = 1e-3,
                 info = format(xi))
    expect_equal(unname(m$par[["scale"]] * x[100]), unname(f$estimate[["scale"]]),
                 tolerance = 1e-3, info = format(xi))
  }
})

test_that("the model that answers is the one the evidence supports, and says why", {
  set.seed(3)
  cases <- list(
    # a Pareto tail above a lognormal body: the Pareto tail answers
    list(x = c(rlnorm(1050), qlnorm(0.7) / runif(450)^(1 / 1.5)), model = "pareto", method = "pareto", words = "Pareto tail answers"),
    # a lognormal sample: the lognormal, not rejected by its whole-curve test
    list(x = rlnorm(300), model = "lnorm", method = "lnorm", words = "lognormal distribution fitted"),
    # too short for the whole-curve tests: the generalised Pareto
    list(x = 1 / runif(45)^(1 / 3), model = "gpd", method = "gpd",
         words = "too small for the whole-curve tests"),
    # a heavy Frechet sample of 400 that both families' tests reject
    list(x = (-log(runif(400)))^-1, model = "gpd", method = "gpd",
         words = "reject every family"))
  for (case in cases) {
    q <- tail_quantile(case$x, c(0.99, 0.999))
    info <- attr(q, "model")
    expect_identical(info$model, case$model, info = case$words)
    expect_identical(q$method, rep(case$method, 2), info = case$words)
    expect_true(all(q$lower < q$estimate & q$estimate < q$upper), info = case$words)
    expect_match(info$message, case$words)
    expect_output(print(q), "answers")
    p <- tail_prob(case$x, q$estimate)
    expect_identical(attr(p, "model")$model, case$model)
    expect_equal(p$estimate, c(0.01, 0.001), tolerance = 1e-6, info = case$words)
  }
})

test_that("a family's interval is joined with the generalised Pareto's", {
  set.seed(11)
  x <- rlnorm(200)
  fit <- tail_start(x)
  tm <- ns$tail_model_of(fit)
  expect_identical(tm$model, "lnorm")
  q <- tail_quantile(fit, 0.99)
  s <- sort(x) / tm$unit
  fam <- ns$profile_quantile(ns$lnorm_model(s), 0.01, 0.95) * tm$unit
  gp <- ns$profile_quantile(tm$gpd, 0.01, 0.95) * tm$unit
  expect_equal(q$estimate, fam[1])
  expect_equal(c(q$lower, q$upper), c(min(fam[2], gp[2]), max(fam[3], gp[3])))
  # below the generalised Pareto's threshold the sample's own interval
  # joins it
  v <- sort(x)[60]
  expect_lt(v, attr(q, "model")$gpd$threshold)
  pr <- tail_prob(fit, v)
  expect_identical(pr$method, "lnorm")
  m <- sum(x > v)
  expect_lte(pr$lower, qbeta(0.025, m, 200 - m + 1))
})

test_that("model answers do not depend on the unit or the order of the sample", {
  set.seed(5)
  x <- rgamma(90, 2)
  ref_q <- tail_quantile(x, c(0.5, 0.99, 0.999))
  ref_p <- tail_prob(x, c(1, 8))
  expect_identical(attr(ref_q, "model")$model %in% c("gamma", "lnorm", "gpd"), TRUE)
  expect_identical(tail_quantile(rev(x), c(0.5, 0.99, 0.999)), ref_q)
  q2 <- tail_quantile(x * 2^20, c(0.5, 0.99, 0.999))
  expect_identical(q2$estimate, ref_q$estimate * 2^20)
  expect_identical(q2$lower, ref_q$lower * 2^20)
  q6 <- tail_quantile(x * 1e6, c(0.5, 0.99, 0.999))
  expect_identical(q6$method, ref_q$method)
  expect_equal(q6[, 2:4], ref_q[, 2:4] * 1e6, tolerance = 1e-6)
  p6 <- tail_prob(x * 1e6, c(1, 8) * 1e6)
  expect_equal(p6[, 2:4], ref_p[, 2:4], tolerance = 1e-6)
  expect_equal(attr(q6, "model")$gpd$threshold, attr(ref_q, "model")$gpd$threshold * 1e6)
})
