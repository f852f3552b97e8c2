# The tail above a given start: the one estimate of alpha every function
# reports (T over the tail's pairs, through the level a Pareto tail of that
# alpha has), its interval, widened for the bias of a tail that is Pareto
# only to first order (the extended Pareto fit), and the likelihood-ratio
# tests of the Pareto tail against a stretched-exponential (Weibull) and a
# lognormal tail, both truncated at the start. Everything here works on the
# values relative to the start, so it is free of the data's unit and order.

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
# that cannot say what the bias is (validation/SECOND-ORDER.md, which also
# has samples of another seed).
epd_rho_slow <- -1 / 2

epd_slow_level <- 0.2

epd_slow_se <- 0.4

# Maximum-likelihood alpha with the start as the scale, at the starts with
# k[i] values at or above them, from a sorted sample s: k / sum(log(x / u)).
# (The same estimate as the Pareto family's ml_pareto() on the tail's
# values), from the cumulative sums of the logarithms from the top.
tail_mle_path <- function(s, k) {
  L <- rev(log(s))
  cs <- cumsum(L)
  sum_k <- cs[k] - k * L[k]
  ifelse(sum_k > 0, k / sum_k, NA_real_)
}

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

# Alpha above a start: z the values at or above the start u. The estimate
# is alpha of the level T takes over the pairs of z (T is free of where the
# tail starts, so its estimate over the tail is the Pareto tail's level):
# T at the start, with its own variance, had a smaller rms error than the
# maximum-likelihood estimate at the same start in the validation at n =
# 150 to 1000, and about the same at 5000. Its interval at conf.level joins three: T's own (T -/+ z se,
# through the same map), the exact interval of a Pareto tail above u (the
# sum of the logarithms of the k - 1 values above u is gamma with shape
# k - 1 and rate alpha), and the extended Pareto fit's interval on the log
# scale, at the level 2 conf.level - 1 (epd_z()), which allows for the
# bias of a tail that is Pareto only to first order. The interval so always
# contains the estimate. `ml` is the maximum-likelihood k / sum(log(z / u)),
# `level` T and its standard error: tail_level(z), unless the caller has it
# already (it does not depend on conf.level).
tail_alpha_at <- function(z, u, conf.level = 0.95, lev = NULL) {
  ly <- tail_log_ratios(z, u)
  k <- length(ly)
  S <- sum(ly)
  out <- list(estimate = NA_real_, conf.int = c(NA_real_, NA_real_),
              level = c(value = NA_real_, se = NA_real_), ml = NA_real_,
              exact = c(NA_real_, NA_real_), epd = NA_real_,
              epd_int = c(NA_real_, NA_real_),
              epd_slow = list(alpha = NA_real_, conf.int = c(NA_real_, NA_real_),
                              rho = epd_rho_slow, p.value = NA_real_), n_tail = k)
  if (k < 4 || !(S > 0)) return(out)
  lev <- lev %||% tail_level(z)
  out$level <- lev
  if (!is.finite(lev[["value"]]) || !is.finite(lev[["se"]])) return(out)
  a <- (1 - conf.level) / 2
  zq <- stats::qnorm(1 - a)
  est <- pareto_alpha(min(max(lev[["value"]], 0), 1))
  t_int <- pareto_alpha(pmin(pmax(lev[["value"]] + c(1, -1) * zq * lev[["se"]], 0), 1))
  exact <- stats::qgamma(c(a, 1 - a), k - 1) / S
  out$estimate <- est
  out$ml <- k / S
  out$exact <- exact
  ci <- range(exact, t_int, est)
  lyp <- ly[ly > 0]
  e <- epd_fit(lyp)
  if (!is.null(e) && is.finite(e$se_log)) {
    out$epd <- e$alpha
    out$epd_int <- epd_interval(e, zq)
    ci <- range(ci, epd_interval(e, epd_z(conf.level)))
  }
  e2 <- epd_fit(lyp, epd_rho_slow)
  if (!is.null(e2) && is.finite(e2$se_log)) {
    # the Pareto tail's log-likelihood on the same values (delta = 0)
    kp <- length(lyp)
    ll0 <- kp * log(kp / S) - (kp / S + 1) * S
    p2 <- stats::pchisq(2 * max(e2$loglik - ll0, 0), 1, lower.tail = FALSE)
    out$epd_slow <- list(alpha = e2$alpha, conf.int = epd_interval(e2, zq),
                         rho = epd_rho_slow, p.value = p2)
    if (p2 < epd_slow_level && e2$se_log <= epd_slow_se) {
      ci <- range(ci, epd_interval(e2, epd_z(conf.level)))
    }
  }
  out$conf.int <- ci
  out
}

# T over all pairs of the values z, and its standard error, computed on z in
# the tail start's unit (tail_start_unit(): an exact power of two brings the
# median near 1) so that the same values in any unit give the same bits.
# That unit leaves a sample already in it as it is, so for a tail that is
# the whole of the tail start's sample this is the start grid's entry at its
# lowest candidate (tail_level_of()).
tail_level <- function(z) {
  z <- sorted(z)
  y <- tail_start_unit(z, 0)$y
  tail_level_of(curve_engine(y, tail_family, y[1], covariance = TRUE), 1L)
}

# T and its standard error at entry i of an engine result.
tail_level_of <- function(e, i) {
  c(value = e$estimate[[i]], se = sqrt(max(e$cov[i, i], 0)))
}

# The Pareto tail against a lognormal and a stretched-exponential (Weibull)
# tail, each truncated at the start: y = x / u >= 1, the k values at or
# above u. Vuong's test of non-nested models: the pointwise log-likelihood
# ratios l_i (Pareto minus the alternative, each at its maximum-likelihood
# fit), R = sum(l_i), the statistic R / (sqrt(k) sd(l)) standard normal when
# both fit equally well; the two-sided p-value. Positive R favours the
# Pareto tail. Both alternatives reach a Pareto tail as a limit and have one
# parameter more, so R is rarely far above 0 when the tail is Pareto; the
# decision (`preferred`) uses Schwarz's correction for that parameter: the
# Pareto tail is preferred when R + log(k) / 2 > lr_margin, that is when
# the alternative's Bayesian information criterion exceeds the Pareto
# tail's by more than 2 lr_margin (4), "positive evidence" on Kass and
# Raftery's (1995) scale.
tail_lr_tests <- function(z, u) {
  ly <- tail_log_ratios(z, u)
  k <- length(ly)
  blank <- data.frame(alternative = c("lnorm", "weibull"), loglik_ratio = NA_real_,
                      statistic = NA_real_, p.value = NA_real_, p_nested = NA_real_,
                      corrected = NA_real_,
                      preferred = NA_character_, stringsAsFactors = FALSE)
  S <- sum(ly)
  if (k < 10 || !(S > 0)) return(blank)
  a <- k / S
  lp <- log(a) - (a + 1) * ly
  alt <- list(lnorm = trunc_lnorm_loglik(ly), weibull = trunc_weibull_loglik(ly))
  for (i in seq_along(alt)) {
    la <- alt[[i]]
    if (is.null(la) || !all(is.finite(la))) next
    l <- lp - la
    R <- sum(l)
    sdl <- sqrt(mean((l - mean(l))^2))
    st <- if (sdl > 0) R / (sqrt(k) * sdl) else 0
    corr <- R + log(k) / 2
    blank$loglik_ratio[i] <- R
    blank$statistic[i] <- st
    blank$p.value[i] <- 2 * stats::pnorm(-abs(st))
    blank$p_nested[i] <- if (R < 0) 0.5 * stats::pchisq(-2 * R, 1, lower.tail = FALSE) else 1
    blank$corrected[i] <- corr
    blank$preferred[i] <- if (corr > lr_margin) "pareto" else names(alt)[i]
  }
  blank
}

# Pointwise log-densities of y = exp(ly) >= 1 under the truncated lognormal
# fitted by maximum likelihood (the logarithms a normal sample truncated
# at 0), or NULL. Two starts: the moments of ly, and a normal far to the
# left whose truncated tail is nearly the exponential of a Pareto tail.
trunc_lnorm_loglik <- function(ly) {
  k <- length(ly)
  a <- k / sum(ly)
  sc <- max(ly)
  # the fit needs only k, the mean of ly and the sum of squares about it:
  # sum((ly - m)^2) = C + k (mu - m)^2, so the search costs nothing per value
  mu <- mean(ly)
  C <- sum((ly - mu)^2)
  nll <- function(par) {
    m <- par[1] * sc
    s <- exp(par[2]) * sc
    v <- k * (0.5 * log(2 * pi) + log(s)) + (C + k * (mu - m)^2) / (2 * s^2) +
      k * stats::pnorm(m / s, log.p = TRUE)
    if (is.finite(v)) v else 1e300
  }
  s_far <- 4 * sc
  starts <- list(c(mu / sc, log(stats::sd(ly) / sc)),
                 c(-a * s_far^2 / sc, log(s_far / sc)))
  best <- NULL
  for (st in starts) {
    f <- tryCatch(stats::optim(st, nll, control = list(reltol = 1e-10, maxit = 2000)),
                  error = function(e) NULL)
    if (!is.null(f) && f$value < 1e299 && (is.null(best) || f$value < best$value)) best <- f
  }
  if (is.null(best)) return(NULL)
  m <- best$par[1] * sc
  s <- exp(best$par[2]) * sc
  # log-density of y: that of log y minus log y
  stats::dnorm(ly, m, s, log = TRUE) - stats::pnorm(0, m, s, lower.tail = FALSE, log.p = TRUE) - ly
}

# The same for the truncated Weibull: survival exp(-theta (y^beta - 1)) for
# y >= 1. For a given beta theta's estimate is k / E, E = sum(y^beta - 1),
# so the fit is a search over beta alone: the profile log-likelihood
# l(beta) = k log(k / E) + k log(beta) + (beta - 1) sum(ly) - k, maximised
# over beta in [e^-12, 50] (and below where y^beta would overflow) by
# Newton's steps on l' inside a bracket. beta near 0 is the Pareto limit:
# where l' < 0 at the lower end, the fit is there.
trunc_weibull_loglik <- function(ly) {
  k <- length(ly)
  S <- sum(ly)
  top <- min(log(50), log(700 / max(ly)))
  b_lo <- exp(-12 + min(top, 0))
  b_hi <- exp(top)
  # -l' and -l'' at b (the search minimises -l)
  slope <- function(b) {
    s <- chunk_sums(k, function(i) {
      em <- expm1(b * ly[i])
      lye <- ly[i] * (1 + em)
      c(sum(em), sum(lye), sum(ly[i] * lye))
    })
    E <- s[1]
    if (!(E > 0) || !is.finite(E)) return(NULL)
    E1 <- s[2] / E
    E2 <- s[3] / E
    list(x = b, f1 = k * E1 - k / b - S, f2 = k * E2 - k * E1 * E1 + k / b^2)
  }
  lo <- slope(b_lo)
  hi <- slope(b_hi)
  if (is.null(lo) || is.null(hi)) return(NULL)
  cur <- if (lo$f1 >= 0) lo else if (hi$f1 <= 0) hi else
    bracketed_newton(slope, lo, hi, scale = 0, tol = 1e-9)
  if (is.null(cur)) return(NULL)
  b <- cur$x
  th <- k / sum(expm1(b * ly))
  log(th) + log(b) + (b - 1) * ly - th * expm1(b * ly)
}

# The margin of the corrected log-likelihood ratio (half the difference of
# the two fits' Bayesian information criteria) the Pareto tail needs over
# each truncated alternative: 2, the alternative's criterion higher by more
# than 4, "positive evidence" on Kass and Raftery's scale and clearly worse.
# With 1 (higher by more than 2), and the whole-sample fits
# (whole_tail_ratios()) needing no margin, clean Pareto tails of 100 values
# or more got status "pareto" in 94% of the samples, not 91%, and Weibull
# (shape below 1) and lognormal samples at n = 1000 and 5000 in 3% as with
# 2; but the US cities of poweRlaw were called Pareto on a corrected ratio
# of 1.0 against the lognormal tail, where the power-law literature finds
# the two indistinguishable (validation/TAIL-START.md). With 0, Weibull samples of
# shape 0.5 at n = 5000 were given a Pareto tail in 3 of 8 samples before
# the whole-sample fits were in the status (validation/tail-move-pilot.R).
lr_margin <- 2

# The fewest values above a candidate for the likelihood-ratio tests to
# move the start up (lr_start()): over 60 values of a Weibull sample with
# shape 0.7 they prefer the Weibull tail in a fifth of the samples, over
# 100 in two thirds, over 200 in all (validation/tail-estimators-pilot.R).
lr_min_tail <- 100L

# The index of the chosen start among the candidates: the stopping rule's,
# except that no candidate in the top run of candidates whose own test
# passes (p >= q) is rejected. ForwardStop averages over all the candidates
# below, so a long run of rejected low candidates could otherwise reject
# high ones that pass their own tests. With a matrix of p-values (one
# replicate a row), one index per row.
start_index <- function(p, rule, q) {
  if (is.matrix(p)) return(start_index_rows(p, rule, q))
  m <- length(p)
  j <- stop_rule(p, rule, q)
  if (m == 0) return(j)
  pass <- rev(cumprod(rev(p >= q))) == 1
  if (pass[m]) j <- min(j, which(pass)[1])
  as.integer(j)
}

# start_index() for each row of a matrix of p-values, a column at a time.
start_index_rows <- function(P, rule, q) {
  B <- nrow(P)
  m <- ncol(P)
  if (m == 0) return(rep(1L, B))
  k <- integer(B)
  switch(rule,
    forwardstop = {
      acc <- numeric(B)
      for (i in seq_len(m)) {
        acc <- acc - log1p(-P[, i])
        k[acc / i <= q] <- i
      }
    },
    strongstop = {
      acc <- numeric(B)
      for (i in m:1) {
        acc <- acc + log(P[, i]) / i
        hit <- exp(acc) <= q * i / m & k == 0L
        k[hit] <- i
      }
    },
    first = {
      k <- rep(m, B)
      for (i in m:1) k[P[, i] >= q] <- i - 1L
    })
  j <- k + 1L
  # the top run of passes: after the last row that fails
  last_fail <- integer(B)
  for (i in seq_len(m)) last_fail[P[, i] < q] <- i
  top <- last_fail + 1L
  cap <- top <= m
  j[cap] <- pmin(j[cap], top[cap])
  as.integer(j)
}

# The likelihood-ratio checks of a found tail as rows of the light-checks
# table (light_checks()): one row for each alternative that fits as well
# (value: Vuong's p-value).
alternative_checks <- function(lr) {
  out <- light_checks()
  worse <- !(lr$preferred %in% "pareto")
  if (!any(worse)) return(out)
  data.frame(check = lr$alternative[worse], family = NA_character_,
             value = lr$p.value[worse], stringsAsFactors = FALSE)
}

# A tail test (Pareto family on the values z at or above u) reporting alpha
# as tail_start() does at that start; it keeps the tail (`tail_values`, at or
# above `tail_start`) for intervals at other levels.
with_tail_alpha <- function(t, z, u, conf.level) {
  z <- z[z >= u]
  ta <- tail_alpha_at(z, u, conf.level)
  if (!is.finite(ta$estimate)) return(t)
  t$estimate[] <- ta$estimate
  t$conf.int[] <- ta$conf.int
  t$tail_values <- z
  t$tail_start <- u
  t$tail_level <- ta$level
  t
}

# The logarithms of the values relative to the start, computed so as not
# to overflow.
tail_log_ratios <- function(z, u) {
  y <- z / u
  if (all(is.finite(y))) log(y) else log(z) - log(u)
}

# How far the start may move up: four candidates, a factor 2 in the values
# above it. A start the rule put in the body is rarely further from the
# tail's; moving on would search the higher candidates for one whose tail
# is too short for the tests to see a stretched exponential's bend.
lr_max_steps <- 4L

# The start moved up from the rule's (index j among the candidate starts u,
# with cnt values at or above them, in the sorted sample y) to the first
# candidate, at most lr_max_steps above, of at least lr_min_tail values
# where neither alternative is
# preferred (tail_lr_tests()); the rule's start where there is none. A
# start in the body, where the tail bends, is told by a lognormal or
# Weibull fit that beats the Pareto one. Returns the index and the tests
# there (NULL when they were not run there: too few values).
lr_start <- function(y, u, cnt, j) {
  m <- length(u)
  if (j > m) return(list(j = j, lr = NULL))
  at_j <- NULL
  for (i in j:min(m, j + lr_max_steps)) {
    if (cnt[i] < lr_min_tail) break
    lr <- tail_lr_tests(y[y >= u[i]], u[i])
    if (i == j) at_j <- lr
    if (all(lr$preferred %in% "pareto")) return(list(j = i, lr = lr))
  }
  list(j = j, lr = at_j)
}
