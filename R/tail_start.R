# Where the Pareto tail starts: ordered tests of a flat T along a grid of
# candidate starts, a stopping rule with a stated error rate, an interval
# for alpha that carries the choice of the start, and a check that the tail
# is told apart from a light one.

# Candidate starts fall by a factor 2^(1/4) in their number of values; the
# test of a start uses every second one above it (a factor sqrt(2)), at
# most `start_test_max` of them, down to `start_floor` values. The lowest
# candidate has 2 start_floor values: with 30 (60 values at the least) a
# tail of 50 values was found in a quarter to a half of the samples, and
# then too low, where the body bends T (validation/TAIL-START.md).
start_step <- 2^(1 / 4)
start_test_max <- 6L
start_floor <- 20L

#' Where does the Pareto tail start?
#'
#' Finds the lowest threshold above which T is flat, that is, above which
#' the sample is consistent with a Pareto tail, estimates the tail index
#' alpha there with an interval that accounts for the choice of the
#' threshold, and says when the data cannot tell a Pareto tail from a light
#' one.
#'
#' @section The procedure:
#' Candidate starts are the order statistics whose numbers of values at or
#' above them fall by a factor \eqn{2^{1/4}}{2^(1/4)} from the whole sample
#' down to 40 values. One call of the curve engine gives T and the
#' covariance of the estimates at all of them. Each candidate is tested for
#' a flat T above it by a flat-level test of its own: a constant
#' level fitted by generalised least squares to T at the candidate and at
#' up to five higher candidates whose counts fall by a factor
#' \eqn{\sqrt 2}{sqrt(2)} (down to 20 values), the residual quadratic form
#' referred to the chi-square distribution. The hypotheses are nested (a
#' Pareto tail above a threshold is Pareto above every higher one), so the
#' p-values, ordered from the lowest candidate up, go to a sequential
#' stopping rule:
#' * `"forwardstop"` (the default): reject the first \eqn{\hat k}{k} candidates,
#'   \eqn{\hat k}{k} the largest \eqn{k}{k} with
#'   \eqn{-\frac1k\sum_{i \le k}\log(1 - p_i) \le q}{-(1/k) sum(log(1 - p[1:k])) <= q};
#'   this controls the false discovery rate of the rejected starts at `q`
#'   for independent p-values (G'Sell et al., 2016);
#' * `"strongstop"`: the largest \eqn{k}{k} with
#'   \eqn{\exp(\sum_{j \ge k} \log(p_j)/j) \le q k / m}{exp(sum over j >= k of log(p[j])/j) <= q k / m},
#'   which controls the family-wise error rate at `q`;
#' * `"first"`: the first candidate whose p-value is at least `q`.
#'
#' The rule's start is the first candidate not rejected, except that no
#' candidate in the top run of candidates whose own test passes (p at least
#' `q`) is rejected: a long run of rejected low candidates cannot reject
#' high ones that pass. Where every candidate is rejected no Pareto tail is
#' found (status `"not_found"`). From the rule's start, the start moves up
#' to the first candidate with at least 100 values where neither a
#' lognormal nor a Weibull tail fits better than the Pareto one (see
#' below): a start in the body, where the tail bends, is told that way.
#'
#' @section Alpha and its interval:
#' Alpha is the maximum-likelihood estimate with the start \eqn{u}{u} as the
#' scale, \eqn{k / \sum \log(x_i / u)}{k / sum(log(x / u))} over the
#' \eqn{k}{k} values at or above \eqn{u}{u}: the estimate [tail_test()] gives
#' for the tail above that start, and the one poweRlaw gives at the same
#' start; being the estimate at the start itself, it never leaves the range
#' of the estimates along the tail as a fitted combination of them can. Its
#' interval joins two: the exact interval of a Pareto tail above
#' \eqn{u}{u} (the sum of the logarithms of the \eqn{k - 1}{k - 1} values
#' above \eqn{u}{u} is gamma with shape \eqn{k - 1}{k - 1} and rate alpha),
#' and the Wald interval on the log scale of the extended Pareto fit
#' (Beirlant, Joossens and Segers, 2009; second-order parameter
#' \eqn{\rho = -1}{rho = -1}), which allows for the bias of a tail that is
#' Pareto only to first order (Burr, Student t). In small tails the
#' extended fit is uncertain and the interval wide. The extended fit's
#' alpha and interval are kept as `second_order`. For the quantiles,
#' the whole procedure is repeated on `B` replicates of the curve, drawn
#' from the normal distribution with the estimates' covariance: each
#' replicate chooses its own start by the same rule (moved up as far as the
#' sample's), and carries the number of values above it (binomial) and
#' alpha (the maximum-likelihood alpha at its start times a draw of that
#' estimate's exact pivot), from which [tail_quantile()] takes its
#' intervals.
#'
#' @section Pareto, light or stretched?:
#' A tail whose alpha is large looks, in a finite sample, much like an
#' exponential (light) tail, the top of a lognormal sample looks much like
#' a Pareto tail with a small alpha, and so does a stretched exponential
#' (a Weibull tail with shape below 1) over a finite range. The status is
#' `"pareto"` only when the data tell the tail apart from these:
#' * above the chosen start, a generalised Pareto distribution fitted by
#'   maximum likelihood to the excesses rejects an exponential tail (shape
#'   0) by a one-sided likelihood-ratio test at `light_level`;
#' * the interval's upper end for alpha stays below `light_alpha`;
#' * none of the `light_families` (gamma and lognormal: every moment finite)
#'   fits the whole sample: [tail_test()] of each, with its default `B` and
#'   this `seed`, rejects at `light_level`. A sample one of them fits gives
#'   no evidence that its tail is Pareto rather than that family's;
#' * above the start, a lognormal and a Weibull tail, each truncated at the
#'   start and fitted by maximum likelihood, fit no better than the Pareto
#'   tail: the log-likelihood ratio \eqn{R}{R} (Pareto minus the
#'   alternative; Vuong's statistic \eqn{R / (\sqrt k\, s)}{R / (sqrt(k) s)}
#'   and its two-sided p-value, as in Clauset, Shalizi and Newman, 2009, are
#'   kept too) with Schwarz's correction for the alternative's extra
#'   parameter, \eqn{R + \log(k)/2 > 0}{R + log(k)/2 > 0}. Both alternatives
#'   reach a Pareto tail as a limit, so \eqn{R}{R} is near or below 0 on a
#'   Pareto tail and cannot be significantly positive; the correction is what
#'   lets a Pareto tail win. With fewer than 100 values above the start the
#'   tests cannot tell a stretched exponential from a Pareto tail, and the
#'   status is not `"pareto"`.
#'
#' Otherwise the status is `"not_distinguished"`, alpha and its interval are
#' still given, `reasons` lists each check that failed (a code and a
#' sentence) and the message says the same in words. Samples too small for
#' the procedure (fewer than 40 distinct values) get status `"too_few"`.
#'
#' @section Invariance:
#' The work is done on a copy of the sample scaled by a power of two (near
#' the reciprocal of its median), which is exact; thresholds are scaled
#' back exactly. The answer is therefore the same, to the last bit, for
#' `x` and `x * 2^k`, and the same up to rounding for any other positive
#' multiple; it does not depend on the order of `x`. The replicates are
#' drawn from a stream set by `seed`, the sample size and the number of
#' distinct values (scale-free), and the caller's random-number stream is
#' left as it was.
#'
#' @param x A numeric vector of positive values.
#' @param conf.level Confidence level of the interval for alpha.
#' @param rule The stopping rule: `"forwardstop"`, `"strongstop"` or
#'   `"first"`.
#' @param q The error rate of the rule (false discovery rate for
#'   ForwardStop, family-wise error rate for StrongStop, the level of each
#'   test for `"first"`).
#' @param B Replicates of the procedure for the interval.
#' @param light_alpha Upper end of alpha's interval above which the tail is
#'   not told apart from a light one.
#' @param light_level Level of the tests against a light tail (the
#'   likelihood-ratio test against an exponential tail and the whole-sample
#'   tests of `light_families`).
#' @param light_families The light-tailed families whose fit to the whole
#'   sample means the tail is not told apart from a light one: `"gamma"`,
#'   `"lnorm"`, both (the default) or none (`character(0)`, which also saves
#'   their tests' time).
#' @param seed Seed of the replicates' own random-number stream.
#' @param na.rm Drop missing values from `x` first?
#' @return A `quorlin_tail_start`: a list with
#' * `threshold`: the start; `n_tail`: values at or above it; `n`: the
#'   sample size; `share`: `n_tail / n`;
#' * `estimate` (named `alpha`) and `conf.int` (with attribute
#'   `conf.level`); `level`: T at the start and its standard error;
#'   `second_order`: the extended Pareto fit's `alpha`, `conf.int` and `rho`;
#' * `alternatives`: a data frame of the likelihood-ratio tests against a
#'   lognormal and a Weibull tail (`alternative`, `loglik_ratio` (positive
#'   favours the Pareto tail), Vuong's `statistic` and two-sided `p.value`,
#'   `p_nested` (the one-sided likelihood-ratio p-value of the Pareto limit),
#'   `corrected` (with Schwarz's correction) and `preferred`);
#' * `reasons`: a data frame (`code`, `reason`) of the checks that failed;
#'   `rule_start`: the rule's start before it was moved up;
#' * `status`: `"pareto"`, `"not_distinguished"`, `"not_found"` or
#'   `"too_few"`, and `message`, a sentence saying what the status means;
#' * `light`: the test against a light tail (`xi`, the fitted generalised
#'   Pareto shape; `statistic`; `p.value`) and `whole` and `whole_B`, the
#'   p-values and bootstrap sizes of the whole-sample tests of the
#'   light-tailed families (`NA` where a family was not tested);
#' * `candidates`: a data frame of the candidate starts (`threshold`,
#'   `n_tail`, `T` and its standard error `se`, `alpha` at T, `alpha_ml`
#'   the maximum-likelihood alpha at the candidate,
#'   `fit_level`, the level of the candidate's test, `statistic`, `df`,
#'   `p.value`, `chosen`);
#' * `rule`, `q`, `B`, `data.name` and what the methods need.
#' `coef()` gives alpha, `confint()` its interval (at any level; by default
#' the object's `conf.level`),
#' `tidy()` the candidates, `summary()` a one-row table, `plot()` T against
#' the threshold with the start marked.
#' @references Beirlant, J., Joossens, E. and Segers, J. (2009). Second-order
#'   refined peaks-over-threshold modelling for heavy-tailed distributions.
#'   *Journal of Statistical Planning and Inference*, 139, 2800-2815.
#'
#'   Clauset, A., Shalizi, C. R. and Newman, M. E. J. (2009). Power-law
#'   distributions in empirical data. *SIAM Review*, 51, 661-703.
#'
#'   G'Sell, M. G., Wager, S., Chouldechova, A. and Tibshirani, R.
#'   (2016). Sequential selection procedures and false discovery rate
#'   control. *Journal of the Royal Statistical Society B*, 78, 423-444.
#'
#'   Bader, B., Yan, J. and Zhang, X. (2018). Automated threshold selection
#'   for extreme value analysis via ordered goodness-of-fit tests with
#'   adjustment for false discovery rate. *Annals of Applied Statistics*,
#'   12, 310-329.
#' @seealso [tail_quantile()] and [tail_prob()] for what the tail implies,
#'   [tail_test()] for the test of a given tail.
#' @examples
#' # a lognormal body with a Pareto tail (alpha 1.5) above its 80% quantile
#' set.seed(1)
#' n <- 2000
#' x <- c(rlnorm(0.8 * n), qlnorm(0.8) / runif(0.2 * n)^(1 / 1.5))
#' fit <- tail_start(x)
#' fit
#' confint(fit)
#' plot(fit)
#'
#' # a light tail is not given a confident alpha
#' tail_start(rgamma(2000, 2))$status
#' @export
tail_start <- function(x, conf.level = 0.95,
                       rule = c("forwardstop", "strongstop", "first"),
                       q = 0.1, B = 1000, light_alpha = 20, light_level = 0.05,
                       light_families = c("gamma", "lnorm"), seed = 1L,
                       na.rm = FALSE) {
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  x <- check_sample(x, na.rm = na.rm, min_n = 2)
  check_conf(conf.level)
  rule <- match_choice(rule, c("forwardstop", "strongstop", "first"), "rule")
  check_rate(q, "q")
  check_count(B, "B", min = 99, max = 1e6)
  if (!is.numeric(light_alpha) || length(light_alpha) != 1 || is.na(light_alpha) ||
      light_alpha <= 0) {
    stop_input("`light_alpha` must be a single positive number (Inf to switch the check off).")
  }
  check_rate(light_level, "light_level")
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed)) {
    stop_input("`seed` must be a single finite number.")
  }
  light_families <- check_light_families(light_families)
  s <- sort(x)
  # the whole-sample tests, run only when a start is found
  whole <- function() {
    cs <- canonical(s)$x
    lapply(stats::setNames(light_families, light_families), function(f) {
      run_test(cs, f, conf.level, B = default_B, seed = seed, data_name = data_name)
    })
  }
  tail_start_fit(s, conf.level, rule = rule, q = q, B = B,
                 light_alpha = light_alpha, light_level = light_level,
                 seed = seed, data_name = data_name, whole = whole)
}

check_light_families <- function(fams) {
  if (is.null(fams) || length(fams) == 0) return(character(0))
  if (!is.character(fams) || anyNA(fams)) {
    stop_input("`light_families` must be a character vector of family names, such as c(\"gamma\", \"lnorm\").")
  }
  fams <- unique(vapply(fams, match_family, ""))
  heavy <- setdiff(fams, light_tailed)
  if (length(heavy)) {
    stop_input("`light_families` takes light-tailed families only (%s), not %s.",
               paste0('"', light_tailed, '"', collapse = ", "),
               paste0('"', heavy, '"', collapse = ", "))
  }
  fams
}

check_conf <- function(conf.level) {
  if (!is.numeric(conf.level) || length(conf.level) != 1 || is.na(conf.level) ||
      conf.level <= 0 || conf.level >= 1) {
    stop_input("`conf.level` must be a single number strictly between 0 and 1, such as 0.95.")
  }
  invisible(conf.level)
}

check_rate <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      value <= 0 || value >= 1) {
    stop_input("`%s` must be a single number strictly between 0 and 1.", name)
  }
  invisible(value)
}

# The procedure on a sorted sample s of positive finite values (no checks
# of its arguments: tail_start() and tail_diagnostic() check them). `whole`
# gives the whole-sample tests of the light-tailed families (a named list of
# tests, or a function returning one, called only when a start is found).
tail_start_fit <- function(s, level = 0.95, rule = "forwardstop", q = 0.1,
                           B = 1000L, light_alpha = light_alpha_max, light_level = 0.05,
                           seed = 1L, data_name = "x", whole = list()) {
  n <- length(s)
  # an exact power of two near 1 / median: every product below is exact
  e2 <- -round(log2(s[(n + 1L) %/% 2L]))
  y <- s * 2^e2
  back <- 2^-e2
  out <- structure(list(
    threshold = NA_real_, n_tail = NA_integer_, n = n, share = NA_real_,
    estimate = c(alpha = NA_real_),
    conf.int = structure(c(NA_real_, NA_real_), conf.level = level),
    level = c(value = NA_real_, se = NA_real_),
    status = "too_few", message = NA_character_,
    reasons = data.frame(code = character(0), reason = character(0),
                         stringsAsFactors = FALSE),
    second_order = list(alpha = NA_real_, conf.int = c(NA_real_, NA_real_), rho = epd_rho),
    alternatives = tail_lr_tests(numeric(0), 1),
    light = list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_,
                 whole = stats::setNames(rep(NA_real_, length(light_tailed)), light_tailed),
                 whole_B = stats::setNames(rep(NA_real_, length(light_tailed)), light_tailed)),
    candidates = data.frame(threshold = numeric(0), n_tail = integer(0),
                            T = numeric(0), se = numeric(0), alpha = numeric(0),
                            alpha_ml = numeric(0), fit_level = numeric(0), statistic = numeric(0), df = numeric(0),
                            p.value = numeric(0), chosen = logical(0)),
    rule = rule, q = q, rule_start = NA_real_, B = B, light_alpha = light_alpha,
    light_level = light_level, data.name = data_name,
    scaled = y, scale = back, replicates = NULL), class = "quorlin_tail_start")
  min_start <- 2L * start_floor
  if (n < min_start || sum(diff(y) > 0) + 1L < min_start) {
    out$message <- sprintf(
      "Too few values to find where a tail starts: %d distinct, at least %d are needed.",
      sum(diff(y) > 0) + 1L, min_start)
    return(out)
  }
  g <- start_grid(y)
  e <- curve_engine(y, "pareto", g$u, covariance = TRUE)
  est <- e$estimate
  V <- e$cov
  cnt <- as.integer(e$exceedances)
  tests <- start_tests(cnt, est, V)
  cand <- tests$cand
  p <- tests$p
  m <- length(cand)
  # the rule's start, moved up to where a lognormal or Weibull tail fits no
  # better than the Pareto one
  j_rule <- start_index(p, rule, q)
  mv <- lr_start(y, g$u[cand], cnt[cand], j_rule)
  j <- mv$j
  out$rule_start <- if (j_rule <= m) g$u[cand[j_rule]] * back else NA_real_
  se_all <- sqrt(pmax(diag(V), 0))
  out$candidates <- data.frame(
    threshold = g$u[cand] * back, n_tail = cnt[cand], T = est[cand],
    se = se_all[cand], alpha = pareto_alpha(pmin(pmax(est[cand], 0), 1)),
    alpha_ml = tail_mle_path(y, cnt[cand]),
    fit_level = tests$value, statistic = tests$stat, df = tests$df, p.value = p,
    chosen = seq_len(m) == j)
  # replicates of the whole procedure
  seed_b <- start_seed(n, y, seed)
  reps <- with_local_seed(seed_b, {
    Z <- normal_draws(est, V, B)
    list(Z = Z, u = stats::runif(B), v = stats::runif(B))
  })
  rt <- start_tests(cnt, est, V, Z = reps$Z)
  jb <- start_index(rt$p, rule = rule, q = q)
  # (each replicate's start moved up as far as the sample's was)
  jb[jb <= m] <- pmin(jb[jb <= m] + (j - j_rule), m)
  ok_b <- jb <= m
  lev_b <- rep(NA_real_, B)
  lev_b[ok_b] <- rt$value[cbind(which(ok_b), jb[ok_b])]
  # values at or above the replicate's start: binomial, drawn by inversion
  # from the replicate's own uniform
  cnt_b <- rep(NA_real_, B)
  cnt_b[ok_b] <- stats::qbinom(reps$u[ok_b], n, cnt[cand[jb[ok_b]]] / n)
  # and alpha: the maximum-likelihood alpha at the replicate's start times
  # a draw of its exact pivot (alpha sum(log(x / u)) is gamma with shape
  # k - 1), from the replicate's own uniform
  k_b <- cnt[cand[pmin(jb, m)]]
  alpha_b <- rep(NA_real_, B)
  alpha_b[ok_b] <- out$candidates$alpha_ml[jb[ok_b]] *
    stats::qgamma(reps$v[ok_b], k_b[ok_b] - 1) / k_b[ok_b]
  out$replicates <- data.frame(start = jb, level = lev_b, alpha = alpha_b, n_tail = cnt_b,
                               threshold = ifelse(ok_b, g$u[cand[pmin(jb, m)]], NA_real_))
  if (j > m) {
    out$status <- "not_found"
    out$message <- sprintf(paste0(
      "No Pareto tail found: a flat T is rejected (%s, q = %s) at every ",
      "candidate start, up to the top %d values."), rule_label(rule), format(q),
      cnt[cand[m]])
    return(out)
  }
  u <- g$u[cand[j]]
  z <- y[y >= u]
  out$threshold <- u * back
  out$n_tail <- cnt[cand[j]]
  out$share <- out$n_tail / n
  # T at the start, with its own standard error
  out$level <- c(value = est[cand[j]], se = se_all[cand[j]])
  ta <- tail_alpha_at(z, u, level)
  out$estimate[] <- ta$estimate
  out$conf.int[] <- ta$conf.int
  out$second_order <- list(alpha = ta$epd, conf.int = ta$epd_int, rho = epd_rho)
  out$alternatives <- if (!is.null(mv$lr)) mv$lr else tail_lr_tests(z, u)
  lt <- light_test(z, u)
  if (is.function(whole)) whole <- whole()
  wp <- vapply(whole, function(t) as.numeric(t$p.value), 0)
  wB <- vapply(whole, function(t) as.numeric(t$B %||% NA), 0)
  lt$whole <- lt$whole_B <- out$light$whole
  lt$whole[names(wp)] <- wp
  lt$whole_B[names(wB)] <- wB
  out$light <- lt
  st <- tail_status(lt, out$conf.int, wp, wB, out$alternatives, out$n_tail,
                    light_level, light_alpha)
  out$status <- st$status
  out$reasons <- st$reasons
  out$message <- if (nrow(st$reasons)) {
    sprintf("The data cannot tell a Pareto tail from a light one: %s.",
            paste(st$reasons$reason, collapse = ", and "))
  } else {
    sprintf("A Pareto tail above %s (the top %d values), alpha %s.",
            format(signif(out$threshold, 4)), out$n_tail,
            format(signif(out$estimate, 3)))
  }
  out
}

# The grid of a sorted sample: thresholds at the order statistics with
# n, n / 2^(1/4), ... values at or above them, down to start_floor values.
start_grid <- function(y) {
  n <- length(y)
  k <- unique(round(n / start_step^(0:ceiling(log(n / start_floor, start_step)))))
  k <- k[k >= start_floor]
  u <- unique(y[n - k + 1L])
  list(u = u)
}

# The test of each candidate start: the rows of the grid it uses (itself
# and every second row above, at most start_test_max, down to start_floor
# values), the GLS level (with the sample's covariance) and the residual
# quadratic form (with the covariance a Pareto tail at the candidate's
# alpha would have: null_start_cov()). With Z (a B x m matrix of replicate
# curves), the same for each replicate, with the sample's matrices: p and
# value become B x (candidates) matrices.
start_tests <- function(cnt, est, V, Z = NULL, null_cov = TRUE) {
  m_all <- length(est)
  rows_of <- lapply(seq_len(m_all), function(j) {
    r <- seq(j, m_all, by = 2L)
    r <- r[cnt[r] >= start_floor & is.finite(est[r]) & is.finite(diag(V)[r]) &
             diag(V)[r] > 0]
    utils::head(r, start_test_max)
  })
  cand <- which(vapply(rows_of, length, 0L) >= 3L & cnt >= 2L * start_floor)
  # a candidate tested on the same rows as the one before adds nothing
  keep <- c(TRUE, !vapply(seq_along(cand)[-1], function(i) {
    identical(rows_of[[cand[i]]], rows_of[[cand[i - 1]]])
  }, TRUE))
  cand <- cand[keep]
  mc <- length(cand)
  nb <- if (is.null(Z)) 1L else nrow(Z)
  pm <- matrix(NA_real_, nb, mc)
  vm <- matrix(NA_real_, nb, mc)
  stat <- se <- df <- rep(NA_real_, mc)
  for (i in seq_len(mc)) {
    r <- rows_of[[cand[i]]]
    pv <- pinv_sym(V[r, r, drop = FALSE])
    if (is.null(pv)) next
    w <- drop(pv$inv %*% rep(1, length(r)))
    sw <- sum(w)
    if (!is.finite(sw) || sw <= 0) next
    E <- if (is.null(Z)) matrix(est[r], 1) else Z[, r, drop = FALSE]
    val <- drop(E %*% w) / sw
    qf <- pv
    if (null_cov) {
      a <- pareto_alpha(min(max(sum(w * est[r]) / sw, 0), 1))
      V0 <- null_start_cov(a, length(r))
      q0 <- if (!is.null(V0)) pinv_sym(V0 / cnt[r[1]])
      if (!is.null(q0)) qf <- q0
    }
    w0 <- drop(qf$inv %*% rep(1, length(r)))
    R <- E - drop(E %*% w0) / sum(w0)
    st <- rowSums((R %*% qf$inv) * R)
    d <- qf$rank - 1L
    pm[, i] <- if (d >= 1) stats::pchisq(st, d, lower.tail = FALSE) else 1
    vm[, i] <- val
    stat[i] <- st[1]
    se[i] <- sqrt(1 / sw)
    df[i] <- d
  }
  pm[is.na(pm)] <- 0
  if (is.null(Z)) {
    list(cand = cand, p = pm[1, ], value = vm[1, ], stat = stat, se = se, df = df)
  } else {
    list(cand = cand, p = pm, value = vm)
  }
}

# The covariance of T at counts N, N / sqrt(2), ... (the first `rows`) in
# a Pareto sample of N values, times N: the same matrix serves every
# candidate (a Pareto tail above any threshold is again Pareto), divided by
# its count. Computed by the engine on N evenly spaced quantiles of the
# Pareto distribution, on a grid of alpha (a factor 2^(1/4) apart, cached
# for the session) and interpolated linearly in log alpha.
null_start_cov <- function(alpha, rows) {
  # a level at or below 0 (alpha infinite) takes the largest alpha of the grid
  if (is.na(alpha) || alpha <= 0) return(NULL)
  la <- min(max(log2(alpha), -3), 6) * 4
  lo <- floor(la)
  f <- la - lo
  M <- (1 - f) * null_start_matrix(lo)
  if (f > 0) M <- M + f * null_start_matrix(lo + 1)
  M[seq_len(rows), seq_len(rows), drop = FALSE]
}

null_cache <- new.env(parent = emptyenv())

null_start_matrix <- function(i) {
  key <- as.character(i)
  if (!is.null(null_cache[[key]])) return(null_cache[[key]])
  N <- 8192
  a <- 2^(i / 4)
  y <- ((seq_len(N) - 0.5) / N)^(-1 / a)
  y <- rev(y)
  k <- round(N / sqrt(2)^(0:(start_test_max - 1L)))
  V <- curve_engine(y, "pareto", y[N - k + 1], covariance = TRUE)$cov * N
  null_cache[[key]] <- V
  V
}

# The index of the first candidate not rejected by the rule (length(p) + 1
# when all are rejected), p ordered from the lowest candidate up.
stop_rule <- function(p, rule, q) {
  m <- length(p)
  if (m == 0) return(1L)
  k <- switch(rule,
    forwardstop = {
      f <- cumsum(-log1p(-p)) / seq_len(m)
      hit <- which(f <= q)
      if (length(hit)) max(hit) else 0L
    },
    strongstop = {
      s <- exp(rev(cumsum(rev(log(p) / seq_len(m)))))
      hit <- which(s <= q * seq_len(m) / m)
      if (length(hit)) max(hit) else 0L
    },
    first = {
      hit <- which(p >= q)
      if (length(hit)) hit[1] - 1L else m
    })
  as.integer(k + 1L)
}

rule_label <- function(rule) {
  c(forwardstop = "ForwardStop", strongstop = "StrongStop",
    first = "first acceptance")[[rule]]
}

# B draws of the curve from the normal distribution with mean est and
# covariance V (a B x m matrix), by the symmetric square root of V.
normal_draws <- function(est, V, B) {
  m <- length(est)
  ok <- is.finite(est) & is.finite(diag(V))
  Z <- matrix(NA_real_, B, m)
  if (!any(ok)) return(Z)
  L <- sym_sqrt(V[ok, ok, drop = FALSE])
  E <- matrix(stats::rnorm(B * sum(ok)), sum(ok), B)
  Z[, ok] <- t(L %*% E + est[ok])
  Z
}

# The seed of the replicates: the user's seed, the sample size and the
# number of distinct values; nothing that changes with the scale or the
# order of the sample.
start_seed <- function(n, y, seed) {
  distinct <- sum(diff(y) > 0) + 1
  m <- 2147483647
  as.integer((as.numeric(seed) %% m + n * 40503 + distinct * 65521) %% m)
}

# A generalised Pareto fit to the excesses over u of the values z (all at
# or above u), against an exponential tail: the one-sided likelihood-ratio
# test of shape 0. Scale-free: the excesses are taken relative to u, or,
# where that overflows (values spanning hundreds of orders of magnitude),
# relative to the largest excess (both families have a scale parameter, so
# the test is the same).
light_test <- function(z, u) {
  ex <- (z - u) / u
  if (!all(is.finite(ex))) ex <- (z - u) / (max(z) - u)
  k <- length(ex)
  out <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_)
  if (k < 10 || !any(ex > 0)) return(out)
  sig0 <- mean(ex)
  ll_exp <- -k * log(sig0) - k
  nll <- function(par) {
    sig <- exp(par[1])
    xi <- par[2]
    if (abs(xi) < 1e-8) return(k * log(sig) + sum(ex) / sig)
    t <- 1 + xi * ex / sig
    if (any(t <= 0)) return(1e300)
    k * log(sig) + (1 + 1 / xi) * sum(log(t))
  }
  starts <- list(c(log(sig0), 0.1), c(log(sig0), 0.5), c(log(sig0), -0.1))
  best <- NULL
  for (st in starts) {
    f <- tryCatch(stats::optim(st, nll, control = list(reltol = 1e-12, maxit = 2000)),
                  error = function(e) NULL)
    if (!is.null(f) && (is.null(best) || f$value < best$value)) best <- f
  }
  if (is.null(best)) return(out)
  xi <- best$par[2]
  lr <- max(2 * (-best$value - ll_exp), 0)
  out$xi <- xi
  out$statistic <- lr
  out$p.value <- if (xi > 0) 0.5 * stats::pchisq(lr, 1, lower.tail = FALSE) else 1
  out
}

# ---- methods -----------------------------------------------------------------

#' @rdname tail_start_methods
#' @export
print.quorlin_tail_start <- function(x, digits = 3, ...) {
  cat(sprintf("Where the Pareto tail starts: %s (q = %s) over %d candidate starts, %d values\n",
              rule_label(x$rule), format(x$q), nrow(x$candidates), x$n))
  if (is.finite(x$threshold)) {
    cat(sprintf("  start  %s: the top %d values (%.1f%%)\n",
                format(signif(x$threshold, digits + 1)), x$n_tail, 100 * x$share))
    cat(sprintf("  alpha  %s (%g%% interval %s-%s, allowing for second-order bias)\n",
                format(signif(x$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(x$conf.int[1], digits)), format(signif(x$conf.int[2], digits))))
    cat(sprintf("  light tail: generalised Pareto shape %s, p %s\n",
                format(signif(x$light$xi, digits)), format_p(x$light$p.value)))
    alt <- x$alternatives
    if (any(is.finite(alt$loglik_ratio))) {
      cat(sprintf("  against %s\n", paste(sprintf(
        "%s: log-likelihood ratio %s (Vuong p %s)",
        c(lnorm = "lognormal", weibull = "Weibull")[alt$alternative],
        format(signif(alt$loglik_ratio, digits)), vapply(alt$p.value, format_p, "")),
        collapse = "; ")))
    }
    tested <- names(which(is.finite(x$light$whole)))
    if (length(tested)) {
      cat(sprintf("  whole sample: %s\n", paste(sprintf(
        "%s p %s", family_labels[tested],
        vapply(tested, function(f) format_p(x$light$whole[[f]], x$light$whole_B[[f]]), "")),
        collapse = ", ")))
    }
  }
  cat(sprintf("  status %s: %s\n", x$status, x$message))
  invisible(x)
}

#' Methods for the start of a Pareto tail
#'
#' `coef()` gives alpha at the chosen start, `confint()` its interval at
#' any level (by default the object's `conf.level`; see [tail_start()]). `summary()` gives one row with the start,
#' the tail's size, alpha and its interval, the status and the chosen
#' candidate's test; `tidy()` (a method for the generics package's generic)
#' gives the candidate starts, one row each, and `glance()` the one row of
#' `summary()`. `plot()` draws T at the candidate starts with pointwise 95%
#' intervals, T at every order statistic of the upper sample (a thin grey
#' line, from the top 5000 values at most), the chosen start (a vertical
#' line) and the fitted level above it (dashed), with alpha on the right
#' axis.
#'
#' @param object,x A `quorlin_tail_start`.
#' @param parm Ignored (alpha is the only parameter).
#' @param level Confidence level; by default that of the object.
#' @param digits Significant digits.
#' @param ... Unused; for `plot()`, passed to [graphics::plot()].
#' @return `coef()`: a named number; `confint()`: a 1 x 2 matrix;
#'   `summary()`, `tidy()`, `glance()`: data frames.
#' @examples
#' fit <- tail_start(tailsamples$pareto)
#' coef(fit)
#' confint(fit, level = 0.9)
#' summary(fit)
#' plot(fit)
#' if (requireNamespace("generics", quietly = TRUE)) generics::tidy(fit)
#' @name tail_start_methods
NULL

#' @rdname tail_start_methods
#' @export
coef.quorlin_tail_start <- function(object, ...) object$estimate

#' @rdname tail_start_methods
#' @export
confint.quorlin_tail_start <- function(object, parm, level = attr(object$conf.int, "conf.level"),
                                       ...) {
  check_level(level)
  ci <- if (is.finite(object$threshold)) {
    u <- object$threshold / object$scale
    tail_alpha_at(object$scaled[object$scaled >= u], u, level)$conf.int
  } else c(NA_real_, NA_real_)
  matrix(ci, 1, dimnames = list("alpha", pct_names(level)))
}

#' @rdname tail_start_methods
#' @export
summary.quorlin_tail_start <- function(object, ...) {
  j <- which(object$candidates$chosen)
  pick <- function(v) if (length(j)) v[j] else NA_real_
  data.frame(threshold = object$threshold, n_tail = object$n_tail, n = object$n,
             alpha = unname(object$estimate), lower = object$conf.int[1],
             upper = object$conf.int[2], conf.level = attr(object$conf.int, "conf.level"),
             statistic = pick(object$candidates$statistic),
             df = pick(object$candidates$df), p.value = pick(object$candidates$p.value),
             light_xi = object$light$xi, light_p = object$light$p.value,
             stats::setNames(as.list(object$light$whole), paste0("whole_p_", light_tailed)),
             rule = object$rule, q = object$q, status = object$status,
             stringsAsFactors = FALSE)
}

#' @rdname tail_start_methods
#' @method tidy quorlin_tail_start
#' @rawNamespace S3method(generics::tidy, quorlin_tail_start)
tidy.quorlin_tail_start <- function(x, ...) {
  out <- x$candidates
  rownames(out) <- NULL
  out
}

#' @rdname tail_start_methods
#' @method glance quorlin_tail_start
#' @rawNamespace S3method(generics::glance, quorlin_tail_start)
glance.quorlin_tail_start <- function(x, ...) summary.quorlin_tail_start(x)

#' @rdname tail_start_methods
#' @export
plot.quorlin_tail_start <- function(x, ...) {
  cd <- x$candidates
  if (nrow(cd) == 0) {
    stop_input("Nothing to plot: %s", x$message)
  }
  top <- utils::tail(x$scaled, 5000)
  r <- t_rec(top)
  ru <- r[, 1] * x$scale
  keep <- ru > 0 & is.finite(r[, 2]) & seq_len(nrow(r)) <= nrow(r) - 10
  lo <- pmax(cd$T - 1.96 * cd$se, 0)
  hi <- pmin(cd$T + 1.96 * cd$se, 1)
  old <- graphics::par(mar = c(4.5, 4.5, 2.5, 4.5))
  on.exit(graphics::par(old))
  graphics::plot(cd$threshold, cd$T, log = "x", type = "n",
                 ylim = range(c(lo, hi, r[keep, 2]), na.rm = TRUE),
                 xlab = "candidate start (threshold)", ylab = "T", ...)
  graphics::lines(ru[keep], r[keep, 2], col = "grey70", lwd = 0.7)
  graphics::segments(cd$threshold, lo, cd$threshold, hi, col = "grey40")
  graphics::points(cd$threshold, cd$T, pch = ifelse(cd$p.value < 0.05, 1, 19))
  if (is.finite(x$threshold)) {
    graphics::abline(v = x$threshold, col = "firebrick")
    graphics::segments(x$threshold, x$level[["value"]], max(cd$threshold),
                       x$level[["value"]], lty = 2, col = "firebrick")
  }
  at <- pretty(range(c(lo, hi), na.rm = TRUE))
  at <- at[at > 0 & at < 1]
  graphics::axis(4, at = at, labels = format(signif(pareto_alpha(at), 2)))
  graphics::mtext("alpha", side = 4, line = 3)
  graphics::title(main = sprintf("%s (%s)", x$status,
                                 if (is.finite(x$threshold))
                                   sprintf("alpha %s from the top %d",
                                           format(signif(x$estimate, 3)), x$n_tail)
                                 else "no start"),
                  cex.main = 0.9)
  graphics::legend("topright", bty = "n", cex = 0.8,
                   legend = c("T at candidates (open: p < 0.05)",
                              "T at every order statistic", "start, fitted level"),
                   pch = c(19, NA, NA), lty = c(NA, 1, 2),
                   col = c("black", "grey70", "firebrick"))
  invisible(x)
}

# The start as the tail test of a diagnostic: an "htest" with the fields
# verdict_of() and summary.quorlin_diagnostic() read (statistic, parameter,
# p.value, estimate, conf.int, n, null, reason, tail_threshold, level), plus
# `status` and `message` of the start. The p-value is that of the flat-level
# test at the chosen start (which the rule did not reject, so it is
# selected, not a test of the tail); where no start was found, the reason
# says so and the p-value is that of the highest candidate.
tail_start_as_test <- function(ts) {
  cd <- ts$candidates
  j <- which(cd$chosen)
  if (length(j) == 0 && nrow(cd) > 0) j <- nrow(cd)
  pick <- function(v) if (length(j)) v[j] else NA_real_
  found <- is.finite(ts$threshold)
  out <- list(
    statistic = c("X-squared" = pick(cd$statistic)),
    parameter = c(df = pick(cd$df)),
    p.value = if (found) pick(cd$p.value) else NA_real_,
    estimate = c(alpha = unname(ts$estimate)),
    conf.int = ts$conf.int,
    tail_ly = if (found) {
      u <- ts$threshold / ts$scale
      tail_log_ratios(ts$scaled[ts$scaled >= u], u)
    },
    method = sprintf("Flat-level test of the Pareto family (T statistic) above the start chosen by %s (q = %s)",
                     rule_label(ts$rule), format(ts$q)),
    data.name = ts$data.name,
    level = ts$level,
    thresholds = cd$threshold, estimates = cd$T,
    n = if (found) ts$n_tail else ts$n,
    null = if (found) "chi-square" else NA_character_,
    reason = if (found) NA_character_ else ts$message,
    tail_threshold = ts$threshold,
    status = ts$status, message = ts$message)
  class(out) <- "htest"
  out
}
