# Pilot (not a target measurement): can alpha's interval cover in every
# cell at n >= 1000 by allowing for where the tail starts, and can another
# estimate at the same start beat poweRlaw in more cells? On the samples of
# validation/tail-start.R (its cells and seeds) at n = 300, 1000 and 5000.
#
# 1. Alpha's interval joined with the exact interval of a Pareto tail at
#    every candidate above the chosen start whose count is at least the
#    start's count / span (span 2, 4, 8, all): an interval that holds any
#    start above the chosen one, the most a start's uncertainty can add.
# 2. At n = 1000, on the 30 samples per cell poweRlaw ran on (its fits from
#    validation/cache/): the cells whose rms error is at most poweRlaw's
#    for T at the start (the reported estimate), the maximum-likelihood
#    estimate (k - 2) / sum(log(x / u)) there, their mean, and the reported
#    estimate without the samples whose start has fewer than 100 values.
#
# Writes validation/pilots/START-UNCERTAINTY.md.
#   QUORLIN_PILOT_CORES=8 Rscript validation/pilots/start-uncertainty.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
cores <- as.integer(Sys.getenv("QUORLIN_PILOT_CORES", "2"))
t0 <- Sys.time()
seed <- 20261217L
have_pl <- FALSE
source("validation/tail-cells.R")
R_at <- c(`300` = 20L, `1000` = 60L, `5000` = 20L)
spans <- c(2, 4, 8, Inf)
pl_fits <- if (file.exists("validation/cache/poweRlaw.rds")) readRDS("validation/cache/poweRlaw.rds")$fits

d <- over_heavy_samples(R_at, cores, function(x, i, n, r) {
    a <- cells[[i]]$alpha
    f <- tail_start(x)
    if (!is.finite(f$threshold)) return(NULL)
    cd <- f$candidates
    jc <- which(cd$chosen)
    ints <- lapply(spans, function(sp) {
      up <- which(seq_len(nrow(cd)) > jc & cd$n_tail >= cd$n_tail[jc] / sp)
      k <- cd$n_tail[up]
      ml <- cd$alpha_ml[up]
      range(f$conf.int, ml * stats::qgamma(0.025, k - 1) / k, ml * stats::qgamma(0.975, k - 1) / k)
    })
    z <- x[x >= f$threshold]
    k <- length(z)
    pl <- pl_fits[[paste(n, names(cells)[i], r, sep = "|")]]
    out <- data.frame(n = n, cell = names(cells)[i], r = r, alpha = a, n_tail = k,
                      T = f$estimate[[1]], ml = (k - 2) / sum(log(z / f$threshold)),
                      pl = if (is.null(pl)) NA_real_ else pl[["alpha"]],
                      cover = f$conf.int[1] <= a && a <= f$conf.int[2],
                      width = log(f$conf.int[2] / f$conf.int[1]), stringsAsFactors = FALSE)
    for (s in seq_along(spans)) {
      out[[paste0("cover_", spans[s])]] <- ints[[s]][1] <= a && a <= ints[[s]][2]
      out[[paste0("width_", spans[s])]] <- log(ints[[s]][2] / ints[[s]][1])
    }
    out
})

pct <- function(v) sprintf("%.1f%%", 100 * v)
f3 <- function(v) sprintf("%.3f", v)
cover_cols <- c("cover", paste0("cover_", spans))
width_cols <- c("width", paste0("width_", spans))
labels <- c("the reported interval", sprintf("joined down to count / %s", spans))
labels[length(labels)] <- "joined at every candidate above"
cells_cov <- aggregate(d[cover_cols], d[c("n", "cell")], mean)
cov_rows <- do.call(rbind, lapply(seq_along(cover_cols), function(c) {
  do.call(rbind, lapply(sort(unique(d$n)), function(m) {
    cc <- cells_cov[cells_cov$n == m, cover_cols[c]]
    data.frame(interval = labels[c], n = m, pooled = pct(mean(cc)), lowest = pct(min(cc)),
               `cells below 85%` = sum(cc < 0.85),
               `median log-width` = f3(stats::median(d[d$n == m, width_cols[c]])),
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
}))

# estimators at the same start against poweRlaw, n = 1000, its 30 samples
e <- d[d$n == 1000 & d$r <= 30 & is.finite(d$pl), ]
e$mean_T_ml <- (e$T + e$ml) / 2
rmse <- function(v, a) sqrt(mean((v - a)^2, na.rm = TRUE))
est <- do.call(rbind, lapply(split(e, e$cell), function(b) {
  big <- b$n_tail >= 100
  data.frame(cell = b$cell[1], T = rmse(b$T, b$alpha), ml = rmse(b$ml, b$alpha),
             mean = rmse(b$mean_T_ml, b$alpha),
             T_100 = rmse(b$T[big], b$alpha[big]), few = sum(!big),
             poweRlaw = rmse(b$pl, b$alpha), stringsAsFactors = FALSE)
}))
wins <- c(T = sum(est$T <= est$poweRlaw), ml = sum(est$ml <= est$poweRlaw),
          mean = sum(est$mean <= est$poweRlaw),
          T_100 = sum(est$T_100 <= est$poweRlaw, na.rm = TRUE))

minutes <- as.numeric(difftime(Sys.time(), t0, units = "mins"))
lines <- c(
  "# Pilot: the start's uncertainty in alpha's interval, and other estimates at the start",
  "",
  sprintf("Written by `validation/pilots/start-uncertainty.R` on the samples of `validation/tail-start.R` (its cells and seeds; %s samples per heavy cell at n = %s); %.1f minutes on %d cores. A pilot, not a target measurement.",
          paste(R_at, collapse = ", "), paste(names(R_at), collapse = ", "), minutes, cores),
  "",
  "## Alpha's interval joined with the intervals at higher starts",
  "",
  "Coverage of alpha's 95% interval over the heavy cells: the reported interval, and the same joined with the exact 95% interval of a Pareto tail (maximum-likelihood alpha, gamma pivot) at every candidate above the chosen start whose count is at least the start's count divided by the span. Pooled: the mean over cells; lowest: the lowest cell; median log-width: log(upper / lower).",
  "",
  md_table(cov_rows),
  "",
  "## Estimates at the same start against poweRlaw",
  "",
  sprintf("Rms error of alpha at n = 1000 on the 30 samples per cell poweRlaw ran on, those where a start was found (the same samples for every column): T at the start (reported), the maximum-likelihood estimate (k - 2) / sum(log(x / u)) at the same start, their mean, and T without the samples whose start has fewer than 100 values (`few` of them); poweRlaw at its own start. Cells at most poweRlaw's: T %d, maximum likelihood %d, mean %d, T without the short tails %d, of %d.",
          wins[["T"]], wins[["ml"]], wins[["mean"]], wins[["T_100"]], nrow(est)),
  "",
  md_table(data.frame(cell = est$cell, T = f3(est$T), `maximum likelihood` = f3(est$ml),
                      mean = f3(est$mean), `T, 100+ values` = f3(est$T_100), few = est$few,
                      poweRlaw = f3(est$poweRlaw), check.names = FALSE)),
  "")
writeLines(lines, "validation/pilots/START-UNCERTAINTY.md")
cat("written validation/pilots/START-UNCERTAINTY.md\n")
