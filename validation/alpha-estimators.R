# Which estimate of alpha at the chosen start: T over the tail (the one
# reported), the maximum-likelihood estimate there, maximum likelihood
# where the start's flat-level test or the second-order fits see no bias
# (T elsewhere), and the mean of T and maximum likelihood; their rms
# errors over the heavy cells of validation/tail-start.R (its cells and
# seeds), and against poweRlaw's estimate_xmin() on the samples its fits
# are kept for (validation/cache/poweRlaw.rds, written by
# validation/tail-start.R), cell by cell with a paired t-test of the
# squared errors. Writes validation/ALPHA-ESTIMATORS.md.
#
#   Rscript validation/alpha-estimators.R     # make validate-alpha-estimators
#   QUORLIN_EST_R (samples a cell at n = 1000, 200; 100 at the other sizes),
#   QUORLIN_EST_NS ("300,1000,5000"), QUORLIN_EST_CORES (2)

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
seed <- 20261217L
source("validation/tail-cells.R")
t_start <- Sys.time()
ns <- asNamespace("quorlin")
R <- as.integer(Sys.getenv("QUORLIN_EST_R", "200"))
sizes <- as.integer(strsplit(Sys.getenv("QUORLIN_EST_NS", "300,1000,5000"), ",")[[1]])
cores <- as.integer(Sys.getenv("QUORLIN_EST_CORES", "2"))
pl_file <- "validation/cache/poweRlaw.rds"
pl <- if (file.exists(pl_file)) readRDS(pl_file)$fits else list()
heavy <- names(cells)[vapply(cells, function(cl) is.finite(cl$alpha), TRUE)]
jobs <- expand.grid(i = match(heavy, names(cells)), n = sizes)
rows <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  i <- jobs$i[j]
  n <- jobs$n[j]
  do.call(rbind, lapply(seq_len(if (n == 1000L) R else R %/% 2L), function(r) {
    set.seed(sample_seed(n, i, r))
    f <- tail_start(cells[[i]]$sim(n))
    if (!is.finite(f$threshold)) return(NULL)
    cd <- f$candidates
    jc <- which(cd$chosen)
    # the likelihood-ratio test of the second-order term of the extended
    # Pareto fit (rho = -1) on the tail's log-excesses
    ly <- log(f$x[f$x > f$threshold] / f$threshold)
    kp <- length(ly)
    S <- sum(ly)
    e1 <- ns$epd_fit(ly)
    p1 <- if (is.null(e1)) NA_real_ else
      stats::pchisq(2 * max(e1$loglik - (kp * log(kp / S) - (kp / S + 1) * S), 0), 1, lower.tail = FALSE)
    key <- paste(n, names(cells)[i], r, sep = "|")
    data.frame(cell = names(cells)[i], n = n, alpha = cells[[i]]$alpha, k = f$n_tail,
               T = f$estimate, ml = cd$alpha_ml[jc], pflat = cd$p.value[jc], p1 = p1,
               p2 = f$second_order$slow$p.value,
               pl = if (!is.null(pl[[key]])) pl[[key]][["alpha"]] else NA_real_,
               stringsAsFactors = FALSE)
  }))
}, mc.cores = cores, mc.preschedule = FALSE))

no_bias <- !is.na(rows$p1) & rows$p1 >= 0.05 & !is.na(rows$p2) & rows$p2 >= 0.05
ests <- list("T over the tail (reported)" = rows$T,
             "maximum likelihood" = rows$ml,
             "maximum likelihood where the start's test passes at 5% (T elsewhere)" =
               ifelse(rows$pflat >= 0.05, rows$ml, rows$T),
             "maximum likelihood where neither second-order fit improves at 5% (T elsewhere)" =
               ifelse(no_bias, rows$ml, rows$T),
             "mean of T and maximum likelihood" = (rows$T + rows$ml) / 2)
key <- paste(rows$cell, rows$n)
rms_cells <- function(e, sel) tapply(which(sel), key[sel], function(i) sqrt(mean((e[i] - rows$alpha[i])^2)))
f3 <- function(v) formatC(v, format = "f", digits = 3)
tab1 <- data.frame(estimate = names(ests), check.names = FALSE, stringsAsFactors = FALSE)
for (m in sizes) tab1[[sprintf("mean rms, n = %d", m)]] <- vapply(ests, function(e) f3(mean(rms_cells(e, rows$n == m))), "")
sel <- rows$n == 1000L & !is.na(rows$pl)
pl_rms <- rms_cells(rows$pl, sel)
tab2 <- do.call(rbind, lapply(names(ests), function(nm) {
  e <- ests[[nm]]
  worse <- vapply(split(which(sel), key[sel]), function(i) {
    dq <- (e[i] - rows$alpha[i])^2 - (rows$pl[i] - rows$alpha[i])^2
    mean(dq) > 0 && stats::t.test(dq)$p.value < 0.05
  }, TRUE)
  data.frame(estimate = nm, "mean rms / poweRlaw's" = f3(mean(rms_cells(e, sel)) / mean(pl_rms)),
             "cells significantly worse" = sprintf("%d of %d%s", sum(worse), length(worse),
               if (any(worse)) paste0(" (", paste(sub(" 1000$", "", names(worse)[worse]), collapse = "; "), ")") else ""),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
md <- function(df) c(paste0("| ", paste(names(df), collapse = " | "), " |"),
                     paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
                     apply(df, 1, function(r) paste0("| ", paste(gsub("|", "\\|", r, fixed = TRUE), collapse = " | "), " |")))
n_pl <- sum(sel) / length(pl_rms)
lines <- c("# Alpha at the chosen start: which estimate", "",
  sprintf("Written by validation/alpha-estimators.R (`make validate-alpha-estimators`) in %.1f minutes on %d cores; %d samples a cell at n = 1000 and %d at the other sizes, the heavy cells and seeds of validation/tail-start.R, the start chosen by the default rule; samples where no start was found left out.",
          as.numeric(difftime(Sys.time(), t_start, units = "mins")), cores, R, R %/% 2L), "",
  "Mean over the cells of each estimate's rms error:", "", md(tab1), "",
  sprintf("Against poweRlaw's estimate_xmin() at its own start, at n = 1000, on the %.0f samples a cell its fits are kept for (%s%s): the ratio of the mean rms errors over the cells, and the cells where the estimate's squared error is larger by a paired t-test at 5%%:",
          n_pl, pl_file, if (n_pl < 100) "; **fewer than the 100 a cell the issue asks for**" else ""), "",
  md(tab2), "")
writeLines(lines, "validation/ALPHA-ESTIMATORS.md")
cat(lines, sep = "\n")
