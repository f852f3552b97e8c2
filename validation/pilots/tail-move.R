# Pilot: the margin the Pareto tail needs in the likelihood-ratio tests
# (lr_margin), on stretched-exponential, lognormal, spliced and Pareto
# samples.
# Seeded; a few minutes on one core.
suppressPackageStartupMessages(library(quorlin))
ns <- asNamespace("quorlin")
R <- as.integer(Sys.getenv("QUORLIN_PILOT_R", "8"))
spl <- function(n, a, sh) { k <- rbinom(1, n, sh); c(qlnorm(runif(n - k) * (1 - sh)), qlnorm(1 - sh) / runif(k)^(1 / a)) }
cells <- list(
  "Weibull 0.5, n 5000" = function() rweibull(5000, 0.5),
  "Weibull 0.7, n 5000" = function() rweibull(5000, 0.7),
  "lognormal, n 5000" = function() rlnorm(5000),
  "spliced P2 above 70%, n 1000" = function() spl(1000, 2, 0.3),
  "spliced P2 above 95%, n 5000" = function() spl(5000, 2, 0.05),
  "Burr 3, 1, n 1000" = function() ((1 - runif(1000))^(-1) - 1)^(1 / 3),
  "Pareto 2, n 150" = function() 1 / runif(150)^(1 / 2),
  "Pareto 2, n 300" = function() 1 / runif(300)^(1 / 2))
res <- NULL
for (steps in c(0, 1)) {
  assignInNamespace("lr_margin", steps, "quorlin")
  set.seed(20261217)
  for (nm in names(cells)) {
    st <- replicate(R, tail_start(cells[[nm]]())$status)
    res <- rbind(res, data.frame(steps = steps, cell = nm, pareto = mean(st == "pareto")))
  }
}
print(reshape(res, idvar = "cell", timevar = "steps", direction = "wide"), row.names = FALSE)
