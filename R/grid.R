# Threshold grids on each family's own scale: pair sums (G), pair products
# (S) and values (T). Pairs are counted, never visited: the compiled
# two-pointer walk of the pair scan, with the family's own pair test, counts
# them in O(n) per threshold.

# Number of pairs i < j of the sorted sample s that qualify at each u, by the
# pair test of the estimate (sum or product above u; both values at or
# above u for T).
count_pairs <- function(s, u, family) {
  .Call(`_quorlin_pair_counts`, s, u, family)
}

# Thresholds at which about `target` pairs qualify (within `tol`, relative),
# found by
# false position (Illinois variant) on log(count + 1) against the log of the
# threshold, between the smallest and the largest pair statistic. Targets
# decrease, so each search starts where the last one ended. A target close to
# the number of all pairs (98% of them: log distance 0.02) gets a tolerance
# of a quarter of its distance, so that the lowest threshold, where all pairs
# qualify, does not pass for it.
thresholds_for_counts <- function(s, targets, family, tol = 0.05) {
  n <- length(s)
  total <- n * (n - 1) / 2
  pair <- families[[family]]$pair
  lo_u <- pair(s[1], s[2]) * (1 - 1e-12)
  hi_u <- pair(s[n - 1], s[n])
  f <- function(t, target) log1p(count_pairs(s, exp(t), family)) - log1p(target)
  out <- numeric(length(targets))
  a <- log(lo_u)
  b0 <- log(hi_u)
  for (k in seq_along(targets)) {
    tol_k <- min(tol, max(log1p(total) - log1p(targets[k]), 0) / 4)
    b <- b0
    fa <- f(a, targets[k])
    fb <- f(b, targets[k])
    side <- 0
    t <- a
    for (iter in 1:60) {
      if (fa <= tol_k) { t <- a; break }
      t <- (a * fb - b * fa) / (fb - fa)
      if (!is.finite(t) || t <= a || t >= b) t <- (a + b) / 2
      ft <- f(t, targets[k])
      if (abs(ft) < tol_k) break
      if (ft > 0) {
        a <- t
        fa <- ft
        if (side == 1) fb <- fb / 2
        side <- 1
      } else {
        b <- t
        fb <- ft
        if (side == -1) fa <- fa / 2
        side <- -1
      }
    }
    out[k] <- exp(t)
    a <- t
  }
  out
}

#' Default threshold grid of a family
#'
#' Thresholds on the family's own scale (pair sums for the gamma family, pair
#' products for the lognormal, values for the Pareto), from where all pairs
#' qualify into the far tail.
#'
#' Each threshold is anchored at an order statistic of the sample: the
#' threshold of T is the value itself, that of G twice the value (just
#' below), that of S its square (just below), so that the value and all
#' above it anchor qualifying pairs (every qualifying pair of G or S has a
#' member at or above the anchor). The numbers of anchoring values run from
#' the whole sample down to `min_count`, evenly spaced on the log scale.
#' Anchoring at order statistics makes the grid, and every answer built on
#' it, the same in any unit of the data.
#'
#' The grid stops where too few large values remain to say anything. In the
#' far tail G and S are carried by a handful of large values and are biased
#' downward (by about 0.015 at 30 such values in simulations of lognormal
#' samples, 0.03 to 0.08 at 15), hence the larger default for G and S.
#'
#' With `probs`, the thresholds are instead the quantiles of the family's
#' scale at those probabilities: of the values (Pareto), or of the sums or
#' products over all pairs (gamma, lognormal).
#'
#' @param x A numeric vector of positive values.
#' @param family One of `"gamma"`, `"lnorm"` (or `"lognormal"`), `"pareto"`.
#' @param n_grid Number of thresholds wanted; fewer are returned when the
#'   sample is too small for that many distinct ones.
#' @param probs Optional increasing probabilities in \[0, 1).
#' @param min_count Fewest large values the highest threshold keeps (see
#'   Details); by default 10 for T and 30 for G and S.
#' @return An increasing numeric vector of thresholds.
#' @examples
#' default_grid(rivers, "pareto", n_grid = 8)
#' default_grid(rivers, "gamma", n_grid = 8)
#' default_grid(rivers, "lnorm", probs = c(0.5, 0.9))
#' @export
default_grid <- function(x, family = c("gamma", "lnorm", "pareto"),
                         n_grid = 25, probs = NULL, min_count = NULL) {
  family <- match_family(family)
  x <- check_sample(x, na.rm = TRUE)
  check_grid(n_grid, probs, min_count)
  cx <- canonical(x)
  u <- grid_of(sort(cx$x), family, n_grid, probs, min_count)
  to_data_units(u, family, cx$e)
}

# The grid of a sorted sample, on its own scale (see default_grid()).
grid_of <- function(s, family, n_grid = 25, probs = NULL, min_count = NULL) {
  f <- families[[family]]
  if (is.null(min_count)) min_count <- f$min_grid
  n <- length(s)
  if (!is.null(probs)) {
    if (f$on_values) {
      return(unique(as.numeric(stats::quantile(s, probs, names = FALSE,
                                               type = 1))))
    }
    total <- n * (n - 1) / 2
    return(sort(unique(thresholds_for_counts(s, (1 - probs) * total, family, tol = 1e-3))))
  }
  min_count <- min(min_count, n)
  anchors_grid(s, family, unique(round(exp(seq(log(n), log(min_count),
                                                  length.out = n_grid)))))
}

# Thresholds anchored at the m-th largest values: the value itself (T), or
# just below its pair with itself (G, S), so that it and every value above
# it anchor qualifying pairs.
anchors_grid <- function(s, family, m) {
  n <- length(s)
  v <- s[n - m + 1]
  u <- below_anchor(family, v, "grid")
  unique(u)
}
