# The tail of a sample too big to hold: tail_start(top, n = N) with the top
# 2% of 1e7 values against tail_start(x) on the whole sample, each timed in
# a fresh process on two threads, the same seeded sample in both. Writes
# bench/DISTRIBUTED.md. Run from the package root with
# `make bench-distributed` (quorlin installed in bench/lib/bench-distributed).
# QUORLIN_DIST_N sets the sample size (default 1e7).
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(Sys.getenv("QUORLIN_DIST_N", "1e7"))
share_top <- 0.02
seeds <- c(20270104, 20270105)

# a lognormal body with a Pareto tail (alpha 1.5) in its top 1%
make_sample <- function(n, seed) {
  set.seed(seed)
  k <- round(0.01 * n)
  c(rlnorm(n - k), qlnorm(1 - k / n) / runif(k)^(1 / 1.5))
}

# the process's peak resident memory in GB (Linux)
peak_gb <- function() {
  st <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0))
  hwm <- grep("^VmHWM:", st, value = TRUE)
  if (!length(hwm)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", hwm)) / 2^20
}

if (length(args) == 2 && args[1] == "top1e8") {
  # the path alone at N = 1e8: the top 2% of the same kind of sample drawn
  # directly (the body between its 98% and 99% quantiles, the Pareto tail
  # above), the whole sample never formed
  suppressPackageStartupMessages(library(quorlin))
  options(quorlin.threads = 2L)
  set.seed(20270106)
  N <- 1e8
  m <- share_top * N
  k <- N / 100
  top <- c(qlnorm(stats::runif(m - k, 0.98, 0.99)), qlnorm(0.99) / stats::runif(k)^(1 / 1.5))
  low <- qlnorm(c(1e-9, 2e-9))
  t <- system.time(fit <- tail_start(top, n = N, smallest = low))[["elapsed"]]
  saveRDS(list(time = t, n_tail = fit$n_tail, alpha = unname(fit$estimate),
               within = fit$top$within, peak = peak_gb()), args[2])
  quit(save = "no")
}

if (length(args) == 3) {
  # one run in this fresh process: mode "whole" or "top", the seed, the output
  suppressPackageStartupMessages(library(quorlin))
  options(quorlin.threads = 2L)
  x <- make_sample(n, as.numeric(args[2]))
  probs <- c(0.995, 0.999, 0.9999)
  levels <- c(50, 200, 1000)
  gc()
  if (args[1] == "whole") {
    t <- system.time(fit <- tail_start(x))[["elapsed"]]
  } else {
    m <- ceiling(share_top * n)
    # the selection a database does (ORDER BY x DESC LIMIT m, and the two
    # smallest), not timed
    top <- sort(x, partial = n - m + 1)[(n - m + 1):n]
    low <- sort(x, partial = 2)[1:2]
    rm(x)
    gc()
    t <- system.time(fit <- tail_start(top, n = n, smallest = low))[["elapsed"]]
  }
  q <- tail_quantile(fit, probs)
  p <- tail_prob(fit, levels)
  fit$x <- NULL
  fit$replicates <- NULL
  saveRDS(list(time = t, fit = fit, quantile = q, prob = p), args[3])
  quit(save = "no")
}

rscript <- file.path(R.home("bin"), "Rscript")
run <- function(mode, seed) {
  out <- tempfile(fileext = ".rds")
  status <- system2(rscript, c("bench/distributed.R", mode, format(seed, scientific = FALSE), out))
  if (status != 0) stop("the ", mode, " run failed")
  readRDS(out)
}

fields <- c("threshold", "n_tail", "share", "estimate", "conf.int", "level",
            "second_order", "alternatives", "cv", "rule_start", "start_by")
rows <- list()
notes <- character(0)
for (s in seeds) {
  w <- run("whole", s)
  tp <- run("top", s)
  m <- ceiling(share_top * n)
  same <- vapply(fields, function(f) identical(w$fit[[f]], tp$fit[[f]]), TRUE)
  cw <- w$fit$candidates[w$fit$candidates$n_tail <= m, ]
  rownames(cw) <- NULL
  keep <- setdiff(names(cw), "alpha_ml")
  cand_same <- identical(cw[keep], tp$fit$candidates[keep])
  q_same <- identical(w$quantile$estimate, tp$quantile$estimate)
  p_same <- identical(w$prob$estimate, tp$prob$estimate)
  rows[[length(rows) + 1]] <- data.frame(
    seed = format(s, scientific = FALSE), start_whole = w$fit$n_tail, start_top = tp$fit$n_tail,
    within = isTRUE(tp$fit$top$within),
    fields_identical = sprintf("%d of %d", sum(same), length(same)),
    candidates_identical = cand_same, quantiles_identical = q_same,
    probs_identical = p_same,
    status = sprintf("%s / %s", w$fit$status, tp$fit$status),
    time_whole = round(w$time, 2), time_top = round(tp$time, 2),
    ratio = sprintf("1/%.0f", w$time / tp$time), stringsAsFactors = FALSE)
  if (!all(same)) notes <- c(notes, sprintf("seed %s: not identical: %s", s,
                                            paste(fields[!same], collapse = ", ")))
  notes <- c(notes, sprintf(
    "seed %s: quantile intervals (from the replicates, other draws over the top): whole %s, top %s",
    s, paste(sprintf("[%.4g, %.4g]", w$quantile$lower, w$quantile$upper), collapse = " "),
    paste(sprintf("[%.4g, %.4g]", tp$quantile$lower, tp$quantile$upper), collapse = " ")))
}
tab <- do.call(rbind, rows)
big <- tempfile(fileext = ".rds")
if (system2(rscript, c("bench/distributed.R", "top1e8", big)) != 0) stop("the 1e8 run failed")
big <- readRDS(big)
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
report <- c("# The tail of a sample too big to hold", "",
  sprintf("Run on %s, %s, %d cores (2 threads each run); R %s; commit %s.",
          format(Sys.Date()), Sys.info()[["machine"]], parallel::detectCores(),
          getRversion(), system("git rev-parse --short HEAD", intern = TRUE)), "",
  sprintf(paste0("`tail_start(top, n = N, smallest = low)` with the top %g%% of N = %s values ",
                 "(a lognormal body, a Pareto tail with alpha 1.5 in the top 1%%) against ",
                 "`tail_start(x)` on the whole sample: each in a fresh process, the same ",
                 "seeded sample, wall-clock seconds of one run (system.time; the selection ",
                 "of the top, done by the database, not timed). Identical: `identical()` ",
                 "of the fields %s; the candidates the top holds (but `alpha_ml`); the point ",
                 "estimates of `tail_quantile()` at 0.995, 0.999, 0.9999 and `tail_prob()` ",
                 "at 50, 200, 1000."),
          100 * share_top, format(n, big.mark = ",", scientific = FALSE),
          paste0("`", fields, "`", collapse = ", ")), "",
  md_table(tab), "",
  "Target: identical where the start lies in the top; at most 1/20 of the time.", "",
  sprintf(paste0("At N = 1e8 (the top 2%%, 2e6 values, drawn directly: the whole sample is ",
                 "not formed), the path takes %.1f s and %.2f GB at its peak (the engine ",
                 "holds the top at its place among N rows: 8 bytes a value and its copy); ",
                 "start at %d values, alpha %.3f, within the top: %s."),
          big$time, big$peak, big$n_tail, big$alpha, big$within), "",
  paste0("* ", notes), "",
  paste0("Not the whole sample's by design (see ?tail_start, \"The largest values of a ",
         "sample\"): the quantiles' intervals (replicates drawn over the top's ",
         "thresholds), the status's whole-sample check of `light_families` (not run), ",
         "`alpha_ml` (agrees to rounding)."))
writeLines(report, "bench/DISTRIBUTED.md")
cat(report, sep = "\n")
