# The likelihood-ratio tests of the Pareto tail above a start against a
# stretched-exponential (Weibull) and a lognormal tail, both truncated at
# the start, and their rows in the status's checks. Free of the data's
# unit and order (the values are taken relative to the start).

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
  tail_lr_rows(blank, lp, alt, k)
}

# The rows of tail_lr_tests()'s table (and censored_lr_tests()'s) from the
# Pareto tail's pointwise log-likelihoods lp and each alternative's in the
# named list alt (NULL or not finite where its fit failed) over k values.
tail_lr_rows <- function(out, lp, alt, k) {
  for (i in seq_along(alt)) {
    la <- alt[[i]]
    if (is.null(la) || !all(is.finite(la))) next
    l <- lp - la
    R <- sum(l)
    sdl <- sqrt(mean((l - mean(l))^2))
    st <- if (sdl > 0) R / (sqrt(k) * sdl) else 0
    corr <- R + log(k) / 2
    out$loglik_ratio[i] <- R
    out$statistic[i] <- st
    out$p.value[i] <- 2 * stats::pnorm(-abs(st))
    out$p_nested[i] <- if (R < 0) 0.5 * stats::pchisq(-2 * R, 1, lower.tail = FALSE) else 1
    out$corrected[i] <- corr
    out$preferred[i] <- if (corr > lr_margin) "pareto" else names(alt)[i]
  }
  out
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
# (sample_fit_tail_ratios()) needing no margin, clean Pareto tails of 100 values
# or more got status "pareto" in 94% of the samples, not 91%, and Weibull
# (shape below 1) and lognormal samples at n = 1000 and 5000 in 3% as with
# 2; but the US cities of poweRlaw were called Pareto on a corrected ratio
# of 1.0 against the lognormal tail, where the power-law literature finds
# the two indistinguishable (validation/TAIL-START.md). With 0, Weibull samples of
# shape 0.5 at n = 5000 were given a Pareto tail in 3 of 8 samples before
# the whole-sample fits were in the status (validation/pilots/tail-move.R).
lr_margin <- 2

# The likelihood-ratio tests of a found tail as rows of the light-checks
# table (light_checks()): one row for each truncated alternative that fits
# as well as the Pareto tail (value: Vuong's p-value), for a tail of k of
# the n values that is at most lr_status_share of the sample; none for a
# larger one. Beside the coefficient-of-variation test they tell a
# stretched tail above another body, which that test misses where the
# start lies a little below the bend, and the whole-sample fits miss for
# they are held by the body: a lognormal body with a lognormal (sdlog 2)
# tail above its 90% quantile got "pareto" from the CV test alone in
# 79-81% of the samples at n = 300 to 5000, with both in 55-73%. Where the
# tail is nearly the whole sample, the whole-sample fits compare the same
# families on nearly the same values, and the truncated ones add only
# their chance failures: with them there too, clean Pareto tails of 150
# values at n = 150 got "pareto" in 84.5%, not 90.2%
# (validation/STATUS-RULES.md).
alternative_checks <- function(lr, k, n) {
  out <- light_checks()
  worse <- !is.na(lr$preferred) & lr$preferred != "pareto"
  if (k > lr_status_share * n || !any(worse)) return(out)
  data.frame(check = lr$alternative[worse], family = NA_character_,
             value = lr$p.value[worse], stringsAsFactors = FALSE)
}

lr_status_share <- 4 / 5
