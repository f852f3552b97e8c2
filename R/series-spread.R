# Honest spread for a series whose extremes come in clusters. The point
# estimates of the tail start are those of the values as a sample; what
# the dependence changes is how much they vary. Two measures of it, from
# the values above the start in their time order:
#   "runs"    the exceedances grouped into the clusters of a runs
#             declustering whose run length comes from the extremal index
#             (series-extremal.R), each cluster one independent unit;
#   "blocks"  the series cut into blocks of time (a delete-a-block
#             jackknife of the tail's linear terms), the block length
#             from the data: at least n^(1/3) and three run lengths.
# Each gives the factor by which the variance of alpha's estimate (its
# score, log(x / u) less its mean, summed over units) and of the count of
# values above the start exceed their values under independence. The
# intervals of alpha and the replicates behind the quantiles, probabilities
# and return levels are widened by these factors (never narrowed).
# The choice between the two was made by measurement
# (validation/SERIES.md).
series_spread_method <- "runs"

# The fewest clusters above the start from which the dependence is
# estimated; below it the series is too short, the factors are 1 and the
# object says so.
series_min_clusters <- 20L

# How many candidates below the start the factors are measured at too.
series_spread_reach <- 2L

# The largest share of the values above a lower candidate the factors are
# measured at.
series_spread_share <- 0.25


# The factors for the exceedances at grid positions `idx` (in time order)
# with values z above the start u, out of `n_steps` time steps; `cluster`
# the runs clusters of the exceedances, `run` the run length.
dependence_factors <- function(idx, z, u, cluster, run, n_steps,
                               method = series_spread_method) {
  psi <- log(z / u)
  psi <- psi - mean(psi)
  k <- length(z)
  if (method == "runs") {
    sa <- rowsum(psi, cluster, reorder = FALSE)
    nc <- tabulate(cluster)
    fa <- sum(sa^2) / sum(psi^2)
    fk <- sum(nc^2) / k
    block <- NA_real_
  } else {
    block <- max(ceiling(n_steps^(1 / 3)), 3 * (if (is.finite(run)) run else 1))
    b <- (idx - 1) %/% block
    sa <- rowsum(psi, b, reorder = FALSE)
    fa <- sum(sa^2) / sum(psi^2)
    # the count: indicators less their mean, summed over whole blocks
    nb <- ceiling(n_steps / block)
    cnt <- tabulate(b + 1, nb)
    len <- pmin(block, n_steps - (seq_len(nb) - 1) * block)
    p <- k / n_steps
    fk <- sum((cnt - p * len)^2) / (k * (1 - p))
  }
  list(alpha = max(1, fa), count = max(1, fk), block_length = block)
}

# The tail start of a series: the fit of its values as a sample, with the
# extremal index above the start and the spread widened for the clusters.
# `s` from series_input().
series_tail_start <- function(fit, s, seed = 1L, method = series_spread_method) {
  conf.level <- attr(fit$conf.int, "conf.level")
  B <- fit$B
  ser <- list(input = s[c("per_year", "years", "year", "index", "gaps", "source",
                          "step_days", "first")],
              extremal = NULL,
              spread = list(method = method, alpha = 1, count = 1, replicate_alpha = 1,
                            block_length = NA_real_, estimated = FALSE),
              note = NA_character_, x = s$x)
  fit$series <- ser
  class(fit) <- c("quorlin_series_tail_start", class(fit))
  if (!is.finite(fit$threshold)) {
    fit$series$note <- "no tail start was found, so neither the extremal index nor the dependence of the extremes is estimated"
    return(fit)
  }
  u <- fit$threshold
  n_steps <- max(s$index)
  ut <- extremal_threshold(s$x, u)
  ei <- extremal_index_at(s$index[s$x >= ut], conf.level, B,
                          seed = series_seed(seed, length(s$x), sum(s$x >= ut)))
  ei$threshold <- ut
  fit$series$extremal <- ei
  f <- dependence_measured(fit, s, method)
  if (is.null(f)) {
    fit$series$note <- sprintf(paste0(
      "the series is too short to estimate the dependence of its extremes ",
      "(%d cluster%s above the start, and no lower candidate with %d): the intervals ",
      "are those of independent values"), ei$n_clusters, if (ei$n_clusters == 1) "" else "s",
      series_min_clusters)
    return(fit)
  }
  fit$series$spread <- c(list(method = method), f, list(estimated = TRUE))
  fit <- widen_tail_start(fit, f)
  fit$series$return_tail <- return_tail(fit, s, conf.level, B, seed)
  fit
}

# The dependence factors of a series' tail start: the largest of those
# measured at the start and at the series_spread_reach candidates below it
# (more values, more clusters), each where it has series_min_clusters
# clusters at least; where none has, at the first lower candidate that has
# (among the top series_spread_share of the values). Those of the
# replicates (the count's, and the geometric mean for their alpha) go on
# down to the first candidate with series_rl_min_clusters clusters: a
# factor from the few clusters above a high start was mostly too small (a
# cluster's share of the score is dominated by the rare long clusters),
# and going down raised the 99.9% quantile's coverage from 85 and 83% to
# 87 and 85% under the strongest clustering (theta 0.25, alpha 1.2; 80
# series; validation/series-threshold-pilot.R). alpha's own interval
# keeps the nearer factors: with the farther ones too it covered 99% at
# alpha 2, theta 0.5 and 0.25 (validation/SERIES.md on 3d4d474).
# A factor from a few dozen clusters is itself uncertain, and a start
# chosen high (few values) was where the intervals fell short most.
# NULL when no candidate has enough clusters.
dependence_measured <- function(fit, s, method = series_spread_method) {
  cd <- fit$candidates
  j <- which(cd$chosen)
  n_steps <- max(s$index)
  at <- function(i) {
    u <- cd$threshold[i]
    above <- s$x >= u
    idx <- s$index[above]
    gaps <- diff(idx)
    th <- extremal_intervals(gaps)
    rc <- runs_clusters(gaps, th)
    if (!is.finite(th) || rc$n_clusters < series_min_clusters) return(NULL)
    f <- dependence_factors(idx, s$x[above], u, rc$cluster, rc$run, n_steps, method)
    c(f, list(threshold = u, n_clusters = rc$n_clusters))
  }
  got <- list()
  near <- logical(0)
  near_done <- FALSE
  for (i in rev(seq_len(j))) {
    # below the start, only among the top quarter of the values: lower,
    # the clusters are those of the body
    if (i < j && cd$n_tail[i] > series_spread_share * length(s$x)) break
    f <- at(i)
    if (!is.null(f)) {
      got[[length(got) + 1]] <- f
      near <- c(near, !near_done)
    }
    if (length(got) && (j - i >= series_spread_reach)) {
      near_done <- TRUE
      if (got[[length(got)]]$n_clusters >= series_rl_min_clusters) break
    }
  }
  if (!length(got)) return(NULL)
  # each factor from C clusters is a variance estimated from C units: the
  # allowance of Student's t with C - 1 degrees of freedom
  nc <- vapply(got, `[[`, 0, "n_clusters")
  tc <- (stats::qt(0.975, nc - 1) / stats::qnorm(0.975))^2
  fa <- vapply(got, `[[`, 0, "alpha") * tc
  fk <- vapply(got, `[[`, 0, "count") * tc
  list(alpha = max(fa[near]), count = max(fk), replicate_alpha = max(sqrt(fa * fk)),
       block_length = got[[1]]$block_length,
       measured_at = vapply(got, `[[`, 0, "threshold"))
}

# alpha's interval and the replicates widened by the factors: the interval's
# distances from the estimate on the log scale times sqrt(alpha factor);
# each replicate's alpha about the sample's alpha likewise, by the
# geometric mean of the alpha and count factors, and its count about the
# count at its start times sqrt(count factor). Widening the replicates'
# alpha by alpha's own factor left the 99.9% quantile's intervals at 89-91%
# under clustering; by the geometric mean, 92-94%, with alpha's own
# interval at 93-96% (validation/series-spread-pilot.R; with the geometric
# mean in alpha's interval too, 97-99%). The widened alpha replicates stand
# for the spread of alpha and the count together, which the clusters join
# (a cluster of large values adds to both).
widen_tail_start <- function(fit, f) {
  est <- fit$estimate[[1]]
  ci <- fit$conf.int
  if (is.finite(est) && all(is.finite(ci))) {
    fit$conf.int[] <- est * (ci / est)^sqrt(f$alpha)
  }
  rb <- fit$replicates
  cd <- fit$candidates
  ok <- is.finite(rb$alpha) & rb$start <= nrow(cd)
  if (any(ok)) {
    k0 <- cd$n_tail[rb$start[ok]]
    rb$alpha[ok] <- est * (rb$alpha[ok] / est)^sqrt(f$replicate_alpha)
    rb$n_tail[ok] <- pmax(1, k0 + sqrt(f$count) * (rb$n_tail[ok] - k0))
  }
  fit$replicates <- rb
  fit
}

# The seed of the extremal index's bootstrap: the user's seed, the series'
# length and the number of exceedances (free of the units).
series_seed <- function(seed, n, k) {
  m <- 2147483647
  as.integer((as.numeric(seed) %% m + n * 7919 + k * 104729) %% m)
}
