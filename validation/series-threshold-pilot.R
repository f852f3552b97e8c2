# (Ran on bfb4ba2, 80 series a cell, the cells and seeds of
# validation/series.R; the settings it compares have since been fixed.)
# Pilot: the threshold of the extremal index (the start, quantiles of the
# values, the lower of the start and a quantile) and the tail a return
# level extrapolates from (the start's, or a lower candidate with at
# least m clusters above it), beside extRemes at the 95% quantile.
# Rscript validation/series-threshold-pilot.R [series a cell]
suppressMessages({
  library(quorlin)
  library(extRemes)
})
R <- as.integer(c(commandArgs(TRUE), "80")[1])
marx <- function(n, alpha, theta) {
  a <- 1 - theta
  z <- -1 / log(runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x^(1 / alpha)
}
true_rl <- function(N, alpha, theta) ((1 + 364 * theta) / -log1p(-1 / N))^(1 / alpha)
ei <- function(x, u) quorlin:::extremal_intervals(diff(which(x >= u)))
ep <- quorlin:::exceed_prob
cells <- expand.grid(theta = c(1, 0.5, 0.25), alpha = c(1.2, 2), n = c(3000, 20000))
cells$seed <- 100000 * seq_len(nrow(cells))
for (i in seq_len(nrow(cells))) {
  cell <- cells[i, ]
  rt <- true_rl(100, cell$alpha, cell$theta)
  d <- do.call(rbind, parallel::mclapply(seq_len(R), function(r) {
    set.seed(cell$seed + r)
    x <- marx(cell$n, cell$alpha, cell$theta)
    fit0 <- tail_start(x, B = 1000)
    if (!is.finite(fit0$threshold)) return(NULL)
    q <- function(p) unname(quantile(x, p, type = 1))
    u95 <- q(0.95)
    e <- extRemes::extremalindex(x, u95, method = "intervals")
    y <- extRemes::decluster(x, u95, r = max(1, unname(e["run.length"])))
    g <- tryCatch(extRemes::fevd(as.numeric(y), threshold = u95, type = "GP",
                                 time.units = "365/year"), error = function(e) NULL)
    ext_rl <- if (is.null(g)) NA else as.numeric(extRemes::return.level(g, return.period = 100))
    si <- quorlin:::series_input(x, per_year = 365)
    f <- quorlin:::series_tail_start(fit0, si, 1L)
    u0 <- f$threshold
    th <- ei(x, u0)
    steps <- 365 * si$years
    lv <- function(u, k, a, t) u * (k / steps / ep(100, 365, t))^(1 / a)
    cd <- f$candidates
    ncl <- vapply(seq_len(nrow(cd)), function(j) {
      gg <- diff(which(x >= cd$threshold[j]))
      t <- quorlin:::extremal_intervals(gg)
      if (!is.finite(t)) 0 else quorlin:::runs_clusters(gg, t)$n_clusters
    }, 0)
    j0 <- which(cd$chosen)
    floor_at <- function(m) {
      j <- j0
      while (j > 1 && ncl[j] < m) j <- j - 1
      lv(cd$threshold[j], cd$n_tail[j], cd$alpha[j], th)
    }
    c(th_start = th, th_q90 = ei(x, q(0.9)), th_q95 = ei(x, u95), th_q975 = ei(x, q(0.975)),
      th_max95 = ei(x, max(u0, u95)), th_min95 = ei(x, min(u0, u95)),
      th_min90 = ei(x, min(u0, q(0.9))), th_ext = unname(e["extremal.index"]),
      rl_start = lv(u0, f$n_tail, f$estimate[[1]], th), rl_f30 = floor_at(30),
      rl_f50 = floor_at(50), rl_f100 = floor_at(100), rl_ext = ext_rl)
  }, mc.cores = 3, mc.set.seed = FALSE))
  th_rms <- apply(d[, grep("^th_", colnames(d))], 2, function(e)
    sqrt(mean((e - cell$theta)^2, na.rm = TRUE)))
  rl_rms <- apply(d[, grep("^rl_", colnames(d))], 2, function(e)
    sqrt(mean((e / rt - 1)^2, na.rm = TRUE)))
  cat(sprintf("alpha %.1f theta %.2f n %5d\n  index rms: %s\n  100-year level relative rms: %s\n",
              cell$alpha, cell$theta, cell$n,
              paste(names(th_rms), sprintf("%.3f", th_rms), collapse = " "),
              paste(names(rl_rms), sprintf("%.3f", rl_rms), collapse = " ")))
}

# Measured the same way, through a setting since fixed: the dependence
# factors taken down to the first candidate with 100 clusters (rather than
# two candidates below the start): coverage of alpha's 95% interval 91.1
# -> 94.9% (alpha 1.2, theta 0.25, n 3000) and 85.0 -> 86.2% (n 20000),
# the 99.9% quantile's 84.8 -> 87.3% and 82.5 -> 85.0%, no other cell
# changed by more than one series in 80.
