# Runs every exported function of the quorlin installed in the library given
# as the first argument on a seeded battery of samples and saves the results
# (values, printed output, conditions) to the file given as the second.
# Comparing two such files (tools/compare-builds-diff.R) shows whether a
# change of the R layer kept every result to the bit.
#   Rscript tools/compare-builds.R /work/baseline-lib base.rds
args <- commandArgs(trailingOnly = TRUE)
library(quorlin, lib.loc = args[1])
options(warn = 1, width = 100)

set.seed(42)
n <- 2000
spliced <- c(rlnorm(0.8 * n), qlnorm(0.8) / runif(0.2 * n)^(1 / 1.5))
samples <- list(
  gamma = tailsamples$gamma, lnorm = tailsamples$lnorm,
  pareto = tailsamples$pareto, rivers = as.numeric(rivers),
  spliced = spliced, small = c(3.1, 1.2, 2.7, 8.8, 4.4, 6.1, 0.9, 12.5),
  big = rlnorm(6000, sdlog = 1.1)
)

# a call's value, its printed output, its warnings and messages, or its error
run <- function(expr) {
  notes <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) structure(list(
      message = conditionMessage(e), class = class(e)), class = "caught_error")),
    warning = function(w) {
      notes <<- c(notes, paste("warning:", conditionMessage(w)))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      notes <<- c(notes, paste("message:", conditionMessage(m)))
      invokeRestart("muffleMessage")
    })
  list(value = value, notes = notes)
}
shown <- function(obj) {
  if (inherits(obj, "caught_error")) return(NULL)
  utils::capture.output(print(obj))
}
shown_summary <- function(obj) {
  if (inherits(obj, "caught_error")) return(NULL)
  utils::capture.output(print(summary(obj)))
}

out <- list()
put <- function(key, expr) out[[key]] <<- run(expr)

for (nm in names(samples)) {
  x <- samples[[nm]]
  k <- function(...) paste(nm, ...)
  for (fam in c("gamma", "lnorm", "pareto")) {
    put(k(fam, "grid"), default_grid(x, fam, n_grid = 12))
    put(k(fam, "grid probs"), default_grid(x, fam, probs = c(0.1, 0.5, 0.9)))
    for (method in c("unbiased", "jackknife", "bootstrap")) {
      set.seed(3)
      r <- run(tail_curve(x, fam, method = method, B = 49, n_grid = 10))
      r$rng <- runif(1)
      r$print <- shown(r$value)
      r$summary <- shown_summary(r$value)
      if (!inherits(r$value, "caught_error")) {
        r$coef <- run(coef(r$value))
        r$confint <- run(confint(r$value, level = 0.9))
        r$df <- run(as.data.frame(r$value))
        r$tidy <- run(quorlin:::tidy.quorlin_curve(r$value))
        r$glance <- run(quorlin:::glance.quorlin_curve(r$value))
        r$sub <- run(r$value[2:3, ])
      }
      out[[k(fam, method, "curve")]] <- r
    }
    r <- run(tail_test(x, fam, B = 99, seed = 5))
    r$print <- shown(r$value)
    out[[k(fam, "test")]] <- r
  }
  r <- run(tail_test(x, "pareto", tail_fraction = 0.3, B = 99))
  r$print <- shown(r$value)
  out[[k("tail test fraction")]] <- r
  r <- run(tail_test(x, "pareto", tail_threshold = stats::median(x), B = 99))
  r$print <- shown(r$value)
  out[[k("tail test threshold")]] <- r

  r <- run(tail_start(x, B = 299))
  ts <- r$value
  r$print <- shown(ts)
  if (!inherits(ts, "caught_error")) {
    r$summary <- run(summary(ts))
    r$coef <- run(coef(ts))
    r$confint <- run(confint(ts, level = 0.8))
    r$tidy <- run(quorlin:::tidy.quorlin_tail_start(ts))
    r$glance <- run(quorlin:::glance.quorlin_tail_start(ts))
    r$quantile <- run(tail_quantile(ts, c(0.5, 0.9, 0.99, 0.999)))
    r$quantile90 <- run(tail_quantile(ts, c(0.99, 0.9999), conf.level = 0.9))
    r$prob <- run(tail_prob(ts, c(stats::median(x), max(x), 10 * max(x))))
  }
  out[[k("tail start")]] <- r
  out[[k("tail start strongstop")]] <- run(tail_start(x, rule = "strongstop", B = 199,
                                                      light_families = "gamma"))
  out[[k("tail start first")]] <- run(tail_start(x, rule = "first", B = 199,
                                                 light_families = character(0)))
  out[[k("tail quantile direct")]] <- run(tail_quantile(x, c(0.9, 0.999), B = 199))
  out[[k("tail prob direct")]] <- run(tail_prob(x, max(x), B = 199))

  set.seed(9)
  r <- run(tail_diagnostic(x, n_grid = 10, B = 99))
  r$rng <- runif(1)
  d <- r$value
  r$print <- shown(d)
  if (!inherits(d, "caught_error")) {
    r$summary <- run(summary(d))
    r$summary10 <- run(summary(d, alpha = 0.1))
    r$summary_print <- shown_summary(d)
    r$coef <- run(coef(d))
    r$confint <- run(confint(d, level = 0.9))
    r$df <- run(as.data.frame(d))
    r$glance <- run(quorlin:::glance.quorlin_diagnostic(d))
    r$verdict <- run(format(summary(d)$verdict))
    r$curve_tests <- lapply(d[c("gamma", "lnorm", "pareto")], attr, "test")
  }
  out[[k("diagnostic")]] <- r
  r <- run(tail_diagnostic(x, n_grid = 8, B = 49, method = "jackknife",
                           tail_fraction = 0.2, order_stats = FALSE))
  r$summary_print <- shown_summary(r$value)
  out[[k("diagnostic tail fraction")]] <- r
  r <- run(tail_diagnostic(x, n_grid = 8, B = 49, probs = c(0.2, 0.5, 0.8),
                           tail_threshold = stats::quantile(x, 0.7, names = FALSE)))
  r$summary_print <- shown_summary(r$value)
  out[[k("diagnostic tail threshold")]] <- r
}

# the thin interfaces and the level maps
x <- samples$spliced
u <- stats::quantile(x, c(0.2, 0.6))
for (f in c("g_scalar", "g_comp", "s_scalar", "s_comp", "t_scalar", "t_comp")) {
  put(paste("routine", f), lapply(u, function(t) get(f)(x, t)))
}
put("routine t_rec", t_rec(x[1:300]))
for (fam in c("gamma", "lnorm", "pareto")) {
  for (method in c("unbiased", "jackknife", "bootstrap")) {
    set.seed(1)
    put(paste("routine var", fam, method), get(paste0("var_", fam))(x[1:300], u[1], method, 50))
    set.seed(1)
    put(paste("routine ci", fam, method), get(paste0("ci_", fam))(x[1:300], u, method, 50, 0.9))
  }
}
put("levels", list(gamma_level(c(0.1, 1, 10, NA)), lnorm_level(c(0.1, 1, 3)),
                   pareto_level(c(0.5, 1, 2, 2000)), gamma_shape(c(0.2, 0.5)),
                   lnorm_sdlog(c(0.2, 0.5)), pareto_alpha(c(0.2, 0.5, 0, 1))))

# bad inputs: the texts of their messages
bad <- list(
  curve_x = quote(tail_curve("a", "gamma")), curve_na = quote(tail_curve(c(1, NA, 3, 4, 5), "gamma")),
  curve_neg = quote(tail_curve(c(-1, 2, 3, 4), "gamma")), curve_fam = quote(tail_curve(rivers, "gama")),
  curve_B = quote(tail_curve(rivers, "gamma", B = 5)), curve_level = quote(tail_curve(rivers, "gamma", level = 95)),
  curve_probs = quote(tail_curve(rivers, "gamma", probs = c(0.5, 0.2))),
  curve_th = quote(tail_curve(rivers, "gamma", thresholds = -1)),
  curve_both = quote(tail_curve(rivers, "gamma", thresholds = 100, probs = 0.5)),
  curve_progress = quote(tail_curve(rivers, "gamma", progress = "yes")),
  test_fam = quote(tail_test(rivers)), test_tail = quote(tail_test(rivers, "gamma", tail_fraction = 0.2)),
  test_conf = quote(tail_test(rivers, "pareto", conf.level = 95)),
  test_seed = quote(tail_test(rivers, "pareto", seed = 1.5)),
  test_frac = quote(tail_test(rivers, "pareto", tail_fraction = 2)),
  start_conf = quote(tail_start(rivers, conf.level = 95)), start_q = quote(tail_start(rivers, q = 2)),
  start_B = quote(tail_start(rivers, B = 10)), start_light = quote(tail_start(rivers, light_alpha = -1)),
  start_fams = quote(tail_start(rivers, light_families = "pareto")),
  start_rule = quote(tail_start(rivers, rule = "x")),
  quant_probs = quote(tail_quantile(rivers, 2)), prob_q = quote(tail_prob(rivers, -1)),
  diag_level = quote(tail_diagnostic(rivers, level = 2)),
  diag_max = quote(tail_diagnostic(rivers, max_order = 1)),
  g_type = quote(g_scalar("a", 1)), g_u = quote(g_scalar(1:3, 1:2)),
  var_B = quote(var_gamma(1:10, 2, "bootstrap", 5)), ci_level = quote(ci_gamma(1:10, 2, level = 2)),
  level_neg = quote(gamma_level(-1)), level_type = quote(pareto_level("a")),
  inv = quote(pareto_alpha(2)), inv_type = quote(gamma_shape("a")),
  grid_n = quote(default_grid(rivers, "pareto", n_grid = 0)),
  date = quote(tail_curve(as.Date("2020-01-01") + 0:9, "gamma")),
  df = quote(tail_curve(data.frame(a = 1:5), "gamma"))
)
for (nm in names(bad)) {
  out[[paste("bad", nm)]] <- run(eval(bad[[nm]]))
}
saveRDS(out, args[2])
cat("saved", length(out), "entries to", args[2], "\n")
