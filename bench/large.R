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
to <- as.integer(Sys.getenv("QUORLIN_BENCH_TO", "11"))
later <- character(0)
if (to < 11 && file.exists("bench/LARGE.md")) {
  old <- readLines("bench/LARGE.md")
  cut <- grep(sprintf("^## %d\\.", to + 1), old)
  if (length(cut) == 1) later <- old[cut:length(old)]
}
if (from > 1) {
  old <- readLines("bench/LARGE.md")
  cut <- grep(sprintf("^## %d\\.", from), old)
  if (length(cut) == 1) {
    report <- old[seq_len(cut - 1)]
  } else if (length(grep(sprintf("^## %d\\.", from - 1), old)) == 1) {
    report <- old  # a new last section: the others kept, this one added
  } else {
    from <- 1L
  }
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
if (from <= 1 && to >= 1) {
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

if (from <= 6 && to >= 3) {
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

}

## 7. fresh processes, and where the time goes --------------------------------
if (from <= 7 && to >= 7) {
# Each size in a fresh R process under /usr/bin/time -v (elapsed seconds and
# peak resident memory of the whole process, R's start-up included), for
# this build and, when QUORLIN_BENCH_BEFORE names a library, for that one in
# the same run, beside evd::mrlplot at 1e5. QUORLIN_BENCH_LARGE_SIZES sets
# the sizes (default 1e5 and 1e6); QUORLIN_BENCH_THIS_SIZES adds sizes run
# for this build alone (1e7: the build before may need several times the
# time and memory).
before_lib <- Sys.getenv("QUORLIN_BENCH_BEFORE", "")
before_label <- Sys.getenv("QUORLIN_BENCH_BEFORE_LABEL", "before")
fresh_sizes <- as.numeric(strsplit(Sys.getenv("QUORLIN_BENCH_LARGE_SIZES", "1e5,1e6"), ",")[[1]])
this_sizes <- setdiff(as.numeric(strsplit(Sys.getenv("QUORLIN_BENCH_THIS_SIZES", ""), ",")[[1]]),
                      fresh_sizes)
this_lib <- .libPaths()[1]
# The code may print "COV TRUE" or "COV FALSE": whether the result carries
# the covariance across thresholds (and so the simultaneous bands).
fresh <- function(code, lib, n) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))", lib),
               "set.seed(20261217)", sprintf("x <- rlnorm(%.0f)", n),
               "options(quorlin.threads = 2L)", sprintf("invisible({%s})", code)), script)
  log <- tempfile()
  out <- suppressWarnings(system2("/usr/bin/time", c("-v", "-o", log, file.path(R.home("bin"), "Rscript"),
                                                     script), stdout = TRUE, stderr = FALSE))
  status <- attr(out, "status")
  tv <- readLines(log)
  field <- function(pattern) sub(".*: *", "", grep(pattern, tv, value = TRUE)[1])
  # (h:mm:ss or m:ss: the time after the label's closing parenthesis)
  el <- strsplit(sub(".*\\): *", "", grep("Elapsed \\(wall clock\\)", tv, value = TRUE)[1]),
                 ":")[[1]]
  secs <- sum(as.numeric(el) * 60^(rev(seq_along(el)) - 1))
  user <- as.numeric(field("User time")) + as.numeric(field("System time"))
  peak <- as.numeric(field("Maximum resident set size")) / 1024
  cov <- trimws(sub("^COV ", "", grep("^COV ", out, value = TRUE)[1]))
  list(ok = is.null(status) || identical(status, 0L), wall = secs, cpu = user, peak = peak,
       cov = if (is.na(cov)) "" else cov)
}
calls <- c(
  tail_diagnostic = paste0("d <- tail_diagnostic(x, progress = FALSE); cat('COV', all(vapply(",
                           "d[c('gamma', 'lnorm', 'pareto')], function(cv) !is.null(attr(cv, 'cov')), ",
                           "TRUE)), '\\n')"),
  tail_start = "tail_start(x)",
  tail_start_pareto = "x <- 1 / runif(length(x))^(1 / 1.5); tail_start(x)")
# the function each call times, and its sample (the lognormal drawn first,
# or a Pareto sample of the same size: a tail over the whole sample)
call_fun <- c(tail_diagnostic = "tail_diagnostic", tail_start = "tail_start",
              tail_start_pareto = "tail_start")
call_sample <- c(tail_diagnostic = "lognormal", tail_start = "lognormal",
                 tail_start_pareto = "Pareto, alpha 1.5")
baseline <- fresh("NULL", this_lib, 1e5)
# Each (call, size, build) runs QUORLIN_BENCH_REPS times (default 3; the
# sizes in QUORLIN_BENCH_THIS_SIZES once), the builds taking turns within a
# repetition (and the first of them alternating), so that the load of a
# shared machine falls on both alike; the table gives medians, and the
# ratio to the build before the median of the repetitions' own ratios.
reps <- as.integer(Sys.getenv("QUORLIN_BENCH_REPS", "3"))
mrl_runs <- lapply(seq_len(reps), function(i) fresh("pdf(NULL); evd::mrlplot(x); dev.off()", this_lib, 1e5))
mrl <- list(wall = stats::median(vapply(mrl_runs, `[[`, 0, "wall")),
            peak = max(vapply(mrl_runs, `[[`, 0, "peak")))
builds <- c(this = this_lib)
if (nzchar(before_lib)) builds <- c(builds, stats::setNames(before_lib, before_label))
raw <- list()
for (n in c(fresh_sizes, this_sizes)) {
  these <- if (n %in% this_sizes) builds["this"] else builds
  for (rep in seq_len(if (n %in% this_sizes) 1L else reps)) {
    order <- if (rep %% 2 == 1) names(these) else rev(names(these))
    for (b in order) for (what in names(calls)) {
      r <- fresh(calls[[what]], these[[b]], n)
      raw[[length(raw) + 1]] <- data.frame(
        call = what, n = n, build = b, rep = rep, ok = r$ok, elapsed = r$wall, cpu = r$cpu,
        peak_mb = r$peak, covariance = r$cov)
    }
  }
}
raw <- do.call(rbind, raw)
cells <- unique(raw[, c("call", "n", "build")])
cells <- cells[order(cells$n, cells$build != "this", match(cells$call, names(calls))), ]
med <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  r <- raw[raw$call == cells$call[i] & raw$n == cells$n[i] & raw$build == cells$build[i], ]
  data.frame(call = cells$call[i], fun = call_fun[[cells$call[i]]],
             sample = call_sample[[cells$call[i]]], n = cells$n[i], build = cells$build[i],
             runs = nrow(r),
             ok = all(r$ok), elapsed = stats::median(r$elapsed), cpu = stats::median(r$cpu),
             peak_mb = max(r$peak_mb), covariance = r$covariance[1], mrlplot_1e5 = mrl$wall)
}))
# this build against the one before, repetition by repetition
paired <- function(what, n) {
  a <- raw[raw$call == what & raw$n == n & raw$build == "this", ]
  b <- raw[raw$call == what & raw$n == n & raw$build != "this", ]
  if (!nrow(b)) return("")
  b <- b[match(a$rep, b$rep), ]
  sprintf("%.2f", stats::median(a$elapsed / b$elapsed))
}
rows <- lapply(seq_len(nrow(med)), function(i) {
  m <- med[i, ]
  data.frame(
    call = m$fun, sample = m$sample, n = format(m$n, big.mark = ",", scientific = FALSE),
    build = if (m$build == "this") "this build" else m$build, runs = m$runs,
    `elapsed (s)` = if (m$ok) fmt(m$elapsed) else "failed", `cpu (s)` = fmt(m$cpu),
    `peak (MB)` = sprintf("%.0f", m$peak_mb),
    `covariance and simultaneous bands` = switch(m$covariance, "TRUE" = "yes", "FALSE" = "no", ""),
    `/ mrlplot at 1e5` = sprintf("%.2f", m$elapsed / mrl$wall),
    `/ build before (paired)` = if (m$build == "this") paired(m$call, m$n) else "",
    check.names = FALSE)
})
load1 <- tryCatch(readLines("/proc/loadavg")[1], error = function(e) "unknown")
# the medians as numbers, for the README's table of time and memory, and
# every run
utils::write.csv(cbind(med, date = format(Sys.Date()), cores = parallel::detectCores()),
                 "bench/large-fresh.csv", row.names = FALSE)
utils::write.csv(raw, "bench/large-fresh-runs.csv", row.names = FALSE)

add("## 7. Fresh processes, and where the time goes", "",
    sprintf(paste0("Each call in a fresh R process under /usr/bin/time -v (two threads, the sample ",
                   "named in the table, R's start-up included: %.1f s and %.0f MB for R with quorlin and ",
                   "no work at 1e5), beside evd::mrlplot at 1e5 in the same run (median of %d ",
                   "runs, %.2f s, %.0f MB). Each figure is the median of `runs` runs (peak: ",
                   "the largest), the builds taking turns; the last column is the median of ",
                   "the runs' ratios to the build before, run beside them. Every run is in ",
                   "bench/large-fresh-runs.csv. Load average when the table was done: %s (2 ",
                   "cores, shared with other work: single timings vary by 10-30%%; cpu is ",
                   "user + system of the process, and counts threads waiting for each other)."),
            baseline$wall, baseline$peak, reps, mrl$wall, mrl$peak, load1), "",
    md_table(do.call(rbind, rows)))

# Where the time goes, in this process: one pass over the sorted sample
# (a sort of n values), against one threshold of each backend per value,
# one thread, at n = 1e5.
n <- 1e5
x <- sort(rlnorm(n))
ns <- asNamespace("quorlin")
cpu <- function(expr) unname(system.time(expr, gcFirst = TRUE)[["user.self"]])
sort_t <- stats::median(vapply(1:5, function(i) cpu(sort(rlnorm(n))), 0))
one <- function(family, u, backend) {
  e <- NULL
  t <- stats::median(vapply(1:3, function(i) cpu(e <- ns$curve_engine(
    x, family, u, covariance = FALSE, backend = backend, threads = 1L)), 0))
  c(t = t, pairs = e$pairs)
}
fast_g <- one("gamma", 2 * stats::quantile(x, 0.5, names = FALSE), "fast")
fast_t <- one("pareto", stats::quantile(x, 0.5, names = FALSE), "fast")
exact_t <- one("pareto", x[n - 2000], "exact")
# T's thresholds together: the tail start's candidates (from the whole
# sample down to its top values), per threshold
cand <- ns$start_grid(x)$u
grid_t <- one("pareto", cand, "auto")
grid_t[["t"]] <- grid_t[["t"]] / length(cand)
grids <- lapply(c(gamma = "gamma", lnorm = "lnorm", pareto = "pareto"),
                function(f) ns$grid_of(x, f, n_grid = 25))
backends <- vapply(names(grids), function(f) {
  e <- ns$curve_engine(x, f, grids[[f]], covariance = FALSE, threads = 1L)
  sum(e$backend == "fast")
}, 0)
cost <- data.frame(
  step = c("sort of n values (one pass over the sorted sample, for scale)",
           "one G threshold, fast backend (all n values have partners)",
           "one T threshold, fast backend (the upper half has partners)",
           "one T threshold, exact backend (2000 exceedances)",
           sprintf(paste0("one of the tail start's %d T candidates, computed together ",
                          "(the whole sample down to its top 40 values)"), length(cand))),
  `cpu (s)` = vapply(c(sort_t, fast_g[["t"]], fast_t[["t"]], exact_t[["t"]], grid_t[["t"]]),
                     fmt, ""),
  `per value (ns)` = sprintf("%.0f", 1e9 * c(sort_t, fast_g[["t"]], fast_t[["t"]], exact_t[["t"]],
                                             grid_t[["t"]]) / n),
  `sorts` = sprintf("%.1f", c(sort_t, fast_g[["t"]], fast_t[["t"]], exact_t[["t"]],
                              grid_t[["t"]]) / sort_t),
  check.names = FALSE)
add(    "Where the time goes (one thread, n = 1e5, cpu seconds, median of a few runs):", "",
    md_table(cost),
    sprintf(paste0("The default diagnostic computes 25 thresholds per family; at n = 1e5, %d of ",
                   "G's, %d of S's and %d of T's go to the fast backend, whose cost is %.0f sorts ",
                   "for one G threshold. A family's fast thresholds are computed together as ",
                   "columns of one set of nodes (about 50 to 80): the exponentials at the rows ",
                   "are taken twice in all, then each row costs five dot products over the nodes ",
                   "per threshold, and G's and S's thresholds take the exponentials again at the ",
                   "positions their first partner passes over (about n per threshold for S, less ",
                   "for G): that pass per node and position is where G's and S's time goes. T's ",
                   "rows all have the same first partner, so the tail start's candidates, T ",
                   "thresholds from the whole sample up, cost the last row each."),
            backends[["gamma"]], backends[["lnorm"]], backends[["pareto"]],
            fast_g[["t"]] / sort_t), "")
}

if (from <= 8 && to >= 8) {
# 8. Threads, the two ways of the summed sums, and the bootstrap's bar.
# Threads: each call in a fresh R process with options(quorlin.threads =),
# one run each, with what ran beside it (the load average and the other
# processes using a core). The summed sums: each family's default grid
# through curve_engine() with the sums kept per block (the memory check's
# choice at 1e6) and streamed in two passes (backend "streamed"), two
# threads, in this process, the results compared with identical().
ns <- asNamespace("quorlin")
thread_sizes <- as.numeric(strsplit(Sys.getenv("QUORLIN_BENCH_THREAD_SIZES", "1e6"), ",")[[1]])
thread_counts <- as.integer(strsplit(Sys.getenv("QUORLIN_BENCH_THREADS", "1,2,4,8"), ",")[[1]])
beside <- function() {
  ps <- tryCatch(system2("ps", c("-eo", "pcpu=,comm="), stdout = TRUE), error = function(e) "")
  busy <- ps[suppressWarnings(as.numeric(sub("^ *([0-9.]+).*", "\\1", ps))) >= 50]
  sprintf("load %s; %d other processes above half a core (%s)",
          paste(strsplit(readLines("/proc/loadavg")[1], " ")[[1]][1:3], collapse = " "),
          length(busy), paste(unique(trimws(sub("^ *[0-9.]+ ", "", busy))), collapse = ", "))
}
fresh_run <- function(code, n, threads) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))",
                       .libPaths()[1]),
               "set.seed(20261217)", sprintf("x <- rlnorm(%.0f)", n),
               sprintf("options(quorlin.threads = %dL)", threads),
               sprintf("t <- system.time({%s})[['elapsed']]", code), "cat('TIME', t, '\\n')"),
             script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = FALSE)
  as.numeric(sub("^TIME ", "", grep("^TIME ", out, value = TRUE)[1]))
}
th <- list()
for (n in thread_sizes) for (what in c("tail_diagnostic", "tail_start")) {
  code <- if (what == "tail_diagnostic") "tail_diagnostic(x, progress = FALSE)" else "tail_start(x)"
  for (k in thread_counts) {
    b <- beside()
    th[[length(th) + 1]] <- data.frame(call = what, n = n, threads = k,
                                       elapsed = fresh_run(code, n, k), beside = b)
  }
}
th <- do.call(rbind, th)
th$speedup <- th$elapsed / th$elapsed[match(paste(th$call, th$n, 1L),
                                            paste(th$call, th$n, th$threads))]
th$speedup <- 1 / th$speedup
th_rows <- data.frame(
  call = th$call, n = format(th$n, big.mark = ",", scientific = FALSE), threads = th$threads,
  `elapsed (s)` = vapply(th$elapsed, fmt, ""), `speed-up over one thread` = sprintf("%.2fx", th$speedup),
  `what ran beside` = th$beside, check.names = FALSE)
old_threads <- getOption("quorlin.threads")
options(quorlin.threads = 2L)
set.seed(20261218)
y <- sort(rlnorm(1e6))
ways <- lapply(c(gamma = "gamma", lnorm = "lnorm", pareto = "pareto"), function(f) {
  u <- ns$grid_of(y, f, n_grid = 25)
  kept <- streamed <- NULL
  t_kept <- wall(kept <- ns$curve_engine(y, f, u, covariance = TRUE))
  t_streamed <- wall(streamed <- ns$curve_engine(y, f, u, covariance = TRUE, backend = "streamed"))
  data.frame(family = f, summed = sum(kept$backend == "fast"), kept = fmt(t_kept),
             streamed = fmt(t_streamed), ratio = sprintf("%.2f", t_streamed / t_kept),
             identical = identical(kept, streamed))
})
options(quorlin.threads = old_threads)
# the same at 1e7 for G in fresh processes: time and peak memory of the
# whole process (R, the sample and its sorted copy included)
way_sizes <- as.numeric(strsplit(Sys.getenv("QUORLIN_BENCH_WAY_SIZES", "1e7"), ",")[[1]])
way_fresh <- function(backend, n) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))",
                       .libPaths()[1]),
               "set.seed(20261217)", sprintf("s <- sort(rlnorm(%.0f))", n),
               "u <- asNamespace('quorlin')$grid_of(s, 'gamma', n_grid = 25)",
               sprintf("e <- asNamespace('quorlin')$curve_engine(s, 'gamma', u, backend = '%s', threads = 2L)",
                       backend)), script)
  log <- tempfile()
  system2("/usr/bin/time", c("-v", "-o", log, file.path(R.home("bin"), "Rscript"), script),
          stdout = FALSE, stderr = FALSE)
  tv <- readLines(log)
  el <- strsplit(sub(".*\\): *", "", grep("Elapsed \\(wall clock\\)", tv, value = TRUE)[1]), ":")[[1]]
  c(wall = sum(as.numeric(el) * 60^(rev(seq_along(el)) - 1)),
    peak = as.numeric(sub(".*: *", "", grep("Maximum resident set size", tv, value = TRUE)[1])) / 1024)
}
way_rows <- do.call(rbind, lapply(way_sizes, function(n) {
  k <- way_fresh("auto", n)
  st <- way_fresh("streamed", n)
  data.frame(n = format(n, big.mark = ",", scientific = FALSE),
             `kept: elapsed (s)` = fmt(k[["wall"]]), `kept: peak (MB)` = sprintf("%.0f", k[["peak"]]),
             `streamed: elapsed (s)` = fmt(st[["wall"]]),
             `streamed: peak (MB)` = sprintf("%.0f", st[["peak"]]), check.names = FALSE)
}))
add("## 8. Threads, and the two ways of the summed sums", "",
    paste0("Threads: each call in a fresh R process with `options(quorlin.threads =)`, one run ",
           "each, lognormal sample (the machine has ", parallel::detectCores(), " cores shared ",
           "with other work: what ran beside each run is in its row). Results do not depend ",
           "on the thread count (tests)."), "",
    md_table(th_rows),
    paste0("The summed thresholds' sums at their columns' starts: kept for every block ",
           "(O(n m) memory, the faster way, which the memory check takes up to 64 MB of them (its estimate) and ",
           "where they fit) or streamed (O(n + m^2): each column's sums carried down from block ",
           "to block). Each family's default ",
           "grid of 25 at n = 1e6, covariance on, two threads, seconds of one run each:"), "",
    md_table(do.call(rbind, ways)),
    paste0("G's default grid in a fresh process (the sorted sample of that size drawn first, ",
           "two threads), by the memory check's choice (\"kept\": backend \"auto\", which streams ",
           "them beyond 64 MB of kept sums, as at 1e7) and streamed:"), "",
    md_table(way_rows),
    paste0("The streamed way takes the same walks (each column's walk down its starts, per ",
           "node and position, is where G's and S's time goes, section 7), but a wave of ",
           "blocks goes in three steps, the nodes' terms block by block, then the columns, each ",
           "carried through the wave's blocks in order, then the blocks' sums, with fewer ",
           "blocks a wave (two per thread): the threads wait for each other more."), "")
}

if (to >= 9 && nzchar(Sys.getenv("QUORLIN_BENCH_HUGE"))) {
# 9. A hundred million values: QUORLIN_BENCH_HUGE the size (e.g. 1e8),
# QUORLIN_BENCH_HUGE_CALLS the calls (default tail_start), each once in a
# fresh process on two threads under /usr/bin/time -v, one at a time, with
# the memory the system had available before each.
huge <- as.numeric(Sys.getenv("QUORLIN_BENCH_HUGE"))
huge_calls <- strsplit(Sys.getenv("QUORLIN_BENCH_HUGE_CALLS", "tail_start"), ",")[[1]]
huge_code <- c(tail_start = "s <- tail_start(x); cat('START', s$threshold, s$alpha, '\\n')",
               tail_diagnostic = "d <- tail_diagnostic(x, progress = FALSE)")
avail_gb <- function() {
  m <- readLines("/proc/meminfo")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^MemAvailable", m, value = TRUE))) / 2^20
}
hrows <- list()
for (what in huge_calls) {
  a <- avail_gb()
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))",
                       .libPaths()[1]),
               "set.seed(20261217)", sprintf("x <- rlnorm(%.0f)", huge),
               "options(quorlin.threads = 2L)", huge_code[[what]]), script)
  log <- tempfile()
  out <- suppressWarnings(system2("/usr/bin/time", c("-v", "-o", log, file.path(R.home("bin"), "Rscript"),
                                                     script), stdout = TRUE, stderr = TRUE))
  tv <- readLines(log)
  el <- strsplit(sub(".*\\): *", "", grep("Elapsed \\(wall clock\\)", tv, value = TRUE)[1]), ":")[[1]]
  secs <- sum(as.numeric(el) * 60^(rev(seq_along(el)) - 1))
  peak <- as.numeric(sub(".*: *", "", grep("Maximum resident set size", tv, value = TRUE)[1])) / 2^20
  ok <- is.null(attr(out, "status"))
  hrows[[length(hrows) + 1]] <- data.frame(
    call = what, n = format(huge, big.mark = ",", scientific = FALSE),
    `elapsed (s)` = if (ok) fmt(secs) else "failed", `peak (GB)` = sprintf("%.2f", peak),
    `available before (GB)` = sprintf("%.1f", a),
    result = if (ok) paste(trimws(grep("^START", out, value = TRUE)), collapse = "") else
      paste(utils::tail(out, 2), collapse = " "),
    check.names = FALSE)
}
add("## 9. A hundred million values", "",
    sprintf(paste0("Each call once in a fresh R process on two threads (lognormal sample, R's ",
                   "start-up and the draw included), under /usr/bin/time -v, one at a time; load ",
                   "average after the last: %s."), readLines("/proc/loadavg")[1]), "",
    md_table(do.call(rbind, hrows)))
}

## 10. where the time goes, step by step ---------------------------------------
if (from <= 10 && to >= 10) {
# The default diagnostic in a fresh process on two threads at
# QUORLIN_BENCH_STEPS_N values (default 1e7), each large step timed (the
# functions traced, elapsed seconds, a step's inner steps inside it), beside
# one sort of the same n values in the same process: per value, per
# threshold of the step, and in sorts. The last column carries each step to
# 1e8 by how its work grows (a projection, not a run): the engine's curves,
# the test's bins and fits and the tail start as n (their sorts as n log n,
# within 15% of n over that decade), the null's sums of drawn columns as
# (n / 1000)^2 (nb = k = n / 1000 null draws, each the sum of k drawn
# columns).
steps_n <- as.numeric(Sys.getenv("QUORLIN_BENCH_STEPS_N", "1e7"))
script <- tempfile(fileext = ".R")
writeLines(c(
  sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))", .libPaths()[1]),
  "set.seed(20261217)", sprintf("x <- rlnorm(%.0f)", steps_n), "options(quorlin.threads = 2L)",
  "ns <- asNamespace('quorlin'); acc <- new.env()",
  "steps <- c('curve_engine', 'run_test', 'group_residuals', 'sample_residuals', 'drawn_column_sums', 'tail_start_fit')",
  "for (f in steps) eval(bquote(trace(.(f), where = ns, print = FALSE,",
  "  tracer = quote(assign(paste0(.(f), '.t0'), proc.time()[[3]], envir = acc)),",
  "  exit = quote(assign(.(f), get0(.(f), acc, inherits = FALSE, ifnotfound = 0) +",
  "    proc.time()[[3]] - get(paste0(.(f), '.t0'), acc), envir = acc)))))",
  "sort_t <- system.time(sort(x))[['elapsed']]",
  "total <- system.time(d <- tail_diagnostic(x, progress = FALSE))[['elapsed']]",
  "m <- vapply(d[c('gamma', 'lnorm', 'pareto')], nrow, 0)",
  "cat('SORT', sort_t, '\\n'); cat('TOTAL', total, '\\n'); cat('GRID', sum(m), '\\n')",
  "for (f in steps) cat('STEP', f, get0(f, acc, inherits = FALSE, ifnotfound = 0), '\\n')"), script)
out <- suppressMessages(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                                stderr = FALSE))
val <- function(tag) as.numeric(sub(paste0("^", tag, " "), "", grep(paste0("^", tag, " "), out, value = TRUE)))
sort_t <- val("SORT"); total <- val("TOTAL"); grid_m <- val("GRID")
st <- do.call(rbind, lapply(strsplit(grep("^STEP ", out, value = TRUE), " +"), function(p)
  data.frame(step = p[2], t = as.numeric(p[3]))))
t_of <- function(f) st$t[st$step == f]
engine_t <- t_of("curve_engine") - 0  # the tail start's own engine call is small
tests_t <- t_of("run_test")
drawn_t <- t_of("drawn_column_sums")
bins_fits_t <- tests_t - drawn_t
start_t <- t_of("tail_start_fit")
rest_t <- total - engine_t - tests_t - start_t
grow <- 1e8 / steps_n
rows10 <- data.frame(
  step = c("the curves: the engine's calls (T with the tail start's candidates, G, S; the tail start's own)",
           "the three tests: groups' and null samples' bins and fits, draws",
           "the three tests: the null's sums of drawn columns",
           "the tail start's fit (its engine call included above)",
           "the rest: checks, sort, units, grids, bands, T at the order statistics",
           "the whole diagnostic"),
  `elapsed (s)` = vapply(c(engine_t, bins_fits_t, drawn_t, start_t, rest_t, total), fmt, ""),
  `per value (ns)` = sprintf("%.0f", 1e9 * c(engine_t, bins_fits_t, drawn_t, start_t, rest_t, total) / steps_n),
  `per value and threshold (ns)` = c(sprintf("%.1f", 1e9 * engine_t / steps_n / grid_m), "", "", "", "", ""),
  sorts = sprintf("%.1f", c(engine_t, bins_fits_t, drawn_t, start_t, rest_t, total) / sort_t),
  `carried to 1e8 (s, projection)` = c(
    vapply(c(engine_t, bins_fits_t) * grow, fmt, ""), fmt(drawn_t * grow^2),
    vapply(c(start_t, rest_t) * grow, fmt, ""),
    fmt(sum(c(engine_t, bins_fits_t, start_t, rest_t) * grow) + drawn_t * grow^2)),
  check.names = FALSE)
add("## 10. Where the time goes at 1e7, and at 1e8", "",
    sprintf(paste0("The default diagnostic once in a fresh process on two threads at n = %s (lognormal), ",
                   "each large step timed; one sort of the n values took %.2f s in the same process ",
                   "(one pass over the sorted sample, for scale); the curves have %d thresholds in ",
                   "all. Load average after the run: %s."),
            format(steps_n, big.mark = ",", scientific = FALSE), sort_t, grid_m,
            readLines("/proc/loadavg")[1]), "",
    md_table(rows10),
    paste0("The projection carries each step by how its work grows: the curves, the bins and fits ",
           "of the tests, the tail start and the rest as n; the null's sums of drawn columns as ",
           "(n / 1000)^2, since a sample of n values is tested in k = n / 1000 groups and its null ",
           "has nb = max(B, k) draws, each the sum of k columns drawn from R's stream ",
           "(sample.int(), about 40 ns a draw, one thread): 1e8 draws a family at 1e7, 1e10 at ",
           "1e8. That term, not the engine, is what keeps the diagnostic at 1e8 beyond 30 minutes; ",
           "it is part of the test's design (its null), left as it is here."), "")
}

## 11. the bootstrap method ---------------------------------------------------
if (from <= 11 && to >= 11) {
# tail_diagnostic(x, method = "bootstrap") in a fresh process on two threads
# at QUORLIN_BENCH_BOOT_N values (default 1e5) with B = QUORLIN_BENCH_BOOT_B
# (default 199), the bar shown (progress = TRUE, its output dropped) and
# every move the engine tells it timed: the longest wait between two moves.
boot_n <- as.numeric(Sys.getenv("QUORLIN_BENCH_BOOT_N", "1e5"))
boot_B <- as.integer(Sys.getenv("QUORLIN_BENCH_BOOT_B", "199"))
script <- tempfile(fileext = ".R")
writeLines(c(
  sprintf("suppressPackageStartupMessages(library(quorlin, lib.loc = '%s'))", .libPaths()[1]),
  "set.seed(20261217)", sprintf("x <- rlnorm(%.0f)", boot_n), "options(quorlin.threads = 2L)",
  "ns <- asNamespace('quorlin'); moves <- numeric(0)",
  "trace('progress_hook', where = ns, print = FALSE, tracer = quote(if (!is.null(fun)) {",
  "  f0 <- fun; fun <- function(share) { moves <<- c(moves, proc.time()[[3]]); f0(share) } }))",
  "t0 <- proc.time()[[3]]",
  sprintf("d <- tail_diagnostic(x, method = 'bootstrap', B = %dL, progress = TRUE)", boot_B),
  "t1 <- proc.time()[[3]]",
  "cat('TOTAL', t1 - t0, '\\n'); cat('MOVES', length(moves), '\\n')",
  "cat('GAP', max(diff(c(t0, moves))), '\\n')"), script)
out <- suppressMessages(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                                stderr = FALSE))
val <- function(tag) as.numeric(sub(paste0("^", tag, " "), "", grep(paste0("^", tag, " "), out, value = TRUE)))
add("## 11. The bootstrap method", "",
    sprintf(paste0("tail_diagnostic(x, method = \"bootstrap\", B = %d, progress = TRUE) once in a fresh ",
                   "process on two threads (lognormal sample), every move of the bar that the engine ",
                   "tells timed. Load average after the run: %s."), boot_B, readLines("/proc/loadavg")[1]), "",
    md_table(data.frame(n = format(boot_n, big.mark = ",", scientific = FALSE), B = boot_B,
                        `elapsed (s)` = fmt(val("TOTAL")), `moves of the bar` = val("MOVES"),
                        `longest wait for a move (s)` = fmt(val("GAP")), check.names = FALSE)),
    paste0("Each resample's statistic at each threshold is computed whole, as on the sample ",
           "(the fast backend's sums over the resample, or the pair scan where few pairs ",
           "qualify), so the time grows as n B m. The bar moves after every resample."), "")
}

writeLines(c(report, later), "bench/LARGE.md")
cat(report, sep = "\n")
