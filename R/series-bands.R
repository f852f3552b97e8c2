# The bands of a series' curve: a delete-a-block jackknife over blocks of
# consecutive values. The curve's own variances treat the values as
# independent; with clusters of large values they are too small. Deleting
# one block of time at a time keeps each cluster whole, and the spread of
# the curve over the deletions measures its variance under the series'
# dependence. The bands are widened where that variance is the larger
# (never narrowed), and the covariance behind the simultaneous band with
# them.

# Blocks of the jackknife: at most this many, of at least
# series_band_min_block values each.
series_band_blocks <- 50L

series_band_min_block <- 20L

# Variances V (the engine's scale: n share Var(estimate)) and covariance
# cov of a curve at thresholds u from the engine result e, widened by the
# delete-a-block jackknife of the values v in time order (in the unit of
# u). NULL where the series has too few values for ten blocks.
block_jackknife <- function(v, family, u, e, V) {
  n <- length(v)
  nb <- min(series_band_blocks, n %/% series_band_min_block)
  if (nb < 10) return(NULL)
  b <- pmin(nb, floor((seq_len(n) - 1) / (n / nb)) + 1)
  est <- matrix(NA_real_, nb, length(u))
  for (j in seq_len(nb)) {
    est[j, ] <- curve_engine(sort(v[b != j]), family, u, covariance = FALSE)$estimate
  }
  mu <- colMeans(est)
  vj <- (nb - 1) / nb * colSums(sweep(est, 2, mu)^2)
  f <- vj * e$share * n / V
  f[!is.finite(f) | f < 1] <- 1
  cov <- if (!is.null(e$cov)) e$cov * sqrt(outer(f, f))
  list(V = V * f, cov = cov, factor = f, blocks = nb)
}
