# Long R-side work in blocks, with a check for a user interrupt (or a limit
# set with setTimeLimit()) between them: one call of rgamma() or rnorm() of
# 1e8 draws, or one matrix operation over them, runs for seconds with no
# check, so the bootstrap nulls and replicates are drawn and reduced a block
# of columns at a time. Blocks split the draws at column boundaries, in
# order, from the same stream: every result is the same as in one piece.

# About 2^21 values (16 MB of doubles) a block: well under a second of
# drawing or arithmetic.
block_values <- 2^21

# Stops here if the user has interrupted (an interrupt) or a time limit has
# passed (R's error for it), as R's own loops do.
check_interrupt <- function() invisible(.Call(`_quorlin_check_interrupt`))

# The blocks of columns 1..total for columns of `rows` values: each of about
# block_values values and at least `least` columns (the last block takes a
# remainder shorter than that); a data frame of from and count.
column_blocks <- function(total, rows, least = 1) {
  per <- max(least, floor(block_values / max(rows, 1)))
  from <- if (total > 0) seq(1, total, by = per) else numeric(0)
  n <- length(from)
  if (n > 1 && total - from[n] + 1 < least) from <- from[-n]
  data.frame(from = from, count = diff(c(from, total + 1)))
}

# f(from, count) over those blocks, with a check before each: the list of
# the results, in order.
in_column_blocks <- function(total, rows, f) {
  b <- column_blocks(total, rows)
  out <- vector("list", nrow(b))
  for (i in seq_len(nrow(b))) {
    check_interrupt()
    out[[i]] <- f(b$from[i], b$count[i])
  }
  out
}
