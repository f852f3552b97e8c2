# Bootstrap replicates dealt to future workers (`parallel = TRUE`).

# Whether `parallel = TRUE` can use future workers; says why not otherwise.
use_workers <- function(parallel) {
  if (!isTRUE(parallel)) return(FALSE)
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    quorlin_message("sequential", paste0(
      "`parallel = TRUE` needs the future.apply package; running in this process."),
      reason = "no_future_apply")
    return(FALSE)
  }
  if (future::nbrOfWorkers() <= 1) {
    quorlin_message("sequential", paste0(
      "The future plan has one worker; running in this process. Choose workers ",
      "with future::plan(), e.g. `future::plan(future::multisession)`."),
      reason = "one_worker")
    return(FALSE)
  }
  TRUE
}

# The bootstrap replicates dealt to the future workers: each draws its share
# of the B resamples from its own parallel-safe stream (L'Ecuyer-CMRG seeds
# from future.apply) and returns their statistics at every threshold; the
# variances of the pooled replicates are taken as the engine takes its own.
# The estimates, shares and covariance come from this process (`e`).
parallel_bootstrap <- function(x, family, u, B, e) {
  workers <- max(1L, min(B, future::nbrOfWorkers()))
  sizes <- tabulate((seq_len(B) - 1L) %% workers + 1L, workers)
  parts <- future.apply::future_lapply(
    sizes, function(b) curve_replicates(x, family, u, as.integer(b), threads = 1L),
    future.seed = TRUE)
  bootstrap_variances(do.call(rbind, parts), e$share, length(x), family)
}
