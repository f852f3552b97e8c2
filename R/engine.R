# The curve engine: one compiled call per family and grid of thresholds,
# the band from its variances, and its memory and thread policies.

# The curve engine: one compiled call per family and grid of thresholds.
#
# Below this many qualifying pairs per observation with a partner, the
# engine's "auto" backend computes a threshold exactly, as the thin
# routines do (the compiled engine's kExactPairsPerRow; the documentation
# of tail_curve() reads it from here, and a test checks the two agree).
exact_pairs_per_value <- 150
#
# curve_engine() returns a list with one entry per threshold (in the order
# given) of
#   threshold      the thresholds
#   estimate       the statistic K / Q (NA where no pair qualifies)
#   pairs, share   Q, the number of qualifying pairs (a whole number in a
#                  double), and Q / pairs(n)
#   exceedances    values >= threshold (T); NA for G and S
#   var_unbiased   n p Var(estimate), the unbiased estimator of var_gamma()
#                  and siblings (same scale)
#   var_jackknife  n p times the jackknife variance (NA unless jackknife)
#   var_bootstrap  n p times the bootstrap variance of B resamples (NA for
#                  B = 0)
#   cov            the m x m covariance of the estimates on the plain scale
#                  (NULL unless covariance), taken block by block over the
#                  observations: a few m^2 bytes and the rows of the blocks
#                  in flight, no n-long terms per threshold
#   backend        "exact" or "fast", per threshold
#
# Families: "gamma", "lnorm", "pareto" (partners of an observation: both
# values >= u, the rule of the estimate) and "pareto_strict" (var_pareto()'s
# rule min(x_i, x_k) > u for the variances; same estimate). backend:
# "auto" (exact below 150 qualifying pairs per observation with a partner,
# else fast), or forced ("summed" is "fast": every fast threshold is summed
# with the others, and its results do not depend on them); "streamed" is
# "auto" with the summed thresholds' sums carried from block to block
# rather than kept for every block (the memory check's choice beyond 64 MB
# of kept sums; the same bits either way). The
# bootstrap draws B * length(x) uniforms from R's generator, one set of
# resamples shared by all thresholds. Results do not depend on `threads`.
#
# Reliability: the memory a call needs (the summed thresholds' sums, kept
# for every block up to 64 MB, else O(n + m^2); the covariance, a few m^2
# bytes and the rows of the blocks in flight; the jackknife, 8 or 12 bytes per value
# and summed threshold, and 56 per value and thread for the others; the
# replicates, 8 B m bytes, twice over from
# curve_replicates(); the sample and its scratch) is estimated before anything is
# allocated, and a call beyond the memory available is refused with the
# argument to change and the size. Every loop reports its work, so a user
# interrupt stops the threads within a fraction of a second. In a child
# forked from the R process that loaded the package (parallel::mclapply),
# or one that parallel marks as its child (see forked_child()), the engine
# runs on one thread, since the OpenMP runtime does not survive a fork; the
# results are the same.
curve_engine <- function(x, family, u, jackknife = FALSE, covariance = TRUE,
                         B = 0L, backend = "auto", threads = NULL) {
  threads <- engine_threads(threads)
  tryCatch(.Call(`_quorlin_curve_engine`, x, u, family, jackknife, covariance, B,
                 backend, threads),
           `std::length_error` = engine_refusal,
           `std::bad_alloc` = function(e) engine_out_of_memory(length(x), length(u)))
}

# The entries i of an engine result: its per-threshold vectors and the
# covariance's rows and columns i. A threshold's results do not depend on
# the other thresholds of the call, so this is the result of a call at u[i].
engine_subset <- function(e, i) {
  m <- length(e$threshold)
  lapply(e, function(v) {
    if (is.matrix(v)) v[i, i, drop = FALSE] else if (length(v) == m) v[i] else v
  })
}

# The statistics of the same B resamples at every threshold (a B x m
# matrix): the bootstrap of curve_engine() before the variance is taken.
curve_replicates <- function(x, family, u, B, backend = "auto", threads = NULL) {
  threads <- engine_threads(threads)
  tryCatch(.Call(`_quorlin_curve_replicates`, x, u, family, B, backend, threads),
           `std::length_error` = engine_refusal,
           `std::bad_alloc` = function(e) engine_out_of_memory(length(x), length(u), B))
}

# The bootstrap variances (the engine's var_bootstrap) from a B x m matrix
# of replicates drawn elsewhere, e.g. by curve_replicates() on workers.
bootstrap_variances <- function(reps, share, n, family) {
  .Call(`_quorlin_bootstrap_variances`, reps, share, n, family)
}

# The band of ci_gamma() and siblings from the engine's estimates, shares
# and variances: estimate -/+ z sqrt(V) / sqrt(share n), clamped to [0, 1],
# by the same compiled code, so that it equals those routines to the bit
# where the variances do. NA where the estimate, share or variance cannot be
# used; a negative variance gives (0, 1).
engine_band <- function(est, share, V, n, level) {
  .Call(`_quorlin_band_from_variances`, est, share, V, n, level)
}

# The covariance of the estimates gives an m x m matrix: computed when it
# stays below 512 MB. (The engine keeps no per-observation terms for it,
# and refuses up front what the machine cannot hold.)
covariance_fits <- function(n, m) {
  8 * m * m <= 2^29
}

# Threads of the engine: one in a child forked by parallel (see
# forked_child()); else `requested`, else getOption("quorlin.threads"), else
# the cores R may use: at most 2 under R CMD check (_R_CHECK_LIMIT_CORES_),
# and no more than OMP_THREAD_LIMIT when it is set.
engine_threads <- function(requested = NULL) {
  if (forked_child()) return(1L)
  if (!is.null(requested)) return(requested)
  opt <- getOption("quorlin.threads")
  if (!is.null(opt)) return(check_count(opt, "quorlin.threads", min = 1))
  cores <- parallel::detectCores(logical = TRUE)
  if (is.na(cores) || cores < 1) cores <- 1L
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) cores <- min(cores, 2L)
  omp <- suppressWarnings(as.integer(Sys.getenv("OMP_THREAD_LIMIT", "")))
  if (!is.na(omp) && omp >= 1) cores <- min(cores, omp)
  as.integer(cores)
}

# Whether this process is a child forked by parallel (mcparallel(),
# mclapply()), which marks its children. The OpenMP runtime does not survive
# a fork: a child that opens a parallel region after the parent has used
# threads waits for ever on workers that were not copied. The compiled code
# knows a child of the process that loaded the package by its process id;
# this also covers a child that loads the package itself, after another
# package's OpenMP ran in the parent.
forked_child <- function() {
  is_child <- get0("isChild", envir = asNamespace("parallel"), mode = "function",
                   inherits = FALSE)
  !is.null(is_child) && isTRUE(is_child())
}

# The memory one call may plan to allocate, in bytes: 80% of the least
# headroom among the memory the system reports available, the ulimits
# (RLIMIT_AS, RLIMIT_DATA) less what the process uses of them, and its
# cgroup's limit less its use. The compiled code checks every large request
# against it before allocating. With `readings` (available, as_limit,
# as_used, data_limit, data_used, cgroup_limit, cgroup_used; Inf for no
# limit) the budget of those figures instead; without, the budget of this
# process and the readings behind it.
memory_budget <- function(readings = NULL) {
  .Call(`_quorlin_memory_budget`, if (!is.null(readings)) as.double(readings))
}
