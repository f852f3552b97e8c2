test_that("hostile values of every argument of every exported function and method", {
  skip_on_cran()
  skip_under_memcheck()
  # a seeded part of the table on each run (make fuzz runs all of it): each
  # call returns or stops with the package's own classed condition, changes
  # no argument and ends within its time limit
  faults <- run_hostile(calls = 400, seed = 43)
  expect_identical(unique(faults), character(0))
})

test_that("the hostile values of the issue are refused at the entry, classed", {
  x <- tailsamples$pareto[1:200]
  cases <- list(
    list(quote(tail_diagnostic(x, tail_threshold = matrix(2))), "tail_threshold"),
    list(quote(tail_test(x, "pareto", tail_threshold = matrix(2))), "tail_threshold"),
    list(quote(tail_curve(x, level = ts(0.95))), "level"),
    list(quote(tail_quantile(x, probs = matrix(c(.99, .999), 1))), "probs"),
    list(quote(tail_prob(x, q = structure(c(5, 50), class = "myclass"))), "q"),
    list(quote(tail_curve(x, parallel = NA)), "parallel"),
    list(quote(tail_curve(x, parallel = "yes")), "parallel"),
    list(quote(tail_diagnostic(x, order_stats = NA)), "order_stats"),
    list(quote(tail_diagnostic(x, order_stats = rep(TRUE, 1e7))), "order_stats"),
    list(quote(tail_curve(x, min_count = Inf)), "min_count"),
    list(quote(tail_diagnostic(x, max_order = Inf)), "max_order"),
    list(quote(print(tail_curve(x, n_grid = 5), digits = "a")), "digits"),
    list(quote(print(tail_curve(x, n_grid = 5), digits = rexp(3e4) + 1)), "digits"),
    list(quote(print(tail_curve(x, n_grid = 5), digits = 23)), "digits"),
    list(quote(plot(tail_curve(x, n_grid = 5), main = c("a", "b"))), "main")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "quorlin_error_input")
    expect_identical(err$arg, case[[2]], info = deparse(case[[1]]))
  }
  # bytes-encoded strings are read as their characters
  bytes <- function(s) {
    Encoding(s) <- "bytes"
    s
  }
  cv <- tail_curve(x, bytes("pareto"), method = bytes("jackknife"), n_grid = 5)
  expect_identical(cv, tail_curve(x, "pareto", method = "jackknife", n_grid = 5))
  expect_s3_class(tail_start(x, rule = bytes("first"), B = 99), "quorlin_tail_start")
})

test_that("plots honour xlim, ylim and main, or refuse them by name", {
  x <- tailsamples$pareto[1:300]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  s <- suppressWarnings(tail_start(x, B = 99))
  cv <- tail_curve(x, "gamma", n_grid = 6)
  expect_silent(plot(s, xlim = c(1, 10), ylim = c(0, 0.8), main = "a start"))
  expect_silent(plot(cv, ylim = c(-0.1, 1.1), main = "G"))
  err <- tryCatch(plot(s, xlim = c(-1, 10)), error = function(e) e)
  expect_s3_class(err, "quorlin_error_input")
  expect_identical(err$arg, "xlim")
  err <- tryCatch(plot(cv, ylim = c(1, 0)), error = function(e) e)
  expect_identical(err$arg, "ylim")
})

test_that("a test has the methods users expect, and augment() refuses by class", {
  t <- tail_test(tailsamples$pareto[1:300], "pareto", B = 99)
  ci <- confint(t)
  expect_identical(dim(ci), c(1L, 2L))
  expect_equal(as.numeric(ci), as.numeric(t$conf.int))
  row <- as.data.frame(t)
  expect_identical(nrow(row), 1L)
  expect_identical(row$p.value, t$p.value)
  expect_identical(generics::tidy(t), row)
  expect_identical(generics::glance(t), row)
  s <- suppressWarnings(tail_start(tailsamples$pareto[1:300], B = 99))
  expect_identical(as.data.frame(s), generics::tidy(s))
  for (obj in list(t, s, tail_curve(tailsamples$gamma[1:100], n_grid = 5))) {
    err <- tryCatch(generics::augment(obj), error = function(e) e)
    expect_s3_class(err, "quorlin_error_method")
    expect_match(conditionMessage(err), "Use tidy\\(\\)")
  }
  # a damaged object is refused by class, whichever method meets it
  bad <- s
  bad$candidates <- NULL
  for (f in list(print, summary, confint, plot, as.data.frame, generics::tidy)) {
    expect_s3_class(tryCatch(f(bad), error = function(e) e), "quorlin_error_object")
  }
})

test_that("a positive tail threshold below the working unit's doubles is taken", {
  x <- tailsamples$pareto[1:200]
  d <- tail_diagnostic(x, tail_threshold = 4.9e-324, B = 99, n_grid = 5, order_stats = FALSE)
  t <- tail_test(x, "pareto", tail_threshold = 4.9e-324, B = 99)
  expect_identical(d$tail_test$tail_threshold, 4.9e-324)
  expect_identical(d$tail_test$n, t$n)
  expect_identical(d$tail_test$p.value, t$p.value)
})
