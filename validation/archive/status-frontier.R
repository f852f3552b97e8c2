# Pilot (not a target measurement): how far the status "pareto" can go
# towards finding every clean Pareto tail without calling stretched
# exponentials and lognormal samples Pareto. Runs tail_start() on the clean
# cells of validation/tail-start.R (pure Pareto, and spliced tails of at
# least 100 values: 30% tails at n = 1000 and 5000, 5% tails at 5000, pure
# Pareto at 150 and 300 as well) and on its light cells at n = 1000 and
# 5000, keeps every number the status is decided from, and decides it again
# under other rules: the Schwarz margin of the likelihood-ratio tests, the
# level of the whole-sample tests or none, the least tail for the tests.
# Each sample has the study's own seed, so the figures do not depend on the
# cores, and the samples are the study's.
# Writes validation/archive/STATUS-FRONTIER.md.
#
#   Rscript validation/archive/status-frontier.R        # 40 samples a cell
#   QUORLIN_FRONTIER_R=100 QUORLIN_FRONTIER_CORES=12 Rscript validation/archive/status-frontier.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
R <- as.integer(Sys.getenv("QUORLIN_FRONTIER_R", "40"))
cores <- as.integer(Sys.getenv("QUORLIN_FRONTIER_CORES", "2"))
t0 <- Sys.time()
`%||%` <- function(a, b) if (is.null(a)) b else a

# the cells, their order and the samples' seeds of validation/tail-start.R:
# its spliced and pure Pareto cells where the tail has 100 values or more,
# and its light cells at n = 1000 and 5000
seed <- 20261217L
source("validation/tail-cells.R")
jobs <- list()
for (n in c(150, 300, 1000, 5000)) for (i in seq_along(cells)) {
  cl <- cells[[i]]
  clean <- is.finite(cl$alpha) && !is.na(cl$k_share) && cl$k_share * n >= 100
  light <- !is.finite(cl$alpha) && n >= 1000
  if (clean || light) jobs[[length(jobs) + 1]] <- list(n = n, i = i)
}

one <- function(jb) {
  out <- vector("list", R)
  for (r in seq_len(R)) {
    set.seed(sample_seed(jb$n, jb$i, r))
    f <- tail_start(cells[[jb$i]]$sim(jb$n))
    al <- f$alternatives
    pick <- function(col, i) if (is.null(al)) NA_real_ else al[[col]][i]
    out[[r]] <- data.frame(
      n = jb$n, cell = names(cells)[jb$i], light = !is.finite(cells[[jb$i]]$alpha),
      status = f$status,
      n_tail = f$n_tail, upper = f$conf.int[2], p_exp = f$light$p.value %||% NA_real_,
      whole_gamma = f$light$whole[["gamma"]] %||% NA_real_,
      whole_lnorm = f$light$whole[["lnorm"]] %||% NA_real_,
      corr_lnorm = pick("corrected", 1), corr_weibull = pick("corrected", 2),
      stringsAsFactors = FALSE)
  }
  do.call(rbind, out)
}
d <- do.call(rbind, parallel::mclapply(jobs, one, mc.cores = cores))
d$found <- d$status %in% c("pareto", "not_distinguished")

# the status decided again from the same numbers (the package's rule: margin
# 2, the whole-sample tests at 0.05, at least 100 values above the start)
decide <- function(margin = 2, whole = 0.05, few = 100) {
  ok <- d$found & d$p_exp < 0.05 & d$upper < 20 & d$n_tail >= few &
    d$corr_lnorm > margin & d$corr_weibull > margin
  if (is.finite(whole)) ok <- ok & d$whole_gamma < whole & d$whole_lnorm < whole
  ok & !is.na(ok)
}
clean <- !d$light
stretched <- d$light & grepl("Weibull shape 0|lognormal", d$cell)
pct <- function(v) sprintf("%.1f%%", 100 * mean(v))
row <- function(label, ok) {
  c(rule = label, `clean, all` = pct(ok[clean]),
    vapply(c(150, 300, 1000, 5000), function(n) pct(ok[clean & d$n == n]), ""),
    `stretched and lognormal` = pct(ok[stretched]), `all light` = pct(ok[d$light]))
}
rules <- list(
  list("the package's rule (margin 2, whole-sample tests at 0.05, 100 values)", decide()),
  list("margin 1", decide(margin = 1)),
  list("margin 0", decide(margin = 0)),
  list("margin -1", decide(margin = -1)),
  list("whole-sample tests at 0.10", decide(whole = 0.10)),
  list("no whole-sample tests", decide(whole = Inf)),
  list("no whole-sample tests, margin 0", decide(margin = 0, whole = Inf)),
  list("no whole-sample tests, 50 values", decide(whole = Inf, few = 50)),
  list("a start found (the ceiling of any rule)", d$found))
tab <- do.call(rbind, lapply(rules, function(r) row(r[[1]], r[[2]])))
colnames(tab)[3:6] <- paste("clean, n =", c(150, 300, 1000, 5000))
stopifnot(identical(decide(), d$status == "pareto"))

md_table <- function(m) {
  c(paste("|", paste(colnames(m), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(m)), collapse = " | "), "|"),
    apply(m, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
failed <- d[clean & d$found & d$status != "pareto", ]
why <- with(failed, cbind(
  `likelihood-ratio tests` = !(corr_lnorm > 2 & corr_weibull > 2),
  `whole-sample tests` = !(whole_gamma < 0.05 & whole_lnorm < 0.05),
  `fewer than 100 values above the start` = n_tail < 100,
  `exponential not rejected` = !(p_exp < 0.05)))
why[is.na(why)] <- TRUE
minutes <- as.numeric(difftime(Sys.time(), t0, units = "mins"))
writeLines(c(
  "# The status \"pareto\": clean tails found against light tails called Pareto (pilot)",
  "",
  sprintf(paste("Written by `validation/archive/status-frontier.R`: %d samples a cell, %d clean",
                "samples (Pareto tails of at least 100 values) and %d light ones at n = 1000 and",
                "5000, %.1f minutes on %d cores. A pilot, not a target measurement: the cells are",
                "those of validation/tail-start.R, the samples are its own."),
          R, sum(clean), sum(d$light), minutes, cores),
  "",
  "Each rule decides the status again from the numbers tail_start() computed on the same",
  "samples; the first row is the package's rule, and reproduces its statuses exactly.",
  "",
  md_table(tab),
  "",
  "Clean tails found but not given \"pareto\" under the package's rule, by the check that",
  sprintf("failed (a sample can fail several; %d samples):", nrow(failed)),
  "",
  md_table(cbind(check = colnames(why), samples = colSums(why))),
  ""), "validation/archive/STATUS-FRONTIER.md")
