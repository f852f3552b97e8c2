# The same question gets the same answer in any unit, in any order, and
# (up to Monte Carlo noise it cannot reach) after rounding noise in the data.

answer <- function(t) c(t$statistic, t$p.value, t$estimate, t$conf.int, t$level)

test_that("tests give the same answer in any unit and any order", {
  set.seed(21)
  samples <- list(small = rlnorm(150, 0, 0.8), large = rgamma(2500, 3))
  factors <- c(2^10, 2^-40, 1.609344, 1e4, 3.7e-5, 1e300 / 2^20)
  for (kind in names(samples)) for (family in c("gamma", "lnorm", "pareto")) {
    x <- samples[[kind]]
    ref <- tail_test(x, family, B = 39)
    expect_identical(answer(tail_test(rev(x), family, B = 39)), answer(ref),
                     info = paste(kind, family, "reversed"))
    expect_identical(answer(tail_test(sample(x), family, B = 39)), answer(ref),
                     info = paste(kind, family, "permuted"))
    for (k in factors) {
      got <- tail_test(x * k, family, B = 39)
      info <- paste(kind, family, k)
      if (log2(k) == round(log2(k))) {
        # a power of two: the same to the last bit, thresholds scaled exactly
        expect_identical(answer(got), answer(ref), info = info)
        expect_identical(got$thresholds, ref$thresholds *
                           k^quorlin:::families[[family]]$scale_power, info = info)
      } else {
        expect_equal(answer(got), answer(ref), tolerance = 1e-9, info = info)
      }
    }
  }
})

test_that("rounding noise in the data cannot move a bootstrap p-value far", {
  # rivers: 141 values, in the bootstrap regime
  x <- as.numeric(rivers)
  for (family in c("gamma", "lnorm", "pareto")) {
    p <- vapply(1:5, function(i) {
      y <- x
      y[i * 20] <- y[i * 20] * (1 + 1e-12)
      tail_test(y, family)$p.value
    }, 0)
    expect_lte(diff(range(c(p, tail_test(x, family)$p.value))), 0.01)
  }
})

test_that("the diagnostic, its plot's numbers and its tidy forms are unit-free", {
  d1 <- tail_diagnostic(rivers, order_stats = FALSE)
  d2 <- tail_diagnostic(rivers * 1.609344, order_stats = FALSE)
  d3 <- tail_diagnostic(rivers * 2^7, order_stats = FALSE)
  s1 <- summary(d1)
  expect_equal(summary(d2)$table, s1$table, tolerance = 1e-9)
  expect_identical(summary(d3)$table, s1$table)
  expect_identical(format(summary(d2)$verdict), format(s1$verdict))
  expect_identical(d3$gamma$threshold, d1$gamma$threshold * 2^7)
  expect_identical(d3$lnorm$threshold, d1$lnorm$threshold * 2^14)
  expect_identical(quorlin:::panel_status(d2$lnorm, s1$verdict),
                   quorlin:::panel_status(d1$lnorm, s1$verdict))
  expect_equal(glance.quorlin_diagnostic(d2)[, -1], glance.quorlin_diagnostic(d1)[, -1],
               tolerance = 1e-9)
})

test_that("samples at the ends of the double range are judged as at moderate scale", {
  set.seed(4)
  x <- runif(300, 1, 2)
  ref <- tail_test(x, "gamma", B = 19)
  for (k in c(2^1000, 2^-1020)) {
    y <- x * k
    expect_identical(answer(tail_test(y, "gamma", B = 19)), answer(ref), info = k)
  }
  # a range products of doubles cannot hold: S says so, G and T still work
  set.seed(3)
  z <- 10^runif(300, -300, 300)
  expect_warning(t <- tail_test(z, "lnorm", B = 19), NA)
  expect_match(t$reason, "orders of magnitude")
  expect_true(is.finite(tail_test(z, "pareto", B = 19)$p.value))
  # a tail spreading far to one side of its median: T over its pairs, as
  # plain R computes it, unspoilt by values scaled past the largest double
  w <- c(10^seq(-300, -250, length.out = 300), 10^seq(250, 300, length.out = 40))
  tw <- tail_test(w, "pareto", tail_threshold = 1e-260, B = 19)
  v <- w[w >= 1e-260]
  r <- outer(v, v, "/")
  h <- (1 - r) / (1 + r)
  expect_equal(unname(tw$estimate), pareto_alpha(mean(h[upper.tri(h)])), tolerance = 1e-10)
  rw <- outer(w, w, "/")
  hw <- (1 - rw) / (1 + rw)
  sw <- tail_start(w, light_families = character(0))
  expect_equal(sw$candidates$T[1], mean(hw[upper.tri(hw)]), tolerance = 1e-12)
  expect_identical(tail_start(w * 2^-40, light_families = character(0))$candidates$T,
                   sw$candidates$T)
  # the diagnostic of such a sample: S not assessed with that reason, no
  # error from a simulated null sample
  expect_warning(d <- tail_diagnostic(z, order_stats = FALSE, n_grid = 8), "orders of magnitude")
  expect_match(summary(d)$verdict$families$reason[2], "orders of magnitude")
  # values near the top of the range: the same curves as at a moderate scale,
  # although their pair sums overflow in the data's unit
  set.seed(5)
  y <- runif(1500, 1e307, 1.79e308)
  s1 <- summary(tail_diagnostic(y, order_stats = FALSE, n_grid = 8))$table
  s2 <- summary(tail_diagnostic(y / 1e300, order_stats = FALSE, n_grid = 8))$table
  expect_equal(s1, s2, tolerance = 1e-9)
})

test_that("the tail start, quantiles and probabilities of subnormal and near-largest samples", {
  # values with 24 significant bits, so that even 2^-1040 x is exact in
  # subnormal doubles: the same sample in another unit
  set.seed(8)
  x <- round(rlnorm(400) * 2^18) / 2^18
  ref <- tail_start(x)
  ref_q <- suppressWarnings(tail_quantile(x, c(0.9, 0.99)))
  at <- ref_q$estimate[2]
  ref_p <- suppressWarnings(tail_prob(x, at))
  cases <- list(
    # factor, exact (a power of two on exact values) or to rounding
    list(2^-1040, TRUE), list(1e-310, FALSE), list(2^1015, TRUE),
    list(1.7e308 / max(x), FALSE), list(3.7e-5, FALSE)
  )
  for (case in cases) {
    k <- case[[1]]
    tol <- if (case[[2]]) 0 else 1e-9
    info <- format(k)
    got <- tail_start(x * k)
    expect_identical(got$status, ref$status, info = info)
    expect_identical(got$n_tail, ref$n_tail, info = info)
    expect_equal(got$estimate, ref$estimate, tolerance = tol, info = info)
    expect_equal(got$threshold / k, ref$threshold, tolerance = max(tol, 1e-14), info = info)
    # (a quantile beyond the data in subnormal doubles keeps fewer bits)
    qtol <- if (k < 2^-1022) 1e-9 else max(tol, 1e-14)
    q <- suppressWarnings(tail_quantile(x * k, c(0.9, 0.99)))
    expect_equal(q$estimate / k, ref_q$estimate, tolerance = qtol, info = info)
    p <- suppressWarnings(tail_prob(x * k, at * k))
    expect_equal(p$estimate, ref_p$estimate, tolerance = max(qtol, 1e-12), info = info)
  }
  d <- tail_diagnostic(x * 1e-310, order_stats = FALSE, n_grid = 8)
  expect_equal(summary(d)$table,
               summary(tail_diagnostic(x, order_stats = FALSE, n_grid = 8))$table,
               tolerance = 1e-9)
})

test_that("grids given by probs select the same pairs in any unit", {
  set.seed(6)
  x <- rgamma(300, 2)
  probs <- c(0, 0.1, 0.5, 0.9, 0.999)
  for (family in c("gamma", "lnorm")) {
    # plain R: the threshold sits just below the K-th largest pair statistic,
    # K the rounded share 1 - probs of all pairs
    st <- outer(x, x, if (family == "gamma") `+` else `*`)
    st <- sort(st[upper.tri(st)], decreasing = TRUE)
    K <- round((1 - probs) * length(st))
    u <- default_grid(x, family, probs = probs)
    expect_identical(length(u), length(probs))
    expect_true(all(u < st[K]), info = family)
    expect_identical(vapply(u, function(v) sum(st > v), 0),
                     vapply(K, function(k) sum(st >= st[k]), 0), info = family)
    ref <- tail_curve(x, family, probs = probs)
    for (k in c(3.7e-5, 1.609344, 2^-20, 1e250)) {
      got <- tail_curve(x * k, family, probs = probs)
      info <- paste(family, k)
      expect_identical(got$pairs, ref$pairs, info = info)
      expect_identical(got$exceedances, ref$exceedances, info = info)
      expect_equal(got$estimate, ref$estimate, tolerance = 1e-12, info = info)
    }
  }
})

test_that("thresholds beyond the largest double in the data's unit are NA, not Inf", {
  set.seed(5)
  y <- runif(600, 1e307, 1.79e308)
  k <- 2^-20   # the same sample where every threshold is a double
  for (family in c("gamma", "lnorm")) {
    small <- tail_curve(y * k, family, n_grid = 8)$threshold
    # in the data's unit: small / k^p, p the family's power (sums 1, products 2)
    p <- quorlin:::families[[family]]$scale_power
    # (exact for a power of two, Inf where it is no double)
    want <- small / k^p
    want[is.infinite(want)] <- NA_real_
    expect_true(anyNA(want), info = family)
    cv <- suppressWarnings(tail_curve(y, family, n_grid = 8))
    expect_false(any(is.infinite(cv$threshold)), info = family)
    expect_identical(cv$threshold, want, info = family)
    expect_false(any(is.infinite(default_grid(y, family, n_grid = 8))), info = family)
  }
  expect_false(any(is.infinite(tail_test(y, "gamma", B = 19)$thresholds)))
  expect_identical(sum(is.na(tail_curve(y, "gamma", n_grid = 8)$threshold)),
                   sum(tail_curve(y * k, "gamma", n_grid = 8)$threshold / k > .Machine$double.xmax))
})

# Every number an object holds, by its path (`$field`, `@attribute`),
# through lists, data frames and attributes: the unit contract is checked
# on all of them, so a field left in an internal unit cannot hide.
unit_leaves <- function(o, path = "") {
  out <- list()
  if (is.list(o)) {
    keys <- if (is.null(names(o))) seq_along(o) else names(o)
    for (i in seq_along(o)) out <- c(out, unit_leaves(o[[i]], paste0(path, "$", keys[i])))
  } else if (is.numeric(o) && !is.null(names(o)) && is.null(dim(o))) {
    # a named vector, element by element (parameters of different units)
    for (i in seq_along(o)) out[[paste0(path, "$", names(o)[i])]] <- as.numeric(o[i])
  } else if (is.numeric(o) || is.character(o) || is.logical(o)) {
    out[[path]] <- if (is.numeric(o)) as.numeric(o) else unname(o)
  }
  skip <- c("names", "class", "row.names", "dim", "dimnames")
  for (a in setdiff(names(attributes(o)), skip)) {
    out <- c(out, unit_leaves(attr(o, a), paste0(path, "@", a)))
  }
  out
}

# Each object with its fields in the data's units (a path pattern and the
# power of the unit they carry; NA for a curve's log10 thresholds, in a
# unit of its own: only their differences mean anything; Inf for a
# logarithm of the data's unit, which moves by log(k)): every other number
# is free of the unit. Text that quotes numbers in the data's units (a data
# name, the answering model's message) is not compared. x * 2^k gives the same
# bits (the data-unit fields scaled exactly), x * 1e6 the same up to
# rounding.
unit_cases <- local({
  tail_test_fields <- c("\\$tail_threshold$" = 1, "\\$tail_start$" = 1,
                        "\\$tail_values$" = 1)
  start_fields <- c("\\$threshold$" = 1, "\\$rule_start$" = 1, "\\$x$" = 1,
                    "\\$candidates\\$threshold$" = 1, "\\$replicates\\$threshold$" = 1,
                    "\\$stability\\$threshold$" = 1)
  curve_fields <- function(pre, p) {
    stats::setNames(c(p, p, NA), paste0(pre, c("\\$threshold$", "@test\\$thresholds$",
                                                   "@log_threshold$")))
  }
  # the model that answers beyond a Pareto tail: a generalised Pareto fit
  # above a threshold, a whole-sample fit of a family
  model_fields <- c("@model\\$gpd\\$threshold$" = 1, "@model\\$gpd\\$scale$" = 1,
                    "@model\\$whole\\$meanlog$" = Inf, "@model\\$whole\\$rate$" = -1,
                    "@model\\$whole\\$scale$" = 1)
  diag_fields <- c(curve_fields("^\\$gamma", 1), curve_fields("^\\$lnorm", 2),
                   curve_fields("^\\$pareto", 1),
                   stats::setNames(start_fields, paste0("^\\$tail_start", names(start_fields))),
                   "^\\$tail_test\\$thresholds$" = 1,
                   stats::setNames(tail_test_fields, paste0("^\\$tail_test", names(tail_test_fields))),
                   "^\\$order_stats\\$threshold$" = 1)
  out <- list(
    "tail_start" = list(make = function(x) tail_start(x, B = 199),
                        fields = stats::setNames(start_fields, paste0("^", names(start_fields)))),
    "tail_test of a tail" = list(
      make = function(x) tail_test(x, "pareto", tail_fraction = 0.2, B = 19),
      fields = c("^\\$thresholds$" = 1, tail_test_fields)),
    "tail_test, gamma" = list(make = function(x) tail_test(x, "gamma", B = 19),
                              fields = c("^\\$thresholds$" = 1)),
    "tail_test, lognormal" = list(make = function(x) tail_test(x, "lnorm", B = 19),
                                  fields = c("^\\$thresholds$" = 2)),
    "tail_curve, lognormal" = list(make = function(x) tail_curve(x, "lnorm", n_grid = 8),
                                   fields = curve_fields("^", 2)),
    "tail_diagnostic" = list(
      make = function(x) tail_diagnostic(x, B = 19, n_grid = 8, max_order = 300),
      fields = diag_fields),
    "tail_diagnostic of a tail" = list(
      make = function(x) tail_diagnostic(x, tail_fraction = 0.2, B = 19, n_grid = 8,
                                         order_stats = FALSE),
      fields = diag_fields),
    "tail_quantile" = list(
      make = function(x) suppressWarnings(tail_quantile(x, c(0.5, 0.99, 0.9999), B = 199)),
      fields = c("^\\$estimate$" = 1, "^\\$lower$" = 1, "^\\$upper$" = 1, model_fields)),
    "tail_prob" = list(
      make = function(x) suppressWarnings(tail_prob(x, c(1, 30) * x[1] / x0, B = 199)),
      fields = c("^\\$q$" = 1, model_fields)))
  # short samples answered by each model other than the Pareto tail: a
  # lognormal and a gamma fitted to the whole sample (joined with the
  # generalised Pareto's intervals), and a generalised Pareto alone; each
  # quantile below and above the generalised Pareto's threshold, each level
  # below it, within the data and beyond it
  set.seed(1)
  short <- list(lnorm = stats::rlnorm(60), gamma = stats::rgamma(80, 2),
                gpd = (stats::runif(45)^-0.7 - 1) / 0.7)
  for (m in names(short)) {
    out[[paste("tail_quantile from", m)]] <- list(
      x = short[[m]], model = m,
      make = function(x) suppressWarnings(tail_quantile(x, c(0.2, 0.5, 0.99, 0.999), B = 199)),
      fields = c("^\\$estimate$" = 1, "^\\$lower$" = 1, "^\\$upper$" = 1, model_fields))
    out[[paste("tail_prob from", m)]] <- list(
      x = short[[m]], model = m,
      make = function(x) suppressWarnings(tail_prob(x, c(0.2, 1, 3) * max(x), B = 199)),
      fields = c("^\\$q$" = 1, model_fields))
  }
  out
})

test_that("every data-unit field of every object moves with the unit, every other stays", {
  set.seed(17)
  x0 <- c(rlnorm(800), qlnorm(0.8) / runif(200)^(1 / 1.5))
  for (cs in names(unit_cases)) {
    case <- unit_cases[[cs]]
    environment(case$make) <- list2env(list(x0 = x0[1]), parent = environment(case$make))
    x <- if (is.null(case$x)) x0 else case$x
    made <- case$make(x)
    # (the row checks the model it is meant to)
    if (!is.null(case$model)) expect_identical(attr(made, "model")$model, case$model, info = cs)
    ref <- unit_leaves(made)
    for (k in c(2^20, 2^-30, 1e6)) {
      got <- unit_leaves(case$make(x * k))
      info <- paste(cs, format(k))
      expect_identical(names(got), names(ref), info = info)
      exact <- log2(k) == round(log2(k))
      for (path in names(ref)) {
        r <- ref[[path]]
        g <- got[[path]]
        hit <- vapply(names(case$fields), grepl, TRUE, x = path)
        p <- if (any(hit)) case$fields[[which(hit)[1]]] else 0
        where <- paste(info, path)
        if (grepl("data.name$|@model\\$message$", path)) next
        if (!is.numeric(r)) {
          expect_identical(g, r, info = where)
        } else if (is.infinite(p)) {
          expect_equal(g, r + log(k), tolerance = 1e-9, info = where)
        } else if (is.na(p)) {
          # differences of log10 thresholds: free of the unit
          if (exact) expect_identical(g - g[1], r - r[1], info = where)
          else expect_equal(g - g[1], r - r[1], tolerance = 1e-9, info = where)
        } else if (exact) {
          expect_identical(g, r * k^p, info = where)
        } else {
          expect_equal(g, r * k^p, tolerance = 1e-9, info = where)
        }
      }
    }
  }
})

test_that("the alpha of a tail near the largest double is that of the tail at a moderate scale", {
  # (the tail's T is taken in its canonical unit: in the data's, its pair
  # sums would overflow)
  set.seed(3)
  x <- c(rlnorm(800), qlnorm(0.8) / runif(200)^(1 / 1.5))
  ref <- tail_test(x, "pareto", tail_fraction = 0.2, B = 19)
  k <- 1.7e308 / max(x)
  got <- tail_test(x * k, "pareto", tail_fraction = 0.2, B = 19)
  expect_equal(got$estimate, ref$estimate, tolerance = 1e-9)
  expect_equal(got$conf.int, ref$conf.int, tolerance = 1e-9)
  expect_equal(got$tail_level, ref$tail_level, tolerance = 1e-9)
})
