# One progress bar for a whole computation (the three families of the
# diagnostic, or one curve), shown when asked (progress = TRUE) or, by
# default, when the work is estimated at more than about 3 seconds, in
# scripts as well as interactively. The bar moves as each family is done
# and names the family being computed.

# Rough cost of the engine on one grid, in kernel evaluations: each threshold
# costs about 100 n (the exact backend stops there, the fast one costs a
# multiple of n), each bootstrap resample as much again.
curve_work <- function(n, m, method, B) {
  per <- 100 * n + n * log2(max(n, 2))
  m * per * (1 + if (method == "bootstrap") B else 0)
}

# Seconds per unit of curve_work() on two threads: the default diagnostic
# (three grids of 25) takes about 14 s at 1e6 values, an estimate of 9e9
# (bench/LARGE.md); at 1e5 it takes 2-2.5 s, fixed costs included, and
# shows no bar.
work_seconds <- 1.5e-9

progress_start <- function(progress, total) {
  show <- if (is.null(progress)) total * work_seconds > 3 else progress
  if (!show) return(NULL)
  cli::cli_progress_bar(
    "Tail curves:", total = total, clear = FALSE, .auto_close = FALSE,
    format = "{cli::pb_name}{cli::pb_status} {cli::pb_bar} {cli::pb_percent} {cli::pb_elapsed}")
}

progress_family <- function(bar, family) {
  if (is.null(bar)) return(invisible())
  cli::cli_progress_update(id = bar, inc = 0, force = TRUE,
                           status = stat_letter(family))
}

progress_step <- function(bar, work) {
  if (!is.null(bar)) cli::cli_progress_update(id = bar, inc = work, force = TRUE)
  invisible()
}

progress_done <- function(bar) {
  if (!is.null(bar)) cli::cli_progress_done(id = bar)
  invisible()
}
