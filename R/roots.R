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
