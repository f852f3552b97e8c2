# The null distribution of the coefficient-of-variation statistic of m
# log-excesses above a Pareto tail's start (exponential, whatever alpha):
# its lower quantiles at m = 10 to 5000 from 40000 seeded draws each, as
# the table in R/tail-status-cv.R.
#   Rscript tools/cv-null-table.R
set.seed(20270104)
ms <- c(10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100, 125, 150, 200, 250, 300, 400, 500,
        700, 1000, 1500, 2000, 3000, 5000)
probs <- c(0.01, 0.05, 0.1)
B <- 40000
tab <- t(vapply(ms, function(m) {
  z <- numeric(0)
  per <- max(1, floor(2e6 / m))
  while (length(z) < B) {
    L <- matrix(rexp(m * per), m)
    z <- c(z, sqrt(m) * (colMeans(L^2) / (2 * colMeans(L)^2) - 1))
  }
  quantile(z[1:B], probs, names = FALSE)
}, numeric(length(probs))))
out <- data.frame(m = ms, q01 = round(tab[, 1], 4), q05 = round(tab[, 2], 4), q10 = round(tab[, 3], 4))
print(out)
cat(sprintf("cv_null <- data.frame(\n  m = c(%s),\n  q01 = c(%s),\n  q05 = c(%s),\n  q10 = c(%s))\n",
            paste(out$m, collapse = ", "), paste(out$q01, collapse = ", "),
            paste(out$q05, collapse = ", "), paste(out$q10, collapse = ", ")))
