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

# A bracket of the zero of slope(x)$f1 (increasing in x > 0) from x0:
# halving or doubling x0 until the sign changes; NULL where it does not.
grow_bracket <- function(slope, x0) {
  at <- slope(x0)
  if (is.null(at) || !is.finite(at$f1)) return(NULL)
  if (at$f1 == 0) return(list(lo = at, hi = at))
  step <- if (at$f1 > 0) 0.5 else 2
  for (j in 1:60) {
    s <- slope(at$x * step)
    if (is.null(s) || !is.finite(s$f1)) return(NULL)
    if ((s$f1 > 0) != (at$f1 > 0) || s$f1 == 0) {
      return(if (s$x < at$x) list(lo = s, hi = at) else list(lo = at, hi = s))
    }
    at <- s
  }
  NULL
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
