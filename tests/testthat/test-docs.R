# The help pages say what the code does: their numbers come from the
# constants the code uses (roxygen reads them when the pages are built), and
# these tests read the same constants and the rendered pages.

help_text <- function(topic) {
  db <- tools::Rd_db("quorlin")
  out <- tempfile()
  on.exit(unlink(out))
  tools::Rd2txt(db[[paste0(topic, ".Rd")]], out = out,
                options = list(underline_titles = FALSE))
  gsub("\\s+", " ", paste(readLines(out), collapse = " "))
}

test_that("the help pages give the ranges and sizes the code checks", {
  ns <- asNamespace("quorlin")
  B_range <- get("B_range", ns)
  start_B <- get("start_B_range", ns)
  families <- get("families", ns)
  pages <- list(
    tail_curve = c(sprintf("from %d to %d", B_range[1], B_range[2]),
                   sprintf("fewer than %d pairs per value", get("exact_pairs_per_value", ns)),
                   sprintf("fewer than %d for G and S, %d for T, or than %g%% of the sample",
                           families$gamma$band_min, families$pareto$band_min,
                           100 * get("band_depth", ns))),
    tail_diagnostic = sprintf("from %d to %d", B_range[1], B_range[2]),
    tail_test = sprintf("from %d to %d", B_range[1], B_range[2]),
    tail_start = sprintf("from %d to %s", start_B[1], format(start_B[2], scientific = FALSE))
  )
  for (topic in names(pages)) {
    text <- help_text(topic)
    for (phrase in pages[[topic]]) {
      expect_true(grepl(phrase, text, fixed = TRUE), info = paste(topic, phrase))
    }
  }
  # no attribute the curve does not have, no design that is gone
  cv <- tail_curve(tailsamples$pareto[1:200], "pareto", n_grid = 5)
  expect_false(grepl('"fit"', help_text("tail_curve"), fixed = TRUE))
  expect_null(attr(cv, "fit"))
  expect_false(is.null(attr(cv, "test")))
  expect_false(grepl("no extra cost", help_text("tail_diagnostic"), fixed = TRUE))
  # the formula reads as text in text help
  formula <- help_text("tail_test")
  for (tex in c("\\frac", "\\left", "<=ft", "\\sum")) {
    expect_false(grepl(tex, formula, fixed = TRUE), info = tex)
  }
  expect_true(grepl("Z^2 = (1/m) sum_j", formula, fixed = TRUE))
  # where to start names the tail start and its quantiles
  start <- help_text("quorlin-package")
  for (f in c("tail_diagnostic()", "tail_start()", "tail_quantile()", "tail_test()")) {
    expect_true(grepl(f, start, fixed = TRUE), info = f)
  }
  # the ties shares the help page gives are those the warning uses
  shares <- get("ties_share", ns)
  expect_true(grepl(sprintf("%s%% at %s values", 100 * shares[1], names(shares)[1]),
                    help_text("tail_test"), fixed = TRUE))
})

test_that("the engine computes exactly below the documented pairs per value", {
  # T at a threshold with k values at or above it: (k - 1) / 2 pairs per
  # value with a partner
  x <- tailsamples$pareto
  s <- sort(x, decreasing = TRUE)
  limit <- get("exact_pairs_per_value", asNamespace("quorlin"))
  k <- c(2 * limit - 20, 2 * limit + 40, 2 * limit + 200)
  u <- s[k] * (1 - 1e-9)
  cv <- tail_curve(x, "pareto", thresholds = sort(u))
  per_value <- (cv$exceedances - 1) / 2
  expect_identical(cv$backend == "exact", per_value < limit)
})
