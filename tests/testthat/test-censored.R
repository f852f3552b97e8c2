# Records with censored values and deductibles.

# The expected kernel of a pair by quadrature, from its definition: Y
# Pareto(1, alpha) above each censored value's limit.
ref_m1 <- function(a, cval, alpha) {
  # a exact, the other value c Y
  f <- function(t) abs(tanh((log(cval) + t / alpha - log(a)) / 2)) * exp(-t)
  stats::integrate(f, 0, Inf, rel.tol = 1e-12, subdivisions = 2000)$value
}
ref_m2 <- function(c1, c2, alpha) {
  g <- function(t) vapply(t, function(s) ref_m1(c1 * exp(s / alpha), c2, alpha), 0) * exp(-t)
  stats::integrate(g, 0, Inf, rel.tol = 1e-9, subdivisions = 2000)$value
}
# T with expected kernels over all pairs, in plain loops
ref_censored_T <- function(z, obs, alpha) {
  k <- length(z)
  s <- 0
  for (i in 1:(k - 1)) for (j in (i + 1):k) {
    s <- s + if (obs[i] && obs[j]) abs(z[j] - z[i]) / (z[i] + z[j])
    else if (obs[i]) ref_m1(z[i], z[j], alpha)
    else if (obs[j]) ref_m1(z[j], z[i], alpha)
    else ref_m2(z[i], z[j], alpha)
  }
  2 * s / (k * (k - 1))
}

capped_sample <- function(n = 600, alpha = 1.5, cap_share = 0.15, seed = 1) {
  set.seed(seed)
  x <- c(rlnorm(0.8 * n), qlnorm(0.8) / runif(0.2 * n)^(1 / alpha))
  lim <- stats::quantile(x, 1 - 0.2 * cap_share, names = FALSE)
  list(x = pmin(x, lim), censored = x >= lim, limit = lim, raw = x)
}

test_that("the expected-kernel T agrees with plain loops over all pairs, and its root with the loops' root", {
  set.seed(2)
  k <- 14
  z <- sort(1 / runif(k)^(1 / 1.7))
  obs <- rep(c(TRUE, TRUE, FALSE), length.out = k)
  for (alpha in c(0.8, 1.7, 3)) {
    s <- quorlin:::censored_pairs(z, obs, alpha)
    full <- quorlin:::censored_pairs(z, obs, alpha, rows = TRUE)
    got <- 2 * (full[[1]] + s[[2]]) / (k * (k - 1))
    expect_equal(got, ref_censored_T(z, obs, alpha), tolerance = 1e-8)
    expect_equal(s[[3]], pareto_level(alpha), tolerance = 1e-10)
    # the rows add up to twice the pair sum
    expect_equal(sum(attr(full, "rows")), 2 * (full[[1]] + full[[2]]), tolerance = 1e-12)
  }
  fit <- quorlin:::censored_alpha_at(z, obs, z[1], 0.95)
  root <- stats::uniroot(function(a) ref_censored_T(z, obs, a) - pareto_level(a),
                         c(0.8, 4), tol = 1e-9)$root
  expect_equal(fit$estimate, root, tolerance = 1e-6)
  expect_true(fit$conf.int[1] <= fit$estimate && fit$estimate <= fit$conf.int[2])
  # one value exact and one censored, far apart and near: m1 and m2 by quadrature
  for (lam in c(-4, -0.2, 0, 0.01, 3)) {
    expect_equal(.Call(quorlin:::`_quorlin_expected_kernel`, 2.5, lam, FALSE),
                 ref_m1(exp(lam), 1, 2.5), tolerance = 1e-9)
  }
  expect_equal(.Call(quorlin:::`_quorlin_expected_kernel`, 1.5, 0, TRUE), pareto_level(1.5),
               tolerance = 1e-10)
})

test_that("the roots of several tails at once are each tail's own root, its row variance and slope those of the pair sums", {
  set.seed(4)
  y <- sort(c(rlnorm(60), 2 / runif(90)^(1 / 1.8)))
  lim <- stats::quantile(y, 0.85, names = FALSE)
  obs <- y < lim
  y <- pmin(y, lim)
  o <- order(y, !obs)
  y <- y[o]
  obs <- obs[o]
  first <- c(120L, 40L, 90L)
  ml <- vapply(first, function(f) quorlin:::censored_ml(y[f:150], obs[f:150], y[f]), 0)
  all <- quorlin:::censored_roots(y, obs, first, ml)
  for (j in seq_along(first)) {
    r <- as.list(all[j, ])
    z <- y[first[j]:150]
    ob <- obs[first[j]:150]
    k <- length(z)
    # alone, the same to the last bit
    expect_identical(unname(quorlin:::censored_roots(z, ob, 1L, ml[j])[1, ]), unname(all[j, ]))
    # against the pair sums read pair by pair, and a root of theirs
    gap <- function(a) {
      s <- quorlin:::censored_pairs(z, ob, a, rows = TRUE)
      2 * (s[[1]] + s[[2]]) / (k * (k - 1)) - s[[3]]
    }
    root <- stats::uniroot(gap, c(ml[j] / 3, ml[j] * 3), tol = 1e-12)$root
    expect_equal(r$alpha, root, tolerance = 1e-7)
    at <- quorlin:::censored_pairs(z, ob, r$alpha, rows = TRUE)
    expect_equal(r$T, 2 * (at[[1]] + at[[2]]) / (k * (k - 1)), tolerance = 1e-10)
    expect_equal(r$level, pareto_level(r$alpha), tolerance = 1e-10)
    expect_equal(r$row_variance, stats::var(attr(at, "rows") / (k - 1)), tolerance = 1e-9)
    d <- 1e-3 * root
    dlev <- (pareto_level(root + d) - pareto_level(root - d)) / (2 * d)
    dgap <- (gap(root + d) - gap(root - d)) / (2 * d)
    expect_equal(r$slope, abs(dlev) / abs(dgap), tolerance = 1e-5)
    expect_gt(r$row_variance, 0)
  }
  # a tail with no root in reach gets NA, and bad positions a classed error
  expect_true(is.na(quorlin:::censored_roots(y, obs, 150L, 1)[1, "alpha"]))
  expect_error(quorlin:::censored_roots(y, obs, 0L, 1), "positions")
  expect_error(quorlin:::censored_roots(rev(y), obs, 1L, 1), "ascending")
})

test_that("a tail capped at one limit over a third of its values still finds its start near the true one", {
  set.seed(11)
  n <- 2000
  u0 <- qlnorm(0.8)
  x <- c(qlnorm(runif(0.8 * n) * 0.8), u0 / runif(0.2 * n)^(1 / 2.5))
  lim <- u0 * 0.3^(-1 / 2.5)
  fit <- tail_start(pmin(x, lim), censored = x >= lim)
  expect_true(is.finite(fit$threshold))
  # the candidates reach the true start, whose tails above hold more capped
  # values than exact ones within a few thresholds
  expect_gte(max(fit$candidates$threshold), 0.95 * u0)
  expect_true(fit$conf.int[1] <= fit$estimate && fit$estimate <= fit$conf.int[2])
  expect_identical(fit$candidates$alpha[fit$candidates$chosen], fit$estimate[[1]])
})

test_that("with nothing censored and no deductible the answers are today's, bit for bit", {
  s <- capped_sample()
  x <- s$raw
  plain <- tail_start(x)
  expect_identical(tail_start(x, censored = rep(FALSE, length(x))), plain)
  expect_identical(tail_start(x, limit = Inf), plain)
  expect_identical(tail_start(x, censored = FALSE, limit = NA), plain)
  # (the status warns on this sample, the same both ways)
  expect_identical(suppressWarnings(tail_quantile(x, censored = rep(FALSE, length(x)))),
                   suppressWarnings(tail_quantile(plain)))
  expect_identical(suppressWarnings(tail_prob(x, 50, limit = Inf)),
                   suppressWarnings(tail_prob(plain, 50)))
  # the exact pairs' sum is T's, in the same order
  z <- sort(x)[501:600]
  p <- quorlin:::censored_pairs(z, rep(TRUE, 100), 1.5, rows = TRUE)
  expect_identical(2 * p[[1]] / (100 * 99), t_scalar(z, z[1]))
  expect_identical(p[[2]], 0)
})

test_that("one deductible gives the start, alpha and interval of the values at or above it, per payment", {
  s <- capped_sample()
  d <- sort(s$raw)[200]
  x <- s$raw[s$raw >= d]
  a <- tail_start(x, deductible = d)
  b <- tail_start(x)
  for (f in c("threshold", "n_tail", "estimate", "conf.int", "status")) {
    expect_identical(a[[f]], b[[f]])
  }
  expect_match(paste(capture.output(print(a)), collapse = " "), "per payment")
  expect_true(all(grepl("per payment", tail_quantile(a)$basis)))
  # per-value deductibles: candidates below the largest too, each value
  # Pareto above its own bound; the answers per payment above the largest
  dd <- rep(c(d, d * 1.5), length.out = length(x))
  ok <- x >= dd
  e <- tail_start(x[ok], deductible = dd[ok])
  expect_s3_class(e, "quorlin_tail_start_deductibles")
  expect_true(any(e$candidates$threshold < d * 1.5))
  expect_true(all(grepl(sprintf("loss >= %s", quorlin:::format_record(d * 1.5)),
                        suppressWarnings(tail_quantile(e))$basis)))
})

test_that("capped values move alpha back towards the truth, and the record can be given three ways", {
  skip_if_not_installed("survival")
  s <- capped_sample(2000, cap_share = 0.3, seed = 3)
  flags <- tail_start(s$x, censored = s$censored)
  lims <- tail_start(s$x, limit = s$limit)
  surv <- tail_start(survival::Surv(s$x, !s$censored))
  expect_identical(flags$estimate, lims$estimate)
  expect_identical(flags$estimate, surv$estimate)
  expect_s3_class(flags, "quorlin_tail_start_incomplete")
  at <- flags$threshold
  naive <- flags$incomplete$naive
  expect_gt(abs(naive - 1.5), abs(flags$estimate - 1.5))
  out <- paste(capture.output(print(flags)), collapse = " ")
  expect_match(out, sprintf("%d values at or above", flags$n_tail))
  expect_match(out, "censored at their limits")
  q <- tail_quantile(flags, c(0.5, 0.999))
  expect_identical(q$method, c("kaplan-meier", "pareto"))
  expect_true(q$lower[2] < q$estimate[2] && q$estimate[2] < q$upper[2])
  # an interval at another level is built as the object's own
  expect_equal(confint(flags, level = 0.95 + 1e-12), confint(flags), tolerance = 1e-8)
  expect_lt(diff(confint(flags, level = 0.8)[1, ]), diff(confint(flags)[1, ]))
  pr <- tail_prob(flags, c(1, 100))
  expect_true(all(pr$estimate > 0 & pr$estimate < 1))
})

test_that("the answer is free of the unit and of the record's order", {
  s <- capped_sample(800, cap_share = 0.15, seed = 4)
  f <- tail_start(s$x, censored = s$censored)
  g <- tail_start(s$x * 2^10, censored = s$censored)
  expect_identical(g$estimate, f$estimate)
  expect_identical(g$threshold, f$threshold * 2^10)
  h <- tail_start(s$x * 1e6, limit = s$limit * 1e6)
  expect_equal(h$estimate, f$estimate, tolerance = 1e-10)
  o <- sample(length(s$x))
  expect_identical(tail_start(s$x[o], censored = s$censored[o])$estimate, f$estimate)
})

test_that("inconsistent records stop with a classed error naming the argument and the first offending value", {
  x <- c(5, 7, 9, 12, 20)
  cases <- list(
    list(args = list(censored = c(TRUE, FALSE)), arg = "censored", index = NA),
    list(args = list(censored = c(FALSE, NA, FALSE, FALSE, FALSE)), arg = "censored", index = 2),
    list(args = list(censored = "yes"), arg = "censored", index = NA),
    list(args = list(limit = c(10, 10)), arg = "limit", index = NA),
    list(args = list(limit = 10), arg = "limit", index = 4),
    list(args = list(limit = c(Inf, Inf, Inf, -1, Inf)), arg = "limit", index = 4),
    list(args = list(limit = c(Inf, 30, 30, 30, 30), censored = c(TRUE, FALSE, FALSE, FALSE, FALSE)),
         arg = "limit", index = 1),
    list(args = list(deductible = 6), arg = "deductible", index = 1),
    list(args = list(deductible = c(1, 2, 10, 1, 1)), arg = "deductible", index = 3),
    list(args = list(deductible = c(1, 2)), arg = "deductible", index = NA),
    list(args = list(deductible = NA), arg = "deductible", index = 1)
  )
  for (cs in cases) {
    err <- tryCatch(do.call(tail_start, c(list(x), cs$args)), error = function(e) e)
    expect_s3_class(err, "quorlin_error_incomplete")
    expect_s3_class(err, "quorlin_error_input")
    expect_identical(err$arg, cs$arg)
    expect_identical(as.numeric(err$index), as.numeric(cs$index))
    if (!is.na(cs$index)) expect_match(conditionMessage(err), sprintf("Value %d|value %d", cs$index, cs$index))
  }
  skip_if_not_installed("survival")
  err <- tryCatch(tail_start(survival::Surv(x, x + 1, type = "interval2")), error = function(e) e)
  expect_s3_class(err, "quorlin_error_incomplete")
  expect_identical(err$arg, "x")
  err <- tryCatch(tail_start(survival::Surv(x, rep(1, 5)), censored = rep(FALSE, 5)),
                  error = function(e) e)
  expect_identical(err$arg, "censored")
})

test_that("G and S are withheld on records, with the reason; T is given, exact above a deductible", {
  s <- capped_sample(600, cap_share = 0.15, seed = 5)
  d <- sort(s$raw)[150]
  x <- s$raw[s$raw >= d]
  for (fam in c("gamma", "lnorm")) {
    err <- tryCatch(tail_curve(x, fam, deductible = d), error = function(e) e)
    expect_s3_class(err, "quorlin_error_incomplete")
    expect_match(conditionMessage(err), "deductible")
    err <- tryCatch(tail_test(s$x, fam, censored = s$censored), error = function(e) e)
    expect_match(conditionMessage(err), "censored at their limits")
  }
  dg <- tail_diagnostic(x, deductible = d)
  expect_s3_class(dg, "quorlin_diagnostic_incomplete")
  expect_null(dg$gamma)
  expect_match(paste(capture.output(print(dg)), collapse = " "), "withheld")
  # truncation alone: T's curve and test are those of the values at or above it
  expect_identical(tail_curve(x, "pareto", deductible = d, n_grid = 6),
                   tail_curve(x, "pareto", n_grid = 6))
  expect_identical(tail_test(x, "pareto", deductible = d)$p.value,
                   tail_test(x, "pareto")$p.value)
  # censoring: the curve is the censoring-aware T at each threshold
  cv <- tail_curve(s$x, "pareto", censored = s$censored, n_grid = 6)
  y <- sort(s$x)
  i <- nrow(cv)
  z <- s$x >= cv$threshold[i]
  o <- order(s$x[z], s$censored[z])
  f <- quorlin:::censored_alpha_at(s$x[z][o], !s$censored[z][o], cv$threshold[i])
  expect_equal(cv$alpha[i], f$estimate, tolerance = 1e-12)
  tt <- tail_test(s$x, "pareto", censored = s$censored, tail_threshold = qlnorm(0.8))
  expect_true(is.finite(tt$p.value) && tt$p.value > 0 && tt$p.value <= 1)
  fit <- tail_start(s$x, censored = s$censored)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
  expect_silent(plot(tail_start(x, deductible = d)))
})

test_that("values below detection limits count in n only, the candidates above the largest limit", {
  skip_if_not_installed("survival")
  s <- capped_sample(800, cap_share = 0, seed = 1)
  x <- s$raw
  dl <- sort(x)[100]
  below <- x < dl
  xs <- ifelse(below, dl, x)
  f <- tail_start(survival::Surv(xs, as.numeric(!below), type = "left"))
  expect_identical(f$n, 800L)
  expect_true(all(f$candidates$threshold > dl))
  # with the limits far below the tail, the start is the plain one's
  expect_identical(f$threshold, tail_start(x)$threshold)
  expect_match(paste(capture.output(print(f)), collapse = " "), "below their detection limits")
  q <- suppressWarnings(tail_quantile(f, 0.999))
  expect_identical(q$method, "pareto")
  err <- tryCatch(tail_start(survival::Surv(xs, xs + 1, type = "interval2")), error = function(e) e)
  expect_s3_class(err, "quorlin_error_incomplete")
})

test_that("a record answers from its Pareto tail, never from a whole-sample family fitted as if complete", {
  set.seed(1)
  x <- rlnorm(600)
  d <- qlnorm(0.3)
  y <- x[x >= d]
  # whatever the tail's status, the answer is the Pareto tail's: the families
  # are fitted to complete samples and cannot answer for a truncated one
  q <- suppressWarnings(tail_quantile(y, 0.99, deductible = d))
  expect_identical(attr(q, "model")$model, "pareto")
  expect_match(q$basis, "per payment")
})

test_that("the truncated alternatives' likelihood ratios with censored terms are the complete tail's when nothing is censored, and tell a capped lognormal tail", {
  set.seed(21)
  z <- sort(2 / runif(300)^(1 / 1.6))
  a <- quorlin:::censored_lr_tests(z, rep(TRUE, 300), 2)
  b <- quorlin:::tail_lr_tests(z, 2)
  expect_equal(a$loglik_ratio, b$loglik_ratio, tolerance = 1e-4)
  expect_identical(a$preferred, b$preferred)
  # a lognormal tail capped at one limit: the truncated lognormal is
  # preferred, and taking the capped values as exact would misplace it
  w <- sort(rlnorm(4000, 0, 1))
  w <- w[w >= 1]
  lim <- stats::quantile(w, 0.7, names = FALSE)
  obs <- w < lim
  lr <- quorlin:::censored_lr_tests(pmin(w, lim), obs, 1)
  expect_lt(lr$loglik_ratio[1], -10)
  expect_identical(lr$preferred[1], "lnorm")
  # a capped Pareto tail: neither alternative is preferred
  cap <- stats::quantile(z, 0.8, names = FALSE)
  lp <- quorlin:::censored_lr_tests(pmin(z, cap), z < cap, 2)
  expect_identical(lp$preferred, c("pareto", "pareto"))
})
