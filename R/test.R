# The flat-curve test of a family: its thresholds, its statistic, its null
# distribution (chi-square or parametric bootstrap) and tail_test().
#
# Everything rests on the covariance of a curve's estimates across
# thresholds (curve_engine()). Neighbouring thresholds of the default grids
# share most of their pairs, so the test uses a few thresholds whose anchor
# counts fall by about sqrt(2) from one to the next; and the normal
# approximation fails in the far tail, so under the chi-square the test stops
# where enough values are left. The measurements behind the constants are in
# validation/REPORT.md.

# Under the chi-square null the test and the fitted level stop where this
# share of the sample is left (a fixed floor made the test liberal with n).
test_depth <- 0.08

# Below this many values (the tail's, for T) the chi-square statistic
# weighs its thresholds with the covariance the fitted family would have
# (null_covariance()) rather than the sample's own, which is noisy in the
# thinner part of the curve.
null_cov_n <- 20000

# Replicates of the parametric bootstrap, by default. One range for B in
# every function of the package.
default_B <- 199L

# Fewest anchor values at the test's last threshold for a sample of n
# values (the tail's, for T).
test_floor <- function(family, n) {
  f <- families[[family]]
  if (n < f$asymptotic_n) return(f$boot_min)
  max(f$normal_min, ceiling(test_depth * n))
}

# Fewest anchor values for a simultaneous band.
fit_floor <- function(family, n) {
  max(families[[family]]$band_min, ceiling(test_depth * n))
}

# The anchor counts of the test grid: from the whole sample down to
# `min_count`, falling by about sqrt(2) from one to the next, at most six.
test_anchors <- function(n, min_count) {
  k <- max(2L, min(6L, floor(2 * log2(n / min_count)) + 1L))
  unique(round(exp(seq(log(n), log(min(min_count, n)), length.out = k))))
}

# The test grid of a sorted sample.
test_grid <- function(s, family, min_count) {
  anchors_grid(s, family, test_anchors(length(s), min_count))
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
  none <- list(value = NA_real_, se = NA_real_, stat = NA_real_, df = NA_integer_)
  m <- length(est)
  if (m == 0 || any(!is.finite(est)) || any(!is.finite(V))) return(none)
  if (m == 1) {
    return(list(value = est, se = sqrt(max(V[1, 1], 0)) * NA^(V[1, 1] <= 0),
                stat = NA_real_, df = 0L))
  }
  p <- pinv_sym(V)
  if (is.null(p)) return(none)
  w <- drop(p$inv %*% rep(1, m))
  sw <- sum(w)
  if (!is.finite(sw) || sw <= 0) return(none)
  value <- sum(w * est) / sw
  r <- est - value
  list(value = value, se = sqrt(1 / sw), stat = drop(t(r) %*% p$inv %*% r),
       df = as.integer(p$rank - 1L))
}

# The covariance of a curve's estimates at thresholds anchored by the
# `anchors` largest values of a sample of n, were the sample from the family
# at `param`: the engine's covariance on N = max(2 n, 5000) evenly spaced
# quantiles of the family, at the thresholds with the same shares of
# anchoring values, times N / n. The statistics are scale-free, so the scale
# does not matter. NULL when it cannot be computed.
null_covariance <- function(family, param, anchors, n) {
  f <- families[[family]]
  if (!is.finite(param)) return(NULL)
  param <- min(max(param, f$param_limits[1]), f$param_limits[2])
  N <- max(2 * n, 5000)
  y <- f$quantile((seq_len(N) - 0.5) / N, param)
  if (any(!is.finite(y)) || y[1] <= 0) return(NULL)
  k <- pmin(pmax(round(anchors / n * N), 2), N)
  u <- anchors_grid(y, family, k)
  if (length(u) != length(anchors)) return(NULL)
  V <- curve_engine(y, family, u, covariance = TRUE)$cov * (N / n)
  if (any(!is.finite(V))) return(NULL)
  V
}

# The statistic of the test on one sorted sample: GLS over the test grid. A
# curve of the same sample whose grid holds the test grid (tail_diagnostic()
# puts it there) already has the estimates and their covariance: the
# engine's results at a threshold do not depend on the other thresholds of a
# call, so taking them from the curve gives the same statistic to the bit.
#
# With `null_cov`, the quadratic form (and its degrees of freedom) uses the
# covariance of the family at the parameter of the fitted level; the level
# and its standard error stay those of the sample's own covariance.
test_statistic <- function(s, family, min_count, threads = NULL, curve = NULL,
                           null_cov = FALSE) {
  m <- test_anchors(length(s), min_count)
  u <- anchors_grid(s, family, m)
  if (length(u) < length(m)) m <- count_anchors(s, u, family)
  rows <- if (!is.null(curve)) match(u, curve$threshold)
  if (!is.null(curve) && !anyNA(rows) && !is.null(attr(curve, "cov"))) {
    est <- curve$estimate[rows]
    V <- attr(curve, "cov")[rows, rows, drop = FALSE]
  } else {
    e <- curve_engine(s, family, u, covariance = TRUE, threads = threads)
    est <- e$estimate
    V <- e$cov
  }
  ok <- is.finite(est) & is.finite(diag(V)) & diag(V) > 0
  g <- gls_level(est[ok], V[ok, ok, drop = FALSE])
  if (null_cov && is.finite(g$value) && sum(ok) >= 2) {
    g$param <- families[[family]]$to_param(g$value)
    V0 <- null_covariance(family, g$param, m[ok], length(s))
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

# The thresholds of the test of a sorted sample, or none when it cannot run.
test_thresholds <- function(s, family) {
  n <- length(s)
  if (!is.null(test_unusable(s, family))) return(numeric(0))
  test_grid(s, family, test_floor(family, n))
}

# Why a sorted sample cannot be tested, or NULL.
test_unusable <- function(s, family, tail = FALSE) {
  f <- families[[family]]
  n <- length(s)
  if (n < f$test_min_n) {
    return(sprintf("%s needs at least %d %svalues, has %d", f$letter,
                   f$test_min_n, if (tail) "tail " else "", n))
  }
  distinct <- sum(diff(s) > 0) + 1
  if (distinct < 4) {
    return(sprintf("%s needs at least 4 distinct values, has %d", f$letter,
                   distinct))
  }
  if (f$multiplies) range_problem(s)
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

# The seed of a test's bootstrap: `seed`, the sample size and the family,
# nothing else. The simulated samples are drawn at the fitted parameter,
# which is free of the data's unit and order and moves continuously with
# the values; so the p-value is the same in any unit and any order, and
# rounding noise in the data cannot switch it to another stream.
test_seed <- function(seed, n, family) {
  m <- 2147483647
  h <- (as.numeric(seed) %% m) * 1000003 + n * 7919 + match(family, family_names)
  as.integer(h %% m)
}

# The part of the sample that is the tail: values at or above a threshold,
# or the largest fraction of them (ties at the cut are all kept).
tail_part <- function(x, tail_threshold = NULL, tail_fraction = NULL) {
  if (!is.null(tail_threshold) && !is.null(tail_fraction)) {
    stop_input("Give `tail_threshold` or `tail_fraction`, not both.")
  }
  s <- sorted(x)
  if (!is.null(tail_threshold)) {
    check_tail_threshold(tail_threshold)
    return(list(x = s[s >= tail_threshold], threshold = tail_threshold))
  }
  if (!is.numeric(tail_fraction) || length(tail_fraction) != 1 ||
      !is.finite(tail_fraction) || tail_fraction <= 0 || tail_fraction > 1) {
    stop_input("`tail_fraction` must be a single number in (0, 1].")
  }
  k <- max(1L, round(tail_fraction * length(s)))
  u <- s[length(s) - k + 1]
  list(x = s[s >= u], threshold = u)
}

#' Does a family fit? A test of the flat curve
#'
#' Tests the hypothesis that the sample comes from the family (any scale),
#' that is, that the family's statistic is flat in the threshold. The curve
#' is computed at a few thresholds (at most six) anchored at order
#' statistics whose numbers fall by about a factor sqrt(2) from one to the
#' next, from the whole sample down to 400 values (G, S) or 200 (T), or to
#' 8% of the sample when that is more; a constant level is fitted by
#' generalised least squares with the covariance of the estimates across
#' thresholds, and the statistic is the residual quadratic form
#' \deqn{X^2 = (\hat\theta - \hat c 1)^\top \Sigma^{-1} (\hat\theta - \hat c 1).}
#'
#' From 1000 values on (2000 for T; in the tail, for a tail test) the
#' p-value comes from the chi-square distribution with one degree of freedom
#' fewer than thresholds. Below 20000 values, \eqn{\Sigma} in the quadratic
#' form is then the covariance the fitted family would have at these
#' thresholds (computed on evenly spaced quantiles of it); the level and its
#' interval keep the sample's own. Below 1000 values (2000 for T) the
#' p-value comes from a parametric bootstrap: `B` samples of the same size
#' from the family at the fitted parameter, with thresholds down to 25 (G,
#' S) or 15 (T) values, and the interval for the parameter is a bootstrap-t
#' interval from the same replicates; its Monte Carlo standard error is
#' reported (`mc_error`), and a p-value at the bootstrap's floor is a bound,
#' printed as one.
#'
#' @section The same answer in any unit and any order:
#' The test works on the sample rescaled by an exact power of two, at
#' thresholds anchored at order statistics, and its bootstrap draws from a
#' stream set by `seed`, the sample size and the family only (the caller's
#' stream is left as it was). So the sample in another unit, or in another
#' order, gets the same answer, and a change in the last digits of the data
#' cannot move the p-value to another stream of replicates.
#'
#' G and S characterise the whole gamma or lognormal distribution; only T
#' is stable in the tail (the values of a Pareto sample above any threshold
#' are again Pareto with the same index). To judge the upper tail only, give
#' `tail_threshold` or `tail_fraction` with `family = "pareto"`.
#'
#' @param x A numeric vector of positive values.
#' @param family One of `"gamma"`, `"lnorm"` (or `"lognormal"`), `"pareto"`;
#'   may be abbreviated. There is no default: name the family to test.
#' @param tail_threshold,tail_fraction The tail to judge (Pareto only): the
#'   values at or above `tail_threshold`, or the largest `tail_fraction` of
#'   the sample. By default the whole sample.
#' @param conf.level Confidence level of the interval for the parameter, in
#'   (0, 1).
#' @param B Bootstrap samples for the small-sample p-value, from 19 to
#'   100000.
#' @param seed Seed of the bootstrap's own random-number stream: a single
#'   whole number.
#' @param na.rm Drop missing values from `x` first?
#' @return An object of class `c("quorlin_test", "htest")`: `statistic`
#'   (X-squared), `parameter` (its degrees of freedom), `p.value`,
#'   `estimate` (the family's shape parameter: `shape`, `sdlog` or `alpha`,
#'   from the fitted level), `conf.int` (for that parameter, with attribute
#'   `conf.level`), `method`, `data.name`, and `level` (the fitted level and
#'   its standard error), `thresholds`, `estimates` (the curve at the test's
#'   thresholds), `n` (values used), `null` (`"chi-square"` or
#'   `"bootstrap"`), `B` (replicates used, `NA` for the chi-square),
#'   `mc_error` (the Monte Carlo standard error of the p-value, 0 for the
#'   chi-square) and `reason`. When the sample cannot be tested (too few
#'   values: 50 for G and S, 20 for T; fewer than 4 distinct values; a range
#'   that pairs of doubles cannot hold), `statistic` and `p.value` are `NA`
#'   and `reason` says why.
#' @seealso [tail_diagnostic()], whose summary gives the verdict from the
#'   three tests.
#' @examples
#' set.seed(1)
#' x <- 1 / runif(2000)^(1 / 1.5)     # Pareto, alpha = 1.5
#' tail_test(x, "pareto")
#' tail_test(x, "lnorm")
#' tail_test(rivers, "pareto", tail_fraction = 0.25, B = 99)
#' @export
tail_test <- function(x, family, tail_threshold = NULL, tail_fraction = NULL,
                      conf.level = 0.95, B = 199, seed = 1L, na.rm = FALSE) {
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  if (missing(family)) {
    stop_input("`family` is missing: name the family to test, one of %s.",
               paste0('"', family_names, '"', collapse = ", "))
  }
  family <- match_family(family)
  x <- check_sample(x, na.rm = na.rm, min_n = 4)
  check_level(conf.level, "conf.level")
  B <- check_B(B)
  seed <- check_seed(seed)
  tail <- NULL
  if (!is.null(tail_threshold) || !is.null(tail_fraction)) {
    if (!families[[family]]$tail_stable) {
      stop_input(paste0("G and S describe the whole %s distribution, not its ",
                        "tail; judge a tail with family = \"pareto\"."),
                 family_labels[[family]])
    }
    tail <- tail_part(x, tail_threshold, tail_fraction)
    x <- tail$x
    data_name <- sprintf("%s, values at or above %s", data_name,
                         format(signif(tail$threshold, 4)))
  }
  cx <- canonical(x)
  out <- run_test(sort(cx$x), family, conf.level, B, seed, data_name, tail)
  test_in_data_units(out, family, cx$e)
}

# The thresholds of a test back in the data's units.
test_in_data_units <- function(t, family, e) {
  t$thresholds <- to_data_units(t$thresholds, family, e)
  t
}

# The test of a sorted sample in canonical units (see canonical()).
run_test <- function(s, family, conf.level, B, seed, data_name, tail = NULL,
                     curve = NULL) {
  n <- length(s)
  f <- families[[family]]
  method <- sprintf("Flat-curve test of the %s family (%s statistic)",
                    f$label, f$letter)
  out <- list(statistic = c("X-squared" = NA_real_), parameter = c(df = NA_real_),
              p.value = NA_real_, estimate = stats::setNames(NA_real_, f$param),
              conf.int = structure(c(NA_real_, NA_real_), conf.level = conf.level),
              method = method, data.name = data_name,
              level = c(value = NA_real_, se = NA_real_), thresholds = numeric(0),
              estimates = numeric(0), n = n, family = family,
              null = NA_character_, B = NA_integer_, mc_error = NA_real_,
              tstar = NULL, reason = NA_character_,
              tail_threshold = if (is.null(tail)) NA_real_ else tail$threshold)
  class(out) <- c("quorlin_test", "htest")
  why <- test_unusable(s, family, tail = !is.null(tail))
  if (!is.null(why)) {
    out$reason <- why
    out$method <- paste0(method, "; not assessed: ", why)
    return(out)
  }
  asym <- n >= f$asymptotic_n
  mc <- test_floor(family, n)
  g <- test_statistic(s, family, mc, curve = curve,
                      null_cov = asym && n < null_cov_n)
  if (!is.finite(g$value) || is.na(g$df) || g$df < 1) {
    out$reason <- "too few usable thresholds"
    out$method <- paste0(method, "; not assessed: ", out$reason)
    return(out)
  }
  param <- if (!is.null(g$param)) g$param else f$to_param(g$value)
  if (asym) {
    p <- stats::pchisq(g$stat, g$df, lower.tail = FALSE)
    out$null <- "chi-square"
    out$mc_error <- 0
  } else {
    p0 <- min(max(param, f$param_limits[1]), f$param_limits[2])
    # small samples: one thread per replicate is fastest
    one <- function() {
      y <- sort(f$simulate(n, p0))
      # a tiny shape can underflow to 0: such a replicate cannot be judged
      if (!(y[1] > 0) || !is.finite(y[n])) return(rep(NA_real_, 3))
      y <- canonical(y)$x
      gb <- if (is.null(test_unusable(y, family))) test_statistic(y, family, mc, threads = 1L)
      if (is.null(gb)) return(rep(NA_real_, 3))
      c(gb$stat, gb$value, gb$se)
    }
    rep_b <- with_local_seed(test_seed(seed, n, family), {
      reps <- vapply(seq_len(B), function(b) one(), numeric(3))
      # near a conventional level the p-value gets more replicates, in
      # blocks of B from the same stream, until its Monte Carlo error
      # cannot move it across (or B reaches five times the request)
      while (ncol(reps) < 5 * B && borderline(reps[1, ], g$stat)) {
        reps <- cbind(reps, vapply(seq_len(B), function(b) one(), numeric(3)))
      }
      reps
    })
    stats_b <- rep_b[1, is.finite(rep_b[1, ])]
    p <- (1 + sum(stats_b >= g$stat)) / (1 + length(stats_b))
    out$B <- length(stats_b)
    out$mc_error <- sqrt(p * (1 - p) / length(stats_b))
    # the interval: bootstrap-t from the same replicates, since at these
    # sizes the level is biased and its standard error rough
    tb <- (rep_b[2, ] - f$level(p0)) / rep_b[3, ]
    out$tstar <- tb[is.finite(tb)]
    out$null <- "bootstrap"
    out$method <- paste0(method, ", parametric bootstrap")
  }
  out$statistic[] <- g$stat
  out$parameter[] <- g$df
  out$p.value <- p
  out$estimate[] <- param
  out$level <- c(value = g$value, se = g$se)
  out$conf.int[] <- test_interval(out, conf.level)
  out$thresholds <- g$thresholds
  out$estimates <- g$estimates
  out
}

# Whether a bootstrap p-value from replicates `reps` is within 2.6 Monte
# Carlo standard errors of 0.05 or 0.01: then another set of replicates
# could move it across.
borderline <- function(reps, stat) {
  reps <- reps[is.finite(reps)]
  B <- length(reps)
  if (B == 0) return(FALSE)
  p <- (1 + sum(reps >= stat)) / (1 + B)
  se <- sqrt(max(p * (1 - p), 0.01 * 0.99) / B)
  any(abs(p - c(0.05, 0.01)) < 2.6 * se)
}

# The interval of a test's parameter at a confidence level: bootstrap-t
# from the test's replicates when it has enough, else normal from the
# level's standard error. The one interval every function reports.
test_interval <- function(t, conf.level) {
  value <- t$level[["value"]]
  se <- t$level[["se"]]
  if (!is.finite(value)) return(c(NA_real_, NA_real_))
  a <- (1 - conf.level) / 2
  q <- if (length(t$tstar) >= 19) {
    unname(stats::quantile(t$tstar, c(1 - a, a), type = 6))
  } else {
    stats::qnorm(c(1 - a, a))
  }
  lv <- pmin(pmax(value - q * se, 0), 1)
  sort(families[[t$family]]$to_param(lv), na.last = TRUE)
}

#' @export
print.quorlin_test <- function(x, ...) {
  y <- x
  class(y) <- "htest"
  y$tstar <- NULL
  if (identical(x$null, "bootstrap") && is.finite(x$p.value)) {
    # keep print.htest from showing a bound as a value
    y$p.value <- NULL
    print(y, ...)
    cat(sprintf("p-value %s (parametric bootstrap, %d replicates; Monte Carlo error %s)\n",
                format_p(x$p.value, x$B), x$B, formatC(x$mc_error, format = "f", digits = 3)))
    return(invisible(x))
  }
  print(y, ...)
  invisible(x)
}
