# Pilot (not a target measurement): alpha's interval with the extended
# Pareto allowance taken at another second-order parameter or level, on the
# samples of validation/tail-start.R (the same cells and seeds). For each
# found start: the package's interval (T's own, the exact Pareto interval
# and the extended Pareto fit at rho = -1 and level 2 conf - 1), and the
# same with the extended fit at rho = -0.5, at the full level, or both
# rhos. Writes validation/pilots/INTERVAL-RHO.md.
#   QUORLIN_PILOT_CORES=8 Rscript validation/pilots/interval-rho.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
ns <- asNamespace("quorlin")
cores <- as.integer(Sys.getenv("QUORLIN_PILOT_CORES", "2"))
R_at <- c(`300` = 20L, `1000` = 60L, `5000` = 20L)
t0 <- Sys.time()
# the cells, their order and the samples' seeds of validation/tail-start.R
seed <- 20261217L
source("validation/tail-cells.R")
heavy <- which(vapply(cells, function(cl) is.finite(cl$alpha), TRUE))

one <- function(n, i) {
  cell <- cells[[i]]
  rows <- lapply(seq_len(R_at[[as.character(n)]]), function(r) {
    set.seed(sample_seed(n, i, r))
    x <- cell$sim(n)
    f <- tail_start(x, light_families = character(0))
    if (!is.finite(f$threshold)) return(NULL)
    u <- f$threshold
    z <- sort(x[x >= u])
    ta <- ns$tail_alpha_at(z, u, 0.95)
    ly <- ns$tail_log_ratios(z, u)
    zq <- stats::qnorm(0.975)
    lev <- ta$level
    t_int <- ns$pareto_alpha(pmin(pmax(lev[["value"]] + c(1, -1) * zq * lev[["se"]], 0), 1))
    base <- range(ta$exact, t_int, ta$estimate)
    epd <- function(rho, z) {
      e <- ns$epd_fit(ly[ly > 0], rho = rho)
      if (is.null(e) || !is.finite(e$se_log)) return(c(NA, NA))
      e$alpha * exp(c(-1, 1) * z * e$se_log)
    }
    e1 <- epd(-1, stats::qnorm(0.95))
    e5 <- epd(-0.5, stats::qnorm(0.95))
    e1f <- epd(-1, zq)
    e5f <- epd(-0.5, zq)
    iv <- list(package = f$conf.int, `rho -0.5` = range(base, e5, na.rm = TRUE),
               `rho -1, full level` = range(base, e1f, na.rm = TRUE),
               `rho -0.5, full level` = range(base, e5f, na.rm = TRUE),
               `both rhos` = range(base, e1, e5, na.rm = TRUE))
    a <- cell$alpha
    data.frame(n = n, cell = names(cells)[i], group = cell$group, rule = names(iv),
               cover = vapply(iv, function(v) v[1] <= a && a <= v[2], TRUE),
               logwidth = vapply(iv, function(v) log(v[2] / v[1]), 0),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}
jobs <- expand.grid(i = heavy, n = as.integer(names(R_at)))
d <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) one(jobs$n[j], jobs$i[j]),
                                       mc.cores = cores))
rules <- unique(d$rule)
cov_cell <- aggregate(cover ~ n + cell + rule, d, mean)
pooled <- aggregate(cover ~ n + rule, d, mean)
lowest <- aggregate(cover ~ n + rule, cov_cell[cov_cell$n >= 1000, ], min)
below <- aggregate(cover ~ rule, cov_cell[cov_cell$n >= 1000, ], function(v) sum(v < 0.85))
width <- aggregate(logwidth ~ rule, d[d$group == "pure Pareto" & d$n == 1000, ], median)
pct <- function(v) sprintf("%.1f%%", 100 * v)
tab <- t(vapply(rules, function(r) {
  c(vapply(as.integer(names(R_at)), function(n) pct(pooled$cover[pooled$rule == r & pooled$n == n]), ""),
    vapply(c(1000L, 5000L), function(n) pct(lowest$cover[lowest$rule == r & lowest$n == n]), ""),
    as.character(below$cover[below$rule == r]),
    sprintf("%.3f", width$logwidth[width$rule == r]))
}, character(7)))
colnames(tab) <- c(paste("pooled, n =", names(R_at)), "lowest cell, n = 1000",
                   "lowest cell, n = 5000", "cells below 85% (n >= 1000)",
                   "median log width, pure Pareto at 1000")
md <- function(m) c(paste("|", paste(c("interval", colnames(m)), collapse = " | "), "|"),
                    paste("|", paste(rep("---", ncol(m) + 1), collapse = " | "), "|"),
                    paste("|", rownames(m), "|", apply(m, 1, paste, collapse = " | "), "|"))
worst <- cov_cell[cov_cell$n >= 1000 & cov_cell$rule == "package" & cov_cell$cover < 0.85, c("n", "cell")]
wt <- do.call(rbind, lapply(seq_len(nrow(worst)), function(k) {
  w <- cov_cell[cov_cell$n == worst$n[k] & cov_cell$cell == worst$cell[k], ]
  c(n = worst$n[k], cell = worst$cell[k], stats::setNames(pct(w$cover[match(rules, w$rule)]), rules))
}))
writeLines(c(
  "# Alpha's interval with another second-order allowance (pilot)",
  "",
  sprintf(paste("Written by `validation/pilots/interval-rho.R` on the samples of",
                "validation/tail-start.R (its cells and seeds; %s samples a cell at n = %s),",
                "the heavy-tailed cells, the starts that were found; %.1f minutes on %d cores.",
                "A pilot, not a target measurement. Coverage of the 95%% interval for alpha."),
          paste(R_at, collapse = ", "), paste(names(R_at), collapse = ", "),
          as.numeric(difftime(Sys.time(), t0, units = "mins")), cores),
  "",
  md(tab), "",
  "The cells below 85% under the package's interval (n >= 1000):", "",
  c(paste("|", paste(colnames(wt), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(wt)), collapse = " | "), "|"),
    apply(wt, 1, function(r) paste("|", paste(r, collapse = " | "), "|"))),
  ""), "validation/pilots/INTERVAL-RHO.md")
