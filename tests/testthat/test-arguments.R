# Arguments a function does not use: refused, by name, everywhere.

local({
  x <- tailsamples$pareto[1:300]
  cv <- tail_curve(x, "pareto", n_grid = 6)
  d <- tail_diagnostic(x, n_grid = 6, order_stats = FALSE)
  fit <- tail_start(x, B = 99)
  tt <- tail_test(x, "pareto", B = 19)
  # a record with capped values
  capped <- x >= stats::quantile(x, 0.95)
  xr <- pmin(x, stats::quantile(x, 0.95))
  fr <- tail_start(xr, censored = capped, B = 99)
  cr <- tail_curve(xr, "pareto", censored = capped, n_grid = 4)
  dr <- tail_diagnostic(xr, censored = capped, n_grid = 4)
  # a record with per-value deductibles
  dv <- rep(c(0, stats::quantile(x, 0.5)), length.out = length(x))
  dk <- x >= dv
  fd <- tail_start(x[dk], deductible = dv[dk], B = 99)
  sfit <- tail_start(x, B = 99, per_year = 12)
  rl <- suppressWarnings(return_level(sfit, 100))
  ns <- asNamespace("quorlin")
  m <- function(name) get(name, envir = ns)

  # One call of every exported function and method; each is called with
  # one more argument that nothing takes.
  calls <- list(
    ci_gamma = function(...) ci_gamma(x, 2, ...),
    ci_lnorm = function(...) ci_lnorm(x, 2, ...),
    ci_pareto = function(...) ci_pareto(x, 2, ...),
    var_gamma = function(...) var_gamma(x, 2, ...),
    var_lnorm = function(...) var_lnorm(x, 2, ...),
    var_pareto = function(...) var_pareto(x, 2, ...),
    g_scalar = function(...) g_scalar(x, 2, ...),
    g_comp = function(...) g_comp(x, 2, ...),
    s_scalar = function(...) s_scalar(x, 2, ...),
    s_comp = function(...) s_comp(x, 2, ...),
    t_scalar = function(...) t_scalar(x, 2, ...),
    t_comp = function(...) t_comp(x, 2, ...),
    t_rec = function(...) t_rec(x, ...),
    gamma_level = function(...) gamma_level(2, ...),
    lnorm_level = function(...) lnorm_level(1, ...),
    pareto_level = function(...) pareto_level(2, ...),
    gamma_shape = function(...) gamma_shape(0.3, ...),
    lnorm_sdlog = function(...) lnorm_sdlog(0.3, ...),
    pareto_alpha = function(...) pareto_alpha(0.3, ...),
    default_grid = function(...) default_grid(x, "pareto", ...),
    tail_curve = function(...) tail_curve(x, "pareto", n_grid = 6, ...),
    tail_diagnostic = function(...) tail_diagnostic(x, n_grid = 6, ...),
    tail_test = function(...) tail_test(x, "pareto", B = 19, ...),
    tail_start = function(...) tail_start(x, B = 99, ...),
    tail_quantile = function(...) tail_quantile(fit, 0.99, ...),
    tail_prob = function(...) tail_prob(fit, 100, ...),
    as.data.frame.quorlin_curve = function(...) as.data.frame(cv, ...),
    as.data.frame.quorlin_diagnostic = function(...) as.data.frame(d, ...),
    coef.quorlin_curve = function(...) coef(cv, ...),
    coef.quorlin_diagnostic = function(...) coef(d, ...),
    coef.quorlin_tail_start = function(...) coef(fit, ...),
    confint.quorlin_curve = function(...) confint(cv, ...),
    confint.quorlin_diagnostic = function(...) confint(d, ...),
    confint.quorlin_tail_start = function(...) confint(fit, ...),
    format.quorlin_verdict = function(...) format(summary(d)$verdict, ...),
    glance.quorlin_curve = function(...) m("glance.quorlin_curve")(cv, ...),
    glance.quorlin_diagnostic = function(...) m("glance.quorlin_diagnostic")(d, ...),
    glance.quorlin_tail_start = function(...) m("glance.quorlin_tail_start")(fit, ...),
    tidy.quorlin_curve = function(...) m("tidy.quorlin_curve")(cv, ...),
    tidy.quorlin_diagnostic = function(...) m("tidy.quorlin_diagnostic")(d, ...),
    tidy.quorlin_tail_start = function(...) m("tidy.quorlin_tail_start")(fit, ...),
    autoplot.quorlin_curve = function(...) m("autoplot.quorlin_curve")(cv, ...),
    autoplot.quorlin_diagnostic = function(...) m("autoplot.quorlin_diagnostic")(d, ...),
    autoplot.quorlin_tail_start = function(...) m("autoplot.quorlin_tail_start")(fit, ...),
    nobs.quorlin_curve = function(...) nobs(cv, ...),
    nobs.quorlin_diagnostic = function(...) nobs(d, ...),
    nobs.quorlin_tail_start = function(...) nobs(fit, ...),
    nobs.quorlin_test = function(...) nobs(tt, ...),
    confint.quorlin_test = function(...) confint(tt, ...),
    as.data.frame.quorlin_test = function(...) as.data.frame(tt, ...),
    tidy.quorlin_test = function(...) m("tidy.quorlin_test")(tt, ...),
    glance.quorlin_test = function(...) m("glance.quorlin_test")(tt, ...),
    as.data.frame.quorlin_tail_start = function(...) as.data.frame(fit, ...),
    print.quorlin_tail_answer = function(...) print(tail_quantile(fit, 0.99), ...),
    plot.quorlin_curve = function(...) plot(cv, ...),
    plot.quorlin_diagnostic = function(...) plot(d, ...),
    plot.quorlin_tail_start = function(...) plot(fit, ...),
    print.quorlin_curve = function(...) print(cv, ...),
    print.quorlin_coef = function(...) print(coef(d), ...),
    print.quorlin_diagnostic = function(...) print(d, ...),
    print.quorlin_tail_start = function(...) print(fit, ...),
    print.quorlin_tail_start_incomplete = function(...) print(fr, ...),
    print.quorlin_curve_incomplete = function(...) print(cr, ...),
    print.quorlin_diagnostic_incomplete = function(...) print(dr, ...),
    plot.quorlin_tail_start_incomplete = function(...) plot(fr, ...),
    plot.quorlin_diagnostic_incomplete = function(...) plot(dr, ...),
    confint.quorlin_tail_start_incomplete = function(...) confint(fr, ...),
    print.quorlin_tail_start_deductibles = function(...) print(fd, ...),
    confint.quorlin_tail_start_deductibles = function(...) confint(fd, ...),
    print.quorlin_test = function(...) print(tt, ...),
    print.quorlin_verdict = function(...) print(summary(d)$verdict, ...),
    print.summary.quorlin_curve = function(...) print(summary(cv), ...),
    print.summary.quorlin_diagnostic = function(...) print(summary(d), ...),
    quantile.quorlin_tail_start = function(...) quantile(fit, 0.99, ...),
    summary.quorlin_curve = function(...) summary(cv, ...),
    summary.quorlin_diagnostic = function(...) summary(d, ...),
    summary.quorlin_tail_start = function(...) summary(fit, ...),
    return_level = function(...) return_level(sfit, 100, ...),
    print.quorlin_return_level = function(...) print(rl, ...),
    plot.quorlin_return_level = function(...) plot(rl, ...),
    print.quorlin_series_tail_start = function(...) print(sfit, ...),
    confint.quorlin_series_tail_start = function(...) confint(sfit, ...)
  )

  # methods that exist only to say there is no such method: they refuse
  # every call, arguments or not
  no_method <- list(
    augment.quorlin_curve = function(...) m("augment.quorlin_curve")(cv, ...),
    augment.quorlin_diagnostic = function(...) m("augment.quorlin_diagnostic")(d, ...),
    augment.quorlin_tail_start = function(...) m("augment.quorlin_tail_start")(fit, ...),
    augment.quorlin_test = function(...) m("augment.quorlin_test")(tt, ...),
    autoplot.quorlin_test = function(...) m("autoplot.quorlin_test")(tt, ...)
  )

  test_that("the methods that do not exist say so, with or without arguments", {
    for (name in names(no_method)) {
      expect_error(no_method[[name]](), class = "quorlin_error")
      expect_error(no_method[[name]](zzz_unknown = 1), class = "quorlin_error")
    }
  })

  test_that("the table holds every exported function and every method", {
    methods <- getNamespaceInfo(ns, "S3methods")
    methods <- paste(methods[, 1], methods[, 2], sep = ".")
    # `[` takes its indices in `...`
    everything <- setdiff(c(getNamespaceExports(ns), methods),
                          c("[.quorlin_curve", "[.quorlin_coef", "[[.quorlin_coef",
                            "[.quorlin_tail_answer", names(no_method)))
    expect_setequal(names(calls), everything)
  })

  test_that("every function and method refuses an argument it does not take, by name", {
    for (name in names(calls)) {
      e <- tryCatch(calls[[name]](zzz_unknown = 1), error = function(e) e)
      expect_s3_class(e, "quorlin_error_input")
      expect_identical(e$arg, "zzz_unknown", info = name)
      expect_match(conditionMessage(e), "`zzz_unknown` is not an argument of", info = name)
      expect_false(is.null(conditionCall(e)), info = name)
      # an unnamed extra argument, where the generic lets one through
      if (!grepl("^(tail_|ci_|var_|default_grid)", name)) {
        e <- tryCatch(calls[[name]](1, 2, 3), error = function(e) e)
        expect_s3_class(e, "quorlin_error_input")
      }
    }
  })

  test_that("a misspelt or borrowed argument gets the one meant", {
    cases <- list(
      list(quote(confint(d, lvl = 0.9)), "did you mean `level`"),
      list(quote(confint(fit, levels = 0.9)), "did you mean `level`"),
      list(quote(summary(d, level = 0.9)), "`sig.level`"),
      list(quote(tail_test(x, "pareto", level = 0.9)), "did you mean `conf.level`"),
      list(quote(tail_curve(x, "pareto", conf.level = 0.9)), "did you mean `level`"),
      list(quote(tail_diagnostic(x, nboot = 50)), "did you mean `B`"),
      list(quote(tail_quantile(fit, 0.99, B = 50)), "tail_start\\(x, B = \\)"),
      list(quote(tail_prob(fit, 100, B = 50)), "tail_start\\(x, B = \\)"),
      list(quote(tail_quantile(x, 0.99, rulee = "first")), "did you mean `rule`"),
      list(quote(quantile(fit, 0.99, type = 7)), "Pareto fit"),
      list(quote(plot(d, colour = 2)), "graphical parameters"),
      list(quote(tail_start(x, B = 99, conf_level = 0.9)), "did you mean `conf.level`")
    )
    for (case in cases) {
      e <- tryCatch(eval(case[[1]]), error = function(e) e)
      expect_s3_class(e, "quorlin_error_input")
      expect_match(conditionMessage(e), case[[2]], info = deparse(case[[1]]))
    }
  })

  test_that("what the methods hand on is let through, and conf.level is confint()'s level", {
    for (obj in list(cv, d, fit)) {
      expect_identical(confint(obj, conf.level = 0.9), confint(obj, level = 0.9))
      expect_error(confint(obj, level = 0.9, conf.level = 0.8), class = "quorlin_error_input")
    }
    expect_identical(nobs(d, use.fallback = TRUE), nobs(d))
    expect_identical(data.frame(d), as.data.frame(d))
    expect_output(print(cv, digits = 2, right = FALSE), "threshold")
    expect_output(print(tt, digits = 2), "Whole-curve test")
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    expect_silent(plot(cv, col.axis = "grey20"))
    # a sample given to tail_quantile() takes tail_start()'s arguments
    expect_identical(tail_quantile(x, 0.99, B = 99), tail_quantile(fit, 0.99))
  })
})
