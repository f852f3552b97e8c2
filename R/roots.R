# One-dimensional searches shared by the tail's maximum-likelihood fits.

# The zero of a derivative inside a bracket: `slope(x)` gives a list with
# the point `x`, the derivative `f1` and the second derivative `f2` (NULL
# outside the function's domain); lo$f1 < 0 < hi$f1 (lo$x < hi$x). Newton's
# steps, with bisection wherever a step would leave the bracket, until the
# bracket or the step is below tol (|x| + scale). The last point's list,
# or NULL where slope() failed inside the bracket.
bracketed_newton <- function(slope, lo, hi, scale = 1, tol = 1e-12) {
  cur <- if (abs(lo$f1) < abs(hi$f1)) lo else hi
  for (it in 1:200) {
    if (hi$x - lo$x <= tol * (abs(cur$x) + scale) || cur$f1 == 0) break
    x <- if (cur$f2 > 0) cur$x - cur$f1 / cur$f2 else NA_real_
    if (!is.finite(x) || x <= lo$x || x >= hi$x) x <- (lo$x + hi$x) / 2
    s <- slope(x)
    if (is.null(s)) return(NULL)
    step <- abs(x - cur$x)
    if (s$f1 < 0) lo <- s else hi <- s
    cur <- s
    if (step <= tol * (abs(x) + scale)) break
  }
  cur
}

# Sums over k values a chunk at a time: terms(i) gives the chunk's sums (a
# numeric vector) for the positions i, a run of at most 2^20 of them, or
# NULL (outside the domain: the result is then NULL); the chunks' vectors
# are added in order. Up to 2^20 values there is one chunk, whose sums are
# sum() over all the values; a larger sample holds one chunk's temporaries
# at a time rather than the whole sample's (1e7 values: 8 MB each, not 80).
chunk_sums <- function(k, terms) {
  size <- 2^20
  out <- NULL
  for (from in seq(1, k, by = size)) {
    s <- terms(from:min(k, from + size - 1))
    if (is.null(s)) return(NULL)
    out <- if (is.null(out)) s else out + s
  }
  out
}
