# One progress bar for a whole computation (the three families of the
# diagnostic, or one curve), shown when asked (progress = TRUE) or, by
# default, in an interactive session (cli's convention: the option
# rlang_interactive, else interactive()) when the work is estimated at more
# than about 3 seconds; never in a script unless asked. The bar names the
# family being computed and moves within it: the compiled engine tells the
# share of its call done, a few times a second (progress_hook()). A bar
# that does not reach its end (an interrupt, an error) is closed as failed,
# not as done.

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

# Whether the session is interactive, as cli and rlang decide it.
is_interactive <- function() {
  opt <- getOption("rlang_interactive")
  if (!is.null(opt)) return(isTRUE(opt))
  interactive()
}

# A bar (an environment: the cli bar's id, the work done so far and whether
# it was finished), or NULL when none is shown.
progress_start <- function(progress, total) {
  show <- if (is.null(progress)) is_interactive() && total * work_seconds > 3 else progress
  if (!show) return(NULL)
  bar <- new.env(parent = emptyenv())
  bar$total <- total
  bar$at <- 0
  bar$done <- FALSE
  bar$id <- cli::cli_progress_bar(
    "Tail curves:", total = total, clear = FALSE, .auto_close = FALSE,
    format = "{cli::pb_name}{cli::pb_status} {cli::pb_bar} {cli::pb_percent} {cli::pb_elapsed}",
    format_failed = "{cli::pb_name}{cli::pb_status} stopped at {cli::pb_percent} after {cli::pb_elapsed}")
  bar
}

progress_family <- function(bar, family) {
  if (is.null(bar)) return(invisible())
  cli::cli_progress_update(id = bar$id, set = bar$at, force = TRUE,
                           status = stat_letter(family))
}

# Evaluates `code` (a compiled engine call of about `work` units) with the
# bar moving as the engine tells the share of it done.
with_progress <- function(bar, work, code) {
  if (is.null(bar)) return(code)
  from <- bar$at
  progress_hook(function(share) {
    cli::cli_progress_update(id = bar$id, set = from + share * work, force = TRUE)
  })
  on.exit(progress_hook(NULL), add = TRUE)
  code
}

# Sets (a function of the share done, from 0 to 1) or clears (NULL) the
# hook the compiled engine tells its progress to.
progress_hook <- function(fun) {
  invisible(.Call(`_quorlin_progress_hook`, fun))
}

progress_step <- function(bar, work) {
  if (is.null(bar)) return(invisible())
  bar$at <- min(bar$at + work, bar$total)
  cli::cli_progress_update(id = bar$id, set = bar$at, force = TRUE)
  invisible()
}

# The computation is done: the bar is closed as done.
progress_done <- function(bar) {
  if (!is.null(bar) && !bar$done) {
    bar$done <- TRUE
    cli::cli_progress_done(id = bar$id)
  }
  invisible()
}

# On exit, however it was left: a bar not done (an interrupt, an error) is
# closed as failed, where it stands.
progress_end <- function(bar) {
  if (!is.null(bar) && !bar$done) {
    bar$done <- TRUE
    cli::cli_progress_done(id = bar$id, result = "failed")
  }
  invisible()
}
