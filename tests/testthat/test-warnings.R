# Every warning and message the package gives is classed
# (quorlin_warning_*, quorlin_message_*), with its numbers in fields.

test_that("no function of the package warns or informs but through the classed helpers", {
  ns <- asNamespace("quorlin")
  signalling <- c("warning", "message", "cli_inform", "cli_warn", "cli_alert_warning",
                  "inform", "warn", "signalCondition", "packageStartupMessage")
  calls_in <- function(e) {
    if (is.function(e)) return(c(calls_in(formals(e)), calls_in(body(e))))
    if (is.call(e)) {
      f <- e[[1]]
      name <- if (is.name(f)) as.character(f)
              else if (is.call(f) && as.character(f[[1]]) %in% c("::", ":::")) as.character(f[[3]])
              else ""
      return(c(name, unlist(lapply(as.list(e)[-1], calls_in))))
    }
    if (is.pairlist(e) || is.list(e)) return(unlist(lapply(e, calls_in)))
    character(0)
  }
  own <- c("quorlin_warning", "quorlin_message")
  offenders <- character(0)
  for (name in setdiff(ls(ns, all.names = TRUE), own)) {
    f <- get(name, envir = ns)
    if (!is.function(f)) next
    if (any(calls_in(f) %in% signalling)) offenders <- c(offenders, name)
  }
  expect_identical(offenders, character(0))
})

test_that("each warning and message has its class and its numbers", {
  x <- tailsamples$pareto[1:300]
  # the first condition of the class wanted (a call can give several)
  caught <- function(expr, type, class) {
    out <- NULL
    withCallingHandlers(expr, warning = function(w) {
      if (type == "warning" && is.null(out) && inherits(w, class)) out <<- w
      invokeRestart("muffleWarning")
    }, message = function(m) {
      if (type == "message" && is.null(out) && inherits(m, class)) out <<- m
      invokeRestart("muffleMessage")
    })
    out
  }
  set.seed(5)
  lnorm30 <- stats::rlnorm(30)
  d <- tail_diagnostic(x, n_grid = 5, order_stats = FALSE)
  cases <- list(
    list(quote(tail_diagnostic(round(rivers, -2), n_grid = 5, order_stats = FALSE)),
         "warning", c("quorlin_warning_sample", "quorlin_warning_ties"),
         list(distinct = 20L, n = 141L)),
    list(quote(tail_test(round(rivers, -2), "pareto", B = 19)),
         "warning", "quorlin_warning_ties", list(distinct = 20L)),
    list(quote(tail_start(round(rivers, -2), B = 99)),
         "warning", "quorlin_warning_ties", list(distinct = 20L, problems = "ties")),
    list(quote(tail_curve(1e6 + x, "gamma", n_grid = 5)),
         "warning", "quorlin_warning_shifted", list(problems = "shifted")),
    list(quote(tail_diagnostic(lnorm30, n_grid = 5, order_stats = FALSE)),
         "warning", "quorlin_warning_not_assessed", list(families = c("gamma", "lnorm"))),
    list(quote(tail_quantile(round(rivers, -2), 0.999)),
         "warning", "quorlin_warning_no_answer", list(model = "none")),
    list(quote(summary(d, alpha = 0.01)),
         "warning", c("quorlin_warning_deprecated", "deprecatedWarning"),
         list(old = "alpha", new = "sig.level")),
    list(quote(tail_curve(x, "pareto", thresholds = c(4, 2))),
         "message", "quorlin_message_thresholds_sorted", list(given = 2L, used = 2L)),
    list(quote(tail_curve(x, "gamma", thresholds = max(x) * c(1, 2, 3))),
         "message", "quorlin_message_empty_thresholds", list(family = "gamma"))
  )
  for (case in cases) {
    cnd <- caught(eval(case[[1]]), case[[2]], case[[3]][1])
    what <- deparse(case[[1]])
    expect_false(is.null(cnd), info = what)
    for (cl in c(case[[3]], paste0("quorlin_", case[[2]]))) expect_s3_class(cnd, cl)
    for (field in names(case[[4]])) {
      expect_equal(cnd[[field]], case[[4]][[field]], info = paste(what, field))
    }
  }
})

test_that("ties are flagged where they move the answers, by sample size", {
  # the shares of distinct values from validation/TIES.md, interpolated on log n
  share <- quorlin:::ties_share
  at <- as.numeric(names(share))
  for (i in seq_along(at)) {
    expect_equal(quorlin:::ties_share_at(at[i]), unname(share[i]))
    expect_true(quorlin:::ties_matter(floor(0.9 * share[i] * at[i]), at[i]))
    expect_false(quorlin:::ties_matter(ceiling(1.1 * share[i] * at[i]) + 20, at[i]))
  }
  # the data sets of the complaint: 210 of 8158, 280 of 10745, 99 of 1297
  expect_true(quorlin:::ties_matter(210, 8158))
  expect_true(quorlin:::ties_matter(280, 10745))
  expect_true(quorlin:::ties_matter(99, 1297))
  expect_true(quorlin:::ties_matter(19, 80))
  # a continuous sample is not
  expect_false(quorlin:::ties_matter(1000, 1000))
  expect_false(quorlin:::ties_matter(1, 10))
})
