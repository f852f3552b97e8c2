# Which candidate start is the tail's: the stopping rule over the
# candidates' p-values (one body for the sample and its replicates), the
# top run that answers where the rule rejects every candidate, the move up
# past a start where a lognormal or Weibull tail fits as well or better,
# and the starts other rules and levels would choose (the stability).

# The index of the chosen start among the candidates: the stopping rule's
# (stop_rule_rows()), except where the rule rejects every candidate: then
# the start of the top run of candidates whose own tests pass (p >= q),
# and where a rejection at the very top leaves no such run, of the top run
# of candidates none of which is rejected at the family-wise level q / m
# (Bonferroni over the m candidates). ForwardStop averages over all the
# candidates below, so a long run of rejected low candidates can reject
# high ones whose own tests pass: only then does the top run answer, and
# one chance rejection among the small top candidates does not void a flat
# top (the Danish contents losses of fitdistrplus' danishmulti: a start at
# 88 values, not "not_found"). Capping every rule's start at the top run
# of passes (as the package did) carried starts down into the body:
# poweRlaw's US cities to their median, 11,987, where ForwardStop stops at
# 32,095 (the start now 41,590, moved up from there). Over the tail study's
# cells at n = 1000 the cap put 38.7% of the spliced samples' starts in
# the body against 31.5%, and its lowest cell's alpha coverage was 85.9%
# against 87.7%, for the same rms error; the run at q / m alone, without
# the run at q first, gave 36.4% and 86.4% (validation/START-RULES.md,
# which measures the rules side by side).
# p is the sample's vector of p-values, or a matrix of them (one replicate
# a row, one index per row); both go through the one body below.
start_index <- function(p, rule, q) {
  P <- if (is.matrix(p)) p else matrix(p, 1L)
  j <- stop_rule_rows(P, rule, q)
  m <- ncol(P)
  if (m == 0) return(j)
  # the top run: after the last candidate rejected at q, or at q / m
  # where one at the very top is
  top <- last_true(P < q) + 1L
  empty <- top > m
  top[empty] <- last_true(P[empty, , drop = FALSE] < q / m) + 1L
  none <- j > m & top <= m
  j[none] <- top[none]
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
# there (NULL when they were not run there: too few values). `memo`, an
# environment, keeps the tests of each candidate for the other rules of
# the same call (start_stability()).
lr_start <- function(y, u, cnt, j, memo = NULL) {
  m <- length(u)
  if (j > m) return(list(j = j, lr = NULL))
  tests_at <- function(i) {
    key <- as.character(i)
    if (!is.null(memo) && !is.null(memo[[key]])) return(memo[[key]])
    lr <- tail_lr_tests(y[y >= u[i]], u[i])
    if (!is.null(memo)) memo[[key]] <- lr
    lr
  }
  at_j <- NULL
  for (i in j:min(m, j + lr_max_steps)) {
    if (cnt[i] < lr_min_tail) break
    lr <- tests_at(i)
    if (i == j) at_j <- lr
    if (all(lr$preferred %in% "pareto")) return(list(j = i, lr = lr))
  }
  list(j = j, lr = at_j)
}

# The rules and levels the start's stability is judged across: ForwardStop
# at three false discovery rates and StrongStop, each with the exceptions
# and the move-up of the chosen rule.
stability_rules <- data.frame(
  label = c("ForwardStop q = 0.05", "ForwardStop q = 0.1", "ForwardStop q = 0.2",
            "StrongStop q = 0.1"),
  rule = c("forwardstop", "forwardstop", "forwardstop", "strongstop"),
  q = c(0.05, 0.1, 0.2, 0.1), stringsAsFactors = FALSE)

# The start each of stability_rules would choose from the same candidates
# (tests: start_tests_on() of the sample; u and cnt: the grid's thresholds
# and counts; alpha: alpha at each candidate): a data frame with the
# rule's `label`, `rule`, `q`, and its `threshold`, `n_tail` and `alpha`
# (NA where it finds no start). The likelihood-ratio tests of a candidate
# are run once for all the rules (memo).
start_stability <- function(y, u, cnt, tests, alpha, memo = new.env(parent = emptyenv())) {
  cand <- tests$cand
  m <- length(cand)
  j <- vapply(seq_len(nrow(stability_rules)), function(i) {
    j_rule <- start_index(tests$p, stability_rules$rule[i], stability_rules$q[i])
    as.integer(lr_start(y, u[cand], cnt[cand], j_rule, memo)$j)
  }, 1L)
  found <- j <= m
  pick <- function(v) ifelse(found, v[pmin(j, m)], NA)
  out <- stability_rules
  out$threshold <- if (m) as.numeric(pick(u[cand])) else rep(NA_real_, length(j))
  out$n_tail <- if (m) as.integer(pick(cnt[cand])) else rep(NA_integer_, length(j))
  out$alpha <- if (m) as.numeric(pick(alpha)) else rep(NA_real_, length(j))
  out
}
