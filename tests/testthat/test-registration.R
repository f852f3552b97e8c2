test_that("the thirteen routines come first, in order, then the engine and the grids' counts", {
  routines <- getDLLRegisteredRoutines("quorlin")$.Call
  expected <- c(
    g_comp = 2, g_scalar = 2, var_gamma = 4, ci_gamma = 5,
    s_comp = 2, s_scalar = 2, var_lnorm = 4, ci_lnorm = 5,
    t_rec = 1, t_scalar = 2, t_comp = 2, var_pareto = 4, ci_pareto = 5,
    curve_engine = 8, curve_replicates = 6, pair_counts = 3,
    bootstrap_variances = 4, band_from_variances = 5, curve_bins = 5,
    memory_budget = 1, count_distinct = 1, add_drawn_columns = 3,
    check_interrupt = 0, cgroup_dirs = 1,
    censored_pairs = 4, expected_kernel = 3, progress_hook = 1,
    column_log_moments = 3
  )
  expect_identical(vapply(routines, `[[`, "", "name"),
                   paste0("_quorlin_", names(expected)), ignore_attr = TRUE)
  expect_identical(vapply(routines, `[[`, 0L, "numParameters"),
                   as.integer(expected), ignore_attr = TRUE)
  # dynamic lookup is off: an unregistered symbol is not found
  expect_error(.Call("R_init_quorlin", PACKAGE = "quorlin"))
})

# Every entry case of the thirteen routines: each argument converted by
# Rcpp, from the last to the first, with Rcpp's own messages and classes.
test_that("the thirteen routines convert their arguments with Rcpp's messages, last argument first", {
  call <- function(name, args) do.call(.Call, c(paste0("_quorlin_", name), args, PACKAGE = "quorlin"))
  single <- function(extent) sprintf("Expecting a single value: [extent=%d].", extent)
  type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
  }
  string <- function(type, extent) {
    sprintf("Expecting a single string value: [type=%s; extent=%d].", type, extent)
  }
  good <- list(x = c(3, 1, 4, 1, 5), u = 1, method = "unbiased", B = 10L, level = 0.9)
  args_of <- list(
    point = c("x", "u"), variance = c("x", "u", "method", "B"),
    band = c("x", "u", "method", "B", "level"), recursion = "x"
  )
  routines <- c(
    g_comp = "point", g_scalar = "point", var_gamma = "variance", ci_gamma = "band",
    s_comp = "point", s_scalar = "point", var_lnorm = "variance", ci_lnorm = "band",
    t_rec = "recursion", t_scalar = "point", t_comp = "point",
    var_pareto = "variance", ci_pareto = "band"
  )
  # bad values by the kind of the argument, with the message each gives
  bad <- list(
    double = list(
      list(c(1, 2), single(2)), list(NULL, single(0)), list(numeric(0), single(0)),
      list("a", type("character", "double")), list(list(1), type("list", "double")),
      # the length is tested before the type
      list(c("a", "b"), single(2))
    ),
    int = list(
      list(1:2, single(2)), list(NULL, single(0)),
      list("b", type("character", "integer")), list(list(1L), type("list", "integer")),
      list(c("a", "b"), single(2))
    ),
    string = list(
      list(2, string("double", 1)), list(c("a", "b"), string("character", 2)),
      list(NULL, string("NULL", 0)), list(character(0), string("character", 0)),
      list(TRUE, string("logical", 1))
    ),
    vector = list(
      list(letters, type("character", "double")), list(NULL, type("NULL", "double")),
      list(list(1, 2), type("list", "double")), list(emptyenv(), type("environment", "double"))
    )
  )
  kind_of <- function(kind, arg) {
    switch(arg, x = "vector", u = if (kind == "band") "vector" else "double",
           method = "string", B = "int", level = "double")
  }
  not_compatible <- c("Rcpp::not_compatible", "C++Error", "error", "condition")
  n_cases <- 0
  for (name in names(routines)) {
    kind <- routines[[name]]
    args <- good[args_of[[kind]]]
    for (i in rev(seq_along(args))) {
      arg <- names(args)[i]
      for (case in bad[[kind_of(kind, arg)]]) {
        a <- args
        a[i] <- list(case[[1]])
        # every argument to the left of this one bad too: the rightmost
        # bad argument is the one reported
        for (left in seq_len(i - 1)) {
          a[left] <- list(bad[[kind_of(kind, names(args)[left])]][[1]][[1]])
        }
        info <- sprintf("%s, `%s` = %s", name, arg, deparse(case[[1]]))
        err <- tryCatch(call(name, a), error = function(e) e)
        expect_identical(conditionMessage(err), case[[2]], info = info)
        expect_identical(class(err), not_compatible, info = info)
        n_cases <- n_cases + 1
      }
    }
  }
  expect_gt(n_cases, 100)
})

test_that("a negative B reaching the bootstrap fails as reserving room for it would", {
  call <- function(name, ...) .Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin")
  x <- c(3, 1, 4, 1, 5, 9)
  length_error <- c("std::length_error", "C++Error", "error", "condition")
  cases <- list(
    list("var_gamma", list(x, 0, "bootstrap", -1L)),
    list("var_lnorm", list(x, 0, "bootstrap", -5L)),
    list("var_pareto", list(x, 1, "bootstrap", -1L)),
    # NA (R's NA_integer_ is the most negative int), also from a double
    list("var_gamma", list(x, 0, "bootstrap", NA_integer_)),
    list("var_pareto", list(x, 1, "bootstrap", NA_real_)),
    list("ci_gamma", list(x, c(1, 2), "bootstrap", -3L, 0.9)),
    list("ci_lnorm", list(x, c(1, 2), "bootstrap", NA_integer_, 0.9)),
    list("ci_pareto", list(x, c(1, 2), "bootstrap", -3L, 0.9))
  )
  for (case in cases) {
    set.seed(3)
    err <- tryCatch(do.call(call, c(case[[1]], case[[2]])), error = function(e) e)
    info <- paste(case[[1]], deparse(case[[2]][[4]]))
    expect_identical(conditionMessage(err), "vector::reserve", info = info)
    expect_identical(class(err), length_error, info = info)
    # nothing was drawn
    a <- runif(1)
    set.seed(3)
    expect_identical(a, runif(1), info = info)
  }
  # where the bootstrap is not reached, B is not looked at: fewer than two
  # values, T with fewer than two exceedances, another method
  expect_identical(call("var_gamma", 7, 0, "bootstrap", -1L), NA_real_)
  expect_identical(call("var_pareto", x, 50, "bootstrap", -1L), NA_real_)
  expect_identical(call("var_lnorm", x, 0, "unbiased", -1L),
                   call("var_lnorm", x, 0, "unbiased", 10L))
  expect_identical(call("ci_pareto", x, c(50, 60), "bootstrap", -1L, 0.9),
                   matrix(NA_real_, 2, 2))
})

test_that("the later routines name the argument in their conversion errors", {
  call <- function(name, ...) .Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin")
  cases <- list(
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
  err <- tryCatch(.Call("_quorlin_var_gamma", 1:6, 1, "Jackknife", 0L, PACKAGE = "quorlin"),
                  error = function(e) e)
  expect_identical(conditionMessage(err),
                   "Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.")
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  # the R functions pass the same text on in the package's class
  err <- tryCatch(var_gamma(1:6, 1, "Jackknife"), error = function(e) e)
  expect_identical(conditionMessage(err),
                   "Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.")
  expect_s3_class(err, "quorlin_error_input")
  expect_identical(err$arg, "method")
})
