# Which candidate start is the tail's: the stopping rule over the
# candidates' p-values (one body for the sample and its replicates), the
# protection of the top run of passing candidates, and the move up past a
# start where a lognormal or Weibull tail fits better.

# The index of the chosen start among the candidates: the stopping rule's
# (stop_rule_rows()), except that no candidate in the top run of
# candidates whose own test passes (p >= q) is rejected. ForwardStop
# averages over all the candidates below, so a long run of rejected low
# candidates could otherwise reject high ones that pass their own tests.
# p is the sample's vector of p-values, or a matrix of them (one replicate
# a row, one index per row); both go through the one body below.
start_index <- function(p, rule, q) {
  P <- if (is.matrix(p)) p else matrix(p, 1L)
  j <- stop_rule_rows(P, rule, q)
  m <- ncol(P)
  if (m == 0) return(j)
  # the top run of passes: after the last candidate that fails
  top <- last_true(P < q) + 1L
  cap <- top <= m
  j[cap] <- pmin(j[cap], top[cap])
  as.integer(j)
}

# The index of the first candidate not rejected by the rule (length(p) + 1
# when all are rejected), p ordered from the lowest candidate up.
stop_rule <- function(p, rule, q) stop_rule_rows(matrix(p, 1L), rule, q)

# The rule for each row of a matrix of p-values P (candidates in columns,
# the lowest first): the index of its first candidate not rejected.
#   forwardstop: k the largest with -(1/k) sum(log(1 - p[1:k])) <= q;
#   strongstop:  k the largest with exp(sum over j >= k of log(p[j]) / j)
#                <= q k / m;
#   first:       the candidate before the first with p >= q (m if none);
# and k + 1. The sums run along each row (cumsum(), as for one vector).
stop_rule_rows <- function(P, rule, q) {
  B <- nrow(P)
  m <- ncol(P)
  if (m == 0) return(rep(1L, B))
  i <- rep(seq_len(m), each = B)
  k <- switch(rule,
    forwardstop = last_true(row_cumsum(-log1p(-P)) / i <= q),
    strongstop = {
      s <- exp(row_cumsum(log(P) / i, reverse = TRUE))
      last_true(s <= q * i / m)
    },
    first = {
      pass <- P >= q
      f <- max.col(pass, ties.method = "first")
      ifelse(pass[cbind(seq_len(B), f)], f - 1L, m)
    })
  as.integer(k + 1L)
}

# The cumulative sums along each row of a matrix (from the right with
# reverse), each row summed as cumsum() sums a vector.
row_cumsum <- function(M, reverse = FALSE) {
  m <- ncol(M)
  o <- if (reverse) m:1 else seq_len(m)
  S <- matrix(apply(M[, o, drop = FALSE], 1L, cumsum), nrow(M), m, byrow = TRUE)
  S[, o, drop = FALSE]
}

# The last column of each row of a logical matrix that is TRUE (0 if none).
last_true <- function(L) {
  j <- max.col(L, ties.method = "last")
  as.integer(ifelse(L[cbind(seq_len(nrow(L)), j)], j, 0L))
}

# The fewest values above a candidate for the likelihood-ratio tests to
# move the start up (lr_start()): over 60 values of a Weibull sample with
# shape 0.7 they prefer the Weibull tail in a fifth of the samples, over
# 100 in two thirds, over 200 in all (validation/pilots/tail-estimators.R).
lr_min_tail <- 100L

# How far the start may move up: four candidates, a factor 2 in the values
# above it. A start the rule put in the body is rarely further from the
# tail's; moving on would search the higher candidates for one whose tail
# is too short for the tests to see a stretched exponential's bend.
lr_max_steps <- 4L

# The start moved up from the rule's (index j among the candidate starts u,
# with cnt values at or above them, in the sorted sample y) to the first
# candidate, at most lr_max_steps above, of at least lr_min_tail values
# where neither alternative is
# preferred (tail_lr_tests()); the rule's start where there is none. A
# start in the body, where the tail bends, is told by a lognormal or
# Weibull fit that beats the Pareto one. Returns the index and the tests
# there (NULL when they were not run there: too few values).
lr_start <- function(y, u, cnt, j) {
  m <- length(u)
  if (j > m) return(list(j = j, lr = NULL))
  at_j <- NULL
  for (i in j:min(m, j + lr_max_steps)) {
    if (cnt[i] < lr_min_tail) break
    lr <- tail_lr_tests(y[y >= u[i]], u[i])
    if (i == j) at_j <- lr
    if (all(lr$preferred %in% "pareto")) return(list(j = i, lr = lr))
  }
  list(j = j, lr = at_j)
}
