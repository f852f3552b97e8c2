# The tail above a start: maximum-likelihood alpha and T against plain-R sums,
# the interval's parts, the likelihood-ratio tests against direct fits of
# the truncated alternatives, the capped stopping rule, and one estimate
# shared by tail_start(), tail_test() and the diagnostic.

test_that("alpha at each candidate is k / sum(log(x / u)) over the values at or above u", {
  set.seed(2)
  x <- sort(1 / runif(300)^(1 / 1.7))
  ks <- c(300, 150, 41, 3)
  ref <- vapply(ks, function(k) {
    u <- x[300 - k + 1]
    s <- 0
    for (v in x[x >= u]) s <- s + log(v / u)
    k / s
  }, 0)
  expect_equal(quorlin:::tail_mle_path(x, ks), ref, tolerance = 1e-12)
})

test_that("alpha is that of T over the tail's pairs; its interval joins three", {
  set.seed(4)
  cases <- list(pareto = 1 / runif(400)^(1 / 2), burr = ((1 - runif(400))^(-1) - 1)^(1 / 3),
                t4 = abs(rt(400, 4)))
  slow_used <- logical(0)
  for (x in cases) {
    u <- sort(x)[201]
    z <- x[x >= u]
    ta <- quorlin:::tail_alpha_at(z, u, 0.9)
    k <- length(z)
    S <- sum(log(z / u))
    # T over all pairs of the tail, by a plain double loop
    tot <- 0
    for (i in 1:(k - 1)) for (j in (i + 1):k) tot <- tot + abs(z[j] - z[i]) / (z[i] + z[j])
    expect_equal(ta$level[["value"]], tot / choose(k, 2), tolerance = 1e-12)
    expect_equal(ta$estimate, pareto_alpha(ta$level[["value"]]))
    expect_equal(ta$ml, k / S)
    expect_equal(ta$exact, qgamma(c(0.05, 0.95), k - 1) / S)
    zq <- qnorm(0.95)
    t_int <- pareto_alpha(ta$level[["value"]] + c(1, -1) * zq * ta$level[["se"]])
    # the extended fit's interval at the level 2 * 0.9 - 1
    epd <- ta$epd * exp(c(-1, 1) * qnorm(0.9) / qnorm(0.95) * log(ta$epd_int[2] / ta$epd))
    # and the fit with rho = -1/2 where it improves on the Pareto tail at 20%
    ly <- log(z / u)
    ly <- ly[ly > 0]
    e2 <- quorlin:::epd_fit(ly, -1 / 2)
    ll0 <- sum(dexp(ly, length(ly) / S, log = TRUE) - ly)
    p2 <- pchisq(2 * max(e2$loglik - ll0, 0), 1, lower.tail = FALSE)
    expect_equal(ta$epd_slow$p.value, p2)
    slow_used <- c(slow_used, p2 < 0.2 && e2$se_log <= 0.4)
    slow <- if (p2 < 0.2 && e2$se_log <= 0.4) e2$alpha * exp(c(-1, 1) * qnorm(0.9) * e2$se_log)
    expect_equal(ta$conf.int, range(ta$exact, t_int, epd, slow, ta$estimate))
    expect_true(ta$conf.int[1] <= ta$estimate && ta$estimate <= ta$conf.int[2])
    expect_gt(diff(quorlin:::tail_alpha_at(z, u, 0.99)$conf.int), diff(ta$conf.int))
    # the same values in another unit and order: the same bits
    tb <- quorlin:::tail_alpha_at(rev(z) * 2^-20, u * 2^-20, 0.9)
    expect_identical(tb[c("estimate", "conf.int", "level")], ta[c("estimate", "conf.int", "level")])
  }
  # the Pareto sample's extended fit adds nothing; the |t4| sample's does
  expect_identical(slow_used, c(FALSE, TRUE, TRUE))
})

test_that("the extended Pareto and generalised Pareto fits match direct fits in both parameters", {
  set.seed(21)
  cases <- list(pareto = 1 / runif(400)^(1 / 1.5), burr = ((1 - runif(400))^(-1) - 1)^(1 / 3),
                t4 = abs(rt(400, 4)), lnorm = rlnorm(400, 0, 1.2), weibull = rweibull(400, 0.6))
  nm_best <- function(starts, nll) {
    fits <- lapply(starts, function(s0) optim(s0, nll, control = list(maxit = 5000, reltol = 1e-14)))
    fits[[which.min(vapply(fits, `[[`, 0, "value"))]]
  }
  for (nm in names(cases)) {
    x <- sort(cases[[nm]])
    z <- x[x >= x[301]]
    ly <- log(z / z[1])
    ly <- ly[ly > 0]
    k <- length(ly)
    # the extended Pareto likelihood in (log alpha, delta), plainly, at both
    # second-order parameters
    for (rho in c(-1, -1 / 2)) {
      tau <- rho * k / sum(ly)
      yt <- (exp(ly))^tau
      lower <- max(-1, 1 / tau)
      nll_e <- function(p) {
        a <- exp(p[1]); d <- p[2]
        h <- 1 + d - d * yt; g <- 1 + d * (1 - (1 + tau) * yt)
        if (d <= lower || any(h <= 0) || any(g <= 0)) return(1e300)
        -sum(log(a) - (a + 1) * ly - (a + 1) * log(h) + log(g))
      }
      ref <- nm_best(list(c(log(k / sum(ly)), 0), c(log(k / sum(ly)), 0.5),
                          c(log(k / sum(ly)), lower / 2)), nll_e)
      e <- quorlin:::epd_fit(ly, rho)
      expect_gte(e$loglik, -ref$value - 1e-7)
      # (delta = 0 is the Pareto tail: the fit is never worse)
      expect_gte(e$loglik, -nll_e(c(log(k / sum(ly)), 0)) - 1e-9)
      expect_equal(e$alpha, exp(ref$par[1]), tolerance = 1e-4)
      # (against a Hessian by finite differences)
      expect_equal(e$se_log, sqrt(solve(optimHess(c(log(e$alpha), e$delta), nll_e))[1, 1]),
                   tolerance = 3e-3)
    }
    # the generalised Pareto likelihood in (log sigma, xi) over the excesses
    ex <- z / z[1] - 1
    nll_g <- function(p) {
      s <- exp(p[1]); xi <- p[2]
      t <- 1 + xi * ex / s
      if (any(t <= 0)) return(1e300)
      length(ex) * log(s) + (1 + 1 / xi) * sum(log(t))
    }
    ref <- nm_best(list(c(log(mean(ex)), 0.3), c(log(mean(ex)), 1), c(log(mean(ex)), -0.2)), nll_g)
    lt <- quorlin:::light_test(z, z[1])
    ll_exp <- -length(ex) * log(mean(ex)) - length(ex)
    expect_gte(lt$statistic, 2 * (-ref$value - ll_exp) - 1e-6)
    expect_equal(lt$xi, ref$par[2], tolerance = 1e-4)
  }
})

test_that("the likelihood-ratio tests match direct fits of the truncated alternatives", {
  set.seed(8)
  cases <- list(pareto = 1 / runif(300)^(1 / 1.5), weibull = rweibull(300, 0.6) + 1,
                lnorm = rlnorm(300, 0, 1.5))
  for (nm in names(cases)) {
    x <- cases[[nm]]
    u <- sort(x)[101]
    y <- x[x >= u] / u
    k <- length(y)
    a <- k / sum(log(y))
    ll_p <- sum(log(a) - (a + 1) * log(y))
    # plain fits: Weibull survival exp(-(y / s)^b + (1 / s)^b), lognormal
    # density over its survival at 1, by a general optimiser
    nll_w <- function(p) {
      b <- exp(p[1]); s <- exp(p[2])
      -sum(dweibull(y, b, s, log = TRUE) - pweibull(1, b, s, lower.tail = FALSE, log.p = TRUE))
    }
    nll_l <- function(p) {
      -sum(dlnorm(y, p[1], exp(p[2]), log = TRUE) - plnorm(1, p[1], exp(p[2]), lower.tail = FALSE,
                                                          log.p = TRUE))
    }
    fw <- suppressWarnings(min(vapply(list(c(log(0.5), 0), c(0, 0), c(-2, -3)), function(s0) optim(s0, nll_w, control = list(maxit = 5000, reltol = 1e-14))$value, 0)))
    fl <- suppressWarnings(min(vapply(list(c(0, 0), c(-5, 1)), function(s0) optim(s0, nll_l, control = list(maxit = 5000, reltol = 1e-14))$value, 0)))
    lr <- quorlin:::tail_lr_tests(x[x >= u], u)
    expect_identical(lr$alternative, c("lnorm", "weibull"))
    # the package's fits are as good as the plain ones, to 0.001 (the
    # Pareto limit is reached by the package's, not always by optim's)
    expect_lte(lr$loglik_ratio[2], ll_p + fw + 1e-3)
    expect_lte(lr$loglik_ratio[1], ll_p + fl + 1e-3)
    expect_equal(lr$corrected, lr$loglik_ratio + log(k) / 2)
    expect_identical(lr$preferred == "pareto", lr$corrected > quorlin:::lr_margin)
    expect_equal(lr$p.value, 2 * pnorm(-abs(lr$statistic)))
  }
  # a clearly stretched-exponential tail is told apart, a Pareto one is not
  w <- quorlin:::tail_lr_tests(sort(cases$weibull)[101:300], sort(cases$weibull)[101])
  expect_identical(w$preferred[2], "weibull")
  p <- quorlin:::tail_lr_tests(sort(cases$pareto)[101:300], sort(cases$pareto)[101])
  expect_identical(p$preferred, c("pareto", "pareto"))
})

test_that("no candidate in the top run of passes is rejected", {
  si <- quorlin:::start_index
  sr <- quorlin:::stop_rule
  cases <- list(
    list(p = c(0, 0, 0, 0, 0, 0, 0.001, 0.2, 0.3), q = 0.1, rule = "forwardstop", j = 8L),
    list(p = c(0, 0.5, 0.6, 0.7), q = 0.1, rule = "forwardstop", j = sr(c(0, 0.5, 0.6, 0.7), "forwardstop", 0.1)),
    list(p = c(0, 0, 0, 0.01), q = 0.1, rule = "forwardstop", j = 5L),
    list(p = c(0, 0, 0.2, 0.01, 0.5), q = 0.1, rule = "strongstop",
         j = min(sr(c(0, 0, 0.2, 0.01, 0.5), "strongstop", 0.1), 5L)),
    list(p = c(0, 0, 0, 0, 0.05, 0.5), q = 0.05, rule = "first", j = 5L))
  for (cs in cases) expect_identical(si(cs$p, cs$rule, cs$q), cs$j)
  m <- rbind(cases[[1]]$p, rev(cases[[1]]$p))
  expect_identical(si(m, "forwardstop", 0.1), c(si(m[1, ], "forwardstop", 0.1),
                                                 si(m[2, ], "forwardstop", 0.1)))
})

test_that("tail_test at a start reports the estimate and interval tail_start reports there", {
  set.seed(6)
  x <- c(rlnorm(1200), qlnorm(0.8) / runif(300)^(1 / 1.8))
  ts <- tail_start(x, conf.level = 0.9)
  tt <- tail_test(x, "pareto", tail_threshold = ts$threshold, conf.level = 0.9, B = 19)
  expect_identical(unname(tt$estimate), unname(ts$estimate))
  # the start's interval is the test's joined with the exact intervals at
  # the higher candidates (the start's own uncertainty, which a test at a
  # given start does not have)
  join <- quorlin:::join_higher_exact
  expect_identical(as.numeric(ts$conf.int),
                   join(as.numeric(tt$conf.int), sort(x), ts$n_tail, ts$candidates$n_tail, 0.9))
  expect_true(ts$conf.int[1] <= tt$conf.int[1] && tt$conf.int[2] <= ts$conf.int[2])
  tf <- tail_test(x, "pareto", tail_fraction = ts$n_tail / length(x), conf.level = 0.9, B = 19)
  expect_identical(unname(tf$estimate), unname(ts$estimate))
  # a tail of the whole sample, whose level the start takes from its grid
  xp <- 3 / runif(600)^(1 / 2)
  ps <- tail_start(xp, light_families = character(0))
  expect_identical(ps$n_tail, length(xp))
  pt <- tail_test(xp, "pareto", tail_threshold = ps$threshold, B = 19)
  expect_identical(unname(pt$estimate), unname(ps$estimate))
  expect_identical(as.numeric(ps$conf.int),
                   join(as.numeric(pt$conf.int), sort(xp), ps$n_tail, ps$candidates$n_tail, 0.95))
  expect_identical(ps$level, quorlin:::tail_level(xp))
  # the level is carried: confint, tail_quantile and tail_prob at 90%
  expect_identical(colnames(confint(ts)), c("5 %", "95 %"))
  expect_equal(unname(confint(ts)[1, ]), as.numeric(ts$conf.int))
  expect_identical(tail_quantile(ts, 0.999), tail_quantile(ts, 0.999, conf.level = 0.9))
  expect_identical(tail_prob(ts, 100), tail_prob(ts, 100, conf.level = 0.9))
  expect_false(identical(tail_quantile(ts, 0.999), tail_quantile(ts, 0.999, conf.level = 0.95)))
  # the diagnostic names the tail's alpha apart from the whole sample's
  d <- tail_diagnostic(x, n_grid = 8, B = 19, order_stats = FALSE)
  expect_named(coef(d), c("gamma", "lnorm", "pareto"))
  expect_identical(rownames(confint(d)), c("gamma", "lnorm", "pareto"))
  expect_identical(coef(d$tail_start), d$tail_start$estimate)
  expect_warning(ta <- coef(d)[["tail_alpha"]], class = "quorlin_warning_deprecated")
  expect_equal(ta, d$tail_start$estimate[[1]])
  expect_warning(ct <- confint(d, "tail_alpha", level = 0.8), class = "quorlin_warning_deprecated")
  expect_equal(unname(ct[1, ]), unname(confint(d$tail_start, level = 0.8)[1, ]))
})

test_that("the status keeps its reasons and the alternatives' tests as values", {
  set.seed(12)
  w <- tail_start(rweibull(2000, 0.6))
  expect_s3_class(w$reasons$light, "data.frame")
  expect_named(w$alternatives, c("alternative", "loglik_ratio", "statistic", "p.value",
                                 "p_nested", "corrected", "preferred"))
  if (w$status != "not_found") {
    expect_identical(w$status, "not_distinguished")
    expect_true(nrow(w$reasons$light) > 0)
  }
  p <- tail_start(1 / runif(1000)^(1 / 2))
  expect_identical(p$status, "pareto")
  expect_identical(nrow(p$reasons$light), 0L)
  expect_true(all(p$alternatives$preferred == "pareto"))
})

test_that("the capped rule on a matrix of p-values agrees with it row by row", {
  set.seed(21)
  P <- matrix(runif(400 * 9)^3, 400, 9)
  P[1:50, ] <- 0
  P[51:100, 7:9] <- 0.5
  for (rule in c("forwardstop", "strongstop", "first")) for (q in c(0.05, 0.1)) {
    rows <- vapply(seq_len(nrow(P)), function(i) quorlin:::start_index(P[i, ], rule, q), 1L)
    expect_identical(quorlin:::start_index(P, rule, q), rows)
  }
})

test_that("the alternatives' tests and the extended fit do not depend on units or order", {
  set.seed(31)
  x <- c(rlnorm(700), qlnorm(0.75) / runif(250)^(1 / 2.5))
  base <- tail_start(x)
  by2 <- tail_start(x * 2^-7)
  perm <- tail_start(rev(x))
  expect_identical(by2$alternatives, base$alternatives)
  expect_identical(by2$light$fits, base$light$fits)
  expect_identical(by2$second_order, base$second_order)
  expect_identical(perm$alternatives, base$alternatives)
  expect_identical(perm$light$fits, base$light$fits)
  expect_identical(perm$estimate, base$estimate)
  by37 <- tail_start(x * 3.7)
  expect_identical(by37$n_tail, base$n_tail)
  expect_identical(by37$status, base$status)
  expect_identical(by37$alternatives$preferred, base$alternatives$preferred)
  expect_equal(by37$alternatives$loglik_ratio, base$alternatives$loglik_ratio, tolerance = 1e-6)
  expect_equal(by37$light$fits$loglik_ratio, base$light$fits$loglik_ratio, tolerance = 1e-6)
  expect_equal(by37$second_order$alpha, base$second_order$alpha, tolerance = 1e-6)
})

test_that("the interval at a chosen start joins the exact intervals at the higher candidates", {
  set.seed(12)
  x <- c(rgamma(1900, 2), qgamma(0.95, 2) / runif(100)^(1 / 2))
  ts <- tail_start(x)
  skip_if(!is.finite(ts$threshold))
  s <- sort(x)
  k <- ts$n_tail
  # a plain-R loop over the candidates above the start with at least k / 4
  # values: the exact interval of a Pareto tail above each
  ci <- range(quorlin:::tail_alpha_at(s[s >= ts$threshold], ts$threshold, 0.95, ts$level)$conf.int)
  for (kj in unique(ts$candidates$n_tail)) {
    if (kj >= k || kj < k / 4) next
    z <- s[(length(s) - kj + 1):length(s)]
    S <- sum(log(z / z[1]))
    ci <- range(ci, qgamma(c(0.025, 0.975), kj - 1) / S)
  }
  expect_equal(as.numeric(ts$conf.int), ci, tolerance = 1e-12)
  expect_equal(unname(confint(ts)[1, ]), as.numeric(ts$conf.int))
  # at another level, the same join
  ci90 <- confint(ts, level = 0.9)[1, ]
  expect_true(ci90[1] >= ts$conf.int[1] && ci90[2] <= ts$conf.int[2])
})

test_that("the coefficient-of-variation test is the score test of the log-excesses, at its 5% point", {
  cv <- quorlin:::cv_test
  set.seed(4)
  # against the formula in plain R, in any unit
  z <- 2 / runif(300)^(1 / 1.7)
  L <- log(z[z > 2] / 2)
  zs <- sqrt(length(L)) * (mean(L^2) / (2 * mean(L)^2) - 1)
  expect_equal(cv(c(2, z), 2)$statistic, zs, tolerance = 1e-12)
  expect_identical(cv(c(2, z) * 2^30, 2^31)$statistic, cv(c(2, z), 2)$statistic)
  expect_identical(cv(c(2, z) * 2^30, 2^31)$m, length(L))
  # the critical value: the 5% point of the statistic over Pareto tails of
  # 100 values (whatever alpha), within the Monte Carlo error of 4000 draws
  st <- vapply(seq_len(4000), function(i) cv(1 / runif(100)^(1 / (1 + i %% 3)), 1)$statistic, 0)
  expect_lt(abs(mean(st < quorlin:::cv_critical(100)) - 0.05), 0.012)
  # a stretched tail (the top of a Weibull 0.5 sample) is rejected, and a
  # Pareto tail of 1000 values is not
  w <- sort(rweibull(5000, 0.5))
  expect_true(cv(w[4001:5000], w[4001])$rejects)
  expect_false(cv(1 / runif(1000)^(1 / 2), 1)$rejects)
  expect_false(cv(1 / runif(5)^(1 / 2), 1)$rejects)
})

test_that("the status needs the truncated likelihood-ratio tests beside the CV test where the tail is at most 80% of the sample", {
  ac <- quorlin:::alternative_checks
  lr <- function(pref) data.frame(alternative = c("lnorm", "weibull"), preferred = pref,
                                  p.value = c(0.3, 0.2), stringsAsFactors = FALSE)
  cases <- list(
    list(pref = c("pareto", "pareto"), k = 50, n = 300, rows = character(0)),
    list(pref = c("lnorm", "pareto"), k = 50, n = 300, rows = "lnorm"),
    list(pref = c("lnorm", "weibull"), k = 240, n = 300, rows = c("lnorm", "weibull")),
    list(pref = c("lnorm", "weibull"), k = 241, n = 300, rows = character(0)),
    list(pref = c(NA, NA), k = 50, n = 300, rows = character(0)))
  for (cs in cases) {
    out <- ac(lr(cs$pref), cs$k, cs$n)
    expect_identical(out$check, cs$rows)
    expect_identical(out$value, c(lnorm = 0.3, weibull = 0.2)[cs$rows], ignore_attr = TRUE)
  }
  # a lognormal (sdlog 2) tail above the 90% quantile of a lognormal body:
  # the CV test passes above the start, the truncated lognormal and
  # Weibull tails fit as well, and the sentence says so
  set.seed(8)
  k <- rbinom(1, 300, 0.1)
  x <- c(qlnorm(runif(300 - k) * 0.9),
         qlnorm(0.9) * qlnorm(0.9 + 0.1 * runif(k), 0, 2) / qlnorm(0.9, 0, 2))
  f <- tail_start(x, B = 99)
  expect_false(f$cv$rejects)
  expect_lte(f$n_tail, 240)
  expect_identical(f$status, "not_distinguished")
  expect_identical(f$reasons$light$check, c("lnorm", "weibull"))
  expect_match(paste(capture.output(print(f)), collapse = " "), "a lognormal tail fits as well")
  # a Pareto sample whose tail is the whole sample: the truncated fits
  # preferring a bend do not void the status (the whole-sample fits judge
  # those families there)
  set.seed(3)
  p <- tail_start(1 / runif(150)^(1 / 1.5), B = 99)
  expect_true(any(p$alternatives$preferred %in% c("lnorm", "weibull")))
  expect_identical(p$status, "pareto")
})
