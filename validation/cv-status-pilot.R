# Pilot: a status with positive evidence for a Pareto tail from the
# coefficient-of-variation (Weibull-score) test of the log-excesses above
# the chosen start, Z = sqrt(m) (mean(L^2) / (2 mean(L)^2) - 1) over the m
# values above it (standard normal under a Pareto tail, whatever alpha;
# negative where the tail is stretched, lognormal or Weibull), in place of
# the truncated lognormal and Weibull likelihood-ratio checks (kept as
# printed comparisons). On the samples of validation/tail-start.R (its
# cells and seeds) and the audit's stretched tails above other bodies.
# Writes validation/CV-STATUS.md.
#
#   Rscript validation/cv-status-pilot.R
#   QUORLIN_CV_R=60 QUORLIN_CV_R5000=30 (samples a cell at n <= 1000 and at 5000)

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
seed <- 20261217L
source("validation/tail-cells.R")
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_CV_R", "60"))
R5 <- as.integer(Sys.getenv("QUORLIN_CV_R5000", "30"))
cores <- as.integer(Sys.getenv("QUORLIN_CV_CORES", "2"))
sizes <- c(150L, 300L, 1000L, 5000L)

# the audit's stretched tails above other bodies: the body below its 90%
# quantile v, the tail above it the top 10% of a stretched family, scaled
# to start at v
stretched_above <- function(name, qb, qt) {
  cells[[name]] <<- list(group = "stretched above a body", alpha = Inf, k_share = 0.1,
    sim = function(n) {
      k <- rbinom(1, n, 0.1)
      v <- qb(0.9)
      c(qb(runif(n - k) * 0.9), v * qt(0.9 + 0.1 * runif(k)) / qt(0.9))
    })
}
stretched_above("lognormal body, lognormal sdlog 2 tail above 90%",
                function(p) qlnorm(p), function(p) qlnorm(p, 0, 2))
stretched_above("gamma body, Weibull 0.7 tail above 90%",
                function(p) qgamma(p, 2), function(p) qweibull(p, 0.7))

cv_z <- function(z, u) {
  L <- log(z[z > u] / u)
  m <- length(L)
  if (m < 10) return(NA_real_)
  sqrt(m) * (mean(L^2) / (2 * mean(L)^2) - 1)
}

jobs <- expand.grid(i = seq_along(cells), n = sizes)
rows <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  i <- jobs$i[j]
  n <- jobs$n[j]
  do.call(rbind, lapply(seq_len(if (n == 5000L) R5 else R), function(r) {
    set.seed(sample_seed(n, i, r))
    x <- cells[[i]]$sim(n)
    f <- tail_start(x)
    found <- is.finite(f$threshold)
    ch <- f$reasons$light$check
    z <- if (found) cv_z(f$x[f$x >= f$threshold], f$threshold) else NA_real_
    data.frame(cell = names(cells)[i], group = cells[[i]]$group, n = n, r = r,
               k_true = if (is.finite(cells[[i]]$k_share)) cells[[i]]$k_share * n else NA,
               found = found, n_tail = if (found) f$n_tail else NA, status = f$status,
               exponential = "exponential" %in% ch, interval = "interval" %in% ch,
               whole = "whole" %in% ch, lr = any(c("lnorm", "weibull") %in% ch),
               Z = z, stringsAsFactors = FALSE)
  }))
}, mc.cores = cores, mc.preschedule = FALSE))

rows$base <- rows$found & !rows$exponential & !rows$interval & !rows$whole
# the statistic's lower quantiles under a Pareto tail, for m values above
# the start: fitted to 40000 draws at each of m = 10 to 5000
# (tools/cv-null-table.R; residuals within their Monte Carlo error)
cv_crit <- function(m, level) {
  switch(as.character(level),
    "0.05" = qnorm(0.05) + 2.255 / sqrt(m) - 1.505 / m,
    "0.01" = qnorm(0.01) + 5.735 / sqrt(m) - 7.619 / m)
}
rows$m <- rows$n_tail - 1
rules <- list(
  "today (truncated likelihood-ratio checks)" = rows$status == "pareto",
  "CV test at 5% instead" = rows$base & !is.na(rows$Z) & rows$Z > qnorm(0.05),
  "CV test at 10% instead" = rows$base & !is.na(rows$Z) & rows$Z > qnorm(0.10),
  "CV test at 1% instead" = rows$base & !is.na(rows$Z) & rows$Z > qnorm(0.01),
  "CV test at an exact 5% instead" = rows$base & !is.na(rows$Z) & rows$Z > cv_crit(rows$m, 0.05),
  "CV test at an exact 1% instead" = rows$base & !is.na(rows$Z) & rows$Z > cv_crit(rows$m, 0.01),
  "CV test at 5% and today's checks" = rows$status == "pareto" & !is.na(rows$Z) & rows$Z > qnorm(0.05))
clean <- rows$group %in% c("pure Pareto", "spliced, 30% tail", "spliced, 5% tail") &
  rows$k_true >= 100
stretched <- rows$group == "light" & grepl("Weibull shape 0|lognormal", rows$cell)
above <- rows$group == "stretched above a body"
pct <- function(v) if (length(v)) sprintf("%.1f%%", 100 * mean(v)) else "-"
tab <- do.call(rbind, lapply(names(rules), function(nm) {
  g <- rules[[nm]]
  per_n <- function(sel) vapply(sizes, function(m) pct(g[sel & rows$n == m]), "")
  cells_max <- function(sel, min_n = 1000) {
    v <- tapply(g[sel & rows$n >= min_n], paste(rows$cell, rows$n)[sel & rows$n >= min_n], mean)
    sprintf("%.1f%%", 100 * max(v))
  }
  data.frame(rule = nm, "clean, pooled" = pct(g[clean]),
             "clean 150/300/1000/5000" = paste(per_n(clean), collapse = " / "),
             "stretched n >= 1000, pooled" = pct(g[stretched & rows$n >= 1000]),
             "worst stretched cell" = cells_max(stretched),
             "above other bodies 150/300/1000/5000" = paste(lapply(unique(rows$cell[above]), function(cl)
               paste(vapply(sizes, function(m) pct(g[rows$cell == cl & rows$n == m]), ""), collapse = " / ")),
               collapse = "; "),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
md <- function(df) c(paste0("| ", paste(names(df), collapse = " | "), " |"),
                     paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
                     apply(df, 1, function(r) paste0("| ", paste(gsub("|", "\\|", r, fixed = TRUE), collapse = " | "), " |")))
# the tail-alone bound for the stretched tails above other bodies: the CV
# test at an exact 5% (which matches the most powerful scale-invariant
# test within Monte Carlo error) on the true tail of 10% of n values alone
set.seed(seed)
tail_gen <- list(
  "lognormal body, lognormal sdlog 2 tail above 90%" = function(k) qlnorm(0.9 + 0.1 * runif(k), 0, 2) / qlnorm(0.9, 0, 2),
  "gamma body, Weibull 0.7 tail above 90%" = function(k) qweibull(0.9 + 0.1 * runif(k), 0.7) / qweibull(0.9, 0.7))
bound <- vapply(names(tail_gen), function(cl) paste(vapply(sizes, function(m) {
  k <- round(0.1 * m)
  z <- replicate(2000, cv_z(c(1, tail_gen[[cl]](k - 1)), 1))
  sprintf("%.1f%%", 100 * mean(z > cv_crit(k - 1, 0.05)))
}, ""), collapse = " / "), "")
tab <- rbind(tab, data.frame(rule = "tail-alone bound (CV at an exact 5% on the true tail)",
  "clean, pooled" = "", "clean 150/300/1000/5000" = "", "stretched n >= 1000, pooled" = "",
  "worst stretched cell" = "", "above other bodies 150/300/1000/5000" = paste(bound, collapse = "; "),
  check.names = FALSE, stringsAsFactors = FALSE))
# the CV statistic's own size on clean tails at the chosen start (standard
# normal at a true start)
zs <- rows$Z[clean & rows$found]
lines <- c("# A Pareto status from the coefficient-of-variation test: pilot", "",
  sprintf("Written by validation/cv-status-pilot.R in %.1f minutes on %d cores; %d samples a cell at n = 150, 300, 1000 and %d at 5000 (**a pilot, smaller than validate-tail's target of 200 and 100**), the cells and seeds of validation/tail-start.R plus the audit's stretched tails above other bodies (lognormal body with a lognormal sdlog 2 tail above 90%%, gamma body with a Weibull 0.7 tail above 90%%).",
          as.numeric(difftime(Sys.time(), t_start, units = "mins")), cores, R, R5), "",
  "Each rule keeps today's other checks (a start found, the exponential tail rejected, the interval below 20, no whole-sample family describing the tail as well) and replaces the truncated likelihood-ratio checks by the one-sided CV test at the level given, or adds it to them. Clean: pure Pareto and spliced cells with 100 or more tail values; stretched: Weibull shapes 0.5, 0.7, 0.8 and lognormal sdlog 1 samples.", "",
  md(tab), "",
  sprintf("CV statistic on the clean tails at the chosen start: mean %.2f, sd %.2f, below -1.645 in %.1f%%, below its exact 5%% point in %.1f%%.",
          mean(zs, na.rm = TRUE), stats::sd(zs, na.rm = TRUE), 100 * mean(zs < qnorm(0.05), na.rm = TRUE),
          100 * mean(zs < cv_crit(rows$m[clean & rows$found], 0.05), na.rm = TRUE)), "")
writeLines(lines, "validation/CV-STATUS.md")
saveRDS(rows, "validation/cache/cv-status.rds")
cat(lines, sep = "\n")
