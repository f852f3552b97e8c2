# A slow, independent reference: plain R loops over the pairs, in the orders
# of summation the package promises. R's own sum() accumulates in long double,
# so every sum here is an explicit loop.

ref_sort <- function(x) {
  x <- as.double(x)
  c(x[is.na(x)], sort(x[!is.na(x)]))
}

kern <- function(a, b) (b - a) / (a + b)

passes <- function(v, u) isTRUE(v > u)

ref_pair_test <- function(family) {
  switch(family,
    gamma = function(a, b) a + b,
    lnorm = function(a, b) a * b
  )
}

# The two-pointer scan over a sorted vector s (1-based positions).
ref_scan <- function(s, u, family) {
  f <- ref_pair_test(family)
  lo <- 1L
  hi <- length(s)
  K <- 0
  Q <- 0
  while (lo < hi) {
    b <- s[hi]
    if (passes(f(s[lo], b), u)) {
      for (i in lo:(hi - 1L)) K <- K + kern(s[i], b)
      Q <- Q + (hi - lo)
      hi <- hi - 1L
    } else {
      lo <- lo + 1L
    }
  }
  list(K = K, Q = Q)
}

ref_scan_comp <- function(x, u, family) {
  s <- ref_sort(x)
  n <- length(s)
  if (n < 2) return(c(NA_real_, NA_real_, NA_real_))
  r <- ref_scan(s, u, family)
  np <- (n * (n - 1)) * 0.5
  c(r$K / r$Q, r$K / np, r$Q / np)
}

ref_exceed <- function(s, u) s[which(s >= u)]

ref_pair_sum <- function(e) {
  K <- 0
  m <- length(e)
  if (m >= 2) {
    for (p in 1:(m - 1)) for (q in (p + 1):m) K <- K + kern(e[p], e[q])
  }
  K
}

ref_t_comp <- function(x, u) {
  s <- ref_sort(x)
  n <- length(s)
  e <- ref_exceed(s, u)
  m <- length(e)
  if (n == 0 || m <= 1) return(c(NA_real_, NA_real_, NA_real_))
  K <- ref_pair_sum(e)
  pm <- (m * (m - 1)) * 0.5
  pn <- ((n - 1) * n) * 0.5
  c(K / pm, K / pn, pm / pn)
}

ref_t_scalar_sorted <- function(s, u) {
  e <- ref_exceed(s, u)
  m <- length(e)
  if (m <= 1) return(NA_real_)
  K <- ref_pair_sum(e)
  (K + K) / (m * (m - 1))
}

ref_t_rec <- function(x) {
  s <- ref_sort(x)
  n <- length(s)
  if (n < 2) return(matrix(numeric(0), 0, 2))
  Tk <- numeric(n - 1)
  Tk[n - 1] <- kern(s[n - 1], s[n])
  buf <- s[(n - 1):n]
  if (n >= 3) {
    for (k in (n - 2):1) {
      f <- s[k]
      A <- 0
      for (g in buf) A <- A + (g - f) / (g + f)
      h <- n - 1 - k
      w1 <- 2 / (h * (h + 1))
      w2 <- h / (h + 2)
      Tk[k] <- w2 * (w1 * A + Tk[k + 1])
      buf <- c(f, buf)
    }
  }
  cbind(s[-n], Tk, deparse.level = 0)
}

# The statistic of a resample or leave-one-out sample, NA when none.
ref_replicate <- function(s, u, family) {
  if (family == "pareto") return(ref_t_scalar_sorted(s, u))
  r <- ref_scan(s, u, family)
  if (r$Q != 0) r$K / r$Q else NA_real_
}

ref_onepass <- function(vals) {
  k <- 0L
  s1 <- 0
  s2 <- 0
  for (v in vals) {
    if (is.finite(v)) {
      k <- k + 1L
      s1 <- s1 + v
      s2 <- s2 + v * v
    }
  }
  if (k < 2) return(NA_real_)
  mean <- s1 / k
  (s2 - (k * mean) * mean) / (k - 1)
}

# Everything the variance routines know before the method runs.
ref_prologue <- function(s, u, family) {
  n <- length(s)
  if (family == "pareto") {
    c3 <- ref_t_comp(s, u)
    return(list(theta = c3[1], U = c3[2], p = c3[3],
                early_na = !is.finite(c3[3]) || c3[3] <= 0))
  }
  r <- ref_scan(s, u, family)
  pn <- ((n - 1) * n) * 0.5
  list(theta = if (r$Q != 0) r$K / r$Q else NA_real_, U = r$K / pn,
       p = r$Q / pn, early_na = FALSE)
}

ref_scale <- function(factor, W, family) {
  if (family != "pareto" && !is.finite(W)) return(NA_real_)
  factor * W
}

ref_bootstrap <- function(s, u, p, B, family) {
  n <- length(s)
  if (B < 0) stop("vector::reserve")
  if (B == 0) return(NA_real_)
  vals <- numeric(B)
  for (b in seq_len(B)) {
    j <- floor(runif(n) * n)
    j[j == n] <- n - 1
    vals[b] <- ref_replicate(ref_sort(s[j + 1]), u, family)
  }
  ref_scale(n * p, ref_onepass(vals), family)
}

ref_jackknife <- function(s, u, p, family) {
  n <- length(s)
  vals <- vapply(seq_len(n), function(i) ref_replicate(s[-i], u, family), 0)
  nm1 <- n - 1
  ref_scale((nm1 * nm1) * p, ref_onepass(vals), family)
}

# The unbiased estimate, with the extended-precision parts carried out in
# 64-bit-significand MPFR numbers (the x87 extended format).
ref_unbiased <- function(s, u, pr, family) {
  ext <- function(v) Rmpfr::mpfr(v, precBits = 64)
  n <- length(s)
  N <- ext(n)
  D <- (((N - 1) * N) * (N - 2)) * (N - 3)
  if (D <= 0) return(NA_real_)
  obs_pass <- switch(family,
    gamma = function(xk, xi) passes(xk + xi, u),
    lnorm = function(xk, xi) passes(xk * xi, u),
    pareto = function(xk, xi) passes(if (isTRUE(xi < xk)) xi else xk, u)
  )
  Sa2 <- Saw <- Sw2 <- Sa <- Sw <- Sv <- ext(0)
  for (k in seq_len(n)) {
    a <- w <- v <- ext(0)
    for (i in seq_len(n)) {
      if (i == k || !obs_pass(s[k], s[i])) next
      h <- abs(s[i] - s[k]) / (s[k] + s[i])
      a <- a + ext(h)
      v <- v + ext(h * h)
      w <- w + 1
    }
    Sa2 <- Sa2 + a * a
    Saw <- Saw + a * w
    Sw2 <- Sw2 + w * w
    Sa <- Sa + a
    Sw <- Sw + w
    Sv <- Sv + v
  }
  theta <- pr$theta
  p <- pr$p
  U <- pr$U
  if (family != "pareto" && (p == 0 || !is.finite(theta))) return(NA_real_)
  E <- 4 * N - 6
  F <- (N - 2) * (N - 3)
  if (family == "pareto") {
    U2 <- ext(U) * U
    Up <- ext(U) * p
    p2 <- ext(p) * p
    np <- N / p
  } else {
    U2 <- ext(U * U)
    Up <- ext(U * p)
    p2 <- ext(p * p)
    np <- ext(n / p)
  }
  VU <- (4 * Sa2 - 2 * Sv) / D - E * U2 / F
  CUp <- (4 * Saw - 2 * Sa) / D - E * Up / F
  Vp <- (4 * Sw2 - 2 * Sw) / D - E * p2 / F
  L <- (VU - CUp * (ext(theta) + theta)) + ext(theta * theta) * Vp
  est <- Rmpfr::asNumeric(L * np)
  if (family == "pareto") {
    if (is.nan(est)) return(NA_real_)
    return(if (est > 0) est else 0)
  }
  est
}

ref_var <- function(x, u, method, B, family) {
  s <- ref_sort(x)
  if (length(s) < 2) return(NA_real_)
  pr <- ref_prologue(s, u, family)
  if (pr$early_na) return(NA_real_)
  switch(method,
    unbiased = ref_unbiased(s, u, pr, family),
    bootstrap = ref_bootstrap(s, u, pr$p, B, family),
    jackknife = ref_jackknife(s, u, pr$p, family),
    stop("Unknown method. Use 'unbiased', 'bootstrap', or 'jackknife'.")
  )
}

# Bands assembled from the package's own variance routines.
ref_band <- function(x, u, method, B, level, family) {
  var_fun <- switch(family, gamma = var_gamma, lnorm = var_lnorm,
                    pareto = var_pareto)
  s <- ref_sort(x)
  n <- length(s)
  z <- qnorm(1 - (1 - level) * 0.5)
  out <- matrix(0, 2, length(u))
  for (i in seq_along(u)) {
    if (family == "pareto") {
      c3 <- ref_t_comp(s, u[i])
      est <- c3[1]
      share <- c3[3]
      ok <- is.finite(est) && is.finite(share) && share > 0
      if (ok) {
        V <- var_fun(x, u[i], method, B)
        ok <- is.finite(V)
      }
    } else {
      est <- NA_real_
      Q <- 0
      if (n >= 2) {
        r <- ref_scan(s, u[i], family)
        Q <- r$Q
        if (Q != 0) est <- r$K / Q
      }
      share <- Q / ((n - 1) * n * 0.5)
      V <- var_fun(x, u[i], method, B)
      ok <- is.finite(V) && is.finite(est) && isTRUE(share > 0)
    }
    if (!ok) {
      out[, i] <- NA_real_
      next
    }
    w <- (sqrt(V) * z) / sqrt(share * n)
    out[1, i] <- if (isTRUE(est - w > 0)) est - w else 0
    out[2, i] <- if (isTRUE(est + w < 1)) est + w else 1
  }
  out
}

# Under valgrind the x87 extended format is emulated with doubles, so the
# extended-precision results cannot match their reference (or a native run)
# there; the reference loops are also far too slow under a memory checker.
# The compiled paths are exercised by the other tests all the same.
skip_under_memcheck <- function() {
  skip_if(identical(Sys.getenv("QUORLIN_MEMCHECK"), "true"),
          "extended precision is not emulated exactly under a memory checker")
}

skip_slow_reference <- function() {
  skip_if_not_installed("Rmpfr")
  skip_under_memcheck()
}

# Equal, treating every NA and NaN alike (their payloads are not promised).
expect_same <- function(object, expected) {
  expect_identical(is.na(object), is.na(expected))
  expect_identical(object[!is.na(object)], expected[!is.na(expected)])
}

# Samples that exercise ties, tiny and huge magnitudes, zeros, negative and
# infinite values.
fixture_samples <- function() {
  set.seed(20261216)
  list(
    worked = c(4, 1, 3, 2),
    ties = c(2, 2, 2, 5, 5, 1, 3, 3),
    gamma = round(rgamma(15, shape = 2), 2),
    lnorm = rlnorm(14, sdlog = 1.5),
    pareto = 1 / runif(13)^(1 / 1.5),
    tiny_huge = c(1e-300, 3e-301, 2.5e-200, 1, 7, 1e200, 3e250, 1e300),
    zeros = c(0, 0, 1, 2, 0, 4),
    negative = c(-3, -2, -1, 0.5, 2, 4),
    infinite = c(1, 2, Inf, 3, 5, Inf),
    pair = c(3, 1),
    single = 2,
    empty = numeric(0)
  )
}
