# Makes data/tailsamples.rda: one sample of 1000 values from each family,
# with known parameters, so that each statistic shows its flat curve at a
# known level. Run from the package root: Rscript data-raw/tailsamples.R
set.seed(20261216)
n <- 1000
tailsamples <- data.frame(
  gamma = rgamma(n, shape = 2, rate = 1),               # G = 0.375
  lnorm = rlnorm(n, meanlog = 0, sdlog = 1),            # S = 0.4504
  pareto = 1 / runif(n)^(1 / 1.5)                       # T = 0.2883, alpha 1.5
)
tailsamples[] <- lapply(tailsamples, signif, digits = 6)
save(tailsamples, file = "data/tailsamples.rda", compress = "xz")
