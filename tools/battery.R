# Computes the thirteen registered routines and the curve engine on a seeded
# battery of inputs with the quorlin installed in the library given as the
# first argument, and saves the results to the file given as the second:
# comparing two such files shows whether a change of the compiled code kept
# every result to the bit. (tools/fp-values.R does the same across compiler
# flags on a smaller set.)
args <- commandArgs(trailingOnly = TRUE)
library(quorlin, lib.loc = args[1])
call <- function(name, ...) {
  tryCatch(.Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin"),
           error = function(e) paste("error:", conditionMessage(e)))
}
set.seed(11)
samples <- list(
  gamma = rgamma(400, shape = 1.5), lnorm = rlnorm(300, sdlog = 1.5),
  pareto = 1 / runif(350)^(1 / 0.8), ties = round(rexp(250), 1),
  mixed = c(rexp(40), 0, 0, -1, -2.5, Inf, -Inf, NA, NaN, 1e-300, 1e300, 5e-324),
  small = c(3, 1, 2), one = 2, empty = numeric(0), huge = c(1e308, 1.7e308, 1.79e308),
  int = sample(1:20, 60, replace = TRUE)
)
out <- list()
for (name in names(samples)) {
  x <- samples[[name]]
  q <- if (length(x)) quantile(x[is.finite(x)], c(0, 0.1, 0.5, 0.9), names = FALSE) else 1
  u <- c(q, NA, 0, -1, 2 * max(c(1, x[is.finite(x)])))
  for (f in c("g_scalar", "g_comp", "s_scalar", "s_comp", "t_scalar", "t_comp")) {
    out[[paste(name, f)]] <- lapply(c(u, 2 * u, u^2), function(t) call(f, x, t))
  }
  out[[paste(name, "t_rec")]] <- call("t_rec", x)
  for (fam in c("gamma", "lnorm", "pareto")) {
    for (method in c("unbiased", "bootstrap", "jackknife")) {
      for (B in c(0L, 2L, 40L)) {
        if (method != "bootstrap" && B != 40L) next
        set.seed(7)
        out[[paste(name, fam, method, B, "var")]] <- lapply(u, function(t)
          call(paste0("var_", fam), x, t, method, B))
        out[[paste(name, fam, method, B, "rng")]] <- runif(1)
        set.seed(7)
        out[[paste(name, fam, method, B, "ci")]] <-
          call(paste0("ci_", fam), x, u, method, B, 0.9)
        out[[paste(name, fam, method, B, "rng ci")]] <- runif(1)
      }
    }
    out[[paste(name, fam, "ci levels")]] <- lapply(c(0, 0.5, 0.99, 1, NA), function(l)
      call(paste0("ci_", fam), x, u, "unbiased", 0L, l))
  }
  for (fam in c("gamma", "lnorm", "pareto", "pareto_strict")) {
    grid <- u[is.finite(u) & u > 0]
    for (backend in c("auto", "exact", "fast")) for (th in c(1L, 2L)) {
      set.seed(7)
      out[[paste(name, fam, backend, th, "engine")]] <-
        call("curve_engine", x, grid, fam, TRUE, TRUE, 15L, backend, th)
      set.seed(7)
      out[[paste(name, fam, backend, th, "reps")]] <-
        call("curve_replicates", x, grid, fam, 15L, backend, th)
    }
    if (fam != "pareto_strict") out[[paste(name, fam, "counts")]] <- call("pair_counts", x, u, fam)
  }
}
# a larger sample, where the engine takes the fast backend and threads
set.seed(3)
y <- rlnorm(3000)
g <- quantile(y, seq(0.05, 0.95, length.out = 30), names = FALSE)
for (fam in c("gamma", "lnorm", "pareto", "pareto_strict")) for (th in 1:2) {
  set.seed(9)
  out[[paste("large", fam, th)]] <- call("curve_engine", y, g, fam, TRUE, TRUE, 5L, "auto", th)
}
out[["large t_rec"]] <- call("t_rec", y)
out[["large g_comp"]] <- call("g_comp", y, 0)
out[["large ci"]] <- call("ci_pareto", y[1:500], g, "jackknife", 0L, 0.95)
# a sample long enough for the sort in pieces, with ties, and one with both
# zeros
set.seed(4)
z <- c(rlnorm(3e6), rep(c(1, 2, 3), 2000))
hi <- quantile(z, c(0.9995, 0.9999), names = FALSE)
for (t in hi) {
  out[[paste("long t_comp", t)]] <- call("t_comp", z, t)
  out[[paste("long g_comp", t)]] <- call("g_comp", z, 2 * t)
  out[[paste("long s_comp", t)]] <- call("s_comp", z, t^2)
}
out[["long engine"]] <- call("curve_engine", z, hi, "pareto", TRUE, FALSE, 0L, "exact", 2L)
zz <- c(z[1:2.2e6], 0, -0, 0, -0)
out[["zeros t_comp"]] <- call("t_comp", zz, hi[2])
saveRDS(out, args[2])
