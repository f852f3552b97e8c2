# Calibrated answers: a test of each family, an efficient level with its
# standard error, simultaneous bands, and the verdict of the diagnostic.
#
# Everything here rests on the covariance of a curve's estimates across
# thresholds (curve_engine()). Two facts drive the choices:
# * neighbouring thresholds of the default grids share most of their pairs,
#   so their estimates are almost collinear and a covariance over the whole
#   grid is close to singular; the test uses a few thresholds whose counts
#   fall by about sqrt(2) from one to the next, the level of a curve a few
#   whose counts halve;
# * the normal approximation fails in the far tail (few values carry the
#   pairs), where the pointwise bands under-cover and G is biased; the test
#   and the level stop where `normal_min` values are left, and bands beyond
#   that point are marked rather than trusted.

# Fewest values at or above a threshold's anchor (the value itself for T,
# half the pair sum for G, the square root of the pair product for S) for
# the normal approximation to be used.
normal_min <- c(gamma = 400, lnorm = 400, pareto = 200)
# The same for a simultaneous band to be drawn at a threshold.
band_min <- c(gamma = 100, lnorm = 100, pareto = 50)
# Fewest anchor values for a threshold of the bootstrap statistic.
boot_min <- c(gamma = 25, lnorm = 25, pareto = 15)
# Fewest values a test needs at all (the tail's values for T).
test_min_n <- c(gamma = 50, lnorm = 50, pareto = 20)
# From this many values (the tail's, for T) the chi-square null is used;
# below, a parametric bootstrap. T's chi-square runs liberal (7-9% at 5%)
# at 1000 values, and its bootstrap is cheap.
asymptotic_n <- c(gamma = 1000, lnorm = 1000, pareto = 2000)

# Under the chi-square null the test and the fitted level of a curve also
# stop where this share of the sample is left. With a fixed floor the test
# grew liberal with n, the far thresholds' small bias weighing more against
# ever more precise near ones: at 20000 values and 400 anchors, gamma shape
# 5 was rejected 18% of the time at 5% (4% with this rule).
test_depth <- 0.08

# Below this many values (the tail's, for T) the chi-square statistic
# weighs its thresholds with the covariance the fitted family would have
# (null_covariance()) rather than the sample's own. The sample's covariance
# is noisy in the thinner part of the curve, and its errors go with the
# estimates' (a tail that happens to be long raises both): with it the 5%
# test rejected gamma shape 5 at 5000 values 7-8% of the time, lognormal
# sdlog 0.5 6-7%; with the family's, 5.7% and 4.8% (600 samples each).
# From 20000 values on, the floor of the test (8% of the sample) leaves the
# sample's covariance accurate enough.
null_cov_n <- 20000

# Fewest anchor values at the test's last threshold for a sample of n
# values (the tail's, for T).
test_floor <- function(family, n) {
  if (n < asymptotic_n[[family]]) return(boot_min[[family]])
  max(normal_min[[family]], ceiling(test_depth * n))
}

# Fewest anchor values for a threshold of a curve's fitted level.
fit_floor <- function(family, n) {
  max(band_min[[family]], ceiling(test_depth * n))
}

family_labels <- c(gamma = "gamma", lnorm = "lognormal", pareto = "Pareto")

# Rows of a curve, first to last, each with at most half the anchor values
# of the one before, among those flagged `ok`.
separated_rows <- function(counts, ok, ratio = 2) {
  out <- integer(0)
  last <- Inf
  for (i in seq_along(counts)) {
    if (!isTRUE(ok[i])) next
    if (counts[i] <= last / ratio || length(out) == 0) {
      out <- c(out, i)
      last <- counts[i]
    }
  }
  out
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

# Generalised least squares fit of a constant to estimates with covariance
# V: the level, its standard error, and the residual quadratic form with
# rank - 1 degrees of freedom.
gls_level <- function(est, V) {
  m <- length(est)
  if (m == 0 || any(!is.finite(est)) || any(!is.finite(V))) {
    return(list(value = NA_real_, se = NA_real_, stat = NA_real_, df = NA_integer_))
  }
  if (m == 1) {
    return(list(value = est, se = sqrt(max(V[1, 1], 0)) * NA^(V[1, 1] <= 0),
                stat = NA_real_, df = 0L))
  }
  p <- pinv_sym(V)
  if (is.null(p)) {
    return(list(value = NA_real_, se = NA_real_, stat = NA_real_, df = NA_integer_))
  }
  w <- drop(p$inv %*% rep(1, m))
  sw <- sum(w)
  if (!is.finite(sw) || sw <= 0) {
    return(list(value = NA_real_, se = NA_real_, stat = NA_real_, df = NA_integer_))
  }
  value <- sum(w * est) / sw
  r <- est - value
  list(value = value, se = sqrt(1 / sw), stat = drop(t(r) %*% p$inv %*% r),
       df = as.integer(p$rank - 1L))
}

# Quantiles of the family (scale 1) at probabilities pr.
family_quantiles <- function(family, param, pr) {
  switch(family,
    gamma = stats::qgamma(pr, shape = param),
    lnorm = stats::qlnorm(pr, 0, param),
    pareto = (1 - pr)^(-1 / param))
}

# The covariance of a curve's estimates at thresholds that take the shares
# `share` of the pairs (G, S) or have `exceedances` values at or above them
# (T) in a sample of n values, were the sample from the family at `param`:
# the engine's covariance on N = max(2 n, 5000) evenly spaced quantiles of
# the family, at the thresholds with the same shares, times N / n. (With
# N = n the test ran a little liberal for lognormal sdlog 0.5 at 5000
# values, 6.5%; with 2 n, 5.9%; 4 n, 5.8%; 20 n, 5.5%: 1500 samples.)
# The statistics are scale-free, so the scale does not matter. NULL when it
# cannot be computed.
null_covariance <- function(family, param, share, exceedances, n) {
  lim <- switch(family, gamma = c(0.01, 1000), lnorm = c(0.01, 20),
                pareto = c(0.05, 1000))
  if (!is.finite(param)) return(NULL)
  param <- min(max(param, lim[1]), lim[2])
  N <- max(2 * n, 5000)
  y <- family_quantiles(family, param, (seq_len(N) - 0.5) / N)
  if (any(!is.finite(y)) || y[1] <= 0) return(NULL)
  if (family == "pareto") {
    k <- pmin(pmax(round(exceedances / n * N), 2), N)
    u <- y[N - k + 1]
  } else {
    # a share of 1 gets the lowest threshold, where all pairs qualify
    u <- thresholds_for_counts(y, share * N * (N - 1) / 2, family, tol = 1e-3)
  }
  V <- curve_engine(y, family, u, covariance = TRUE)$cov * (N / n)
  if (any(!is.finite(V))) return(NULL)
  V
}

# The test grid of a sample: thresholds whose anchor counts fall by about
# sqrt(2) from the whole sample down to `min_count`, at most 6. (Halving
# gave only two thresholds at 1000 values, blind to a curve that bends back:
# a log-logistic sample was rejected as lognormal 21% of the time, 72% with
# these.)
test_grid <- function(s, family, min_count) {
  n <- length(s)
  k <- max(2L, min(6L, floor(2 * log2(n / min_count)) + 1L))
  default_grid(s, family, n_grid = k, min_count = min(min_count, n))
}

# The statistic of the test on one sample: GLS over the test grid. A curve
# of the same sample whose grid holds the test grid (tail_diagnostic() puts
# it there) already has the estimates and their covariance: the engine's
# results at a threshold do not depend on the other thresholds of a call,
# so taking them from the curve gives the same statistic to the bit.
#
# With `null_cov`, the quadratic form (and its degrees of freedom) uses the
# covariance of the family at the parameter of the fitted level
# (null_covariance()); the level and its standard error stay those of the
# sample's own covariance.
test_statistic <- function(s, family, min_count, threads = NULL, curve = NULL,
                           null_cov = FALSE) {
  u <- test_grid(s, family, min_count)
  rows <- if (!is.null(curve)) match(u, curve$threshold)
  if (!is.null(curve) && !anyNA(rows) && !is.null(attr(curve, "cov"))) {
    est <- curve$estimate[rows]
    V <- attr(curve, "cov")[rows, rows, drop = FALSE]
    share <- curve$share[rows]
    exceed <- curve$exceedances[rows]
  } else {
    e <- curve_engine(s, family, u, covariance = TRUE, threads = threads)
    est <- e$estimate
    V <- e$cov
    share <- e$share
    exceed <- e$exceedances
  }
  ok <- is.finite(est) & is.finite(diag(V)) & diag(V) > 0
  g <- gls_level(est[ok], V[ok, ok, drop = FALSE])
  if (null_cov && is.finite(g$value) && sum(ok) >= 2) {
    # the parameter of the level (some level maps are inverted numerically:
    # run_test() takes it from here)
    g$param <- routines[[family]]$to_param(g$value)
    V0 <- null_covariance(family, g$param, share[ok], exceed[ok], length(s))
    g0 <- if (!is.null(V0)) gls_level(est[ok], V0)
    if (!is.null(g0) && is.finite(g0$stat)) {
      g$stat <- g0$stat
      g$df <- g0$df
    }
  }
  g$thresholds <- u[ok]
  g$estimates <- est[ok]
  g
}

# The thresholds of the test of a sample of n values (sorted: s), or none
# when the test cannot run.
test_thresholds <- function(s, family) {
  n <- length(s)
  if (n < test_min_n[[family]] || length(unique(s)) < 4) return(numeric(0))
  test_grid(s, family, test_floor(family, n))
}

# A grid u with the thresholds `extra` put in: each that u lacks replaces
# the nearest of u's inner thresholds (on the log scale), so the grid keeps
# its length, its ends and about its spacing.
merge_thresholds <- function(u, extra) {
  extra <- extra[!extra %in% u]
  if (length(extra) == 0) return(u)
  drop <- integer(0)
  inner <- if (length(u) > 2) seq(2L, length(u) - 1L) else integer(0)
  for (t in extra) {
    cand <- setdiff(inner, drop)
    if (length(cand) == 0) break
    drop <- c(drop, cand[which.min(abs(log(u[cand]) - log(t)))])
  }
  sort(unique(c(if (length(drop)) u[-drop] else u, extra)))
}

family_level <- function(family, param) {
  switch(family, gamma = gamma_level(param), lnorm = lnorm_level(param),
         pareto = pareto_level(param))
}

simulate_family <- function(n, family, param) {
  switch(family,
    gamma = stats::rgamma(n, shape = param),
    lnorm = stats::rlnorm(n, 0, param),
    pareto = 1 / stats::runif(n)^(1 / param))
}

# Runs `expr` with the random-number stream set by `seed`, then puts the
# caller's stream back as it was.
with_local_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    # restoring an old sample.kind warns each time; the seed restores it
    suppressWarnings(do.call(RNGkind, as.list(old_kind)))
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(seed)
  expr
}

# A seed from `seed` and the sorted sample: a checksum of the bytes of the
# values (exact in double arithmetic up to millions of values), so the same
# sample and seed give the same stream and different samples independent ones.
sample_seed <- function(s, seed) {
  b <- as.numeric(as.integer(writeBin(as.double(s), raw(), endian = "little")))
  w <- (seq_along(b) * 40503) %% 65521 + 1
  m <- 2147483647
  h <- sum(b * w) %% m
  as.integer((h + as.numeric(seed) %% m) %% m)
}

# The part of the sample that is the tail: values at or above a threshold,
# or the largest fraction of them.
tail_part <- function(x, tail_threshold = NULL, tail_fraction = NULL) {
  if (!is.null(tail_threshold) && !is.null(tail_fraction)) {
    stop_input("Give `tail_threshold` or `tail_fraction`, not both.")
  }
  if (!is.null(tail_threshold)) {
    if (!is.numeric(tail_threshold) || length(tail_threshold) != 1 ||
        !is.finite(tail_threshold) || tail_threshold <= 0) {
      stop_input("`tail_threshold` must be a single positive number.")
    }
    return(list(x = x[x >= tail_threshold], threshold = tail_threshold))
  }
  if (!is.numeric(tail_fraction) || length(tail_fraction) != 1 ||
      !is.finite(tail_fraction) || tail_fraction <= 0 || tail_fraction > 1) {
    stop_input("`tail_fraction` must be a single number in (0, 1].")
  }
  s <- sort(x)
  k <- max(1L, round(tail_fraction * length(s)))
  u <- s[length(s) - k + 1]
  list(x = s[s >= u], threshold = u)
}

#' Does a family fit? A test of the flat curve
#'
#' Tests the hypothesis that the sample comes from the family (any scale),
#' that is, that the family's statistic is flat in the threshold. The curve
#' is computed at a few thresholds (at most six) whose numbers of anchoring
#' values fall by about a factor sqrt(2) from one to the next, from the
#' whole sample down to 400 values (G, S) or 200 (T), or to 8% of the sample
#' when that is more (a fixed floor made the test liberal in large samples);
#' a constant level is fitted by generalised least squares with the
#' covariance of the estimates across thresholds, and the statistic is the
#' residual quadratic form
#' \deqn{X^2 = (\hat\theta - \hat c 1)^\top \Sigma^{-1} (\hat\theta - \hat c 1).}
#'
#' From 1000 values on (2000 for T; in the tail, for a tail test) the
#' p-value comes from the chi-square distribution with one degree of freedom
#' fewer than thresholds. Below 20000 values, \eqn{\Sigma} in the quadratic
#' form is then the covariance the fitted family would have at these
#' thresholds (computed on evenly spaced quantiles of it): the sample's own
#' is too noisy in the thinner part of the curve, and made the test liberal.
#' The level and its interval keep the sample's own. Below 1000 values
#' (2000 for T), the normal approximation is too rough in the thinner part
#' of the curve, and the p-value comes from a parametric bootstrap: `B`
#' samples of the same size from the family at the fitted parameter (the
#' statistics are scale-free, so the scale does not matter), with thresholds
#' down to 25 (G, S) or 15 (T) values. The bootstrap draws from its own
#' stream, set by `seed` and the sample's values; the caller's
#' random-number stream is left as it was, so the same sample always gives
#' the same p-value, and different samples are judged against independent
#' bootstrap samples. Under the bootstrap the interval for the parameter is
#' a bootstrap-t interval from the same replicates (the level's bias and the
#' roughness of its standard error at these sizes are taken from them);
#' under the chi-square, a normal interval from the level's standard error.
#'
#' G and S characterise the whole gamma or lognormal distribution; only T
#' is stable in the tail (the values of a Pareto sample above any threshold
#' are again Pareto with the same index). To judge the upper tail only, give
#' `tail_threshold` or `tail_fraction` with `family = "pareto"`.
#'
#' @param x A numeric vector of positive values.
#' @param family One of `"gamma"`, `"lnorm"` (or `"lognormal"`), `"pareto"`;
#'   may be abbreviated.
#' @param tail_threshold,tail_fraction The tail to judge (Pareto only): the
#'   values at or above `tail_threshold`, or the largest `tail_fraction` of
#'   the sample. By default the whole sample.
#' @param conf.level Confidence level of the interval for the parameter.
#' @param B Bootstrap samples for the small-sample p-value.
#' @param seed Seed of the bootstrap's own random-number stream (mixed with
#'   a checksum of the sorted sample).
#' @param na.rm Drop missing values from `x` first?
#' @return An object of class `"htest"`: `statistic` (X-squared),
#'   `parameter` (its degrees of freedom), `p.value`, `estimate` (the
#'   family's shape parameter: `shape`, `sdlog` or `alpha`, from the fitted
#'   level), `conf.int` (for that parameter, with attribute `conf.level`),
#'   `method`,
#'   `data.name`, and `level` (the fitted level and its standard error),
#'   `thresholds`, `estimates` (the curve at the test's thresholds), `n`
#'   (values used), `null` (`"chi-square"` or `"bootstrap"`) and `reason`.
#'   When too few values are left to test (50 for G and S, 20 for T),
#'   `statistic` and `p.value` are `NA` and `reason` says why.
#' @seealso [tail_diagnostic()], whose summary gives the verdict from the
#'   three tests.
#' @examples
#' set.seed(1)
#' x <- 1 / runif(2000)^(1 / 1.5)     # Pareto, alpha = 1.5
#' tail_test(x, "pareto")
#' tail_test(x, "lnorm")
#' tail_test(rivers, "pareto", tail_fraction = 0.25, B = 99)
#' @export
tail_test <- function(x, family = c("gamma", "lnorm", "pareto"),
                      tail_threshold = NULL, tail_fraction = NULL,
                      conf.level = 0.95, B = 199, seed = 1L, na.rm = FALSE) {
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  family <- match_family(family)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  check_level(conf.level)
  check_count(B, "B", min = 19, max = 100000)
  tail <- NULL
  if (!is.null(tail_threshold) || !is.null(tail_fraction)) {
    if (family != "pareto") {
      stop_input(paste0("G and S describe the whole %s distribution, not its ",
                        "tail; judge a tail with family = \"pareto\"."),
                 family_labels[[family]])
    }
    tail <- tail_part(x, tail_threshold, tail_fraction)
    x <- tail$x
    data_name <- sprintf("%s, values at or above %s", data_name,
                         format(signif(tail$threshold, 4)))
  }
  run_test(x, family, conf.level, B, seed, data_name, tail)
}

run_test <- function(x, family, conf.level, B, seed, data_name, tail = NULL,
                     curve = NULL) {
  s <- sorted(x)
  n <- length(s)
  r <- routines[[family]]
  method <- sprintf("Flat-curve test of the %s family (%s statistic)",
                    family_labels[[family]], substr(stat_letter(family), 1, 1))
  out <- list(statistic = c("X-squared" = NA_real_), parameter = c(df = NA_real_),
              p.value = NA_real_, estimate = stats::setNames(NA_real_, r$param),
              conf.int = structure(c(NA_real_, NA_real_), conf.level = conf.level),
              method = method, data.name = data_name,
              level = c(value = NA_real_, se = NA_real_), thresholds = numeric(0),
              estimates = numeric(0), n = n, null = NA_character_,
              reason = NA_character_,
              tail_threshold = if (is.null(tail)) NA_real_ else tail$threshold)
  class(out) <- "htest"
  if (n < test_min_n[[family]] || length(unique(s)) < 4) {
    out$reason <- sprintf("%s needs at least %d %svalues, has %d",
                          substr(stat_letter(family), 1, 1), test_min_n[[family]],
                          if (is.null(tail)) "" else "tail ", n)
    out$method <- paste0(method, "; not assessed: ", out$reason)
    return(out)
  }
  asym <- n >= asymptotic_n[[family]]
  mc <- test_floor(family, n)
  g <- test_statistic(s, family, mc, curve = curve,
                      null_cov = asym && n < null_cov_n)
  if (!is.finite(g$value) || is.na(g$df) || g$df < 1) {
    out$reason <- "too few usable thresholds"
    out$method <- paste0(method, "; not assessed: ", out$reason)
    return(out)
  }
  param <- if (!is.null(g$param)) g$param else r$to_param(g$value)
  z <- stats::qnorm(1 - (1 - conf.level) / 2)
  lv <- pmin(pmax(g$value + c(-z, z) * g$se, 0), 1)
  ci <- sort(r$to_param(lv), na.last = TRUE)
  if (asym) {
    p <- stats::pchisq(g$stat, g$df, lower.tail = FALSE)
    out$null <- "chi-square"
  } else {
    p0 <- min(max(param, 1e-3), 1e3)
    # small samples: one thread per replicate is fastest
    # the stream depends on the sample as well as on `seed`: with one stream
    # for every sample, all samples of a size and shape would be judged
    # against the same B replicates, and the test's size would be that of
    # one draw of the bootstrap's critical value, far from 5% either way
    rep_b <- with_local_seed(sample_seed(s, seed), vapply(seq_len(B), function(b) {
      y <- simulate_family(n, family, p0)
      gb <- test_statistic(sort(y), family, mc, threads = 1L)
      c(gb$stat, gb$value, gb$se)
    }, numeric(3)))
    stats_b <- rep_b[1, is.finite(rep_b[1, ])]
    p <- (1 + sum(stats_b >= g$stat)) / (1 + length(stats_b))
    # the interval: bootstrap-t from the same replicates, since at these
    # sizes the level is biased and its standard error rough
    tb <- (rep_b[2, ] - family_level(family, p0)) / rep_b[3, ]
    tb <- tb[is.finite(tb)]
    if (length(tb) >= 19) {
      a <- (1 - conf.level) / 2
      q <- unname(stats::quantile(tb, c(1 - a, a), type = 6))
      lv <- pmin(pmax(g$value - q * g$se, 0), 1)
      ci <- sort(r$to_param(lv), na.last = TRUE)
    }
    out$null <- "bootstrap"
    out$method <- paste0(method, ", parametric bootstrap")
  }
  out$statistic[] <- g$stat
  out$parameter[] <- g$df
  out$p.value <- p
  out$estimate[] <- param
  out$conf.int[] <- ci
  out$level <- c(value = g$value, se = g$se)
  out$thresholds <- g$thresholds
  out$estimates <- g$estimates
  out
}

# ---- curves: fitted level, simultaneous band ------------------------------

# Adds to a curve: its covariance (when the engine has not), the anchor
# counts, whether the normal approximation holds at each threshold
# (`normal_ok`), a simultaneous band (`sim_lower`, `sim_upper`; NA where the
# normal approximation fails) and the fitted level (attribute "fit").
calibrate_curve <- function(cv, x) {
  a <- attributes(cv)
  family <- a$family
  s <- sorted(x)
  u <- cv$threshold
  counts <- count_anchors(s, u, family)
  V <- a$cov
  cv$normal_ok <- FALSE
  cv$sim_lower <- NA_real_
  cv$sim_upper <- NA_real_
  crit <- NA_real_
  if (is.null(V)) {
    # a grid too large for the whole covariance: the fit from a few of its
    # thresholds, no simultaneous band
    pick <- separated_rows(counts, is.finite(cv$estimate) &
                             counts >= fit_floor(family, length(s)))
    if (length(pick) == 0) pick <- which(is.finite(cv$estimate))[1]
    e <- curve_engine(s, family, u[pick], covariance = TRUE)
    g <- gls_level(e$estimate, e$cov)
    rows <- pick
  } else {
    v <- diag(V)
    usable <- is.finite(cv$estimate) & is.finite(v) & v > 0
    # the floor grows with n: at 5000 values the bands at 100 anchors
    # covered 83-92% (pointwise), the simultaneous band 82-94%
    ok <- usable & counts >= fit_floor(family, length(s))
    cv$normal_ok <- ok
    if (any(ok)) {
      crit <- sup_t_crit(V[ok, ok, drop = FALSE], a$level)
      se <- sqrt(v[ok])
      cv$sim_lower[ok] <- pmax(cv$estimate[ok] - crit * se, 0)
      cv$sim_upper[ok] <- pmin(cv$estimate[ok] + crit * se, 1)
    }
    rows <- separated_rows(counts, usable & counts >= fit_floor(family, length(s)))
    if (length(rows) == 0 && any(usable)) rows <- which(usable)[1]
    g <- gls_level(cv$estimate[rows], V[rows, rows, drop = FALSE])
  }
  attr(cv, "sim_crit") <- crit
  attr(cv, "fit") <- list(value = g$value, se = g$se, stat = g$stat, df = g$df,
                          rows = rows)
  cv
}

# The sup-t critical value: the `level` quantile of max |Z| over the
# thresholds, Z normal with the curve's correlation, from 20000 draws of a
# fixed stream (the caller's stream is untouched).
sup_t_crit <- function(V, level) {
  m <- nrow(V)
  if (m == 1) return(stats::qnorm(1 - (1 - level) / 2))
  d <- sqrt(diag(V))
  R <- V / outer(d, d)
  e <- eigen(R, symmetric = TRUE)
  L <- e$vectors %*% diag(sqrt(pmax(e$values, 0)), m)
  mx <- with_local_seed(20240611L, {
    Z <- matrix(stats::rnorm(20000 * m), m)
    apply(abs(L %*% Z), 2, max)
  })
  max(unname(stats::quantile(mx, level, type = 8)), stats::qnorm(1 - (1 - level) / 2))
}

curve_fit <- function(object) {
  f <- attr(object, "fit")
  if (is.null(f)) stop_input("This curve carries no fitted level; recompute it with tail_curve().")
  f
}

#' Fitted level and parameter of a curve, with confidence intervals
#'
#' The level of a flat curve is estimated efficiently from the whole curve:
#' by generalised least squares with the covariance of the estimates across
#' thresholds, over thresholds whose anchoring values halve from one to the
#' next and where the normal approximation holds (at least 100 values for G
#' and S, 50 for T, and 8% of the sample; else the lowest threshold alone).
#' Its standard error gives a normal interval for the level, and the monotone level maps ([level_maps]) carry it to the
#' family's parameter. The interval assumes the family fits; see
#' [tail_test()].
#'
#' For a curve the thresholds are picked from the curve's own grid; for a
#' diagnostic the parameters are those of its three tests ([tail_test()],
#' the same as in its summary).
#'
#' @param object A `quorlin_curve` or `quorlin_diagnostic`.
#' @param parm Which rows: `"level"` and/or the parameter's name (`"shape"`,
#'   `"sdlog"`, `"alpha"`); for a diagnostic, families or parameter names.
#' @param level Confidence level.
#' @param ... Unused.
#' @return `coef()`: a named vector (the level and the parameter for a curve;
#'   the three parameters for a diagnostic). `confint()`: a matrix with one
#'   row per parameter and columns for the lower and upper limits.
#' @examples
#' cv <- tail_curve(tailsamples$pareto, "pareto", n_grid = 10)
#' coef(cv)
#' confint(cv)
#' d <- tail_diagnostic(tailsamples$gamma, n_grid = 10, order_stats = FALSE)
#' confint(d)
#' @name coef.quorlin_curve
#' @export
coef.quorlin_curve <- function(object, ...) {
  f <- curve_fit(object)
  r <- routines[[attr(object, "family")]]
  stats::setNames(c(f$value, r$to_param(f$value)), c("level", r$param))
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_curve <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  f <- curve_fit(object)
  r <- routines[[attr(object, "family")]]
  z <- stats::qnorm(1 - (1 - level) / 2)
  lv <- f$value + c(-z, z) * f$se
  pv <- sort(r$to_param(pmin(pmax(lv, 0), 1)), na.last = TRUE)
  out <- rbind(lv, pv)
  dimnames(out) <- list(c("level", r$param), pct_names(level))
  if (!missing(parm)) out <- out[parm, , drop = FALSE]
  out
}

#' @rdname coef.quorlin_curve
#' @export
coef.quorlin_diagnostic <- function(object, ...) {
  out <- vapply(diagnostic_tests(object), function(t) t$estimate[[1]], 0,
                USE.NAMES = FALSE)
  stats::setNames(out, c("shape", "sdlog", "alpha"))
}

diagnostic_tests <- function(d) {
  if (is.null(d$tests)) {
    stop_input("This diagnostic carries no tests; recompute it with tail_diagnostic().")
  }
  d$tests
}

#' @rdname coef.quorlin_curve
#' @export
confint.quorlin_diagnostic <- function(object, parm, level = 0.95, ...) {
  check_level(level)
  z <- stats::qnorm(1 - (1 - level) / 2)
  out <- t(vapply(family_names, function(f) {
    t <- diagnostic_tests(object)[[f]]
    lv <- t$level[["value"]] + c(-z, z) * t$level[["se"]]
    sort(routines[[f]]$to_param(pmin(pmax(lv, 0), 1)), na.last = TRUE)
  }, numeric(2)))
  dimnames(out) <- list(c("shape", "sdlog", "alpha"), pct_names(level))
  if (!missing(parm)) {
    parm <- c(gamma = "shape", lnorm = "sdlog", pareto = "alpha",
              shape = "shape", sdlog = "sdlog", alpha = "alpha")[parm]
    out <- out[parm, , drop = FALSE]
  }
  out
}

pct_names <- function(level) {
  a <- (1 - level) / 2
  paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
}

# ---- the diagnostic: tests and verdict -------------------------------------

# Adds the three whole-sample tests and the tail test to a diagnostic.
calibrate_diagnostic <- function(d, x, tail_threshold = NULL, tail_fraction = 0.1,
                                 conf.level = 0.95, B = 199, seed = 1L) {
  for (f in family_names) d[[f]] <- calibrate_curve(d[[f]], x)
  tests <- lapply(family_names, function(f) {
    run_test(x, f, conf.level, B, seed, "x", curve = d[[f]])
  })
  names(tests) <- family_names
  tl <- tail_part(x, tail_threshold, if (is.null(tail_threshold)) tail_fraction)
  tt <- run_test(tl$x, "pareto", conf.level, B, seed, "x", tail = tl)
  d$tests <- tests
  d$tail_test <- tt
  d
}

# The verdict from the three tests at level `alpha`.
verdict_of <- function(tests, alpha = 0.05, tail_test = NULL) {
  fam <- data.frame(family = family_names, status = NA_character_,
                    p_value = vapply(tests, function(t) t$p.value, 0),
                    reason = NA_character_, row.names = NULL,
                    stringsAsFactors = FALSE)
  for (i in seq_along(family_names)) {
    t <- tests[[i]]
    p <- fam$p_value[i]
    if (!is.finite(p)) {
      fam$status[i] <- "not assessed"
      fam$reason[i] <- t$reason
    } else {
      fam$status[i] <- sprintf("%s (p %s)",
                               if (p >= alpha) "consistent" else "rejected",
                               format_p(p))
    }
  }
  assessed <- is.finite(fam$p_value)
  fits <- family_names[assessed & fam$p_value >= alpha]
  labels <- family_labels[fits]
  overall <- if (!any(assessed)) {
    reasons <- unique(fam$reason[!is.na(fam$reason) & nzchar(fam$reason)])
    paste("not assessed:", if (length(reasons)) paste(reasons, collapse = "; ")
                           else "too few values")
  } else if (length(fits) == 0) {
    if (all(assessed)) "none of the three fits" else "none of the assessed families fits"
  } else if (length(fits) == 1) {
    paste("fits:", labels)
  } else if (length(fits) == 2) {
    paste("cannot tell", labels[1], "from", labels[2])
  } else {
    "cannot tell gamma, lognormal and Pareto apart"
  }
  if (any(!assessed) && any(assessed)) {
    overall <- sprintf("%s (%s not assessed)", overall,
                       paste(family_labels[!assessed], collapse = ", "))
  }
  tail <- NULL
  if (!is.null(tail_test)) {
    p <- tail_test$p.value
    tail <- if (!is.finite(p)) {
      sprintf("not assessed: %s", tail_test$reason)
    } else {
      sprintf("Pareto %s (p %s), alpha %s (%s-%s)",
              if (p >= alpha) "consistent" else "rejected", format_p(p),
              format(signif(tail_test$estimate, 3)),
              format(signif(tail_test$conf.int[1], 3)),
              format(signif(tail_test$conf.int[2], 3)))
    }
  }
  list(overall = overall, families = fam, tail = tail, alpha = alpha)
}

format_p <- function(p) {
  if (p < 0.001) "< 0.001" else paste("=", formatC(p, format = "f", digits = 3))
}

# A curve's flatness summary with the fitted level and its interval from the
# generalised least squares fit (when the curve carries one).
calibrated_flatness <- function(cv) {
  s <- flatness(cv)
  f <- attr(cv, "fit")
  if (!is.null(f) && is.finite(f$value)) {
    ci <- stats::confint(cv, level = attr(cv, "level"))
    s$level_fit <- f$value
    s$param <- stats::coef(cv)[[2]]
    s$param_interval <- unname(ci[2, ])
    d <- cv[is.finite(cv$lower) & is.finite(cv$upper), , drop = FALSE]
    s$coverage <- mean(d$lower <= f$value & f$value <= d$upper)
  }
  s
}
