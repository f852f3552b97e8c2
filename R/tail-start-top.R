# The tail start of a sample given by its largest values and its size: a
# sample held by a database or a cluster, of which only the top fits in R.
#
# What the procedure reads below the lowest candidate given, and what this
# path does about it:
# * the grid of candidate starts: counts n, n / 2^(1/4), ... from the size
#   alone; the thresholds are order statistics, known for the counts the
#   top holds;
# * T and its covariance at a threshold: sums over the values at or above
#   it, and n. The engine's fast sums take their nodes from the two
#   smallest values and their blocks from the rows' positions, so the
#   engine is given the top at its place in a sample of n values, the rows
#   below filled with the two smallest values (`smallest`; without them the
#   lowest value given halved, which agrees to about 1e-15 rather than to
#   the bit). The rows below have no partners and add nothing;
# * the candidates below the top: their p-values are not available. They
#   are taken as rejected with p = 0, which is what the stopping rules see
#   of a body far from a Pareto tail at large n (the p-values underflow).
#   ForwardStop's average then runs over the top alone, divided by the
#   candidates' full count, and StrongStop's and the top run's level q / m
#   use that count: the start is the whole sample's wherever the
#   candidates below are rejected with p-values too small to move
#   ForwardStop's average (below about 1e-16 q each);
# * the replicates behind the quantiles' intervals are drawn with the
#   covariance over the whole grid: over the top alone they are other
#   draws, so those intervals are not the whole sample's;
# * the light-tailed families fitted to the whole sample (the "whole"
#   check) and the number of distinct values: not available; the check is
#   not run, and the result says so.

# The p-value below which the two lowest candidates given must fail for
# the start to be taken as within the values given: the lowest failing at
# q let through, at n = 1e5, up to a third of the samples whose start was
# not the whole sample's (validation/archive/TOP-START-533c51e.md,
# false_within); the study counts those this rule lets through, and those
# it tells to give more values whose start was the same (missed).
top_within_p <- 1e-4

# The path of tail_start(x, n = N): x the largest values, n the sample's
# size. Arguments checked by tail_start() but those of this path.
tail_start_top <- function(x, n, smallest, conf.level, rule, q, B, light_alpha,
                           light_level, light_families, seed, na.rm, data_name) {
  top <- sort(check_sample(x, na.rm = na.rm, min_n = 2))
  m <- length(top)
  # (the engine counts rows in ints)
  check_count(n, "n", min = m, max = .Machine$integer.max)
  if (n == m) {
    # the whole sample
    fit <- tail_start(top, conf.level = conf.level, rule = rule, q = q, B = B,
                      light_alpha = light_alpha, light_level = light_level,
                      light_families = light_families, seed = seed)
    fit$data.name <- data_name
    return(fit)
  }
  n <- as.numeric(n)
  if (!is.null(smallest)) smallest <- check_smallest(smallest, top)
  if (m >= 4) warn_sample(top, "ties")
  wu <- tail_start_unit(top, 0)
  low <- if (!is.null(smallest)) smallest * (1 / wu$back) else rep(top[1] * (1 / wu$back) / 2, 2)
  out <- tail_start_top_steps(wu$y, n, low, conf.level, rule, q, B, light_alpha,
                              light_level, seed, data_name)
  out <- tail_start_in_data_units(out, wu$back)
  out$top$lowest <- top[1]
  out$top$not_available <- c(if (length(light_families)) "light_families",
                             "replicates", if (is.null(smallest)) "smallest")
  if (!isTRUE(out$top$within)) {
    quorlin_warning("top_short", sprintf(paste0(
      "The tail start may lie below the %s values given (of %s): the lowest candidate ",
      "they hold do not fail their own tests by far, or the start found is the lowest. Give more ",
      "of the largest values."),
      format(m, big.mark = ","), format(n, big.mark = ",", scientific = FALSE)),
      given = m, n = n)
  }
  out
}

# The two smallest values of the whole sample, at or below the lowest
# value given.
check_smallest <- function(smallest, top) {
  if (!is.numeric(smallest) || length(smallest) != 2 || anyNA(smallest) ||
      any(!is.finite(smallest)) || any(smallest <= 0)) {
    stop_input("smallest", "`smallest` must be the two smallest values of the whole sample, positive numbers.")
  }
  smallest <- sort(as.numeric(smallest))
  if (smallest[2] > top[1]) {
    stop_input("smallest", "`smallest` must be at or below the lowest value given (%s).",
               format(top[1]))
  }
  smallest
}

# The grid's rows below the top: the counts of the candidate starts of n
# values (start_grid()) above the m values given.
top_grid_below <- function(n, m) {
  k <- unique(round(n / start_step^(0:ceiling(log(n / start_floor, start_step)))))
  k[k >= start_floor & k > m]
}

# The procedure on the top y (sorted, in the working unit) of a sample of
# n values whose two smallest are `low`; the result in that unit. The
# candidates below the top are rows of the grid with no values: p = 0,
# rejected (see above), so the steps of tail_start_steps() run on a grid
# whose first rows are those.
tail_start_top_steps <- function(y, n, low, level, rule, q, B, light_alpha, light_level,
                                 seed, data_name) {
  m <- length(y)
  out <- new_tail_start(n = n, level = level, rule = rule, q = q, B = B,
                        light_alpha = light_alpha, light_level = light_level,
                        data_name = data_name, x = y)
  k_below <- top_grid_below(n, m)
  L <- length(k_below)
  out$top <- list(n = n, given = m, below = L, within = FALSE)
  cn <- start_counts(y)
  out$reasons$distinct <- cn$distinct
  out$reasons$needed <- cn$needed
  if (!cn$enough) return(out)
  k <- setdiff(top_grid_below(n, 0), k_below)
  u_top <- unique(y[m - k + 1L])
  e_top <- top_engine(y, n, low, u_top)
  e <- top_virtual_engine(e_top, k_below)
  u <- c(rep(NA_real_, L), u_top)
  cnt <- as.integer(e$exceedances)
  plan_top <- start_test_plan(as.integer(e_top$exceedances), e_top$estimate, e_top$cov)
  plan <- list(cand = c(seq_len(L), L + plan_top$cand),
               tests = c(vector("list", L), lapply(plan_top$tests, function(t) {
                 if (!is.null(t)) t$rows <- t$rows + L
                 t
               })))
  tests <- start_tests_on(plan, matrix(e$estimate, 1L))
  memo <- new.env(parent = emptyenv())
  ch <- start_choice(y, u, cnt, tests, rule, q, memo)
  mm <- length(tests$cand)
  # the candidates given: the rows of the top
  given <- L + seq_along(plan_top$cand)
  tests_top <- list(cand = tests$cand[given], p = tests$p[given], value = tests$value[given],
                    stat = tests$stat[given], se = tests$se[given], df = tests$df[given])
  out$rule_start <- if (ch$j_rule <= mm) u[tests$cand[ch$j_rule]] else NA_real_
  out$start_by <- ch$by
  out$candidates <- start_candidates(y, u, e, cnt, tests_top, ch$j - L)
  alpha_c <- c(rep(NA_real_, L), out$candidates$alpha)
  out$stability <- start_stability(y, u, cnt, tests, alpha_c, memo)
  out$replicates <- start_replicates(y, u, e, cnt, plan, ch, alpha_c, rule, q, B, seed,
                                     n = n)
  # the start lies within the values given where the two lowest candidates
  # they hold fail their own tests by far (p below top_within_p: the body
  # below them then gives ForwardStop next to nothing, as the p = 0 taken
  # for it) and the rule's start lies above them
  low_fails <- length(given) >= 2 && all(tests$p[L + 1:2] < top_within_p)
  out$top$within <- low_fails && ch$j_rule > L + 1L && ch$j <= mm
  # the same for the start of each rule of the stability (NA where it
  # found none)
  low_k <- if (nrow(out$candidates)) out$candidates$n_tail[1] else NA_integer_
  out$top$stability_within <- low_fails & !is.na(out$stability$n_tail) &
    out$stability$n_tail < low_k
  if (length(plan_top$cand) == 0) {
    out$status <- "not_found"
    return(out)
  }
  if (ch$j > mm) {
    out$status <- "not_found"
    out$reasons$top <- cnt[tests$cand[mm]]
    out$reasons$bend <- start_bend(out$candidates)
    return(out)
  }
  i <- tests$cand[ch$j]
  out <- tail_at_start(out, y, u[i], cnt[i], e, i, ch$lr, level, light_alpha,
                       light_level, character(0))
  out$share <- cnt[i] / n
  out
}

# The engine at thresholds u within the top y of a sample of n values: the
# top at its place in the sorted sample, the rows below filled with the
# two smallest values (they have no partners at these thresholds).
# (Filled in place: one vector of n values, no copies of it.)
top_engine <- function(y, n, low, u) {
  m <- length(y)
  below <- n - m
  # this vector and the engine's copy of it
  check_memory_for("n", n, 16)
  v <- rep.int(low[min(2, below)], n)
  if (below >= 1) v[1] <- low[1]
  v[below + seq_len(m)] <- y
  curve_engine(v, tail_family, u, covariance = TRUE)
}

# The engine's result over the whole grid: the rows below the top (counts
# k_below) with no estimate or covariance, and those of the top.
top_virtual_engine <- function(e, k_below) {
  L <- length(k_below)
  g <- length(e$estimate)
  V <- matrix(NA_real_, L + g, L + g)
  V[L + seq_len(g), L + seq_len(g)] <- e$cov
  list(threshold = c(rep(NA_real_, L), e$threshold),
       estimate = c(rep(NA_real_, L), e$estimate),
       exceedances = c(k_below, e$exceedances), cov = V)
}

# Whether a tail start was made from the largest values of a sample.
is_top_start <- function(fit) !is.null(fit$top)

# The order statistics r (ranks in the whole sample) of the sorted values a
# tail start holds: NA below the values given.
start_order_stats <- function(fit, r) {
  below <- fit$n - length(fit$x)
  i <- r - below
  out <- rep(NA_real_, length(r))
  ok <- i >= 1 & i <= length(fit$x)
  out[ok] <- fit$x[i[ok]]
  out
}

# tail_start()'s arguments checked for the path of the largest values
# (`record`: the arguments of a censored, truncated or timed record, which
# this path does not take).
tail_start_top_call <- function(x, n, smallest, conf.level, rule, q, B, light_alpha,
                                light_level, light_families, seed, na.rm, record,
                                data_name) {
  given <- names(record)[!vapply(record, is.null, TRUE)]
  if (length(given)) {
    stop_input(given[1], "`%s` cannot be given with `n`: the largest values of a sample are taken as a plain sample.",
               given[1])
  }
  if (is.null(n)) stop_input("n", "`smallest` needs `n`, the size of the whole sample.")
  if (inherits(x, c("Surv", "ts"))) {
    stop_input("x", "With `n`, `x` must be the largest values of a sample, a numeric vector.")
  }
  check_level(conf.level, "conf.level")
  rule <- match_choice(rule, c("forwardstop", "strongstop", "first"), "rule")
  check_level(q, "q", example = 0.1)
  check_count(B, "B", min = start_B_range[1], max = start_B_range[2])
  check_positive(light_alpha, "light_alpha", inf = "Inf to switch the check off")
  check_level(light_level, "light_level", example = 0.05)
  seed <- check_seed(seed)
  light_families <- check_light_families(light_families)
  tail_start_top(x, n, smallest, conf.level, rule, q, B, light_alpha, light_level,
                 light_families, seed, na.rm, data_name)
}

# The number of values above v of the sample of a tail start: NA where v
# lies below the largest values a start was made from.
start_count_above <- function(fit, v) {
  if (is_top_start(fit) && v < fit$x[1]) return(NA_real_)
  sum(fit$x > v)
}

# A tail start from the largest values answers beyond them only from its
# Pareto tail: the other models are fitted to the whole sample.
check_top_answer <- function(fit) {
  if (is_top_start(fit) && !identical(fit$status, "pareto")) {
    stop_input("x", paste0(
      "The tail start from the largest values has status \"%s\": only a Pareto tail ",
      "answers from them (the other models are fitted to the whole sample)."), fit$status)
  }
  fit
}

# What print() says of a start from the largest values (`top`: the
# result's field).
top_start_words <- function(top) {
  sprintf("from the largest %s values; the %d candidates below them taken as rejected%s",
          format(top$given, big.mark = ",", scientific = FALSE), top$below,
          if (isTRUE(top$within)) "" else " (the start may lie below the values given)")
}
