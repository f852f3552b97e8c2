# (Ran on the code of 7271c44; the settings it varies have since been fixed.)
# Pilot: runs against blocks for the spread of a clustered series
# (max-autoregressive, Frechet margins). Rscript series-pilot.R reps
suppressMessages(library(quorlin))
args <- commandArgs(TRUE)
R <- if (length(args)) as.integer(args[1]) else 40
marx <- function(n, alpha, theta) {
  a <- 1 - theta
  z <- -1 / log(runif(n))
  x <- numeric(n); x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x^(1 / alpha)
}
cells <- expand.grid(theta = c(1, 0.5, 0.25), alpha = 2, n = 3000)
res <- list()
variants <- list(c("runs", "sample"), c("runs", "start"), c("blocks", "sample"))
for (ci in seq_len(nrow(cells))) {
  cl <- cells[ci, ]
  qt <- (-log(0.999))^(-1 / cl$alpha)
  hit <- matrix(NA, R, 3 * length(variants))
  for (r in 1:R) {
    set.seed(1000 * ci + r)
    x <- marx(cl$n, cl$alpha, cl$theta)
    s <- quorlin:::series_input(x, per_year = 365)
    fit0 <- tail_start(x, B = 500)
    for (v in seq_along(variants)) {
      assignInNamespace("series_spread_method", variants[[v]][1], "quorlin")
      assignInNamespace("series_widen_about", variants[[v]][2], "quorlin")
      f <- quorlin:::series_tail_start(fit0, s)
      j <- 3 * (v - 1)
      hit[r, j + 1] <- f$conf.int[1] <= cl$alpha && cl$alpha <= f$conf.int[2]
      q <- suppressWarnings(tail_quantile(f, 0.999))
      hit[r, j + 2] <- q$lower <= qt && qt <= q$upper
      hit[r, j + 3] <- c(f$series$extremal$estimate, NA)[1]
    }
  }
  cm <- colMeans(hit, na.rm = TRUE)
  res[[ci]] <- data.frame(cl, t(round(cm, 3)))
  print(res[[ci]])
}
