# Computes every routine on a fixed set of inputs with the quorlin installed
# in the library given as the first argument, and saves the results to the
# file given as the second.
args <- commandArgs(trailingOnly = TRUE)
library(quorlin, lib.loc = args[1])

set.seed(1)
samples <- list(
  gamma = rgamma(60, shape = 1.5),
  lnorm = rlnorm(50, sdlog = 1.2),
  pareto = 1 / runif(55)^(1 / 1.3),
  ties = round(rexp(60), 1),
  mixed = c(rexp(30), 0, 0, -1, Inf, NA, 1e-300, 1e300)
)
out <- list()
for (name in names(samples)) {
  x <- samples[[name]]
  u <- as.numeric(quantile(x, c(0.1, 0.5, 0.8), na.rm = TRUE, names = FALSE))
  for (f in c("g_scalar", "g_comp", "s_scalar", "s_comp", "t_scalar", "t_comp")) {
    out[[paste(name, f)]] <- lapply(u, function(t) get(f)(x, t))
  }
  out[[paste(name, "t_rec")]] <- t_rec(x)
  for (fam in c("gamma", "lnorm", "pareto")) {
    for (method in c("unbiased", "bootstrap", "jackknife")) {
      set.seed(7)
      out[[paste(name, fam, method, "var")]] <- lapply(u, function(t)
        get(paste0("var_", fam))(x, t, method, 50L))
      set.seed(7)
      out[[paste(name, fam, method, "ci")]] <-
        get(paste0("ci_", fam))(x, u, method, 50L, 0.9)
    }
  }
  # the curve engine, with each backend (the fast one on positive samples)
  ns <- asNamespace("quorlin")
  engine <- ns$curve_engine
  positive <- all(is.finite(x)) && all(x > 0)
  for (fam in c("gamma", "lnorm", "pareto", "pareto_strict")) {
    grid <- switch(fam, gamma = 2 * u, lnorm = u^2, u)
    for (backend in c("exact", "fast")) {
      if (backend == "fast" && !(positive && all(grid > 0))) next
      set.seed(7)
      e <- engine(x, fam, grid, jackknife = TRUE, covariance = TRUE, B = 20L,
                  backend = backend, threads = 2L)
      out[[paste(name, fam, backend, "engine")]] <- e
      # the band, and the bootstrap variances of replicates drawn elsewhere
      out[[paste(name, fam, backend, "band")]] <- ns$engine_band(
        e$estimate, e$share, e$var_unbiased, length(x), 0.9)
      set.seed(7)
      reps <- ns$curve_replicates(x, fam, grid, 20L, backend = backend, threads = 2L)
      out[[paste(name, fam, backend, "bootstrap variances")]] <-
        ns$bootstrap_variances(reps, e$share, length(x), fam)
    }
    # the pair counts of the threshold grids
    if (fam != "pareto_strict") {
      out[[paste(name, fam, "pair counts")]] <- ns$count_pairs(x, grid, fam)
    }
  }
}
# the fast backend's exponential sums on a sample large enough for them
# (T's thresholds together, over several blocks of rows), mixed with exact
# thresholds at the top
set.seed(2)
x <- rlnorm(3000, 0, 1.5)
q <- unname(quantile(x, c(0, 0.05, 0.3, 0.6, 0.9, 0.97, 0.995)))
for (fam in c("gamma", "lnorm", "pareto", "pareto_strict")) {
  grid <- switch(fam, gamma = 2 * q[-1], lnorm = q[-1]^2, q)
  out[[paste("large", fam, "engine")]] <- asNamespace("quorlin")$curve_engine(
    x, fam, grid, jackknife = TRUE, covariance = TRUE, threads = 2L)
  out[[paste("large", fam, "summed engine")]] <- asNamespace("quorlin")$curve_engine(
    x, fam, grid, jackknife = TRUE, covariance = TRUE, backend = "summed", threads = 2L)
}
# the expected kernels of censored pairs, and T's sums over a tail with
# censored values (fixed and per-value limits, ties), at several alpha
ns <- asNamespace("quorlin")
set.seed(3)
z <- sort(c(1 / runif(150)^(1 / 1.4), rep(6, 12)))
obs <- c(runif(150) > 0.2, rep(FALSE, 12))
for (a in c(0.4, 1.4, 3, 25)) {
  out[[paste("censored pairs", a)]] <- .Call(ns$`_quorlin_censored_pairs`, z, obs, a, TRUE)
  out[[paste("expected kernels", a)]] <- list(
    .Call(ns$`_quorlin_expected_kernel`, a, c(-7, -1, -0.001, 0, 0.3, 4), FALSE),
    .Call(ns$`_quorlin_expected_kernel`, a, c(-7, -1, -0.001, 0, 0.3, 4), TRUE))
}
out[["censored alpha"]] <- ns$censored_alpha_at(z, obs, z[1])
first <- c(1L, 40L, 100L)
ml <- vapply(first, function(f) ns$censored_ml(z[f:162], obs[f:162], z[f]), 0)
out[["censored roots"]] <- ns$censored_roots(z, obs, first, ml)
# values each above its own deductible: the bounds' expected kernel sums
# (a few bounds shared, and every bound its own) and the pair equation
dz <- ifelse(seq_along(z) %% 3 == 0, 2.5, 1)
zk <- pmax(z, dz)
for (a in c(0.4, 1.4, 3, 25)) {
  out[[paste("bound pairs", a)]] <- list(
    .Call(ns$`_quorlin_bound_pairs`, log(pmax(1, dz)), a, TRUE),
    .Call(ns$`_quorlin_bound_pairs`, log(z) / 2, a, TRUE))
}
out[["deductible alpha"]] <- ns$deductible_alpha_at(sort(zk), dz[order(zk)], 1)
saveRDS(out, args[2])
