# Random streams: every random draw of the package comes from a stream of
# its own, set from the user's seed and scale-free facts of the sample, and
# leaves the caller's stream as it was.

# Runs `expr` with the random-number stream set by `seed`, then puts the
# caller's stream back as it was.
with_local_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    # restoring an old sample.kind warns each time; the seed restores it
    suppressWarnings(do.call(RNGkind, as.list(old_kind)))
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(seed)
  expr
}

# The seed of a test's bootstrap: `seed`, the sample size and the family,
# nothing else. The simulated samples are drawn at the fitted parameter,
# which is free of the data's unit and order and moves continuously with
# the values; so the p-value is the same in any unit and any order, and
# rounding noise in the data cannot switch it to another stream.
test_seed <- function(seed, n, family) {
  m <- 2147483647
  h <- (as.numeric(seed) %% m) * 1000003 + n * 7919 + match(family, family_names)
  as.integer(h %% m)
}

# The seed of the replicates: the user's seed, the sample size and the
# number of distinct values; nothing that changes with the scale or the
# order of the sample.
start_seed <- function(n, y, seed) {
  distinct <- distinct_sorted(y)
  m <- 2147483647
  as.integer((as.numeric(seed) %% m + n * 40503 + distinct * 65521) %% m)
}

# Leaves no random-number stream behind in a session that had none: the
# compiled routines load R's stream and store it back (which creates
# .Random.seed) even when they draw nothing. Called first in the friendly
# functions, whose documentation promises the caller's stream untouched; it
# removes, when the calling function exits, a .Random.seed that did not
# exist when it was called.
leave_no_new_stream <- function(env = parent.frame()) {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) return(invisible())
  do.call(on.exit, list(quote(drop_new_stream()), add = TRUE), envir = env)
  invisible()
}

drop_new_stream <- function() {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
