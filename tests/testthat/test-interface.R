test_that("tail_curve reports what the thin routines compute", {
  # The curve comes from the engine: at its exact thresholds the estimate,
  # share and unbiased band are those of the thin routines to the bit (T off
  # the sample values, where both count the same pairs); the jackknife comes
  # from leave-one-out sums, equal to the n recomputations up to rounding.
  x <- tailsamples$gamma[1:300]
  fams <- list(gamma = list(g_comp, ci_gamma), lnorm = list(s_comp, ci_lnorm),
               pareto = list(t_comp, ci_pareto))
  for (family in names(fams)) {
    u <- default_grid(x, family, n_grid = 6)
    if (family == "pareto") u <- u * (1 + 1e-6)
    comps <- vapply(u, function(t) fams[[family]][[1]](x, t), numeric(3))
    for (method in c("unbiased", "jackknife")) {
      cv <- tail_curve(x, family, thresholds = u, method = method)
      band <- fams[[family]][[2]](x, u, method, 1000L, 0.95)
      ex <- cv$backend == "exact"
      expect_true(sum(ex) >= 4, info = family)
      expect_identical(cv$threshold, u)
      expect_identical(cv$estimate[ex], comps[1, ex])
      expect_identical(cv$share[ex], comps[3, ex])
      expect_equal(cv$estimate, comps[1, ], tolerance = 1e-12)
      if (method == "unbiased") {
        expect_identical(cv$lower[ex], band[1, ex], info = family)
        expect_identical(cv$upper[ex], band[2, ex], info = family)
      }
      expect_equal(cv$lower, band[1, ], tolerance = 1e-9, info = family)
      expect_equal(cv$upper, band[2, ], tolerance = 1e-9, info = family)
    }
    expect_s3_class(cv, "quorlin_curve")
    expect_s3_class(as.data.frame(cv), "data.frame", exact = TRUE)
    expect_null(attr(as.data.frame(cv), "cov"))
  }
  cv <- tail_curve(x, "pareto", thresholds = c(1, 2, 4))
  expect_identical(cv$exceedances, as.numeric(c(sum(x >= 1), sum(x >= 2), sum(x >= 4))))
  expect_identical(cv$pairs, cv$exceedances * (cv$exceedances - 1) / 2)
})

test_that("a sorted sample's distinct values are counted as diff() counts them", {
  cases <- list(numeric(0), 5, c(1, 1, 1), c(1, 2, 2, 3), sort(round(rlnorm(50), 1)),
                c(-Inf, 0, 0, Inf), 1:4)
  for (s in cases) {
    expect_identical(quorlin:::distinct_sorted(s), as.integer(sum(diff(s) > 0) + 1), info = deparse(s))
  }
  expect_identical(quorlin:::distinct_sorted(c(NaN, 1, 2)), NA_integer_)
  expect_identical(quorlin:::distinct_sorted(c(1, NA)), NA_integer_)
})

test_that("the curve carries the engine's backends and covariance", {
  x <- tailsamples$lnorm[1:400]
  u <- default_grid(x, "lnorm", n_grid = 6)
  cv <- tail_curve(x, "lnorm", thresholds = u)
  # the curve is computed in the sample's canonical unit (a power of two)
  cx <- quorlin:::canonical(x)
  e <- quorlin:::curve_engine(cx$x, "lnorm", quorlin:::to_canonical_units(u, "lnorm", cx$e))
  expect_identical(cv$backend, e$backend)
  expect_identical(attr(cv, "cov"), e$cov)
  expect_identical(dim(attr(cv, "cov")), c(6L, 6L))
  # its diagonal is the unbiased variance on the plain scale
  expect_equal(diag(attr(cv, "cov")), e$var_unbiased / (400 * e$share), tolerance = 1e-10)
  # the band of the bootstrap: the engine's variance in the band formula
  set.seed(3)
  b <- tail_curve(x, "lnorm", thresholds = u, method = "boot", B = 40)
  set.seed(3)
  eb <- quorlin:::curve_engine(x, "lnorm", u, B = 40L)
  z <- qnorm(0.975)
  expect_equal(b$upper, pmin(eb$estimate + z * sqrt(eb$var_bootstrap / (400 * eb$share)), 1),
               tolerance = 1e-14)
})

test_that("progress and parallel are checked and explained", {
  x <- tailsamples$pareto[1:100]
  for (bad in list(NA, "yes", 1, c(TRUE, FALSE))) {
    expect_error(tail_curve(x, progress = bad), "`progress` must be NULL, TRUE or FALSE",
                 fixed = TRUE)
    expect_error(tail_diagnostic(x, progress = bad), "`progress` must be NULL, TRUE or FALSE",
                 fixed = TRUE)
  }
  skip_if_not_installed("future.apply")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  set.seed(1)
  expect_message(a <- tail_curve(x, "gamma", method = "boot", B = 20, n_grid = 4,
                                 parallel = TRUE), "one worker")
  set.seed(1)
  expect_identical(a, tail_curve(x, "gamma", method = "boot", B = 20, n_grid = 4))
})

test_that("the progress bar shows only where it should, and an unfinished one is not done", {
  ns <- asNamespace("quorlin")
  old <- options(cli.progress_show_after = 0, cli.dynamic = FALSE, rlang_interactive = FALSE)
  on.exit(options(old))
  # by default: in interactive sessions only, and only for long work
  expect_null(ns$progress_start(NULL, 1e15))
  options(rlang_interactive = TRUE)
  expect_null(ns$progress_start(NULL, 1))
  expect_null(ns$progress_start(FALSE, 1e15))
  options(rlang_interactive = FALSE)
  bar_lines <- function(code) capture.output(code, type = "message")
  # left by an error (or an interrupt) where it stood, closed as stopped
  stopped <- function() {
    bar <- ns$progress_start(TRUE, 10)
    on.exit(ns$progress_end(bar))
    ns$progress_family(bar, "gamma")
    ns$progress_step(bar, 4)
    stop("no more")
  }
  out <- bar_lines(try(stopped(), silent = TRUE))
  expect_match(out[length(out) - 1], "stopped at +40%")
  expect_false(any(grepl("100%", out)))
  # a finished one is done, once
  out <- bar_lines({
    bar <- ns$progress_start(TRUE, 10)
    ns$progress_step(bar, 10)
    ns$progress_done(bar)
    ns$progress_end(bar)
  })
  expect_false(any(grepl("stopped", out)))
  # the bar moves within a family's engine call
  x <- tailsamples$lnorm[1:300]
  set.seed(1)
  out <- bar_lines(tail_curve(x, "lnorm", method = "boot", B = 40, n_grid = 5,
                              progress = TRUE))
  pct <- as.numeric(sub(".* ([0-9]+)% .*", "\\1", grep("%", out, value = TRUE)))
  expect_true(any(pct > 0 & pct < 100))
  expect_false(any(diff(pct) < 0))
})

test_that("the chunked band is one call: same numbers, same random stream", {
  x <- tailsamples$lnorm[1:200]
  u <- default_grid(x, "lnorm", n_grid = 5)
  set.seed(4)
  one <- tail_curve(x, "lnorm", thresholds = u, method = "boot", B = 30,
                    progress = FALSE)
  after_one <- runif(1)
  set.seed(4)
  chunked <- tail_curve(x, "lnorm", thresholds = u, method = "boot", B = 30,
                        progress = TRUE)
  expect_identical(chunked, one)
  expect_identical(runif(1), after_one)
})

test_that("default grids are increasing, on the family's scale and bounded", {
  set.seed(6)
  x <- rgamma(400, 2)
  s <- sort(x)
  n <- length(x)
  brute_count <- function(u, family) {
    v <- switch(family, gamma = outer(s, s, "+"), lnorm = outer(s, s, "*"))
    sum(v[upper.tri(v)] > u)
  }
  for (family in c("gamma", "lnorm")) {
    u <- default_grid(x, family)
    expect_true(all(diff(u) > 0), info = family)
    counts <- vapply(u, brute_count, 0, family = family)
    # from all pairs into the tail
    expect_identical(counts[1], n * (n - 1) / 2)
    expect_true(all(diff(log(counts)) < 0), info = family)
    # the last threshold keeps 30 anchoring values (half the sum, root of the product)
    anchor <- switch(family, gamma = u / 2, lnorm = sqrt(u))
    expect_identical(sum(x >= anchor[length(u)]), 30L)
    # counts found without visiting pairs equal the brute force
    ns <- asNamespace("quorlin")
    expect_identical(vapply(u, function(t) ns$count_pairs(s, t, family), 0), counts)
  }
  u <- default_grid(x, "pareto", n_grid = 12)
  expect_true(all(u %in% x) && all(diff(u) > 0))
  expect_identical(sum(x >= max(u)), 10L)
  expect_identical(min(u), min(x))
  expect_identical(default_grid(x, "pareto", probs = c(0, 0.5)),
                   unname(quantile(x, c(0, 0.5), type = 1)))
  p <- default_grid(x, "gamma", probs = c(0.5, 0.9))
  share <- vapply(p, function(t) g_comp(x, t)[3], 0)
  expect_equal(share, c(0.5, 0.1), tolerance = 0.01)
})

test_that("the level maps hit known values and invert", {
  expect_equal(gamma_level(c(0.5, 1, 2)), c(2 / pi, 0.5, 0.375), tolerance = 1e-12)
  expect_equal(lnorm_level(c(0.5, 1, 2)), c(0.2622532, 0.4504269, 0.6560248),
               tolerance = 1e-6)
  expect_equal(pareto_level(c(0.5, 1, 2)), c(pi / 2 - 1, 2 * log(2) - 1, 0.2274113),
               tolerance = 1e-7)
  # the series for large alpha joins the exact formula smoothly
  a <- 999.99
  expect_equal(pareto_level(a), 1 / (2 * a) - 1 / (4 * a^3) + 1 / (2 * a^5),
               tolerance = 1e-8)
  params <- c(0.05, 0.3, 1, 2.5, 10, 80)
  expect_equal(gamma_shape(gamma_level(params)), params, tolerance = 1e-8)
  expect_equal(lnorm_sdlog(lnorm_level(params[1:5])), params[1:5], tolerance = 1e-7)
  expect_equal(pareto_alpha(pareto_level(params)), params, tolerance = 1e-8)
  expect_identical(gamma_shape(c(0, 1, NA)), c(Inf, 0, NA))
  expect_identical(lnorm_sdlog(c(0, 1)), c(0, Inf))
  expect_error(gamma_level(-1), "must not be negative")
  expect_error(pareto_alpha("a"), "must be numeric")
})

test_that("the level maps hold their precision out to the ends of the double range", {
  skip_if_not_installed("Rmpfr")
  # G from Gamma(k + 1/2) / (sqrt(pi) Gamma(k + 1)) in enough bits that k + 1/2
  # is exact and the lgammas do not cancel
  reference_g <- function(k) {
    bits <- 128 + max(0, ceiling(log2(k)))
    kk <- Rmpfr::mpfr(k, bits)
    Rmpfr::asNumeric(exp(lgamma(kk + 0.5) - lgamma(kk + 1)) / sqrt(Rmpfr::Const("pi", bits)))
  }
  shapes <- sort(c(5e-324, 1e-300, 10^seq(-3, 308, by = 1 / 3), 7.99, 8, 79.99, 80,
                   .Machine$double.xmax))
  want <- vapply(shapes, reference_g, 0)
  got <- gamma_level(shapes)
  expect_true(all(abs(got / want - 1) < 8 * .Machine$double.eps),
              info = paste(format(shapes[abs(got / want - 1) >= 8 * .Machine$double.eps]),
                           collapse = " "))
  # it falls as k^-1/2 / sqrt(pi), never jumping back (0.564 at 1e16 once)
  expect_false(is.unsorted(rev(got)))
  # T for a tail index at the bottom of the double range: psi(alpha / 2)
  # overflows there; T is 1 - 2 log(2) alpha + O(alpha^2), so 1 in doubles
  expect_identical(pareto_level(c(5e-324, 1e-310, 2e-308)), c(1, 1, 1))
  expect_equal(pareto_level(c(1e-300, 1e-200)), c(1, 1), tolerance = 1e-15)
})

test_that("input checks of the friendly interface", {
  x <- tailsamples$pareto[1:50]
  cases <- list(
    list(quote(tail_curve(letters)), "`x` must be a numeric vector, not a character vector"),
    list(quote(tail_curve(factor(1:5))), "not a factor"),
    list(quote(tail_curve(list(1, 2))), "not a list. Use `unlist(x)`"),
    list(quote(tail_curve(c(x, NA))), "1 missing value; use `na.rm = TRUE`"),
    list(quote(tail_curve(c(x, 0, -1))), "2 zero or negative values"),
    list(quote(tail_curve(c(x, Inf))), "1 infinite value"),
    list(quote(tail_curve(c(1, 2, 3))), "at least 4 are needed"),
    list(quote(tail_curve(x, level = 1)), "strictly between 0 and 1"),
    list(quote(tail_curve(x, level = NA)), "strictly between 0 and 1"),
    list(quote(tail_curve(x, level = c(0.9, 0.95))), "strictly between 0 and 1"),
    list(quote(tail_curve(x, method = "boot", B = 5)), "`B` must be a single whole number"),
    list(quote(tail_curve(x, method = "boot", B = 20.5)), "`B` must be a single whole number"),
    list(quote(tail_curve(x, method = "nonsense")), "`method` must be one of"),
    list(quote(tail_curve(x, family = "weibull")), "`family` must be one of"),
    list(quote(tail_curve(x, thresholds = c(1, NA))), "`thresholds` must be"),
    list(quote(tail_curve(x, thresholds = 1, probs = 0.5)), "not both"),
    list(quote(tail_curve(x, probs = 1.2)), "`probs` must be"),
    list(quote(tail_curve(x, na.rm = NA)), "`na.rm` must be TRUE or FALSE"),
    list(quote(tail_diagnostic(x, n_grid = 0)), "`n_grid` must be"),
    list(quote(tail_curve(x, thresholds = c(-1, 2))), "`thresholds` must be positive"),
    list(quote(tail_curve(x, "pareto", probs = c(0.9, 0.5, 0.7))), "`probs` must be increasing"),
    list(quote(tail_curve(matrix(x, ncol = 2))), "pass one sample"),
    list(quote(tail_curve(x, B = 1e6)), "`B` must be a single whole number from 19 to 100000"),
    list(quote(tail_diagnostic(x, B = -1)), "`B` must be a single whole number"),
    list(quote(tail_test(x)), "`family` is missing"),
    list(quote(tail_test(x, "gamma", conf.level = 95)), "`conf.level` must be a single number strictly between 0 and 1, such as 0.95 (95% is 0.95)"),
    list(quote(tail_test(x, "gamma", seed = "a")), "`seed` must be a single whole number"),
    list(quote(tail_test(x, "gamma", B = 10)), "`B` must be a single whole number from 19"),
    list(quote(summary(tail_diagnostic(x, n_grid = 5, order_stats = FALSE), sig.level = 5)),
         "`sig.level` must be a single number strictly between 0 and 1, such as 0.05"),
    list(quote(pareto_alpha(1.5)), "`level` must lie in [0, 1]"),
    list(quote(pareto_alpha(-1)), "`level` must lie in [0, 1]")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # partial matching of choices, NA removal, input untouched
  y <- c(x, NA)
  keep <- y + 0
  cv <- tail_curve(y, "par", method = "jack", na.rm = TRUE, n_grid = 5)
  expect_identical(attr(cv, "method"), "jackknife")
  expect_identical(attr(cv, "family"), "pareto")
  expect_identical(attr(cv, "n"), 50L)
  expect_identical(y, keep)
})

test_that("input messages name the argument and say what to do", {
  x <- tailsamples$pareto[1:50]
  expect_snapshot(error = TRUE, {
    tail_curve(x, family = "paretto")
    tail_curve(x, family = "weibull")
    tail_diagnostic(x, method = "bootsrap")
    tail_curve(x, family = c("gamma", "pareto"))
    tail_curve(list(x))
    tail_curve(data.frame(loss = x))
    tail_curve(as.Date("2020-01-01") + 1:10)
    tail_curve(as.difftime(1:10, units = "hours"))
    tail_curve(as.POSIXct("2020-01-01", tz = "UTC") + 1:10)
    plot(tail_curve(x, "gamma", n_grid = 5), xaxis = "log")
  })
})

test_that("numeric vectors with attributes are taken as their values", {
  plain <- as.numeric(Nile)
  ref <- tail_curve(plain, "pareto", n_grid = 6)
  inputs <- list(ts = Nile, matrix = matrix(plain, ncol = 1),
                 named = stats::setNames(plain, seq_along(plain)),
                 integer = as.integer(plain))
  # the test carries the name of the data it was given; all else is the same
  named <- function(cv, name) {
    t <- attr(cv, "test")
    t$data.name <- name
    attr(cv, "test") <- t
    cv
  }
  for (kind in setdiff(names(inputs), "ts")) {
    keep <- inputs[[kind]]
    expect_identical(named(tail_curve(inputs[[kind]], "pareto", n_grid = 6), "plain"), ref,
                     info = kind)
    expect_identical(inputs[[kind]], keep, info = kind)
  }
  # a ts is a series, its time kept (one value a year): the same curve, and
  # a test whose null keeps the series' dependence
  cv <- tail_curve(Nile, "pareto", n_grid = 6)
  expect_identical(as.data.frame(cv), as.data.frame(ref))
  expect_identical(attr(cv, "test")$series$per_year, 1)
  expect_identical(Nile, datasets::Nile)
})

test_that("family and method spellings", {
  x <- tailsamples$lnorm[1:60]
  cases <- list(c("lognormal", "lnorm"), c("Log-Normal", "lnorm"), c("LNORM", "lnorm"),
                c("logn", "lnorm"), c("Gamma", "gamma"), c("par", "pareto"))
  for (case in cases) {
    cv <- tail_curve(x, case[1], n_grid = 4)
    expect_identical(attr(cv, "family"), case[2], info = case[1])
  }
  expect_identical(default_grid(x, "lognormal", n_grid = 4), default_grid(x, "lnorm", n_grid = 4))
  for (m in list(c("jack", "jackknife"), c("B", "bootstrap"), c("Unbiased", "unbiased"))) {
    expect_identical(attr(tail_curve(x, "gamma", method = m[1], n_grid = 3, B = 20), "method"),
                     m[2])
  }
})

test_that("user thresholds are sorted and deduplicated; empty ones are named", {
  x <- tailsamples$gamma[1:200]
  u <- c(4, 1, 2, 2)
  expect_message(cv <- tail_curve(x, "gamma", thresholds = u), "sorted and deduplicated")
  expect_identical(u, c(4, 1, 2, 2))
  expect_identical(cv, suppressMessages(tail_curve(x, "gamma", thresholds = c(1, 2, 4))))
  expect_identical(cv$threshold, c(1, 2, 4))
  expect_message(tail_curve(x, "pareto", thresholds = c(2, 1)), "sorted")
  # beyond the data: a message naming them, NA rows, a plot without warnings
  far <- c(1, 2, 1e6, 2e6)
  for (family in c("gamma", "lnorm", "pareto")) {
    expect_message(cv <- tail_curve(x, family, thresholds = far),
                   "2 of 4 thresholds have .*1,000,000, 2,000,000")
    expect_true(all(is.na(cv$estimate[3:4])))
    expect_true(all(is.finite(cv$estimate[1:2])))
  }
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file))
  expect_silent(plot(cv))
  expect_warning(none <- suppressMessages(tail_curve(x, "gamma", thresholds = 1e6 + 1:3)),
                 "too few qualifying pairs")
  expect_silent(plot(none))
  grDevices::dev.off()
})

test_that("curves that cannot be judged say why", {
  expect_snapshot({
    d <- tail_diagnostic(c(3.1, 4.5, 2.2, 8.9, 5.5, 1.7, 12.4, 6.6))
    d <- tail_diagnostic(rep(2, 20))
    d <- tail_diagnostic(rivers, n_grid = 1)
    cv <- tail_curve(rivers[1:25], "gamma")
  })
  # a smaller min_count gives curves, through both functions
  small <- c(3.1, 4.5, 2.2, 8.9, 5.5, 1.7, 12.4, 6.6, 9.1, 2.8, 4.4, 7.3)
  d <- expect_silent(tail_diagnostic(small, min_count = 3))
  expect_true(all(vapply(d[c("gamma", "lnorm", "pareto")], nrow, 0) >= 2))
  expect_identical(tail_curve(small, "pareto", min_count = 3)$threshold,
                   default_grid(small, "pareto", min_count = 3))
})

test_that("subsets keep the curve only while they keep its columns", {
  cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 6)
  two <- cv[, c("threshold", "estimate")]
  expect_s3_class(two, "data.frame", exact = TRUE)
  expect_null(attr(two, "family"))
  expect_output(print(two), "threshold")
  expect_identical(cv[, "estimate"], cv$estimate)
  rows <- cv[2:3, ]
  expect_s3_class(rows, "quorlin_curve")
  expect_output(print(rows), "T \\(Pareto\\) statistic over 2 thresholds")
  expect_s3_class(cv[c("threshold", "estimate")], "data.frame", exact = TRUE)
})

test_that("the long form of a diagnostic", {
  d <- tail_diagnostic(rivers, n_grid = 6)
  long <- as.data.frame(d)
  expect_identical(names(long), c("family", "statistic", "scale", "threshold", "estimate",
                                  "lower", "upper", "sim_lower", "sim_upper", "share",
                                  "pairs", "exceedances", "parameter", "param",
                                  "param_lower", "param_upper", "backend", "anchors",
                                  "normal_ok"))
  expect_identical(nrow(long), sum(vapply(d[c("gamma", "lnorm", "pareto")], nrow, 0L)))
  for (family in c("gamma", "lnorm", "pareto")) {
    part <- long[long$family == family, ]
    expect_identical(part$estimate, d[[family]]$estimate)
    expect_identical(part$param_upper, d[[family]]$param_upper)
    expect_identical(unique(part$parameter), attr(d[[family]], "param_name"))
  }
  expect_identical(long$anchors[long$family == "pareto"], d$pareto$exceedances)
  # the simultaneous band comes after the pointwise one, shown where the
  # normal approximation holds
  expect_identical(!is.na(long$sim_lower), long$normal_ok)
  # a curve without a simultaneous band (one made by hand) gets NA there
  d2 <- d
  d2$gamma$sim_lower <- NULL
  d2$gamma$sim_upper <- NULL
  expect_true(all(is.na(as.data.frame(d2)$sim_lower[long$family == "gamma"])))
  skip_if_not_installed("generics")
  expect_identical(generics::tidy(d), long)
  expect_identical(generics::tidy(d$lnorm), long[long$family == "lnorm", ],
                   ignore_attr = TRUE)
  g <- generics::glance(d)
  expect_identical(g$family, c("gamma", "lnorm", "pareto"))
  expect_true(all(c("n", "method", "level", "param", "score", "verdict") %in% names(g)))
})

test_that("the diagnostic tells the bundled families apart", {
  for (family in c("gamma", "lnorm", "pareto")) {
    d <- tail_diagnostic(tailsamples[[family]], n_grid = 12)
    tab <- summary(d)$table
    expect_identical(tab$family[which.max(tab$p_value)], family)
  }
  known <- c(gamma = 2, lnorm = 1, pareto = 1.5)
  d <- tail_diagnostic(tailsamples$pareto, n_grid = 12)
  tab <- summary(d)$table
  expect_true(tab$lower[3] < known[["pareto"]] && known[["pareto"]] < tab$upper[3])
})

test_that("plots draw without error", {
  d <- tail_diagnostic(rivers, n_grid = 8, max_order = 50)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  for (size in list(c(1200, 450), c(480, 480), c(400, 900))) {
    grDevices::png(file, width = size[1], height = size[2])
    for (xaxis in c("native", "quantile", "count")) {
      expect_silent(plot(d, xaxis = xaxis))
      expect_silent(plot(d$gamma, xaxis = xaxis))
    }
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
  }
  # a simultaneous band, when the curves carry one, is drawn and explained
  d$pareto$sim_lower <- pmax(d$pareto$lower - 0.02, 0)
  d$pareto$sim_upper <- pmin(d$pareto$upper + 0.02, 1)
  grDevices::png(file, width = 480, height = 480)
  expect_silent(plot(d))
  grDevices::dev.off()
  entries <- asNamespace("quorlin")$legend_entries(d[c("gamma", "lnorm", "pareto")],
                                                   NULL, 0.95, "grey30")
  # and the legend says where it stops: where fewer values than its floor
  # lie above the threshold
  floor <- asNamespace("quorlin")$band_floor("pareto", d$n)
  sim <- grep("^simultaneous 95% band \\(to [0-9,]+ values above", entries$label, value = TRUE)
  expect_length(sim, 1)
  expect_match(sim, sprintf("\\b%s\\b", floor))
  # pair counts beyond the integer range are labelled without coercion
  expect_silent(labels <- asNamespace("quorlin")$format_count(c(2.4e9, 5e5, 7633)))
  expect_identical(labels, c("2.4bn", "500k", "7.63k"))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(d)
  expect_s3_class(p, "ggplot")
  expect_s3_class(ggplot2::autoplot(d$pareto), "ggplot")
  pdf_file <- tempfile(fileext = ".pdf")
  grDevices::pdf(pdf_file)
  expect_silent(print(p))
  grDevices::dev.off()
  unlink(pdf_file)
})

test_that("the methods users expect: quantile() and nobs()", {
  ts <- tail_start(rivers)
  d <- tail_diagnostic(rivers, n_grid = 8, max_order = 50)
  tt <- tail_test(rivers, "pareto", tail_fraction = 0.2)
  cases <- list(
    list(object = ts, n = length(rivers)),
    list(object = d, n = length(rivers)),
    list(object = d$pareto, n = length(rivers)),
    list(object = attr(d$gamma, "test"), n = length(rivers)),
    list(object = tt, n = tt$n))
  for (case in cases) expect_identical(nobs(case$object), as.integer(case$n))
  expect_lt(tt$n, length(rivers))
  # quantile(): tail_quantile()'s numbers, named as stats::quantile() names them
  probs <- c(0.5, 0.99, 0.999)
  # (rivers' tail is not told from a light one: another model answers, and
  # neither warns)
  expect_no_warning(q <- quantile(ts, probs))
  tq <- suppressWarnings(tail_quantile(ts, probs, conf.level = attr(ts$conf.int, "conf.level")))
  expect_identical(names(q), c("50%", "99%", "99.9%"))
  expect_identical(unname(as.vector(q)), tq$estimate)
  ci <- attr(q, "conf.int")
  expect_identical(unname(ci[, 1]), tq$lower)
  expect_identical(unname(ci[, 2]), tq$upper)
  expect_identical(attr(q, "method"), tq$method)
  expect_identical(attr(attr(q, "conf.int"), "conf.level"), 0.95)
  expect_identical(colnames(attr(suppressWarnings(quantile(ts, 0.99, conf.level = 0.9)),
                                 "conf.int")), c("5 %", "95 %"))
  expect_null(names(suppressWarnings(quantile(ts, 0.99, names = FALSE))))
  expect_error(quantile(ts, 1.5), class = "quorlin_error_input")
})

test_that("the level of the tests is sig.level; alpha is its old name, with a warning", {
  d <- tail_diagnostic(rivers, n_grid = 8, max_order = 50)
  expect_identical(summary(d)$verdict$sig.level, 0.05)
  expect_identical(summary(d, sig.level = 0.01)$verdict$sig.level, 0.01)
  expect_warning(s <- summary(d, alpha = 0.01), "now named `sig.level`",
                 class = "quorlin_warning_deprecated")
  expect_identical(s$verdict, summary(d, sig.level = 0.01)$verdict)
  # the tail index given as alpha: no advice to use it as the level, then an error
  w <- tryCatch(summary(d, alpha = 1.5), quorlin_warning_deprecated = function(w) w)
  expect_match(conditionMessage(w), "sig.level = 0.05", fixed = TRUE)
  expect_error(suppressWarnings(summary(d, alpha = 1.5)), class = "quorlin_error_input")
  cases <- list(list(call = quote(summary(d, sig.level = 1.5)), arg = "sig.level"),
                list(call = quote(summary(d, sig.level = 0.1, alpha = 0.1)), arg = "alpha"))
  for (case in cases) {
    e <- tryCatch(eval(case$call), quorlin_error_input = function(e) e)
    expect_identical(e$arg, case$arg)
  }
})

test_that("the plots' model: the tail's start and level, and fitted levels only where they hold", {
  qn <- asNamespace("quorlin")
  d <- tail_diagnostic(rivers, n_grid = 8, max_order = 50)
  v <- qn$diagnostic_verdict(d)
  m <- qn$tail_marks(d, v)
  expect_equal(m$threshold, d$tail_start$threshold)
  expect_identical(m$n_tail, d$tail_start$n_tail)
  expect_equal(m$alpha, v$tail$estimate)
  expect_equal(pareto_alpha(m$level), m$alpha)
  expect_identical(qn$tail_x(m, "count"), m$n_tail)
  expect_match(m$label, "alpha 1.61", fixed = TRUE)
  # rivers: every family is rejected on the whole sample; no fitted level
  # is drawn, and the legend explains the tail's line instead
  status <- lapply(d[qn$family_names], qn$panel_status, verdict = v)
  expect_false(any(vapply(status, qn$draws_fit, NA)))
  e <- qn$legend_entries(d[qn$family_names], d$order_stats, 0.95, "grey30",
                         fit = FALSE, tail = m)
  expect_false(any(grepl("fitted level", e$label)))
  expect_true(m$label %in% e$label)
  # a tail start: candidates, order statistics, the start and its level
  ts <- d$tail_start
  sm <- qn$tail_start_model(ts)
  expect_identical(nrow(sm$candidates), nrow(ts$candidates))
  expect_true(all(sm$candidates$lower <= sm$candidates$T & sm$candidates$T <= sm$candidates$upper))
  expect_equal(sm$start$level, pareto_level(ts$estimate[[1]]))
  expect_match(sm$heading, "alpha 1.61 above 280", fixed = TRUE)
  # a tail without a start is said so in the heading, without a threshold
  v$tail$threshold <- NA_real_
  expect_match(qn$plot_heading(d, v)$subtitle, "^Upper tail: ")
  expect_null(qn$tail_marks(d, v))
  # headings stay short for large thresholds
  expect_identical(qn$format_short(c(2120000, 1.5e9, 280, 3e13)),
                   c("2.12M", "1.5bn", "280", "3e+13"))
  expect_identical(qn$wrap_in_two("Upper tail (5 values): Pareto consistent"),
                   c("Upper tail (5 values):", "Pareto consistent"))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  for (w in c(480, 1000)) {
    grDevices::png(file, width = w, height = w * 0.7)
    expect_silent(plot(ts))
    grDevices::dev.off()
  }
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(ts)
  expect_s3_class(p, "ggplot")
  grDevices::pdf(file)
  expect_silent(print(p))
  expect_silent(print(ggplot2::autoplot(d)))
  # a light tail's alpha is large: the axis's padding reaches below T = 0
  light <- tail_start(1 + stats::qunif(stats::ppoints(2000)))
  expect_silent(print(ggplot2::autoplot(light)))
  grDevices::dev.off()
})

test_that("panel titles give the verdict, and a parameter only where it is not ruled out", {
  d <- tail_diagnostic(tailsamples$gamma, n_grid = 8)
  status <- asNamespace("quorlin")$panel_status
  fake <- function(p, reason = NA_character_, B = NA) {
    list(p.value = p, reason = reason, mc_error = 0, B = B)
  }
  v <- quorlin:::verdict_of(list(gamma = fake(0.41), lnorm = fake(1e-5),
                                 pareto = fake(NA, "too few values")))
  expect_match(status(d$gamma, v)$text, "^consistent \\(p = 0.410\\): shape 2")
  expect_identical(status(d$lnorm, v), list(text = "rejected (p < 0.001)", ruled_out = TRUE))
  expect_identical(status(d$pareto, v)$text, "not assessed: too few values")
  # a bootstrap p-value at its floor is shown as a bound
  v <- quorlin:::verdict_of(list(gamma = fake(0.41), lnorm = fake(1 / 200, B = 199),
                                 pareto = fake(NA, "too few values")))
  expect_identical(status(d$lnorm, v)$text, "rejected (p <= 0.005)")
  # without a verdict: the curve's own test, the same as the diagnostic's
  expect_identical(status(d$gamma, NULL), status(d$gamma, summary(d)$verdict))
})

test_that("summary text", {
  d <- tail_diagnostic(tailsamples$gamma, n_grid = 10)
  expect_snapshot(print(summary(d)))
  expect_snapshot(summary(d$gamma))
})

test_that("the parallel grid gives the serial results for deterministic methods", {
  skip_if_not_installed("future.apply")
  skip_on_cran()
  skip_under_memcheck()  # the workers run natively
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  x <- tailsamples$gamma[1:150]
  for (method in c("unbiased", "jackknife")) {
    serial <- tail_curve(x, "gamma", method = method, n_grid = 6)
    par <- tail_curve(x, "gamma", method = method, n_grid = 6, parallel = TRUE)
    expect_identical(par, serial)
  }
  set.seed(1)
  a <- tail_curve(x, "pareto", method = "bootstrap", B = 30, n_grid = 4, parallel = TRUE)
  set.seed(1)
  b <- tail_curve(x, "pareto", method = "bootstrap", B = 30, n_grid = 4, parallel = TRUE)
  expect_identical(a, b)
})

test_that("the parameter axis stays when a panel reaches the level of 1", {
  # G of the SOA group claims reached 0.95, and its panel's range 1: the
  # shape there is 0, and the axis used to vanish
  ticks <- asNamespace("quorlin")$param_axis_ticks
  for (family in c("gamma", "lnorm", "pareto")) {
    t <- ticks(family, c(0.2, 1))
    expect_false(is.null(t), info = family)
    expect_true(all(t$at > 0.2 & t$at < 1), info = family)
  }
})
