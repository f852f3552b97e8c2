# The long fuzz run: many more calls, samples up to 1e5 values. Uses the
# generators of the test suite. Run with `make fuzz` (quorlin installed).
suppressPackageStartupMessages(library(quorlin))
source("tests/testthat/helper-fuzz.R")
calls <- as.integer(Sys.getenv("QUORLIN_FUZZ_CALLS", "20000"))
started <- Sys.time()
faults <- run_fuzz(calls = calls, max_n = 1e5, seed = as.integer(Sys.time()) %% 10000)
friendly <- fuzz_friendly(calls = calls %/% 10, seed = 7)
cat(sprintf("%d calls of the compiled routines and %d of the friendly interface in %.0f s\n",
            calls, calls %/% 10, as.numeric(Sys.time() - started, units = "secs")))
all <- c(faults, friendly)
if (length(all)) {
  cat("faults:\n", paste0("  ", unique(all), "\n"))
  quit(status = 1)
}
cat("no faults\n")
