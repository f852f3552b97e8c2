# Speed of the test of a family, of the tail's start and of the default
# diagnostic: tail_test() beside the bootstrap Anderson-Darling peer
# (validation/ad-peer.R, the same B) at n = 1000, and tail_start() (with
# and without its whole-sample checks) and tail_diagnostic() at n = 1e3,
# 1e4, 1e5 and 1e6
# against the build in QUORLIN_BENCH_BEFORE (a library path; optional;
# QUORLIN_BENCH_BEFORE_LABEL names it in the report),
# each in a fresh R process. Writes bench/TEST-SPEED.md. Run from the
# package root with `make bench-test`.
before_lib <- Sys.getenv("QUORLIN_BENCH_BEFORE", "")
before_label <- Sys.getenv("QUORLIN_BENCH_BEFORE_LABEL", "QUORLIN_BENCH_BEFORE")
big <- as.numeric(Sys.getenv("QUORLIN_BENCH_TEST_MAX", "1e6"))
reps <- as.integer(Sys.getenv("QUORLIN_BENCH_TEST_REPS", "5"))

# median elapsed seconds of `code` (a string) run `times` times in a fresh
# R process on the library `lib` (the current one when empty)
timed <- function(code, times, lib = "") {
  script <- tempfile(fileext = ".R")
  writeLines(c("suppressPackageStartupMessages(library(quorlin))",
               "source(file.path('validation', 'ad-peer.R'))",
               "set.seed(20261217)",
               sprintf("t <- vapply(seq_len(%d), function(i) system.time({%s})[[3]], 0)",
                       times, code),
               "cat(stats::median(t))"), script)
  env <- if (nzchar(lib)) c(sprintf("R_LIBS=%s", lib)) else character(0)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, env = env)
  as.numeric(utils::tail(out, 1))
}

sim <- c(gamma = "rgamma(1000, 2)", lnorm = "rlnorm(1000)",
         pareto = "exp(rexp(1000) / 1.5)")
tests <- do.call(rbind, lapply(names(sim), function(f) {
  data.frame(family = f, n = 1000, B = 199,
             tail_test_s = timed(sprintf("x <- %s; tail_test(x, '%s', seed = i)", sim[[f]], f), reps),
             ad_peer_s = timed(sprintf("x <- %s; ad_test(x, '%s', B = 199)", sim[[f]], f), reps))
}))
sizes <- c(1e3, 1e4, 1e5, 1e6)
sizes <- sizes[sizes <= big]
diag <- do.call(rbind, lapply(sizes, function(n) {
  k <- if (n >= 1e6) 1L else if (n >= 1e5) 3L else reps
  code <- sprintf("x <- rlnorm(%d); invisible(tail_diagnostic(x))", as.integer(n))
  data.frame(n = n, runs = k, now_s = timed(code, k),
             before_s = if (nzchar(before_lib)) timed(code, k, before_lib) else NA_real_)
}))
starts <- do.call(rbind, lapply(sizes, function(n) {
  k <- if (n >= 1e6) 1L else if (n >= 1e5) 3L else reps
  sample <- sprintf("x <- c(rlnorm(%d), qlnorm(0.8) / runif(%d)^(1 / 1.5))",
                    as.integer(0.8 * n), as.integer(0.2 * n))
  code <- sprintf("%s; invisible(tail_start(x))", sample)
  code_own <- sprintf("%s; invisible(tail_start(x, light_families = character(0)))", sample)
  data.frame(n = n, runs = k, now_s = timed(code, k), now_without_checks_s = timed(code_own, k),
             before_s = if (nzchar(before_lib)) timed(code, k, before_lib) else NA_real_)
}))
md <- function(df) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) format(signif(v, 3), trim = TRUE) else v)
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
writeLines(c("# Speed of the test and of the diagnostic", "",
  "Written by `bench/test-speed.R` (`make bench-test`); do not edit by hand.", "",
  sprintf("Run %s on %s, %d cores, R %s; medians of runs in fresh R processes.",
          format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), Sys.info()[["machine"]],
          parallel::detectCores(), getRversion()), "",
  "## One family's test at n = 1000", "",
  "`tail_test()` (whole-curve test, B = 199) beside the parametric-bootstrap",
  "Anderson-Darling peer of validation/ad-peer.R (B = 199, maximum likelihood refitted",
  "on every sample), on the same sample.", "",
  md(tests), "",
  "## Where the tail starts (lognormal body, Pareto tail above its 80% quantile)", "",
  "`tail_start(x)` with its defaults (1000 replicates; the whole-sample tests of the",
  "gamma and lognormal families when a start is found), and without those tests",
  sprintf("(`light_families = character(0)`); `before_s`: the build of %s.",
          if (nzchar(before_lib)) before_label else "(none given)"), "",
  md(starts), "",
  "## The default diagnostic (lognormal samples)", "",
  sprintf("`tail_diagnostic(x)` with its defaults; `before_s`: the build of %s.",
          if (nzchar(before_lib)) before_label else "(none given)"),
  "Targets: at most 1 s at 1e3, 3 s at 1e5 and 40 s at 1e6.", "",
  md(diag), ""), file.path("bench", "TEST-SPEED.md"))
print(tests)
print(starts)
print(diag)
