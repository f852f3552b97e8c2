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

# Thresholds at which the top `counts` pairs qualify: for each count K, the
# largest double u at which K or more pairs pass the family's pair test
# (sum or product above u), that is just below the K-th largest pair sum or
# product. Which pairs qualify is then fixed by K alone, whatever the unit
# of the data (a threshold found to within a tolerance of the count could
# land on other pairs in another unit). Found by bisection, all counts at
# once: on the log scale while the bracket spans more than a factor 2, then
# on the values until no double lies between its ends.
thresholds_at_counts <- function(s, counts, family) {
  n <- length(s)
  # below the smallest pair statistic every pair qualifies; at the largest none
  pair <- families[[family]]$pair
  lo <- rep(pair(s[1], s[2]) * (1 - 1e-12), length(counts))
  hi <- rep(min(pair(s[n - 1], s[n]), .Machine$double.xmax), length(counts))
  active <- seq_along(counts)
  while (length(active)) {
    l <- lo[active]
    h <- hi[active]
    mid <- ifelse(l > 0 & h > 2 * l, sqrt(l) * sqrt(h), l + (h - l) / 2)
    done <- !(mid > l & mid < h)
    up <- count_pairs(s, mid, family) >= counts[active]
    lo[active] <- ifelse(!done & up, mid, l)
    hi[active] <- ifelse(!done & !up, mid, h)
    active <- active[!done]
  }
  lo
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
#' scale at those probabilities: of the values (Pareto, type 1), or of the
#' sums or products over all pairs (gamma, lognormal): just below the
#' \eqn{K}{K}-th largest of them, \eqn{K}{K} the number of pairs times
#' `1 - probs`, rounded, so that the same pairs qualify in any unit.
#'
#' @param x A numeric vector of positive values.
#' @param family One of `"gamma"`, `"lnorm"` (or `"lognormal"`), `"pareto"`.
#' @param n_grid Number of thresholds wanted; fewer are returned when the
#'   sample is too small for that many distinct ones.
#' @param probs Optional increasing probabilities in \[0, 1).
#' @param min_count Fewest large values the highest threshold keeps (see
#'   Details); by default 10 for T and 30 for G and S.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return An increasing numeric vector of thresholds; a threshold of G or S
#'   beyond the largest double in the data's unit (values near 1e308) is
#'   `NA`.
#' @examples
#' default_grid(rivers, "pareto", n_grid = 8)
#' default_grid(rivers, "gamma", n_grid = 8)
#' default_grid(rivers, "lnorm", probs = c(0.5, 0.9))
#' @export
default_grid <- function(x, family = c("gamma", "lnorm", "pareto"),
                         n_grid = 25, probs = NULL, min_count = NULL, ...) {
  refuse_unused(...)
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
    counts <- pmin(pmax(round((1 - probs) * total), 1), total)
    return(sort(unique(thresholds_at_counts(s, counts, family))))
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
