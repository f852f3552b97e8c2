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
  saveRDS(list(time = t, fit = fit, quantile = q, prob = p,
               mem = sum(gc()[, 6])), args[3])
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
  paste0("* ", notes), "",
  paste0("Not the whole sample's by design (see ?tail_start, \"The largest values of a ",
         "sample\"): the quantiles' intervals (replicates drawn over the top's ",
         "thresholds), the status's whole-sample check of `light_families` (not run), ",
         "`alpha_ml` (agrees to rounding)."))
writeLines(report, "bench/DISTRIBUTED.md")
cat(report, sep = "\n")
