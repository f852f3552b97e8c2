# Benchmarks of quorlin: the arithmetic limit, costs against n, memory, and
# what users would otherwise run. Writes bench/REPORT.md and bench/*.png.
# Run from the package root with `make bench` (quorlin must be installed).
suppressPackageStartupMessages({
  library(quorlin)
  library(bench)
})
set.seed(20261216)
out_dir <- "bench"
tmp <- tempfile("plain")
dir.create(tmp)
file.copy(file.path(out_dir, "plain.c"), tmp)
old <- setwd(tmp)
stopifnot(system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "plain.c"),
                  stdout = FALSE, stderr = FALSE) == 0)
setwd(old)
dll <- dyn.load(file.path(tmp, paste0("plain", .Platform$dynlib.ext)))
plain <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)

report <- c("# quorlin benchmarks", "",
            sprintf("Run on %s, %s, %d cores; R %s; compiler flags as installed.",
                    format(Sys.Date()), Sys.info()[["machine"]],
                    parallel::detectCores(), getRversion()), "",
            "Times are medians of repeated runs (bench::mark); the machine is a shared",
            "virtual machine, so differences below about 10% are noise.", "")
add <- function(...) report <<- c(report, ...)
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")), "")
}
secs <- function(t) as.numeric(t)
fmt_s <- function(t) formatC(secs(t), format = "g", digits = 3)

# pair-sum threshold at which about `share` of all pairs qualify
u_share <- function(x, share, family = "gamma") {
  default_grid(x, family, probs = 1 - share)
}

## 1. the limit -------------------------------------------------------------
lim_cases <- list(
  list("g_scalar", 4000, function(x, u) g_scalar(x, u),
       function(x, u) plain("plain_scan", x, u, 0L), 0.9),
  list("s_scalar", 4000, function(x, u) s_scalar(x, u^2 / 4),
       function(x, u) plain("plain_scan", x, u^2 / 4, 1L), 0.9),
  list("t_scalar", 4000, function(x, u) t_scalar(x, min(x)),
       function(x, u) plain("plain_t", x, min(x)), 0.9),
  list("t_rec", 3000, function(x, u) t_rec(x), function(x, u) plain("plain_trec", x), 0.9),
  list("var_gamma unbiased (90% of pairs)", 2000,
       function(x, u) var_gamma(x, u, "unbiased"),
       function(x, u) plain("plain_var_unbiased_g", x, u), 0.9),
  list("var_gamma unbiased (1% of pairs)", 2000,
       function(x, u) var_gamma(x, u, "unbiased"),
       function(x, u) plain("plain_var_unbiased_g", x, u), 0.01),
  list("var_gamma jackknife (90% of pairs)", 400,
       function(x, u) var_gamma(x, u, "jackknife"),
       function(x, u) plain("plain_jack_g", x, u), 0.9),
  list("var_gamma jackknife (1% of pairs)", 2000,
       function(x, u) var_gamma(x, u, "jackknife"),
       function(x, u) plain("plain_jack_g", x, u), 0.01),
  list("var_gamma bootstrap B = 50", 1000,
       function(x, u) { set.seed(1); var_gamma(x, u, "bootstrap", 50L) },
       function(x, u) { set.seed(1); plain("plain_boot_g", x, u, 50L) }, 0.9)
)
rows <- lapply(lim_cases, function(cs) {
  x <- rgamma(cs[[2]], shape = 2)
  u <- u_share(x, cs[[5]])
  same <- identical(cs[[3]](x, u), cs[[4]](x, u))
  m <- bench::mark(quorlin = cs[[3]](x, u), plain = cs[[4]](x, u),
                   check = FALSE, min_iterations = 5, max_iterations = 50,
                   time_unit = "s", filter_gc = FALSE)
  data.frame(routine = cs[[1]], n = cs[[2]], quorlin = fmt_s(m$median[1]),
             plain = fmt_s(m$median[2]),
             ratio = sprintf("%.2f", secs(m$median[1]) / secs(m$median[2])),
             identical = same)
})
lim <- do.call(rbind, rows)
add("## 1. Against the plainest loop", "",
    "Each routine against a plain C loop (bench/plain.c, compiled in the same run)",
    "that does the same arithmetic in the same order: copy, C library qsort, nested",
    "loops; the unbiased loop tests all n(n - 1) ordered pairs, the jackknife copies",
    "each leave-one-out sample, the bootstrap sorts each resample. `identical`:",
    "the two return the same bits.", "", md_table(lim))

## 2. costs against n -------------------------------------------------------
cost_cases <- list(
  "G, 50% of pairs" = list(c(1000, 2000, 4000, 8000), function(x) {
    u <- u_share(x, 0.5); function() g_scalar(x, u) }),
  "G, 10n pairs" = list(c(4000, 16000, 64000, 256000), function(x) {
    n <- length(x); u <- u_share(x, 20 / n); function() g_scalar(x, u) }),
  "T, m = 300 exceedances" = list(c(4000, 16000, 64000, 256000), function(x) {
    u <- sort(x, decreasing = TRUE)[300]; function() t_scalar(x, u) }),
  "t_rec" = list(c(1000, 2000, 4000, 8000), function(x) function() t_rec(x)),
  "t_scalar at every order statistic" = list(c(200, 400, 800, 1600), function(x) {
    s <- sort(x); function() for (v in s) t_scalar(x, v) }),
  "unbiased G, 50% of pairs" = list(c(1000, 2000, 4000), function(x) {
    u <- u_share(x, 0.5); function() var_gamma(x, u) }),
  "unbiased G, 10n pairs" = list(c(4000, 16000, 64000, 256000), function(x) {
    n <- length(x); u <- u_share(x, 20 / n); function() var_gamma(x, u) }),
  "jackknife G, 10n pairs" = list(c(1000, 2000, 4000, 8000), function(x) {
    n <- length(x); u <- u_share(x, 20 / n); function() var_gamma(x, u, "jackknife") }),
  "bootstrap G (B = 20), 10n pairs" = list(c(4000, 16000, 64000), function(x) {
    n <- length(x); u <- u_share(x, 20 / n); function() var_gamma(x, u, "bootstrap", 20L) }),
  "band G, 10 thresholds, <= 10n pairs" = list(c(4000, 16000, 64000), function(x) {
    n <- length(x); u <- u_share(x, 20 / n * 2^-(0:9)); function() ci_gamma(x, u) })
)
cost <- do.call(rbind, lapply(names(cost_cases), function(name) {
  cs <- cost_cases[[name]]
  do.call(rbind, lapply(cs[[1]], function(n) {
    x <- rgamma(n, shape = 2)
    f <- cs[[2]](x)
    m <- bench::mark(f(), min_iterations = 3, max_iterations = 20, time_unit = "s",
                     filter_gc = FALSE)
    data.frame(case = name, n = n, time = secs(m$median))
  }))
}))
expo <- do.call(rbind, lapply(split(cost, factor(cost$case, unique(cost$case))), function(d) {
  b <- stats::coef(stats::lm(log(time) ~ log(n), d))[2]
  data.frame(case = d$case[1], n = paste(range(d$n), collapse = " to "),
             exponent = sprintf("%.2f", b),
             times = paste(fmt_s(d$time), collapse = ", "))
}))
expected <- c("2 (all pairs grow as n^2)", "about 1 (n log n + 10n)",
              "about 1 (selection + fixed m^2)", "2", "3",
              "2", "about 1", "about 2 (n leave-one-out scans of 10n pairs)",
              "about 1", "about 1")
expo$expected <- expected
add("## 2. Costs that grow only with the work", "",
    "Slopes of log time against log n (least squares). Thresholds are set either at",
    "a fixed share of pairs (work grows as n^2) or at a fixed multiple of n pairs",
    "(work grows as n log n + pairs).", "", md_table(expo))
png(file.path(out_dir, "scaling.png"), width = 900, height = 600, res = 100)
cases <- unique(cost$case)
cols <- grDevices::hcl.colors(length(cases), "Dark 3")
plot(cost$n, cost$time, log = "xy", type = "n", xlab = "n", ylab = "seconds",
     main = "Time against n (log-log), fitted exponents")
for (i in seq_along(cases)) {
  d <- cost[cost$case == cases[i], ]
  lines(d$n, d$time, col = cols[i], lwd = 2, type = "b", pch = 16)
}
legend("topleft", legend = paste0(cases, ": ", expo$exponent), col = cols, lwd = 2,
       cex = 0.7, bty = "n")
dev.off()
add("![time against n](scaling.png)", "")

## 3. memory ----------------------------------------------------------------
peak <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c("library(quorlin)", "set.seed(1)", sprintf("invisible({%s})", code),
               "s <- readLines('/proc/self/status')",
               "cat(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', s, value = TRUE)))"),
             script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)) / 1024
}
mem <- do.call(rbind, lapply(c(1e6, 2e6, 4e6), function(n) {
  base <- peak(sprintf("x <- rgamma(%d, 2)", n))
  data.frame(
    n = format(n, big.mark = ","),
    `input (MB)` = sprintf("%.0f", n * 8 / 2^20),
    `baseline peak RSS (MB)` = sprintf("%.0f", base),
    `g_comp, top pairs` = sprintf("%+.0f", peak(sprintf(
      "x <- rgamma(%d, 2); u <- sort(x, TRUE)[50] * 2; g_comp(x, u)", n)) - base),
    `var_gamma unbiased` = sprintf("%+.0f", peak(sprintf(
      "x <- rgamma(%d, 2); u <- sort(x, TRUE)[50] * 2; var_gamma(x, u)", n)) - base),
    `var_gamma bootstrap B=5` = sprintf("%+.0f", peak(sprintf(
      "x <- rgamma(%d, 2); u <- sort(x, TRUE)[50] * 2; var_gamma(x, u, 'bootstrap', 5L)", n)) - base),
    `ci_pareto, 5 thresholds` = sprintf("%+.0f", peak(sprintf(
      "x <- rgamma(%d, 2); ci_pareto(x, sort(x, TRUE)[c(500, 400, 300, 200, 100)])", n)) - base),
    check.names = FALSE)
}))
trec_mem <- vapply(c(2e4, 4e4), function(n) {
  peak(sprintf("x <- rgamma(%d, 2); r <- t_rec(x)", n)) -
    peak(sprintf("x <- rgamma(%d, 2)", n))
}, 0)
add("## 3. Memory", "",
    "Peak resident memory of a fresh R process (VmHWM) running one call, minus the",
    "same process without the call. Each call holds a sorted copy of the sample",
    "(8 bytes a value) and a few buffers of n values; nothing allocates n^2 (at",
    "n = 4e6 that would be 128 TB).", "", md_table(mem),
    sprintf("t_rec at n = 2e4 and 4e4: %+.0f MB and %+.0f MB over the baseline (its result is 16(n - 1) bytes).",
            trec_mem[1], trec_mem[2]), "")

## 4. against what users would otherwise run -------------------------------
naive_g <- function(x, u) {
  s <- outer(x, x, "+")
  k <- abs(outer(x, x, "-")) / s
  keep <- upper.tri(s) & s > u
  mean(k[keep])
}
naive <- do.call(rbind, lapply(c(2000, 5000), function(n) {
  x <- rgamma(n, 2)
  u <- u_share(x, 0.5)
  m <- bench::mark(quorlin = g_scalar(x, u), naive = naive_g(x, u), check = FALSE,
                   min_iterations = 3, time_unit = "s", filter_gc = FALSE)
  data.frame(n = n, `quorlin (s)` = fmt_s(m$median[1]), `outer() (s)` = fmt_s(m$median[2]),
             speedup = sprintf("%.0fx", secs(m$median[2]) / secs(m$median[1])),
             `quorlin memory` = format(m$mem_alloc[1]), `outer() memory` = format(m$mem_alloc[2]),
             agree = isTRUE(all.equal(g_scalar(x, u), naive_g(x, u))), check.names = FALSE)
}))
add("## 4a. Against a vectorised R version", "",
    "G at a threshold where half the pairs qualify, against `outer()` over all pairs",
    "then selection (R-level memory from bench::mark).", "", md_table(naive))

if (requireNamespace("evd", quietly = TRUE)) {
  mrl <- do.call(rbind, lapply(c(1e5, 1e6), function(n) {
    x <- 1 / runif(n)^(1 / 1.5)
    probs <- if (n <= 1e5) 1 - 10^seq(-1, -3, length.out = 25) else 1 - 10^seq(-2, -4, length.out = 25)
    u <- default_grid(x, "pareto", probs = probs)
    grDevices::pdf(NULL)
    t_mrl <- system.time(evd::mrlplot(x, tlim = range(u), nt = 25))[[3]]
    grDevices::dev.off()
    t_t <- system.time(tail_curve(x, "pareto", thresholds = u))[[3]]
    data.frame(n = format(n, big.mark = ","),
               grid = sprintf("25 thresholds, top %g%% to %g%% of values",
                              100 * (1 - probs[1]), 100 * (1 - probs[25])),
               `evd::mrlplot (s)` = sprintf("%.2f", t_mrl),
               `tail_curve T with unbiased bands (s)` = sprintf("%.2f", t_t),
               check.names = FALSE)
  }))
  add("## 4b. Against the mean-excess plot", "",
      "evd's `mrlplot` (mean residual life with normal bands) against quorlin's T curve",
      "with unbiased bands on the same 25 thresholds, Pareto samples. T's cost grows",
      "with the square of the exceedances at the lowest threshold, so the grid starts",
      "in the upper tail.", "", md_table(mrl))
}

diag_rows <- list()
for (n in c(1e3, 1e4)) {
  for (method in c("unbiased", "jackknife", "bootstrap")) {
    if (n > 1e3 && method != "unbiased") next
    x <- rlnorm(n)
    t <- system.time(tail_diagnostic(x, method = method, B = 200))[[3]]
    diag_rows[[length(diag_rows) + 1]] <- data.frame(n = format(n, big.mark = ","),
      method = method, seconds = sprintf("%.1f", t))
  }
}
x <- rlnorm(1e5)
t <- system.time(tail_diagnostic(x))[[3]]
diag_rows[[length(diag_rows) + 1]] <- data.frame(n = "100,000", method = "unbiased",
                                                 seconds = sprintf("%.1f", t))
add("## 4c. The diagnostic end to end", "",
    "`tail_diagnostic()` with its default grids (25 thresholds a family), lognormal",
    "samples. The jackknife and the bootstrap (B = 200) multiply the work by n and",
    "by B: use them on samples of a few thousand values at most.", "",
    md_table(do.call(rbind, diag_rows)))

## 5. parallel grid --------------------------------------------------------
if (requireNamespace("future.apply", quietly = TRUE)) {
  x <- rlnorm(20000)
  t1 <- system.time(a <- tail_curve(x, "gamma"))[[3]]
  future::plan(future::multisession, workers = 2)
  invisible(tail_curve(x[1:100], "gamma", parallel = TRUE))  # start the workers
  t2 <- system.time(b <- tail_curve(x, "gamma", parallel = TRUE))[[3]]
  future::plan(future::sequential)
  add("## 5. Parallel grid", "",
      sprintf("tail_curve(x, \"gamma\") on 20000 values: %.2f s serial, %.2f s with two multisession workers (%.2fx); results identical: %s.",
              t1, t2, t1 / t2, identical(a, b)), "")
}

writeLines(report, file.path(out_dir, "REPORT.md"))
cat(report, sep = "\n")
