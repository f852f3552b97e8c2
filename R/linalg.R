# Symmetric matrices: square root, pseudo-inverse and normal draws.

# The symmetric square root of a covariance matrix. Unlike a root from the
# eigenvectors alone, whose signs and, for close eigenvalues, directions
# are arbitrary, it changes continuously with the matrix: normal draws made
# with it move only by rounding when the data are rescaled.
sym_sqrt <- function(V) {
  e <- eigen(V, symmetric = TRUE)
  e$vectors %*% (sqrt(pmax(e$values, 0)) * t(e$vectors))
}

# Pseudo-inverse of a symmetric matrix, dropping directions with no variance
# left (neighbouring thresholds can be nearly collinear).
pinv_sym <- function(V) {
  e <- eigen(V, symmetric = TRUE)
  keep <- e$values > max(e$values) * 1e-10
  if (!any(keep)) return(NULL)
  vec <- e$vectors[, keep, drop = FALSE]
  list(inv = vec %*% (t(vec) / e$values[keep]), rank = sum(keep))
}

# B draws of the curve from the normal distribution with mean est and
# covariance V (a B x m matrix), by the symmetric square root of V.
normal_draws <- function(est, V, B) {
  m <- length(est)
  ok <- is.finite(est) & is.finite(diag(V))
  Z <- matrix(NA_real_, B, m)
  if (!any(ok)) return(Z)
  L <- sym_sqrt(V[ok, ok, drop = FALSE])
  k <- sum(ok)
  # a block of draws at a time (blocks.R): column j of E is the j-th set of
  # k normal draws of the stream, whatever the blocks
  b <- column_blocks(B, k)
  for (i in seq_len(nrow(b))) {
    check_interrupt()
    E <- matrix(stats::rnorm(b$count[i] * k), k, b$count[i])
    Z[b$from[i] - 1 + seq_len(b$count[i]), ok] <- t(L %*% E + est[ok])
  }
  Z
}
