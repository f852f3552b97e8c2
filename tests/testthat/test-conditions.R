# Bad input stops, before any compiled routine runs, with a condition of
# class quorlin_error_input that names the argument at fault.

# The condition of an expression that should fail, or NULL.
caught <- function(expr) tryCatch({ force(expr); NULL }, error = function(e) e)

x <- tailsamples$pareto[1:200]

input_cases <- list(
  # the sample, wherever a function takes one
  list(quote(tail_curve("a", "gamma")), "x"),
  list(quote(tail_curve(c(x, NA), "gamma")), "x"),
  list(quote(tail_test(c(x, -1), "pareto")), "x"),
  list(quote(tail_start(list(1, 2))), "x"),
  list(quote(tail_diagnostic(c(x, Inf))), "x"),
  list(quote(tail_quantile(factor(1:5))), "x"),
  list(quote(tail_prob(as.Date("2020-01-01") + 0:9, 1)), "x"),
  list(quote(default_grid(matrix(x, ncol = 2), "gamma")), "x"),
  list(quote(g_scalar("a", 1)), "x"),
  list(quote(t_rec(list(1, 2))), "x"),
  list(quote(var_lnorm(data.frame(a = 1), 1)), "x"),
  list(quote(ci_pareto(NULL, 1)), "x"),
  list(quote(tail_curve(x, "gamma", na.rm = NA)), "na.rm"),
  # thresholds
  list(quote(g_comp(x, 1:2)), "u"),
  list(quote(s_scalar(x, "1")), "u"),
  list(quote(var_pareto(x, c(1, 2))), "u"),
  list(quote(ci_gamma(x, "a")), "u"),
  list(quote(tail_curve(x, "gamma", thresholds = -1)), "thresholds"),
  list(quote(tail_test(x, "pareto", tail_threshold = "a")), "tail_threshold"),
  list(quote(tail_diagnostic(x, tail_threshold = -2)), "tail_threshold"),
  list(quote(tail_test(x, "pareto", tail_fraction = 2)), "tail_fraction"),
  list(quote(tail_diagnostic(x, tail_fraction = 0)), "tail_fraction"),
  list(quote(tail_test(x, "pareto", tail_threshold = 2, tail_fraction = 0.1)),
       c("tail_threshold", "tail_fraction")),
  list(quote(tail_curve(x, "gamma", thresholds = 1, probs = 0.5)), c("thresholds", "probs")),
  list(quote(tail_curve(x, "gamma", probs = c(0.5, 0.2))), "probs"),
  list(quote(tail_quantile(x, probs = 99)), "probs"),
  list(quote(tail_prob(x, q = -1)), "q"),
  # choices
  list(quote(tail_curve(x, "weibull")), "family"),
  list(quote(tail_test(x)), "family"),
  list(quote(tail_test(x, "gamma", tail_fraction = 0.2)), "family"),
  list(quote(tail_curve(x, "gamma", method = "boot strap")), "method"),
  list(quote(var_gamma(x, 1, method = 1)), "method"),
  list(quote(ci_lnorm(x, 1, method = c("unbiased", "jackknife"))), "method"),
  list(quote(tail_start(x, rule = "backward")), "rule"),
  list(quote(tail_start(x, light_families = "pareto")), "light_families"),
  list(quote(plot(tail_curve(x, "pareto", n_grid = 5), xaxis = "log")), "xaxis"),
  # numbers in (0, 1)
  list(quote(tail_curve(x, "gamma", level = 95)), "level"),
  list(quote(ci_gamma(x, 1, level = 2)), "level"),
  list(quote(tail_test(x, "pareto", conf.level = 0)), "conf.level"),
  list(quote(tail_start(x, conf.level = 95)), "conf.level"),
  list(quote(tail_quantile(x, conf.level = NA)), "conf.level"),
  list(quote(tail_start(x, q = 2)), "q"),
  list(quote(tail_start(x, light_level = 5)), "light_level"),
  list(quote(confint(tail_curve(x, "pareto", n_grid = 5), level = 90)), "level"),
  # counts and seeds
  list(quote(tail_curve(x, "gamma", method = "bootstrap", B = 5)), "B"),
  list(quote(var_gamma(x, 1, "bootstrap", B = 2.5)), "B"),
  list(quote(tail_start(x, B = 10)), "B"),
  list(quote(tail_diagnostic(x, n_grid = 0)), "n_grid"),
  list(quote(tail_diagnostic(x, max_order = 1)), "max_order"),
  list(quote(default_grid(x, "gamma", min_count = 1)), "min_count"),
  list(quote(tail_test(x, "pareto", seed = 1.5)), "seed"),
  list(quote(tail_start(x, seed = 1.5)), "seed"),
  list(quote(tail_curve(x, "gamma", seed = NA)), "seed"),
  list(quote(tail_start(x, light_alpha = -1)), "light_alpha"),
  list(quote(tail_curve(x, "gamma", progress = "yes")), "progress"),
  # parameters and levels
  list(quote(gamma_level(-1)), "shape"),
  list(quote(lnorm_level("a")), "sdlog"),
  list(quote(pareto_alpha(1.5)), "level"),
  list(quote(gamma_shape("a")), "level")
)

test_that("bad input gets a classed condition naming the argument", {
  for (case in input_cases) {
    info <- deparse(case[[1]])
    e <- caught(eval(case[[1]]))
    expect_s3_class(e, "quorlin_error_input")
    expect_s3_class(e, "quorlin_error")
    expect_identical(e$arg, case[[2]], info = info)
    # the message names the argument too, and the call the function the
    # user called, by its name alone
    expect_match(conditionMessage(e), sprintf("`%s`", case[[2]][1]), fixed = TRUE,
                 info = info)
    expect_identical(conditionCall(e), as.call(list(case[[1]][[1]])), info = info)
  }
})

test_that("every number in (0, 1) is checked alike, with the percentage hint", {
  calls <- list(
    function(v) tail_curve(x, "gamma", level = v),
    function(v) tail_test(x, "pareto", conf.level = v),
    function(v) tail_start(x, conf.level = v),
    function(v) tail_quantile(x, conf.level = v),
    function(v) tail_prob(x, 1, conf.level = v),
    function(v) ci_gamma(x, 1, level = v))
  for (f in calls) {
    e <- caught(f(95))
    expect_s3_class(e, "quorlin_error_input")
    expect_match(conditionMessage(e), "(95% is 0.95)", fixed = TRUE)
    expect_match(conditionMessage(e), "strictly between 0 and 1", fixed = TRUE)
  }
  # seeds: a whole number everywhere
  for (f in list(function(s) tail_test(x, "pareto", seed = s),
                 function(s) tail_start(x, seed = s),
                 function(s) tail_curve(x, "gamma", seed = s),
                 function(s) tail_diagnostic(x, seed = s))) {
    e <- caught(f(1.5))
    expect_identical(e$arg, "seed")
    expect_match(conditionMessage(e), "`seed` must be a single whole number, such as 1.",
                 fixed = TRUE)
  }
})

test_that("methods refuse objects they cannot use with their own class", {
  cv <- tail_curve(x, "pareto", n_grid = 5)
  attr(cv, "test") <- NULL
  expect_error(coef(cv), class = "quorlin_error_object")
  ts <- tail_start(x[1:30])
  expect_error(plot(ts), class = "quorlin_error_object")
})

test_that("the thin interfaces leave the value of `method` to the routine", {
  # a sample too small for any method is NA whatever the method's name
  expect_identical(var_gamma(numeric(0), 1, "nonsense"), NA_real_)
  expect_error(var_gamma(x, 1, "nonsense"), "Unknown method")
})
