# A slow, independent reference for the curve engine: every pair of the
# sample through outer() (n up to a few thousand), plain formulas, no
# attention to the order of summation. What the engine returns for one
# family, one sample and a grid of thresholds:
#
#   estimate       theta_j = K_j / Q_j (mean kernel over the qualifying pairs)
#   pairs, share   Q_j and Q_j / pairs(n)
#   var_unbiased   n p_j Var(theta_j), the unbiased estimator of var_gamma()
#                  and siblings (same scale)
#   var_jackknife  n p_j times the jackknife variance (same scale as the
#                  jackknife of var_gamma())
#   cov            the m x m covariance of the estimates (plain scale), the
#                  unbiased formula extended across thresholds; its diagonal
#                  is var_unbiased / (n p_j)
#
# Partners of observation k at threshold u: the other observations i whose
# pair with k qualifies: x_i + x_k > u (gamma), x_i * x_k > u (lnorm),
# x_i >= u and x_k >= u (pareto, the ">=" rule of the estimate), or
# min(x_i, x_k) > u (pareto_strict, the per-observation rule of
# var_pareto()).
engine_partners <- function(s, u, family) {
  P <- switch(family,
    gamma = outer(s, s, "+") > u,
    lnorm = outer(s, s, "*") > u,
    pareto = outer(s >= u, s >= u, "&"),
    pareto_strict = outer(s, s, pmin) > u
  )
  diag(P) <- FALSE
  P
}

engine_reference <- function(x, u, family) {
  s <- sort(as.double(x))
  n <- length(s)
  H <- abs(outer(s, s, "-")) / outer(s, s, "+")
  np <- n * (n - 1) / 2
  D <- n * (n - 1) * (n - 2) * (n - 3)
  m <- length(u)
  theta <- Q <- K <- numeric(m)
  psi <- matrix(0, n, m)        # a_k - theta w_k at each threshold
  Sv <- Sa <- Sw <- numeric(m)  # totals of v_k, a_k, w_k
  jack <- numeric(m)
  for (j in seq_len(m)) {
    P <- engine_partners(s, u[j], family)
    a <- rowSums(H * P)
    v <- rowSums(H^2 * P)
    w <- rowSums(P)
    K[j] <- sum(a) / 2
    Q[j] <- sum(w) / 2
    theta[j] <- K[j] / Q[j]
    psi[, j] <- a - theta[j] * w
    Sv[j] <- sum(v)
    Sa[j] <- sum(a)
    Sw[j] <- sum(w)
    # leave-one-out: observation i takes its pairs with it
    loo <- (K[j] - a) / (Q[j] - w)
    loo <- loo[is.finite(loo)]
    jack[j] <- if (length(loo) >= 2) stats::var(loo) else NA_real_
  }
  p <- Q / np
  cov <- matrix(NA_real_, m, m)
  for (j in seq_len(m)) for (l in seq_len(m)) {
    # common partners: those of the higher threshold (the sets are nested)
    h <- if (u[j] >= u[l]) j else l
    r <- Sv[h] - (theta[j] + theta[l]) * Sa[h] + theta[j] * theta[l] * Sw[h]
    cov[j, l] <- (4 * sum(psi[, j] * psi[, l]) - 2 * r) / D / (p[j] * p[l])
  }
  list(threshold = u, estimate = theta, pairs = Q, share = p,
       var_unbiased = n * p * diag(cov),
       var_jackknife = (n - 1)^2 * p * jack,
       cov = cov)
}
