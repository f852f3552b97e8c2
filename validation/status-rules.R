# Which checks of a stretched tail the status needs: the
# coefficient-of-variation test of the log-excesses above the start, the
# truncated lognormal and Weibull likelihood-ratio tests, or both. Each
# rule keeps the other checks (a start found, the exponential tail
# rejected, the interval below 20, no whole-sample family describing the
# tail as well); the last row is the status the build gives. On the samples of validation/tail-start.R (its cells and
# seeds, validation/tail-cells.R), with the stretched tails above other
# bodies; beside the tail-alone bound (the CV test at its exact 5% point on
# the true stretched tail alone). Writes validation/STATUS-RULES.md.
#
#   Rscript validation/status-rules.R        # make validate-status-rules
#   QUORLIN_STATUS_R=100 QUORLIN_STATUS_R5000=50 QUORLIN_STATUS_CORES=4

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
seed <- 20261217L
source("validation/tail-cells.R")
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_STATUS_R", "100"))
R5 <- as.integer(Sys.getenv("QUORLIN_STATUS_R5000", "50"))
cores <- as.integer(Sys.getenv("QUORLIN_STATUS_CORES", "2"))
sizes <- c(150L, 300L, 1000L, 5000L)
keep <- names(cells)[vapply(cells, function(cl) cl$group != "Pareto-type", TRUE)]
keep <- setdiff(keep, c("gamma shape 2", "Weibull shape 2"))
jobs <- expand.grid(i = match(keep, names(cells)), n = sizes)
rows <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  i <- jobs$i[j]
  n <- jobs$n[j]
  do.call(rbind, lapply(seq_len(if (n == 5000L) R5 else R), function(r) {
    set.seed(sample_seed(n, i, r))
    f <- tail_start(cells[[i]]$sim(n))
    ch <- f$reasons$light$check
    data.frame(cell = names(cells)[i], group = cells[[i]]$group, n = n, r = r,
               k_true = cells[[i]]$k_share * n, found = is.finite(f$threshold),
               base = is.finite(f$threshold) && !any(c("exponential", "interval", "whole") %in% ch),
               cv = !("cv" %in% ch),
               lr = !any(f$alternatives$preferred %in% c("lnorm", "weibull")),
               share = if (is.finite(f$threshold)) f$n_tail / n else NA_real_,
               pareto = f$status == "pareto", stringsAsFactors = FALSE)
  }))
}, mc.cores = cores, mc.preschedule = FALSE))

rules <- list("CV test alone" = rows$base & rows$cv,
              "likelihood-ratio tests alone" = rows$base & rows$lr,
              "both" = rows$base & rows$cv & rows$lr,
              "both, the likelihood-ratio tests where the tail is at most half the sample" =
                rows$base & rows$cv & (rows$lr | rows$share > 0.5),
              "both, the likelihood-ratio tests where the tail is at most 80% of the sample" =
                rows$base & rows$cv & (rows$lr | rows$share > 0.8),
              "the status given" = rows$pareto)
clean <- rows$group %in% c("pure Pareto", "spliced, 30% tail", "spliced, 5% tail") &
  is.finite(rows$k_true) & rows$k_true >= 100
stretched <- grepl("^Weibull shape 0|^lognormal sdlog 1", rows$cell)
above <- grepl("tail above 90%", rows$cell)
pct <- function(v) if (length(v)) sprintf("%.1f%%", 100 * mean(v)) else "-"
per_n <- function(g, sel) paste(vapply(sizes, function(m) pct(g[sel & rows$n == m]), ""), collapse = " / ")
tab <- do.call(rbind, lapply(names(rules), function(nm) {
  g <- rules[[nm]]
  wc <- tapply(g[stretched & rows$n >= 1000], paste(rows$cell, rows$n)[stretched & rows$n >= 1000], mean)
  data.frame(rule = nm, "clean, pooled" = pct(g[clean]),
             "clean 150/300/1000/5000" = per_n(g, clean),
             "stretched n >= 1000, pooled (worst cell)" = sprintf("%s (%.1f%%)", pct(g[stretched & rows$n >= 1000]), 100 * max(wc)),
             "lognormal body, lognormal sdlog 2 tail above 90%: 150/300/1000/5000" =
               per_n(g, rows$cell == "lognormal body, lognormal sdlog 2 tail above 90%"),
             "gamma body, Weibull 0.7 tail above 90%: 150/300/1000/5000" =
               per_n(g, rows$cell == "gamma body, Weibull 0.7 tail above 90%"),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
# the tail-alone bound: the CV test at its exact 5% point on the true
# stretched tail (10% of n values) alone
cv_z <- function(L) sqrt(length(L)) * (mean(L^2) / (2 * mean(L)^2) - 1)
cv_crit <- function(m) qnorm(0.05) + 2.255 / sqrt(m) - 1.505 / m
set.seed(seed)
tail_gen <- list(function(k) qlnorm(0.9 + 0.1 * runif(k), 0, 2) / qlnorm(0.9, 0, 2),
                 function(k) qweibull(0.9 + 0.1 * runif(k), 0.7) / qweibull(0.9, 0.7))
bound <- vapply(tail_gen, function(tg) paste(vapply(sizes, function(m) {
  k <- round(0.1 * m)
  sprintf("%.1f%%", 100 * mean(replicate(2000, cv_z(log(tg(k - 1)))) > cv_crit(k - 1)))
}, ""), collapse = " / "), "")
tab <- rbind(tab, data.frame(rule = "tail-alone bound (CV at its exact 5% on the true tail)",
  "clean, pooled" = "", "clean 150/300/1000/5000" = "", "stretched n >= 1000, pooled (worst cell)" = "",
  "lognormal body, lognormal sdlog 2 tail above 90%: 150/300/1000/5000" = bound[1],
  "gamma body, Weibull 0.7 tail above 90%: 150/300/1000/5000" = bound[2],
  check.names = FALSE, stringsAsFactors = FALSE))
md <- function(df) c(paste0("| ", paste(names(df), collapse = " | "), " |"),
                     paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
                     apply(df, 1, function(r) paste0("| ", paste(gsub("|", "\\|", r, fixed = TRUE), collapse = " | "), " |")))
small <- if (R < 200 || R5 < 100) " (**fewer than validate-tail's 200 and 100**)" else ""
lines <- c("# The status's checks of a stretched tail", "",
  sprintf("Written by validation/status-rules.R (`make validate-status-rules`) in %.1f minutes on %d cores; %d samples a cell at n = 150, 300, 1000 and %d at 5000%s, the cells and seeds of validation/tail-start.R (the Pareto-type, gamma and Weibull 2 cells left out).",
          as.numeric(difftime(Sys.time(), t_start, units = "mins")), cores, R, R5, small), "",
  "Each rule keeps the status's other checks (a start found, the exponential tail rejected, the interval below 20, no whole-sample family describing the tail as well). Clean: pure Pareto and spliced cells with 100 or more tail values; stretched: Weibull shapes 0.5, 0.7, 0.8 and lognormal sdlog 1 samples. The share given \"pareto\":", "",
  md(tab), "")
writeLines(lines, "validation/STATUS-RULES.md")
cat(lines, sep = "\n")
