# The extended Pareto fit above a start (Beirlant, Joossens and Segers,
# 2009): a tail that is Pareto only to first order, whose interval allows
# for the bias of the Pareto tail's alpha (tail_alpha_at(),
# tail-fit-alpha.R). Works on the logarithms of the values relative to the
# start, so it is free of the data's unit and order.

# The second-order parameter of the extended Pareto fit: rho = -1, the
# usual choice when it is not estimated (Beirlant et al. 2009).
epd_rho <- -1

# The extended Pareto fit's interval enters alpha's interval at the level
# 2 conf.level - 1 (90% beside a 95% interval): it is an allowance for
# second-order bias, not a second confidence statement. At the full level
# the intervals covered alpha in 98% of the validation's heavy-tailed
# samples at n = 5000 (nominal 95%); at this one, 93-96% at n = 300 to 5000
# (validation/TAIL-START.md).
epd_z <- function(conf.level) stats::qnorm(conf.level)

# The Wald interval on the log scale of an extended Pareto fit e, z
# standard errors either side.
epd_interval <- function(e, z) e$alpha * exp(c(-1, 1) * z * e$se_log)

# A second extended Pareto fit, with rho = -1/2: a slower second-order term
# (Student's t with 4 degrees of freedom has it), where the allowance of
# rho = -1 falls short. Its interval (at the same level) joins alpha's
# where it improves on the Pareto tail's likelihood at epd_slow_level (the
# likelihood-ratio test of delta = 0) and pins alpha down: the standard
# error of its log alpha at most epd_slow_se (a 90% interval within a
# factor 3.7). In the validation, alpha's intervals for |t4| samples then
# covered 88% at n = 1000 and 84% at 5000, not 77% and 68%, and pooled
# over the heavy cells 94-97% at n = 300 to 5000 (validation/TAIL-START.md);
# joined always, 99% at 5000, and joined where it fits better than rho =
# -1, 98%. Without the bound on its error, a tail of a few dozen values
# could get an interval a hundred times as wide as it is high, for a fit
# that cannot say what the bias is (validation/pilots/SECOND-ORDER.md, which also
# has samples of another seed).
epd_rho_slow <- -1 / 2

epd_slow_level <- 0.2

epd_slow_se <- 0.4

# The extended Pareto distribution of y = x / u above 1 (given as ly =
# log(y)) (Beirlant, Joossens and Segers, 2009): survival
# {y (1 + delta - delta y^tau)}^(-alpha), tau < 0 fixed at rho times the
# maximum-likelihood alpha. Fitted by maximum likelihood in (alpha, delta);
# the standard error of log alpha from the observed information. NULL where
# the fit fails.
#
# With h = 1 + delta (1 - y^tau) and g = 1 + delta (1 - (1 + tau) y^tau)
# the negative log-likelihood is -k log(alpha) + (alpha + 1) (S + H) - G,
# S = sum(ly), H = sum(log h), G = sum(log g). For a given delta alpha's
# estimate is k / (S + H), so the fit is a search over delta alone, of the
# profile f(delta) = k log(S + H) + H - G: Newton's steps on f', kept
# inside a bracket of its sign change (bisection where a step would leave
# it). Each step is a few passes over the values.
epd_fit <- function(ly, rho = epd_rho) {
  k <- length(ly)
  S <- sum(ly)
  a0 <- k / S
  if (!is.finite(a0) || k < 10) return(NULL)
  tau <- rho * a0
  yt <- exp(tau * ly)                       # y^tau, in (0, 1]
  b <- 1 - yt                               # h = 1 + delta b
  cg <- 1 - (1 + tau) * yt                  # g = 1 + delta cg
  lower <- max(-1, 1 / tau) + 1e-6
  # f' and f'' at d (NULL outside the likelihood's domain), and H
  slope <- function(d) {
    s <- chunk_sums(k, function(i) {
      db <- d * b[i]
      dc <- d * cg[i]
      if (any(db <= -1) || any(dc <= -1)) return(NULL)
      rb <- b[i] / (1 + db)
      rc <- cg[i] / (1 + dc)
      c(sum(log1p(db)), sum(rb), sum(rb * rb), sum(rc), sum(rc * rc))
    })
    if (is.null(s)) return(NULL)
    H <- s[1]
    SH <- S + H
    if (!(SH > 0) || !is.finite(SH)) return(NULL)
    H1 <- s[2]
    H2 <- -s[3]
    G1 <- s[4]
    G2 <- -s[5]
    list(x = d, H = H, SH = SH, H1 = H1, H2 = H2, G2 = G2,
         f1 = k * H1 / SH + H1 - G1,
         f2 = k * H2 / SH - k * (H1 / SH)^2 + H2 - G2)
  }
  # a bracket of f''s sign change, from delta = 0 (the Pareto tail)
  # outwards: towards the domain's edge, or up (f' > 0 for large delta)
  at <- slope(0)
  if (is.null(at)) return(NULL)
  lo <- hi <- NULL
  if (at$f1 > 0) {
    hi <- at
    for (j in 1:40) {
      s <- slope(lower - lower * 2^-j)
      if (!is.null(s) && s$f1 < 0) {
        lo <- s
        break
      }
    }
    # f' > 0 down to the edge of the domain: no fit inside it
    if (is.null(lo)) return(NULL)
  } else if (at$f1 < 0) {
    lo <- at
    d <- 1
    for (j in 1:40) {
      s <- slope(d)
      if (!is.null(s) && s$f1 > 0) {
        hi <- s
        break
      }
      if (!is.null(s)) lo <- s
      d <- 2 * d
    }
    if (is.null(hi)) return(NULL)
  } else {
    lo <- hi <- at
  }
  cur <- bracketed_newton(slope, lo, hi)
  if (is.null(cur)) return(NULL)
  a <- k / cur$SH
  G <- chunk_sums(k, function(i) sum(log1p(cur$x * cg[i])))
  # the observed information in (log alpha, delta) at the fit
  i11 <- a * cur$SH
  i12 <- a * cur$H1
  i22 <- (a + 1) * cur$H2 - cur$G2
  det <- i11 * i22 - i12 * i12
  se_log <- if (is.finite(det) && det > 0 && i22 > 0) sqrt(i22 / det) else NA_real_
  list(alpha = a, delta = cur$x, tau = tau, se_log = se_log,
       loglik = k * log(a) - (a + 1) * cur$SH + G)
}
