test_that("the thirteen routines come first, in order, then the engine and the grids' counts", {
  routines <- getDLLRegisteredRoutines("quorlin")$.Call
  expected <- c(
    g_comp = 2, g_scalar = 2, var_gamma = 4, ci_gamma = 5,
    s_comp = 2, s_scalar = 2, var_lnorm = 4, ci_lnorm = 5,
    t_rec = 1, t_scalar = 2, t_comp = 2, var_pareto = 4, ci_pareto = 5,
    curve_engine = 8, curve_replicates = 6, pair_counts = 3,
    bootstrap_variances = 4, band_from_variances = 5, curve_bins = 5,
    memory_budget = 1
  )
  expect_identical(vapply(routines, `[[`, "", "name"),
                   paste0("_quorlin_", names(expected)), ignore_attr = TRUE)
  expect_identical(vapply(routines, `[[`, 0L, "numParameters"),
                   as.integer(expected), ignore_attr = TRUE)
  # dynamic lookup is off: an unregistered symbol is not found
  expect_error(.Call("R_init_quorlin", PACKAGE = "quorlin"))
})

test_that("conversion errors of the routines name the argument and keep their class", {
  call <- function(name, ...) .Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin")
  cases <- list(
    list(quote(call("g_scalar", 1:3, c(1, 2))), "`u`: Expecting a single value: [extent=2]."),
    list(quote(call("g_scalar", 1:3, NULL)), "`u`: Expecting a single value: [extent=0]."),
    list(quote(call("t_comp", 1:3, "a")),
         "`u`: Not compatible with requested type: [type=character; target=double]."),
    list(quote(call("s_scalar", letters, 1)),
         "`x`: Not compatible with requested type: [type=character; target=double]."),
    list(quote(call("t_rec", NULL)),
         "`x`: Not compatible with requested type: [type=NULL; target=double]."),
    list(quote(call("t_rec", list(1, 2))),
         "`x`: Not compatible with requested type: [type=list; target=double]."),
    list(quote(call("var_gamma", 1:5, 1, 2, 10)),
         "`method`: Expecting a single string value: [type=double; extent=1]."),
    list(quote(call("var_lnorm", 1:5, 1, c("a", "b"), 10)),
         "`method`: Expecting a single string value: [type=character; extent=2]."),
    # B is converted before x, so its error is the one reported
    list(quote(call("var_pareto", "x", 1, "unbiased", "b")),
         "`B`: Not compatible with requested type: [type=character; target=integer]."),
    list(quote(call("ci_gamma", "x", 1, "unbiased", 10, "a")),
         "`level`: Not compatible with requested type: [type=character; target=double]."),
    list(quote(call("ci_pareto", 1:5, 1, "unbiased", 1:2, 0.9)),
         "`B`: Expecting a single value: [extent=2]."),
    list(quote(call("curve_engine", 1:5, 1, "gamma", FALSE, FALSE, 0L, "auto", NULL)),
         "`threads`: Expecting a single value: [extent=0]."),
    list(quote(call("curve_replicates", 1:5, "a", "gamma", 5L, "auto", 1L)),
         "`u`: Not compatible with requested type: [type=character; target=double].")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_identical(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    expect_identical(class(err),
                     c("Rcpp::not_compatible", "C++Error", "error", "condition"),
                     info = deparse(case[[1]]))
  }
})

test_that("arguments are coerced by R's rules", {
  expect_identical(g_scalar(1:5, TRUE), g_scalar(1:5, 1))
  expect_identical(g_comp(c(4L, 1L, 3L), 2), g_comp(c(4, 1, 3), 2))
  expect_identical(t_comp(c(TRUE, TRUE, FALSE), 0.5), t_comp(c(1, 1, 0), 0.5))
  # the routines themselves take what Rcpp converts (the R functions refuse
  # a complex threshold)
  expect_warning(complex_u <- .Call("_quorlin_s_scalar", 1:5, 2 + 3i, PACKAGE = "quorlin"),
                 "imaginary parts discarded")
  expect_identical(complex_u, s_scalar(1:5, 2))
  expect_identical(var_gamma(1:6, 1, "unbiased", 2.9), var_gamma(1:6, 1, "unbiased", 2))
  # a missing method string is the text "NA", not a method
  expect_error(var_gamma(1:6, 1, NA_character_), "Unknown method")
  expect_identical(g_scalar(numeric(0), 1), NA_real_)
})

test_that("the method error is an Rcpp exception with the exact text", {
  err <- tryCatch(var_gamma(1:6, 1, "Jackknife"), error = function(e) e)
  expect_identical(conditionMessage(err),
                   "Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.")
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
})
