# The memory of the R-side work, estimated before anything is allocated: the
# bootstrap nulls of the tests and the replicates of the tail start grow
# with `B`, and a call beyond what the process may allocate (memory_budget():
# the memory available, the ulimits and the cgroup's limit) is refused up
# front with a `quorlin_error_memory` that names the argument to change and
# the largest value that fits, rather than failing after seconds with R's
# "cannot allocate vector". The compiled engine estimates its own allocations
# the same way (engine_memory.cpp); its refusals reach the caller through
# engine_refusal() in the same class, naming the caller's arguments.

stop_memory <- function(arg, fmt, ...) {
  stop(quorlin_condition("quorlin_error_memory", sprintf(fmt, ...), arg))
}

# The bytes the process may still plan to allocate.
memory_headroom <- function() memory_budget()[["budget"]]

# `fixed` + `per` bytes for each unit of the argument `arg` (now `value`):
# refused when beyond the headroom (calls under 1e8 bytes are not worth a
# look at the system's figures).
check_memory_for <- function(arg, value, per, fixed = 0) {
  need <- fixed + per * value
  if (!(need >= 1e8)) return(invisible(need))
  have <- memory_headroom()
  if (need <= have) return(invisible(need))
  fits <- floor((have - fixed) / per)
  count <- function(v) format(v, big.mark = "", scientific = FALSE)
  if (arg == "x") {
    what <- sprintf("A sample of %s values", count(value))
    hint <- sprintf("use a sample of at most %s values", count(max(fits, 0)))
  } else {
    what <- sprintf("`%s` = %s", arg, count(value))
    hint <- if (fits >= 1) sprintf("use `%s` = %s or less", arg, count(fits))
            else sprintf("even `%s` = 1 does not fit", arg)
  }
  stop_memory(arg, paste0("%s would need %s of memory; only %s is available: %s, ",
                          "or free memory. Nothing was computed."),
              what, format_memory(need), format_memory(have), hint)
}

format_memory <- function(bytes) {
  if (bytes >= 1e12) sprintf("%.3g TB", bytes / 1e12)
  else if (bytes >= 1e9) sprintf("%.1f GB", bytes / 1e9)
  else sprintf("%.0f MB", bytes / 1e6)
}

# The sample of a friendly function: its double copy, the copy in the
# working unit, the sorted one and the compiled code's, with the transients
# of the checks (a logical vector of n).
sample_bytes_per_value <- 36

# The bootstrap null of the whole-curve test (run_test()): each of the nb
# replicates keeps a column of residuals (rows of the design) through a few
# copies (the residuals, the standardised draws, their sums over the groups
# and a resampled set of them, and transients of each).
test_null_bytes_per_replicate <- function(rows) 8 * rows * 8

# The replicates of the tail start (start_replicates()): a curve of
# `grid` thresholds each, drawn and transformed (about four copies), and
# the p-values and levels at its `m` candidates with their transients.
start_bytes_per_replicate <- function(grid, m) 8 * (4 * grid + 6 * m + 10)

# A refusal of the compiled engine ("... would need X of memory; only Y is
# available. Nothing was computed."), raised again as a
# `quorlin_error_memory` that names the caller's argument: the thresholds
# (`n_grid` or `thresholds`) for the covariance and the grid, `method` for
# the jackknife, `B` for the bootstrap replicates, `x` for the sample.
engine_refusal <- function(e) {
  msg <- conditionMessage(e)
  if (!grepl("would need .* of memory", msg)) stop(e)
  if (grepl("^`B` = ", msg)) {
    arg <- "B"
    hint <- "use a smaller `B`"
  } else if (grepl("^The `jackknife`", msg)) {
    arg <- "method"
    msg <- sub("^The `jackknife`", "The jackknife", msg)
    hint <- "use `method` = \"unbiased\", fewer thresholds (`n_grid`) or fewer values"
  } else if (grepl("^(The `covariance`|The sums|A grid of)", msg)) {
    arg <- "n_grid"
    msg <- sub("^The `covariance`", "The curve's covariance", msg)
    hint <- "use fewer thresholds (`n_grid`, `thresholds`) or fewer values"
  } else {
    arg <- "x"
    hint <- "use a smaller sample"
  }
  msg <- sub("Nothing was computed\\.$", paste0(hint, ", or free memory. Nothing was computed."),
             sub("available\\. ", "available: ", msg))
  stop_memory(arg, "%s", msg)
}

# An allocation of the engine that failed although its estimate let it
# through (the system had less than it reported): the same class, naming
# the argument that sets the largest part.
engine_out_of_memory <- function(n, m, B = 0) {
  if (B > 0) {
    stop_memory("B", paste0("`B` = %s bootstrap resamples at %d thresholds of %d values could ",
                            "not get the memory they need: use a smaller `B`, or free memory."),
                format(B, scientific = FALSE), m, n)
  }
  stop_memory("n_grid", paste0("The curve over %d thresholds of %d values could not get the ",
                               "memory it needs: use fewer thresholds (`n_grid`, `thresholds`) ",
                               "or fewer values, or free memory."), m, n)
}

# Between the large steps of a call on a large sample (the curves, each
# family's test and its null, the tail start): a full collection, so that the transient
# copies of n values one step made (a permuted copy, draws and their logs,
# the compiled code's inputs) are returned before the next step makes its
# own, rather than left for R's collector, whose trigger grows with the
# heap. Below four million values nothing is done (a collection takes
# about 45 ms, 3% of the diagnostic at 1e6 for its five); above, it costs
# well under 1% and lowers the peak of the diagnostic at 1e7 by a sixth.
release_between_steps <- function(n) {
  if (n >= 2^22) invisible(gc(verbose = FALSE, full = TRUE)) else invisible()
}
