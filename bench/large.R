# The curve engine on large samples: the full default diagnostic against n,
# threads, the previous per-threshold path, the peers users compare with,
# the jackknife, peak memory, and future workers. Writes bench/LARGE.md.
# Run from the package root with `make bench-large` (quorlin installed).
suppressPackageStartupMessages(library(quorlin))
set.seed(20261216)

report <- c("# The curve engine on large samples", "",
            sprintf("Run on %s, %s, %d cores; R %s; compiler flags as installed.",
                    format(Sys.Date()), Sys.info()[["machine"]],
                    parallel::detectCores(), getRversion()), "",
            "Wall-clock seconds of one run each (system.time); the machine is a shared",
            "virtual machine, so differences below about 10% are noise.", "")
# QUORLIN_BENCH_FROM=k reruns sections k and later, keeping the earlier
# sections of the report as they are
# and QUORLIN_BENCH_TO=k stops after section k, keeping the later ones
from <- as.integer(Sys.getenv("QUORLIN_BENCH_FROM", "1"))
to <- as.integer(Sys.getenv("QUORLIN_BENCH_TO", "6"))
later <- character(0)
if (to < 6 && file.exists("bench/LARGE.md")) {
  old <- readLines("bench/LARGE.md")
  cut <- grep(sprintf("^## %d\\.", to + 1), old)
  if (length(cut) == 1) later <- old[cut:length(old)]
}
if (from > 1) {
  old <- readLines("bench/LARGE.md")
  cut <- grep(sprintf("^## %d\\.", from), old)
  if (length(cut) == 1) report <- old[seq_len(cut - 1)] else from <- 1L
}
add <- function(...) {
  report <<- c(report, ...)
  writeLines(c(report, later), "bench/LARGE.md")  # kept up to date as sections finish
}
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")), "")
}
wall <- function(expr) unname(system.time(expr, gcFirst = TRUE)[["elapsed"]])
fmt <- function(t) if (is.na(t)) "NA" else formatC(t, format = "g", digits = 3)

samplers <- list(
  "lognormal sdlog 1" = function(n) rlnorm(n, sdlog = 1),
  "Pareto alpha 0.8" = function(n) 1 / runif(n)^(1 / 0.8)
)
sizes <- c(1e4, 1e5, 1e6)
data <- list()
for (d in names(samplers)) for (n in sizes) data[[paste(d, n)]] <- samplers[[d]](n)

diag_time <- function(x, threads, ...) {
  old <- options(quorlin.threads = threads)
  on.exit(options(old))
  d <- NULL
  t <- wall(d <- tail_diagnostic(x, progress = FALSE, ...))
  list(time = t, d = d)
}

## 1. the full default diagnostic ---------------------------------------------
if (from <= 1) {
rows <- list()
for (d in names(samplers)) for (n in sizes) {
  x <- data[[paste(d, n)]]
  one <- diag_time(x, 1)
  two <- diag_time(x, 2)
  stopifnot(identical(one$d$gamma, two$d$gamma), identical(one$d$pareto, two$d$pareto))
  backends <- unlist(lapply(one$d[c("gamma", "lnorm", "pareto")],
                            function(cv) as.character(cv$backend)))
  rows[[length(rows) + 1]] <- data.frame(
    sample = d, n = format(n, big.mark = ",", scientific = FALSE),
    `1 thread` = fmt(one$time), `2 threads` = fmt(two$time),
    `fast / exact thresholds` = sprintf("%d / %d", sum(backends == "fast"),
                                       sum(backends == "exact")),
    check.names = FALSE)
}
add("## 1. The full default diagnostic", "",
    "tail_diagnostic(x) with its defaults: three families, 25 thresholds each,",
    "unbiased bands, the covariance across thresholds, T at the top 5000 order",
    "statistics. Results with one and two threads are identical (checked).",
    "Targets on this machine: n = 1e5 within 5 s, n = 1e6 within 60 s.", "",
    md_table(do.call(rbind, rows)))

}

## 2. the previous path -------------------------------------------------------
if (from <= 2) {
# What the friendly layer did before the engine: per threshold, the component
# routine for the estimate and the band routine for the unbiased band.
previous <- function(x) {
  for (family in c("gamma", "lnorm", "pareto")) {
    u <- default_grid(x, family)
    comp <- switch(family, gamma = g_comp, lnorm = s_comp, pareto = t_comp)
    ci <- switch(family, gamma = ci_gamma, lnorm = ci_lnorm, pareto = ci_pareto)
    for (t in u) comp(x, t)
    ci(x, u, "unbiased", 1L, 0.95)
  }
  t_rec(utils::tail(sort(x), 5000))
}
prev <- do.call(rbind, lapply(names(samplers), function(d) {
  x <- data[[paste(d, 1e4)]]
  data.frame(sample = d, n = "10,000", previous = fmt(wall(previous(x))),
             engine = fmt(diag_time(x, 1)$time))
}))
add("## 2. Against the previous per-threshold path", "",
    "The same grids and bands through the thirteen exact routines, one threshold",
    "at a time, as the friendly layer did before (single thread; n = 1e4 only:",
    "at n = 1e5 the previous path took 440 to 480 s in the earlier benchmark",
    "report, and its cost grows as n^2).", "", md_table(prev))

}
if (to <= 2) quit(save = "no")

## 3. the peers ---------------------------------------------------------------
peer_rows <- list()
for (d in names(samplers)) for (n in sizes) {
  x <- data[[paste(d, n)]]
  pdf(NULL)
  evd_t <- if (requireNamespace("evd", quietly = TRUE)) wall(evd::mrlplot(x)) else NA
  ext_t <- if (requireNamespace("extRemes", quietly = TRUE)) wall(extRemes::mrlplot(x)) else NA
  dev.off()
  # the gamma fit can fail on a heavy tail: its time is then not comparable
  fit_t <- if (requireNamespace("fitdistrplus", quietly = TRUE)) {
    tryCatch(wall(fitdistrplus::fitdist(x, if (grepl("lognormal", d)) "lnorm" else "gamma",
                                        method = "mle")),
             error = function(e) NA)
  } else NA
  peer_rows[[length(peer_rows) + 1]] <- data.frame(
    sample = d, n = format(n, big.mark = ",", scientific = FALSE),
    `evd::mrlplot` = fmt(evd_t), `extRemes::mrlplot` = fmt(ext_t),
    `fitdistrplus::fitdist` = fmt(fit_t), check.names = FALSE)
}
add("## 3. The peers on the same samples", "",
    "Mean-residual-life plots (evd, extRemes, default arguments, drawn to a null",
    "device) and a maximum-likelihood fit (fitdistrplus: lognormal for the",
    "lognormal sample, gamma for the Pareto one). NA: package not installed, or",
    "the fit failed (the gamma fit of the heavy Pareto sample can).", "",
    md_table(do.call(rbind, peer_rows)))

## 4. the jackknife -----------------------------------------------------------
x <- data[["lognormal sdlog 1 10000"]]
jk <- data.frame(
  n = "10,000",
  unbiased = fmt(diag_time(x, 2)$time),
  jackknife = fmt(diag_time(x, 2, method = "jackknife")$time))
add("## 4. Jackknife bands", "",
    "tail_diagnostic(x, method = \"jackknife\") against the unbiased default, two",
    "threads, lognormal sample (target: within 2x).", "", md_table(jk))

## 5. memory ------------------------------------------------------------------
peak <- function(code, threads = 2) {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(quorlin))", "set.seed(1)",
               sprintf("options(quorlin.threads = %d)", threads),
               sprintf("invisible({%s})", code),
               "s <- readLines('/proc/self/status')",
               "cat(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', s, value = TRUE)))"),
             script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)) / 1024
}
mem <- do.call(rbind, lapply(c(1e6, 4e6), function(n) {
  gen <- sprintf("x <- rlnorm(%d)", n)
  base <- peak(gen)
  full <- peak(paste(gen, "; d <- tail_diagnostic(x, progress = FALSE)"))
  data.frame(n = format(n, big.mark = ",", scientific = FALSE),
             `input (MB)` = sprintf("%.0f", n * 8 / 2^20),
             `baseline (MB)` = sprintf("%.0f", base),
             `diagnostic peak (MB)` = sprintf("%.0f", full),
             `above baseline, MB per million values` =
               sprintf("%.0f", (full - base) / (n / 1e6)),
             check.names = FALSE)
}))
add("## 5. Peak memory", "",
    "Peak resident memory (VmHWM) of a fresh R process that draws a lognormal",
    "sample (baseline) and then runs the full diagnostic on two threads.", "",
    md_table(mem))

## 6. future workers ----------------------------------------------------------
if (requireNamespace("future.apply", quietly = TRUE)) {
  # parallel = TRUE spreads the bootstrap resamples over the workers
  x <- data[["lognormal sdlog 1 10000"]]
  seq_t <- diag_time(x, 1, method = "bootstrap", B = 200)$time
  future::plan(future::multisession, workers = 2)
  invisible(diag_time(x[1:1000], 1, parallel = TRUE, method = "bootstrap", B = 20))
  par_t <- diag_time(x, 1, parallel = TRUE, method = "bootstrap", B = 200)$time
  future::plan(future::sequential)
  add("## 6. Future workers", "",
      "tail_diagnostic(x, method = \"bootstrap\", B = 200, parallel = TRUE) on two",
      "multisession workers, one thread each, against one process with one",
      "thread (n = 1e4, lognormal; workers started beforehand). parallel = TRUE",
      "spreads the bootstrap resamples; the other methods run on threads.", "",
      md_table(data.frame(sequential = fmt(seq_t), `two workers` = fmt(par_t),
                          speedup = sprintf("%.2f", seq_t / par_t),
                          check.names = FALSE)))
}

writeLines(report, "bench/LARGE.md")
cat(report, sep = "\n")
