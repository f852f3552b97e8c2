# How soon a long compiled call gives control back after a user interrupt,
# and whether a forked child hangs after threaded work in the parent. Each
# case runs in a fresh R process, which receives SIGINT (what Ctrl-C sends)
# one second into the call; the latency is the time from the signal to
# control coming back. A process that has not come back after the cap is
# killed and reported as such. Writes bench/INTERRUPT.md (or the file named
# by QUORLIN_INTERRUPT_OUT).
#
#   make bench-interrupt     (installs into bench/lib/bench-interrupt first)
#   Rscript bench/interrupt.R   (the quorlin found on R_LIBS)
#   QUORLIN_INTERRUPT_CASES=tail_ Rscript bench/interrupt.R   (a subset)
#
# With QUORLIN_INTERRUPT_BASELINE set to a library holding another build of
# quorlin (an earlier commit, say), every case also runs against that build
# and the report shows both.
cap <- as.numeric(Sys.getenv("QUORLIN_INTERRUPT_CAP", "30"))
baseline <- Sys.getenv("QUORLIN_INTERRUPT_BASELINE", "")
baseline_name <- Sys.getenv("QUORLIN_INTERRUPT_BASELINE_NAME", basename(baseline))
out <- Sys.getenv("QUORLIN_INTERRUPT_OUT", "bench/INTERRUPT.md")
rscript <- file.path(R.home("bin"), "Rscript")

# A process started in the background inherits SIGINT ignored, and R then
# leaves it so: reset it to the default for the child (GNU env), so that the
# child's R installs its interrupt handler.
default_int <- if (system2("env", c("--default-signal=INT", "true"), stdout = FALSE,
                           stderr = FALSE) == 0) c("env", "--default-signal=INT") else character(0)

# Each case: the data (made before the clock starts) and the call.
cases <- list(
  "t_rec(x), 3e5 values" = c("x <- rlnorm(3e5)", "t_rec(x)"),
  "t_comp(x, 0), 3e5 values" = c("x <- rlnorm(3e5)", "t_comp(x, 0)"),
  "g_comp(x, 0), 2e5 values" = c("x <- rlnorm(2e5)", "g_comp(x, 0)"),
  "s_scalar(x, 0), 2e5 values" = c("x <- rlnorm(2e5)", "s_scalar(x, 0)"),
  "var_lnorm(x, 0, \"unbiased\"), 1e5 values" = c("x <- rlnorm(1e5)", "var_lnorm(x, 0, 'unbiased')"),
  "var_gamma(x, 0, \"bootstrap\", 1000), 2e4 values" =
    c("x <- rlnorm(2e4)", "var_gamma(x, 0, 'bootstrap', 1000)"),
  "ci_gamma(x, 1:3, \"jackknife\"), 1e5 values" =
    c("x <- rlnorm(1e5)", "ci_gamma(x, c(1, 2, 3), 'jackknife')"),
  "ci_gamma(x, u, \"jackknife\"), 100 values, 1e5 thresholds" =
    c("x <- rgamma(100, 2); u <- seq(0.1, 5, length.out = 1e5)", "ci_gamma(x, u, 'jackknife')"),
  "ci_pareto(x, u, \"bootstrap\", B = 20), 300 values, 2e5 thresholds" =
    c("x <- rlnorm(300); u <- seq(0.01, 1, length.out = 2e5)", "ci_pareto(x, u, 'bootstrap', 20)"),
  "engine, 1e7 values, 5 thresholds, exact backend, 2 threads" =
    c("x <- rlnorm(1e7)",
      ".Call('_quorlin_curve_engine', x, c(1, 2, 3, 4, 5), 'lnorm', FALSE, FALSE, 0L, 'exact', 2L, PACKAGE = 'quorlin')"),
  "engine, 1e7 values, 5 thresholds, fast backend, 2 threads" =
    c("x <- rlnorm(1e7)",
      ".Call('_quorlin_curve_engine', x, c(0.1, 0.2, 0.3, 0.4, 0.5), 'gamma', FALSE, FALSE, 0L, 'fast', 2L, PACKAGE = 'quorlin')"),
  "engine with covariance, 2e5 values, 400 thresholds, 2 threads" =
    c("x <- rlnorm(2e5); u <- quantile(x, seq(0.5, 0.99, length.out = 400), names = FALSE)",
      ".Call('_quorlin_curve_engine', x, u, 'pareto', FALSE, TRUE, 0L, 'auto', 2L, PACKAGE = 'quorlin')"),
  "whole-curve bins, one sample of 1e5 values, 2 threads" =
    c("x <- rlnorm(1e5)",
      ".Call('_quorlin_curve_bins', x, 100000L, c(1000L, 50000L, 99000L), 'gamma', 2L, PACKAGE = 'quorlin')"),
  "curve_replicates, 1e5 values, 3 thresholds, B = 2000, 2 threads" =
    c("x <- rlnorm(1e5)",
      ".Call('_quorlin_curve_replicates', x, c(1, 2, 4), 'pareto', 2000L, 'auto', 2L, PACKAGE = 'quorlin')"),
  # the friendly functions, whose bootstrap nulls and replicates are drawn
  # and looped over in R
  "tail_test(x, \"gamma\", B = 1e5), 2e4 values" =
    c("x <- rlnorm(2e4)", "tail_test(x, 'gamma', B = 1e5)"),
  "tail_test(x, \"lnorm\", B = 1e5), 2e4 values" =
    c("x <- rlnorm(2e4)", "tail_test(x, 'lnorm', B = 1e5)"),
  "tail_test(x, \"pareto\", B = 1e5), 2e4 values" =
    c("x <- rlnorm(2e4)", "tail_test(x, 'pareto', B = 1e5)"),
  "tail_test(x, \"gamma\", B = 1e4), 1e6 values" =
    c("x <- rlnorm(1e6)", "tail_test(x, 'gamma', B = 1e4)"),
  "tail_curve(x, \"gamma\", method = \"bootstrap\", B = 1e4), 1e5 values" =
    c("x <- rlnorm(1e5)", "tail_curve(x, 'gamma', method = 'bootstrap', B = 1e4)"),
  "tail_start(x, B = 1e6), 2e3 values" =
    c("x <- 1 / runif(2e3)^(1 / 1.5)", "tail_start(x, B = 1e6)"),
  "tail_start(x), 1e6 values" =
    c("x <- 1 / runif(1e6)^(1 / 1.5)", "tail_start(x)"),
  "tail_quantile(x, B = 1e6), 2e3 values" =
    c("x <- 1 / runif(2e3)^(1 / 1.5)", "tail_quantile(x, B = 1e6)"),
  "tail_prob(x, 50, B = 1e6), 2e3 values" =
    c("x <- 1 / runif(2e3)^(1 / 1.5)", "tail_prob(x, 50, B = 1e6)"),
  "tail_diagnostic(x), 1e6 values" =
    c("x <- rlnorm(1e6)", "tail_diagnostic(x)"),
  "tail_diagnostic(x, B = 1e4), 2e4 values" =
    c("x <- rlnorm(2e4)", "tail_diagnostic(x, B = 1e4)")
)

# One case in a fresh process: a user interrupt (SIGINT, as Ctrl-C sends)
# arrives one second into the call; prints the time from the signal to
# control coming back, and whether R computes and draws random numbers
# afterwards.
#
# With limit = TRUE the call runs under setTimeLimit(elapsed = 1) instead,
# and the outcome says whether the limit came back as an error that
# tryCatch(error =) catches ("error") or as an interrupt; the latency is then
# the time from the limit to control coming back.
run_case <- function(case, libs = Sys.getenv("R_LIBS"), limit = FALSE) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(quorlin))",
    "options(quorlin.threads = 2L)",
    "set.seed(1)",
    case[1],
    "stamp <- tempfile()",
    if (!limit) "system(sprintf(\"sh -c 'sleep 1; date +%%s.%%N > %s; kill -INT %d'\", stamp, Sys.getpid()), wait = FALSE)",
    "t0 <- as.numeric(Sys.time())",
    if (limit) {
      sprintf(paste0("r <- tryCatch({ setTimeLimit(elapsed = 1, transient = TRUE); %s; ",
                     "setTimeLimit(); 'finished' }, error = function(e) if (grepl('time limit', ",
                     "conditionMessage(e))) 'error' else paste0('other-error'), ",
                     "interrupt = function(e) 'interrupted', finally = setTimeLimit())"), case[2])
    } else {
      sprintf("r <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", case[2])
    },
    "back <- as.numeric(Sys.time())",
    if (!limit) "Sys.sleep(1.2)",
    if (limit) "sent <- t0 + 1" else
      "sent <- if (file.exists(stamp)) as.numeric(readLines(stamp)) else NA",
    "ok <- identical(sum(1:10), 55L) && is.finite(runif(1))",
    "cat(sprintf('RESULT %s %.3f %.3f %s\\n', r, back - sent, back - t0, ok))"
  ), script)
  res <- suppressWarnings(system2("timeout", c("-s", "KILL", cap, default_int, rscript,
                                                "--vanilla", script),
                                  stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", libs)))
  line <- grep("^RESULT", res, value = TRUE)
  if (!length(line)) return(data.frame(outcome = sprintf("not back in %.0f s (killed)", cap),
                                       latency = NA_real_, elapsed = NA_real_, usable = NA))
  f <- strsplit(line, " ")[[1]]
  data.frame(outcome = f[2], latency = as.numeric(f[3]), elapsed = as.numeric(f[4]),
             usable = f[5] == "TRUE")
}

# QUORLIN_INTERRUPT_CASES, a regular expression over the names: a subset
# (for a quick look; the report then says so)
subset <- Sys.getenv("QUORLIN_INTERRUPT_CASES", "")
if (nzchar(subset)) cases <- cases[grepl(subset, names(cases))]

rows <- list()
base_rows <- list()
limit_rows <- list()
base_limit_rows <- list()
for (name in names(cases)) {
  r <- run_case(cases[[name]])
  cat(sprintf("%-60s %s %s\n", name, r$outcome, format(r$latency, digits = 3)))
  rows[[name]] <- r
  l <- run_case(cases[[name]], limit = TRUE)
  cat(sprintf("%-60s time limit: %s %s\n", "", l$outcome, format(l$latency, digits = 3)))
  limit_rows[[name]] <- l
  if (nzchar(baseline)) {
    b <- run_case(cases[[name]], baseline)
    cat(sprintf("%-60s baseline: %s %s\n", "", b$outcome, format(b$latency, digits = 3)))
    base_rows[[name]] <- b
    bl <- run_case(cases[[name]], baseline, limit = TRUE)
    cat(sprintf("%-60s baseline, time limit: %s %s\n", "", bl$outcome,
                format(bl$latency, digits = 3)))
    base_limit_rows[[name]] <- bl
  }
}
worst <- function(rs) {
  lat <- vapply(rs, function(r) if (r$outcome %in% c("interrupted", "error")) r$latency
                else if (identical(r$outcome, "finished") && r$latency > 0) r$latency
                else if (identical(r$outcome, "finished")) 0 else Inf, 0)
  list(value = max(lat), at = names(rs)[which.max(lat)])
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
run_fork <- function(libs) {
  if (.Platform$OS.type != "unix") return(NULL)
  script <- tempfile(fileext = ".R")
  writeLines(fork_code, script)
  res <- suppressWarnings(system2("timeout", c("-s", "KILL", cap, rscript, "--vanilla", script),
                                  stdout = TRUE, stderr = FALSE,
                                  env = paste0("R_LIBS=", libs)))
  line <- grep("^RESULT", res, value = TRUE)
  if (length(line)) {
    f <- strsplit(line, " ")[[1]]
    sprintf("returned in %s s; children's results identical to the parent's: %s", f[2], f[3])
  } else sprintf("hung: not back in %.0f s (killed)", cap)
}
fork <- run_fork(Sys.getenv("R_LIBS"))
if (!is.null(fork)) cat("fork:", fork, "\n")
base_fork <- if (nzchar(baseline)) run_fork(baseline)
if (!is.null(base_fork)) cat("fork, baseline:", base_fork, "\n")

fmt <- function(r, limit = FALSE) {
  if (identical(r$outcome, "interrupted")) sprintf(if (limit) "interrupt, %.2f s" else "%.2f s",
                                                   r$latency)
  else if (identical(r$outcome, "error")) sprintf("error, %.2f s", r$latency)
  else if (identical(r$outcome, "finished")) {
    if (is.finite(r$latency) && r$latency > 0) {
      sprintf("ran to the end, %.1f s after the interrupt", r$latency)
    } else sprintf("finished before the interrupt (%.1f s)", r$elapsed)
  }
  else r$outcome
}
lines <- c(
  "# Interrupts and forks",
  "",
  sprintf("Written by `bench/interrupt.R` on %s (%s, %d cores seen, quorlin %s).",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), R.version.string,
          parallel::detectCores(), as.character(packageVersion("quorlin"))),
  "",
  "Each call runs in a fresh R process, which receives SIGINT (what Ctrl-C",
  "sends) one second into the call; the latency is the time from the signal",
  "to control coming back to R (whose next computations and random numbers",
  sprintf("are then checked). A process still busy after %.0f s is killed. The", cap),
  if (nzchar(subset)) sprintf("Only the cases matching `%s` were run.", subset),
  "machine is shared, so times are rough. Threaded calls run on 2 threads",
  "(`options(quorlin.threads = 2)`).",
  "",
  sprintf("Worst latency after an interrupt: %.2f s (%s).", worst(rows)$value, worst(rows)$at),
  sprintf(paste("Worst latency after an elapsed-time limit: %.2f s (%s); calls whose limit",
                "came back as an error that `tryCatch(error =)` catches: %d of %d."),
          worst(limit_rows)$value, worst(limit_rows)$at,
          sum(vapply(limit_rows, function(r) r$outcome %in% c("error", "finished"), TRUE)),
          length(limit_rows)),
  "",
  if (nzchar(baseline)) c(
    sprintf("The baseline build (%s) ran every case too.", baseline_name),
    "",
    sprintf("Baseline worst latency after an interrupt: %.2f s (%s).",
            worst(base_rows)$value, worst(base_rows)$at),
    "",
    paste("| call | this build: control back after the interrupt | R usable after |",
          "baseline build | this build, `setTimeLimit(elapsed = 1)` | baseline, time limit |"),
    "|---|---|---|---|---|---|",
    vapply(names(rows), function(n) sprintf("| `%s` | %s | %s | %s | %s | %s |", n, fmt(rows[[n]]),
                                            if (isTRUE(rows[[n]]$usable)) "yes" else "-",
                                            fmt(base_rows[[n]]), fmt(limit_rows[[n]], TRUE),
                                            fmt(base_limit_rows[[n]], TRUE)), "")
  ) else c(
    "| call | control back after the interrupt | R usable after | under `setTimeLimit(elapsed = 1)` |",
    "|---|---|---|---|",
    vapply(names(rows), function(n) sprintf("| `%s` | %s | %s | %s |", n, fmt(rows[[n]]),
                                            if (isTRUE(rows[[n]]$usable)) "yes" else "-",
                                            fmt(limit_rows[[n]], TRUE)), "")
  ),
  "",
  "## Fork after threaded work",
  "",
  "The engine on two threads in the parent, then `parallel::mclapply(1:2, f,",
  "mc.cores = 2)` calling it in two forked children:",
  "",
  if (is.null(fork)) "not run (no fork on this platform)" else paste("This build:", fork),
  if (!is.null(base_fork)) c("", paste("Baseline build:", base_fork))
)
writeLines(lines, out)
cat("wrote", out, "\n")
