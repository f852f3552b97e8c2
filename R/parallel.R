# Bootstrap replicates dealt to future workers (`parallel = TRUE`).

# Whether `parallel = TRUE` can use future workers; says why not otherwise.
use_workers <- function(parallel) {
  if (!isTRUE(parallel)) return(FALSE)
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    cli::cli_inform(c("!" = "{.arg parallel} = TRUE needs the {.pkg future.apply} package; running in this process."))
    return(FALSE)
  }
  if (future::nbrOfWorkers() <= 1) {
    cli::cli_inform(c("!" = "The future plan has one worker; running in this process. Choose workers with {.code future::plan()}, e.g. {.code future::plan(future::multisession)}."))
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
