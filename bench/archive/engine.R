# Timings of the curve engine against the per-threshold routines it
# replaces in tail_curve() / tail_diagnostic(). Seeded; writes
# bench/archive/ENGINE.md. Run with the package installed, e.g.
#   R_LIBS=/path/to/lib Rscript bench/archive/engine.R [n_large] [n_small] [B]
# The fast backend is whatever src/expsum.cpp holds at build time (the
# placeholder of plain loops costs O(n^2) per fast threshold: keep n small).
library(quorlin)
args <- commandArgs(trailingOnly = TRUE)
n_large <- if (length(args) >= 1) as.numeric(args[1]) else 1e5
n_small <- if (length(args) >= 2) as.numeric(args[2]) else 2000
B <- if (length(args) >= 3) as.integer(args[3]) else 50L
engine <- get("curve_engine", envir = asNamespace("quorlin"))
elapsed <- function(expr) {
  t <- system.time(expr)
  t[["elapsed"]]
}
comp <- list(gamma = g_comp, lnorm = s_comp, pareto = t_comp)
ci <- list(gamma = ci_gamma, lnorm = ci_lnorm, pareto = ci_pareto)
# what curve_on_grid did before the engine: the components and the band of
# each threshold through the single-threshold routines
old_curve <- function(x, family, u, method) {
  vapply(u, function(t) comp[[family]](x, t), numeric(3))
  ci[[family]](x, u, method, as.integer(B), 0.95)
}
lines <- c("# Curve engine timings", "",
           sprintf("Written by bench/archive/engine.R on %s (R %s, %d cores detected).",
                   format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                   getRversion(), parallel::detectCores()), "")

# 1. default grids of a small lognormal sample: old path against engine
set.seed(1)
x <- rlnorm(n_small)
rows <- NULL
for (family in names(comp)) {
  u <- default_grid(x, family)
  for (method in c("unbiased", "jackknife", "bootstrap")) {
    old <- if (method == "jackknife") NA else {
      set.seed(2)
      elapsed(old_curve(x, family, u, method))
    }
    set.seed(2)
    one <- elapsed(e1 <- engine(x, family, u, jackknife = method == "jackknife",
                                B = if (method == "bootstrap") B else 0L, threads = 1L))
    set.seed(2)
    two <- elapsed(e2 <- engine(x, family, u, jackknife = method == "jackknife",
                                B = if (method == "bootstrap") B else 0L, threads = 2L))
    rows <- rbind(rows, data.frame(family = family, method = method, m = length(u),
                                   fast = sum(e1$backend == "fast"), old_s = old,
                                   engine_1_thread_s = one, engine_2_threads_s = two,
                                   identical_1_2 = identical(e1, e2)))
  }
}
lines <- c(lines, sprintf("## n = %g (rlnorm, seed 1), default grids, B = %d", n_small, B), "",
           "old_s: per-threshold routines as tail_curve used them (jackknife not run: n",
           "recomputations per threshold). Engine with covariance.", "",
           knitr::kable(rows, digits = 2), "")

# 2. n large: the whole diagnostic, and the exact thresholds alone
set.seed(1)
x <- rlnorm(n_large)
rows <- NULL
for (family in names(comp)) {
  u <- default_grid(x, family)
  share <- vapply(u, function(t) comp[[family]](x, t)[3], 0)
  exact <- share * n_large * (n_large - 1) / 2 < 100 * n_large
  t_exact <- elapsed(engine(x, family, u[exact], jackknife = TRUE, threads = 2L))
  t_old <- elapsed(old_curve(x, family, u[exact], "unbiased"))
  t_all <- elapsed(engine(x, family, u, jackknife = TRUE, threads = 2L))
  rows <- rbind(rows, data.frame(family = family, m = length(u), exact = sum(exact),
                                 old_exact_s = t_old, engine_exact_s = t_exact,
                                 engine_all_s = t_all))
}
t_diag <- elapsed(tail_diagnostic(x, progress = FALSE, order_stats = FALSE))
lines <- c(lines, sprintf("## n = %g (rlnorm, seed 1), default grids", n_large), "",
           "old_exact_s / engine_exact_s: the thresholds with fewer than 100 n pairs,",
           "by the per-threshold routines (unbiased band) and by the engine (estimate,",
           "unbiased and jackknife variances, covariance; 2 threads). engine_all_s: the",
           "whole grid.", "", knitr::kable(rows, digits = 2), "",
           sprintf("tail_diagnostic(x, order_stats = FALSE): %.1f s.", t_diag), "")
writeLines(lines, "bench/archive/ENGINE.md")
cat(lines, sep = "\n")
