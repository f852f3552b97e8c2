# The extremal index of a series above a threshold: the intervals
# estimator of Ferro and Segers (2003), which needs no run length, the
# clusters it implies (declustering by runs, the run length taken from the
# estimate) and its interval from their bootstrap of the clusters.

# The intervals estimator from the times between exceedances (in time
# steps; nt = N - 1 of them for N exceedances): theta-hat is
# 2 (sum T)^2 / ((N - 1) sum T^2) when no time exceeds 2, else
# 2 (sum (T - 1))^2 / ((N - 1) sum (T - 1)(T - 2)), at most 1. NA with
# fewer than two times.
extremal_intervals <- function(gaps) {
  nt <- length(gaps)
  if (nt < 2) return(NA_real_)
  th <- if (max(gaps) <= 2) {
    2 * sum(gaps)^2 / (nt * sum(gaps^2))
  } else {
    d <- sum((gaps - 1) * (gaps - 2))
    if (!(d > 0)) return(1)
    2 * sum(gaps - 1)^2 / (nt * d)
  }
  min(1, th)
}

# The run length that theta-hat implies (Ferro and Segers 2003, section
# 4): of the N - 1 times between exceedances, the C - 1 largest,
# C = floor(theta N) + 1, separate the clusters; the run length is the
# C-th largest time (times longer than it separate clusters). Returns the
# run length and the cluster of each exceedance.
runs_clusters <- function(gaps, theta) {
  N <- length(gaps) + 1L
  if (N < 2 || !is.finite(theta)) {
    return(list(run = NA_real_, cluster = seq_len(N), n_clusters = N))
  }
  C <- min(N, floor(theta * N) + 1)
  r <- if (C >= N) 0 else sort(gaps, decreasing = TRUE)[C]
  cl <- cumsum(c(1L, gaps > r))
  list(run = r, cluster = cl, n_clusters = max(cl))
}

# Bootstrap draws of theta-hat: the clusters' times within them and the
# times between them resampled as whole units, each set of draws a new
# sequence of times (Ferro and Segers 2003). `v` the uniforms that drive
# it (one matrix row per draw), so that the caller's stream sets it.
extremal_draws <- function(gaps, cl, B) {
  between <- gaps[diff(cl) == 1]
  within <- split(gaps[diff(cl) == 0], cl[-1][diff(cl) == 0])
  C <- max(cl)
  # every cluster's times within it, empty ones too
  inner <- vector("list", C)
  inner[as.integer(names(within))] <- within
  out <- numeric(B)
  for (b in seq_len(B)) {
    bt <- between[sample.int(length(between), length(between), replace = TRUE)]
    it <- unlist(inner[sample.int(C, C, replace = TRUE)], use.names = FALSE)
    out[b] <- extremal_intervals(c(bt, it))
  }
  out
}

# The share of the values above the lowest threshold the extremal index
# is measured at.
series_extremal_share <- 0.10

# Where the extremal index is measured: at the start, or at the value
# that leaves a share series_extremal_share of the values above it where
# the start is higher. Above a high start a series holds few clusters,
# and the index from them was the noisier by far; on max-autoregressive
# series the lower of the two had an rms error at most that of the 95%
# quantile (extRemes' usual threshold) in 11 of 12 cells, and the start
# alone in 7 (validation/series-threshold-pilot.R).
extremal_threshold <- function(v, u) {
  s <- sorted(v)
  n <- length(s)
  min(u, s[max(1L, ceiling(n * (1 - series_extremal_share)))])
}

# Everything the functions report of the extremal index above u: the
# estimate, its interval at conf.level (percentile interval of the
# clusters' bootstrap), the run length and the clusters, and the draws
# (B of them, from the stream `seed`). `idx` the exceedances' positions
# on the time grid, in order.
extremal_index_at <- function(idx, conf.level = 0.95, B = 1000L, seed = 1L) {
  gaps <- diff(idx)
  N <- length(idx)
  th <- extremal_intervals(gaps)
  rc <- runs_clusters(gaps, th)
  out <- list(estimate = c(theta = th), conf.int = c(NA_real_, NA_real_),
              run_length = rc$run, n_clusters = rc$n_clusters, n_exceedances = N,
              cluster = rc$cluster, draws = rep(NA_real_, B))
  if (!is.finite(th) || rc$n_clusters < 2) return(out)
  d <- with_local_seed(seed, extremal_draws(gaps, rc$cluster, B))
  a <- (1 - conf.level) / 2
  out$draws <- d
  out$conf.int <- unname(stats::quantile(d, c(a, 1 - a), type = 6, na.rm = TRUE))
  out
}
