# The whole-curve statistic of a family: how far the curve of a sample
# departs from the level of the family's maximum-likelihood shape, over the
# whole range of thresholds, tail included.
#
# The curve of a sample from the family is flat at the level of its shape.
# The statistic compares the curve with the level of the fitted shape at
#   * upper thresholds: the mean kernel over the pairs above a threshold,
#     where the anchoring values fall geometrically from a quarter of the
#     sample (half for T) down to 30 values (15 for T; fewer in samples
#     under 300), eight thresholds (ten for T);
#   * lower complements (G and S): the mean kernel over the pairs *below* a
#     threshold, flat as well (under the gamma family the split a / (a + b)
#     of a pair is independent of its sum, under the lognormal the
#     difference of the logarithms of its product), at the 1, 2, 5, 10, 20,
#     30, 40 and 50% quantiles of the values;
#   * all pairs, which sets the curve's own level against the likelihood's.
# Every threshold is the family's map of an order statistic (2 v, v^2, v),
# so the design is a function of n alone and moves smoothly with it, and the
# statistic is free of the data's unit. One compiled pass over the pairs of
# each sample gives every threshold at once (`_quorlin_curve_bins`).

# Quantiles of the values whose thresholds give the lower complements.
test_lower_probs <- c(0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5)

# The design for a sorted sample of n values: the 0-based positions of the
# thresholds in ascending order, and which of them are upper thresholds and
# which lower complements (indices into `pos`).
test_design <- function(n, family) {
  f <- families[[family]]
  floor_m <- min(f$whole_floor, max(5, n / 10))
  top <- max(f$whole_top * n, floor_m)
  m <- unique(round(exp(seq(log(top), log(floor_m), length.out = f$whole_n_up))))
  up <- as.integer(n - m)
  lo <- if (f$tail_stable) integer(0) else
    unique(as.integer(pmax(1, ceiling(test_lower_probs * n) - 1)))
  pos <- sort(unique(c(lo, up)))
  list(n = n, pos = pos, up = match(up, pos), lo = match(lo, pos))
}

# Kernel sums and pair counts between consecutive thresholds, for samples
# given one after another (`sizes`), each with its design.
curve_bins <- function(x, sizes, designs, family, threads = NULL) {
  threads <- engine_threads(threads)
  pos <- unlist(lapply(designs, `[[`, "pos"), use.names = FALSE)
  .Call(`_quorlin_curve_bins`, as.double(x), as.integer(sizes),
        as.integer(pos), family, as.integer(threads))
}

# The curve at a design's thresholds from the bins of samples (one column
# each): upper statistics, lower complements, then the statistic over all
# pairs; one row each.
curve_from_bins <- function(KQ, design) {
  m1 <- nrow(KQ) %/% 2
  K <- KQ[seq_len(m1), , drop = FALSE]
  Q <- KQ[m1 + seq_len(m1), , drop = FALSE]
  below <- function(A) {
    for (i in seq_len(m1)[-1]) A[i, ] <- A[i - 1, ] + A[i, ]
    A
  }
  above <- function(A) {
    for (i in rev(seq_len(m1))[-1]) A[i, ] <- A[i + 1, ] + A[i, ]
    A
  }
  # row j + 1 of above(): the pairs passing threshold j; row j of below():
  # the pairs passing none of thresholds j, j + 1, ...
  aK <- above(K)
  aQ <- above(Q)
  bK <- below(K)
  bQ <- below(Q)
  up <- aK[design$up + 1, , drop = FALSE] / aQ[design$up + 1, , drop = FALSE]
  lo <- bK[design$lo, , drop = FALSE] / bQ[design$lo, , drop = FALSE]
  rbind(up, lo, aK[1, ] / aQ[1, ])
}

# Residuals of the curves of samples from the levels of their fitted shapes
# (one column a sample, one row a threshold of the design, the last over
# all pairs), and the shapes: samples of equal size as the columns of a
# matrix `Y`, with one design (by default the one for their size).
sample_residuals <- function(Y, family, design = NULL, threads = NULL) {
  d <- design %||% test_design(nrow(Y), family)
  KQ <- curve_bins(Y, rep(nrow(Y), ncol(Y)), rep(list(d), ncol(Y)), family, threads)
  fitted_residuals(curve_from_bins(KQ, d), families[[family]]$ml(Y), family)
}

# The same for the groups of a sample, given one after another in `v` with
# `sizes` values each (sizes that differ by at most one, so that every
# group's design has the same thresholds): the groups of each size take
# their curves together, and each group its own shape.
group_residuals <- function(v, sizes, family, threads = NULL) {
  f <- families[[family]]
  lens <- sort(unique(sizes))
  designs <- lapply(lens, test_design, family = family)
  rows <- vapply(designs, function(d) length(d$up) + length(d$lo) + 1L, 0L)
  stopifnot(all(rows == rows[1]))
  of <- match(sizes, lens)
  KQ <- curve_bins(v, sizes, designs[of], family, threads)
  curve <- matrix(0, rows[1], length(sizes))
  for (i in seq_along(lens)) {
    curve[, of == i] <- curve_from_bins(KQ[, of == i, drop = FALSE], designs[[i]])
  }
  ends <- cumsum(sizes)
  shape <- vapply(seq_along(sizes), function(i) {
    f$ml(matrix(v[(ends[i] - sizes[i] + 1):ends[i]]))
  }, 0)
  fitted_residuals(curve, shape, family)
}

# Curves (a column each) less the levels of their fitted shapes.
fitted_residuals <- function(curve, shape, family) {
  list(resid = curve - rep(level_of_shape(family, shape), each = nrow(curve)),
       shape = shape)
}
