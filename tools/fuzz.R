# The long fuzz run: many more calls, samples up to 1e5 values. Uses the
# generators of the test suite. Then the cases found by probing a long
# session (forks after threaded work, interrupts, memory, B), each of which
# must hold. Run with `make fuzz` (quorlin installed).
suppressPackageStartupMessages(library(quorlin))
source("tests/testthat/helper-fuzz.R")
source("tests/testthat/helper-hostile.R")
calls <- as.integer(Sys.getenv("QUORLIN_FUZZ_CALLS", "20000"))
started <- Sys.time()
faults <- run_fuzz(calls = calls, max_n = 1e5, seed = as.integer(Sys.time()) %% 10000)
friendly <- fuzz_friendly(calls = calls %/% 10, seed = 7)
cat(sprintf("%d calls of the compiled routines and %d of the friendly interface in %.0f s\n",
            calls, calls %/% 10, as.numeric(Sys.time() - started, units = "secs")))
# the whole hostile table: every exported function and method, every
# argument, every kind of value
started <- Sys.time()
hostile <- run_hostile()
cat(sprintf("%d calls of the hostile table in %.0f s: %d faults\n", attr(hostile, "calls"),
            as.numeric(Sys.time() - started, units = "secs"), length(unique(hostile))))
hostile <- unique(hostile)

routine <- function(name, ...) .Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin")
stops <- function(expr) {
  got <- tryCatch({
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    force(expr)
    "finished"
  }, error = function(e) "stopped", interrupt = function(e) "stopped",
  finally = setTimeLimit())
  identical(got, "stopped")
}
error_matches <- function(expr, pattern) {
  e <- tryCatch({ force(expr); NULL }, error = function(e) e)
  !is.null(e) && grepl(pattern, conditionMessage(e))
}
set.seed(11)
x <- rlnorm(1e4)
u <- quantile(x, seq(0.05, 0.95, length.out = 25), names = FALSE)
engine2 <- function(i) routine("curve_engine", x, u, "gamma", FALSE, FALSE, 0L, "auto", 2L)
findings <- list(
  "forked children after threaded work return the parent's result" = function() {
    if (.Platform$OS.type != "unix") return(TRUE)
    parent <- engine2(0)
    jobs <- lapply(1:2, function(i) parallel::mcparallel(engine2(i)))
    got <- parallel::mccollect(jobs, wait = TRUE, timeout = 120)
    if (length(got) < 2) for (j in jobs) tools::pskill(j$pid)
    length(got) == 2 && all(vapply(got, identical, TRUE, parent))
  },
  "t_rec on 3e5 values stops at an interrupt" = function() stops(t_rec(rlnorm(3e5))),
  "t_comp on 3e5 values stops" = function() stops(t_comp(rlnorm(3e5), 0)),
  "g_comp on 2e5 values stops" = function() stops(g_comp(rlnorm(2e5), 0)),
  "the jackknife band on 1e5 values stops" = function()
    stops(ci_gamma(rlnorm(1e5), c(1, 2, 3), "jackknife")),
  "the jackknife band over 1e5 cheap thresholds stops" = function()
    stops(ci_gamma(rgamma(100, 2), seq(0.1, 5, length.out = 1e5), "jackknife")),
  "the engine inside one long chunk stops" = function()
    stops(routine("curve_engine", rlnorm(2e6), c(1, 2, 3, 4, 5), "lnorm", FALSE, FALSE, 0L,
                  "exact", 2L)),
  "R computes after the interrupts" = function() identical(sum(1:10), 55L),
  "B = 1e9 resamples at two thresholds are refused before any allocation" = function()
    error_matches(routine("curve_replicates", x, c(1, 2), "gamma", 1e9L, "auto", 1L),
                  "^`B` = 1000000000 bootstrap resamples at 2 thresholds") ||
      memory_available_exceeds(16e9 * 2),
  "a covariance over 1e5 thresholds is refused" = function()
    error_matches(routine("curve_engine", x, seq(1, 2, length.out = 1e5), "pareto", FALSE, TRUE,
                          0L, "auto", 1L), "^The `covariance` over 100000 thresholds"),
  "a negative B reaching a routine's bootstrap fails as reserving room for it would" = function()
    error_matches(routine("var_gamma", x[1:50], 1, "bootstrap", -1L), "^vector::reserve$") &&
      error_matches(routine("ci_lnorm", x[1:50], c(1, 2), "bootstrap", NA_integer_, 0.9),
                    "^vector::reserve$"),
  "the routines' conversion errors are Rcpp's own" = function()
    error_matches(routine("g_scalar", x, NULL), "^Expecting a single value: \\[extent=0\\][.]$"),
  "the R functions check B and level" = function()
    error_matches(var_gamma(x, 1, "bootstrap", 1e9), "^`B` must be") &&
      error_matches(ci_pareto(x, 1, level = 1.5), "^`level` must be")
)
memory_available_exceeds <- function(bytes) FALSE
failed <- names(findings)[!vapply(findings, function(f) isTRUE(tryCatch(f(), error = function(e) FALSE)), TRUE)]
cat(sprintf("%d findings of the long-session probe checked\n", length(findings)))

all <- c(faults, friendly, hostile, if (length(failed)) paste("finding no longer holds:", failed))
if (length(all)) {
  cat("faults:\n", paste0("  ", unique(all), "\n"))
  quit(status = 1)
}
cat("no faults\n")
