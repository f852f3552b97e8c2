# Pilot (not a target measurement): two changes to alpha that were tried on
# the samples of validation/tail-start.R (the same cells and seeds) and not
# adopted.
#   * the estimate: T at the start, the maximum-likelihood estimate there,
#     and weighted means of the two (weight w on T), each beside poweRlaw's
#     fit from validation/cache/ (the first 30 samples of each cell, n <=
#     1000): rms error per cell, the cells at most poweRlaw's, the mean;
#   * the interval: as reported, and joined with the 2.5-97.5% (or 5-95%)
#     quantiles of alpha over the replicates of the whole procedure (which
#     carry the start's uncertainty): coverage (lowest cell, cells under
#     85%, pooled) and median width on the log scale (all cells, pure
#     Pareto cells).
#
#   Rscript validation/pilots/estimate-interval.R [n] [samples per cell]
#
# (n = 1000 with 30 samples and n = 150, 300 with 20 take a few minutes on
# two cores; n = 5000 with 20 about five.)
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 1000L
R <- if (length(args) >= 2) as.integer(args[2]) else 30L

# the cells and the samples' seeds of the study
seed <- 20261217L
source("validation/tail-cells.R")
pl_file <- "validation/cache/poweRlaw.rds"
pl <- if (file.exists(pl_file)) readRDS(pl_file)$fits else list()

heavy <- which(vapply(cells, function(c) is.finite(c$alpha), NA))
d <- do.call(rbind, parallel::mclapply(heavy, function(i) {
  nm <- names(cells)[i]
  cell <- cells[[nm]]
  do.call(rbind, lapply(seq_len(R), function(r) {
    set.seed(sample_seed(n, i, r))
    x <- cell$sim(n)
    f <- tail_start(x)
    j <- which(f$candidates$chosen)
    p <- pl[[paste(n, nm, r, sep = "|")]]
    q <- stats::quantile(f$replicates$alpha, c(0.025, 0.975, 0.05, 0.95), na.rm = TRUE,
                         type = 6, names = FALSE)
    data.frame(cell = nm, pure = cell$group == "pure Pareto", truth = cell$alpha,
               T = f$estimate[[1]], ml = if (length(j)) f$candidates$alpha_ml[j] else NA,
               lo = f$conf.int[1], hi = f$conf.int[2],
               r95lo = q[1], r95hi = q[2], r90lo = q[3], r90hi = q[4],
               pl = if (is.null(p)) NA else p[["alpha"]])
  }))
}, mc.cores = 2))
d <- d[is.finite(d$T), ]
rmse <- function(e, a) sqrt(mean((e - a)^2, na.rm = TRUE))

cat(sprintf("n = %d, %d samples per cell\n\nThe estimate (rms error):\n", n, R))
est <- do.call(rbind, lapply(c(0, 0.3, 0.5, 0.7, 1), function(w) {
  e <- w * d$T + (1 - w) * d$ml
  per <- vapply(split(seq_len(nrow(d)), d$cell), function(i) rmse(e[i], d$truth[i]), 0)
  pl_per <- vapply(split(seq_len(nrow(d)), d$cell), function(i) rmse(d$pl[i], d$truth[i]), 0)
  data.frame(weight_on_T = w, mean_rmse = round(mean(per), 4),
             cells_at_most_poweRlaw = if (all(is.finite(pl_per))) sum(per <= pl_per) else NA,
             poweRlaw_mean = round(mean(pl_per), 4))
}))
print(est, row.names = FALSE)

cat("\nThe interval:\n")
iv <- function(lo2, hi2) {
  lo <- pmin(d$lo, lo2, na.rm = TRUE)
  hi <- pmax(d$hi, hi2, na.rm = TRUE)
  cover <- tapply(lo <= d$truth & d$truth <= hi, d$cell, mean)
  w <- log(hi / lo)
  data.frame(lowest_cell = round(min(cover), 3), cells_under_85 = sum(cover < 0.85),
             pooled = round(mean(cover), 3), median_width = round(mean(tapply(w, d$cell, stats::median)), 3),
             pure_pareto_width = round(stats::median(w[d$pure]), 3))
}
print(cbind(interval = c("as reported", "joined with replicates' 95%", "joined with replicates' 90%"),
            rbind(iv(NA, NA), iv(d$r95lo, d$r95hi), iv(d$r90lo, d$r90hi))), row.names = FALSE)
