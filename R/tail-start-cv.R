# The coefficient-of-variation test of a Pareto tail against stretched
# (lognormal, Weibull) ones, on the tail alone: the score test of a
# truncated Weibull's shape at its Pareto limit. With L the logarithms of
# the m values above the start relative to it (exponential under a Pareto
# tail, whatever alpha),
#   Z = sqrt(m) (mean(L^2) / (2 mean(L)^2) - 1),
# standard normal in large tails and negative where the tail bends down
# (the log-excesses of a stretched tail vary less than an exponential's).
# Its lower quantiles converge slowly (the 5% point is -1.43 at m = 100,
# -1.59 at 1000): the critical value is fitted to 40000 draws at each of
# m = 10 to 5000 (tools/cv-null-table.R), its residuals within their Monte
# Carlo error.

cv_level <- 0.05

# The 5% point of Z's null distribution for m log-excesses.
cv_critical <- function(m) stats::qnorm(cv_level) + 2.255 / sqrt(m) - 1.505 / m

# The test as a row of the light-checks table (light_checks()) where it
# rejects a Pareto tail (value: the statistic).
cv_checks <- function(cv) {
  out <- light_checks()
  if (!isTRUE(cv$rejects)) return(out)
  data.frame(check = "cv", family = NA_character_, value = cv$statistic,
             stringsAsFactors = FALSE)
}

# The test above the start u of the values z (at or above u): list(statistic,
# m, critical, rejects).
cv_test <- function(z, u) {
  L <- tail_log_ratios(z, u)
  L <- L[L > 0]
  m <- length(L)
  out <- list(statistic = NA_real_, m = m, critical = NA_real_, rejects = FALSE)
  if (m < 10) return(out)
  ml <- mean(L)
  out$statistic <- sqrt(m) * (mean(L * L) / (2 * ml * ml) - 1)
  out$critical <- cv_critical(m)
  out$rejects <- out$statistic < out$critical
  out
}
