# How soon a long compiled call gives control back after an interrupt, and
# whether a forked child hangs after threaded work in the parent. Each case
# runs in a fresh R process under setTimeLimit(elapsed = 1); the latency is
# the time from that limit to control coming back. A process that has not
# come back after the cap is killed and reported as such. Writes
# bench/INTERRUPT.md (or the file named by QUORLIN_INTERRUPT_OUT).
#
#   make bench-interrupt     (installs into bench/lib first)
#   Rscript bench/interrupt.R   (the quorlin found on R_LIBS)
cap <- as.numeric(Sys.getenv("QUORLIN_INTERRUPT_CAP", "30"))
out <- Sys.getenv("QUORLIN_INTERRUPT_OUT", "bench/INTERRUPT.md")
rscript <- file.path(R.home("bin"), "Rscript")

cases <- list(
  "t_rec(rlnorm(3e5))" = "t_rec(rlnorm(3e5))",
  "t_comp(rlnorm(3e5), 0)" = "t_comp(rlnorm(3e5), 0)",
  "g_comp(rlnorm(2e5), 0)" = "g_comp(rlnorm(2e5), 0)",
  "s_scalar(rlnorm(2e5), 0)" = "s_scalar(rlnorm(2e5), 0)",
  "var_lnorm(rlnorm(1e5), 0, \"unbiased\")" = "var_lnorm(rlnorm(1e5), 0, 'unbiased')",
  "var_gamma(rlnorm(2e4), 0, \"bootstrap\", 1000)" = "var_gamma(rlnorm(2e4), 0, 'bootstrap', 1000)",
  "ci_gamma(rlnorm(1e5), 1:3, \"jackknife\")" =
    ".Call('_quorlin_ci_gamma', rlnorm(1e5), c(1, 2, 3), 'jackknife', 0L, 0.95, PACKAGE = 'quorlin')",
  "ci_gamma(rgamma(100, 2), 1e5 thresholds, \"jackknife\")" =
    ".Call('_quorlin_ci_gamma', rgamma(100, 2), seq(0.1, 5, length.out = 1e5), 'jackknife', 0L, 0.95, PACKAGE = 'quorlin')",
  "ci_pareto(rlnorm(300), 2e5 thresholds, \"bootstrap\", B = 20)" =
    ".Call('_quorlin_ci_pareto', rlnorm(300), seq(0.01, 1, length.out = 2e5), 'bootstrap', 20L, 0.95, PACKAGE = 'quorlin')",
  "engine, 1e7 values, 5 thresholds, exact, 2 threads" =
    "x <- rlnorm(1e7); .Call('_quorlin_curve_engine', x, c(1, 2, 3, 4, 5), 'lnorm', FALSE, FALSE, 0L, 'exact', 2L, PACKAGE = 'quorlin')",
  "engine, 1e7 values, 5 thresholds, fast, 2 threads" =
    "x <- rlnorm(1e7); .Call('_quorlin_curve_engine', x, c(0.1, 0.2, 0.3, 0.4, 0.5), 'gamma', FALSE, FALSE, 0L, 'fast', 2L, PACKAGE = 'quorlin')",
  "engine covariance, 2e5 values, 400 thresholds" =
    "x <- rlnorm(2e5); .Call('_quorlin_curve_engine', x, quantile(x, seq(0.5, 0.99, length.out = 400), names = FALSE), 'pareto', FALSE, TRUE, 0L, 'auto', 2L, PACKAGE = 'quorlin')",
  "curve_replicates, 1e5 values, B = 2000" =
    "x <- rlnorm(1e5); .Call('_quorlin_curve_replicates', x, c(1, 2, 4), 'pareto', 2000L, 'auto', 2L, PACKAGE = 'quorlin')"
)

# One case in a fresh process: prints the latency, the first random number
# drawn after the interrupt (the generator goes on), and whether R could still
# compute.
run_case <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(quorlin))",
    "set.seed(1)",
    "t0 <- NA",
    "r <- local({",
    "  setTimeLimit(elapsed = 1, transient = TRUE)",
    "  t0 <<- proc.time()[[3]]",
    sprintf("  tryCatch({ %s; 'finished' }, error = function(e) 'interrupted', interrupt = function(e) 'interrupted')", code),
    "})",
    "el <- proc.time()[[3]] - t0",
    "ok <- identical(sum(1:10), 55L) && is.finite(runif(1))",
    "cat(sprintf('RESULT %s %.3f %s\\n', r, el, ok))"
  ), script)
  t0 <- Sys.time()
  res <- suppressWarnings(system2("timeout", c("-s", "KILL", cap, rscript, "--vanilla", script),
                                  stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", Sys.getenv("R_LIBS"))))
  wall <- as.numeric(Sys.time() - t0, units = "secs")
  line <- grep("^RESULT", res, value = TRUE)
  if (!length(line)) return(data.frame(outcome = sprintf("not back in %.0f s (killed)", cap),
                                       latency = NA_real_, usable = NA))
  f <- strsplit(line, " ")[[1]]
  el <- as.numeric(f[3])
  data.frame(outcome = f[2], latency = if (f[2] == "interrupted") el - 1 else NA_real_,
             elapsed = el, usable = f[4] == "TRUE")
}

rows <- list()
for (name in names(cases)) {
  r <- run_case(cases[[name]])
  cat(sprintf("%-60s %s %s\n", name, r$outcome, format(r$latency, digits = 3)))
  rows[[name]] <- r
}

# The fork: threaded engine work in the parent, then mclapply calling it.
fork_code <- c(
  "suppressPackageStartupMessages(library(quorlin))",
  "set.seed(1); x <- rlnorm(1e4)",
  "u <- quantile(x, seq(0.05, 0.95, length.out = 25), names = FALSE)",
  "f <- function(i) .Call('_quorlin_curve_engine', x, u, 'gamma', FALSE, FALSE, 0L, 'auto', 2L, PACKAGE = 'quorlin')",
  "e <- f(0)",
  "t0 <- proc.time()[[3]]",
  "r <- parallel::mclapply(1:2, f, mc.cores = 2)",
  "same <- all(vapply(r, identical, TRUE, e))",
  "cat(sprintf('RESULT %.2f %s\\n', proc.time()[[3]] - t0, same))"
)
fork <- NULL
if (.Platform$OS.type == "unix") {
  script <- tempfile(fileext = ".R")
  writeLines(fork_code, script)
  res <- suppressWarnings(system2("timeout", c("-s", "KILL", cap, rscript, "--vanilla", script),
                                  stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", Sys.getenv("R_LIBS"))))
  line <- grep("^RESULT", res, value = TRUE)
  fork <- if (length(line)) {
    f <- strsplit(line, " ")[[1]]
    sprintf("returned in %s s; children's results identical to the parent's: %s", f[2], f[3])
  } else sprintf("hung: not back in %.0f s (killed)", cap)
  cat("fork:", fork, "\n")
}

fmt <- function(r) {
  if (identical(r$outcome, "interrupted")) sprintf("%.2f s", r$latency)
  else if (identical(r$outcome, "finished")) sprintf("ran to the end (%.1f s)", r$elapsed)
  else r$outcome
}
lines <- c(
  "# Interrupts and forks",
  "",
  sprintf("Written by `bench/interrupt.R` on %s (%s, %d cores seen, quorlin %s).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), R.version.string,
          parallel::detectCores(), as.character(packageVersion("quorlin"))),
  "",
  "Each call runs in a fresh R process under `setTimeLimit(elapsed = 1)`; the",
  "latency is the time from that limit to control coming back to R (whose",
  "next computations and random numbers are then checked). A process still",
  sprintf("busy after %.0f s is killed. The machine is shared, so times are rough.", cap),
  "",
  "| call | control back after the limit | R usable after |",
  "|---|---|---|",
  vapply(names(rows), function(n) sprintf("| `%s` | %s | %s |", n, fmt(rows[[n]]),
                                          if (isTRUE(rows[[n]]$usable)) "yes" else "-"), ""),
  "",
  "## Fork after threaded work",
  "",
  "The engine on two threads in the parent, then `parallel::mclapply(1:2, f,",
  "mc.cores = 2)` calling it in two forked children:",
  "",
  if (is.null(fork)) "not run (no fork on this platform)" else fork
)
writeLines(lines, out)
cat("wrote", out, "\n")
