# The test of a family: tail_test() and the parametric-bootstrap null of
# the whole-curve statistic (whole-curve-design.R), the maximum-likelihood shape
# and its interval.
#
# Each residual of the curve from the level of the fitted shape is
# standardised by its mean and standard deviation over samples simulated
# from the family at that shape (the shape refitted on each), and the
# statistic is the mean of the squared standardised residuals. A
# covariance-weighted (GLS) form over so many thresholds had almost no
# power: estimates at nearby thresholds are nearly collinear and the
# near-null directions of their covariance dominate. The measurements
# behind the design are in validation/REPORT.md.

# Replicates of the parametric bootstrap, by default. One range for B in
# every function of the package.
default_B <- 199L

# Samples of at least twice this many values are tested in groups of about
# this size (see run_test()).
test_group_size <- 1000L

#' Does a family fit? The whole-curve test
#'
#' Tests the hypothesis that the sample comes from the family (any scale):
#' that the family's statistic is flat in the threshold, at the level of the
#' family's maximum-likelihood shape, over the whole range of thresholds,
#' tail included.
#'
#' The curve is compared with the level of the fitted shape at upper
#' thresholds whose anchoring values fall geometrically from a quarter of
#' the sample (half for T) down to 30 values (15 for T), at lower
#' complements (G and S: the mean kernel over the pairs *below* the
#' thresholds of the 1-50% quantiles of the values, flat as well) and over
#' all pairs. Each residual is standardised by its mean and standard
#' deviation over `B` samples of the same size simulated from the family at
#' the fitted shape (the shape refitted on each), and the statistic is the
#' mean of the squared standardised residuals,
#' \deqn{Z^2 = \frac{1}{m}\sum_{j=1}^m \left(\frac{r_j - \bar r_j^*}{s_j^*}\right)^2,}{Z^2 = (1/m) sum_j ((r_j - mean*_j) / sd*_j)^2,}
#' and a second statistic, the contrast between the mean standardised
#' residual of the upper thresholds and that of the lower complements (T:
#' of all pairs), catches a curve that rises or falls across the whole range
#' (as a Weibull sample's G does). The p-value is that of the smaller of the
#' two statistics' p-values, both from the same simulated samples (a
#' parametric bootstrap), and calibrated by them. Near 5% the p-value gets
#' more replicates, up to five times as many, until its Monte Carlo error
#' (`mc_error`) cannot carry it across; a p-value at the bootstrap's floor
#' is a bound, printed as one ("p <= 0.005"), and so is a p-value at the
#' resolution of the replicates in another way: the sample beyond every
#' draw on one of the two statistics, tied with the draw beyond the others
#' on the other ("p <= 0.010"; field `p_bound`). The simulated samples
#' are continuous: heavily rounded data can be rejected for their ties
#' alone, and the functions warn (class `quorlin_warning_ties`) when the
#' share of distinct values is below the share at which ties were measured
#' to move the curves and the tests (`r ties_share_words()`; in between,
#' interpolated on the log of the sample size).
#'
#' From 2000 values on, the sample is split at random (from the test's own
#' stream) into groups of 1000 to 2000 values; the standardised residuals
#' of the groups are summed and divided by the square root of their number,
#' so the statistic keeps its meaning and its power grows with n, while the
#' work grows as n times the group size rather than n squared.
#'
#' The estimate is the maximum-likelihood shape of the whole sample, and its
#' interval the basic bootstrap interval on the log scale from the same
#' simulated samples. The level of that shape is the fitted level every
#' function reports. validation/REPORT.md gives the
#' size, the coverage and the power beside a bootstrap Anderson-Darling
#' test.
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
#' @param x A numeric vector of positive values, or a series (see
#'   [series_input]).
#' @param family One of `"gamma"`, `"lnorm"` (or `"lognormal"`), `"pareto"`;
#'   may be abbreviated. There is no default: name the family to test.
#' @param tail_threshold,tail_fraction The tail to judge (Pareto only): the
#'   values at or above `tail_threshold`, or the largest `tail_fraction` of
#'   the sample. By default the whole sample.
#' @param conf.level Confidence level of the interval for the parameter, in
#'   (0, 1).
#' @param B Samples simulated for the null distribution, from `r B_range[1]`
#'   to `r B_range[2]`.
#' @param seed Seed of the bootstrap's own random-number stream: a single
#'   whole number.
#' @param na.rm Drop missing values from `x` first?
#' @param censored,limit,deductible A record of censored values and
#'   deductibles, as for [tail_start()]: `censored` TRUE where the value is
#'   a lower bound, `limit` the policy or detection limits (a value at its
#'   limit is censored), `deductible` each value's deductible; `x` may be a
#'   right-censored `survival::Surv`. With such a record only T is defined
#'   (above the largest deductible, censored values at their expected
#'   kernels under a Pareto tail): the tests of G and S stop with a classed error giving the reason.
#' @param time,per_year A series' time (see [series_input]): the null's
#'   samples are then series with the data's serial dependence.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return An object of class `c("quorlin_test", "htest")`: `statistic`
#'   (Z-squared), `parameter` (the thresholds used), `p.value`, `estimate`
#'   (the family's maximum-likelihood shape: `shape`, `sdlog` or `alpha`),
#'   `conf.int` (for it, with attribute `conf.level`), `method`,
#'   `data.name`, and `level` (the family's level at that shape and its
#'   standard error), `contrast` (the standardised contrast between upper
#'   and lower thresholds; positive when the curve rises), `thresholds` (the
#'   thresholds of the whole sample at the design's positions; a grouped
#'   sample compares each group at its own; `NA` for all pairs, and where
#'   beyond the largest double in the data's unit),
#'   `residuals` (the standardised residuals), `n` (values used), `family`,
#'   `null` (`"bootstrap"`), `B` (null draws used), `p_bound` (`TRUE` when
#'   the p-value is a bound: the sample lies beyond every draw on one of the
#'   two statistics, the smallest p-value the replicates can give it;
#'   printed "p <= "), `mc_error` (the Monte
#'   Carlo standard error of the p-value), `log_ratios` (the simulated
#'   samples' log shape ratios behind the interval), `groups` (1, or the
#'   number of groups of a large sample), `tail_threshold` (for a tail test)
#'   and `reason`. A tail test reports alpha as [tail_start()] does at that
#'   start: alpha of the level of T over the tail's pairs, and its interval
#'   allowing for second-order bias (see [tail_start()]); it carries the
#'   tail's values (`tail_values`, at or above `tail_start`) for intervals
#'   at other levels. When the sample cannot be tested (too few values: 50 for
#'   G and S, 20 for T, none when `tail_threshold` is above the sample;
#'   fewer than 4 distinct values; a range that pairs of
#'   doubles cannot hold), `statistic` and `p.value` are `NA` and `reason`
#'   says why.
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
                      conf.level = 0.95, B = 199, seed = 1L, na.rm = FALSE,
                      censored = NULL, limit = NULL, deductible = NULL,
                      time = NULL, per_year = NULL, ...) {
  refuse_unused(...)
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  leave_no_new_stream()
  if (missing(family)) {
    stop_input("family", "`family` is missing: name the family to test, one of %s.",
               paste0('"', family_names, '"', collapse = ", "))
  }
  family <- match_family(family)
  rec <- incomplete_sample(x, censored, limit, deductible, na.rm)
  sv <- NULL
  if (!is.null(rec)) {
    x <- record_as_sample(rec, x, family, time, per_year)
    if (is.null(x)) {
      check_level(conf.level, "conf.level")
      return(tail_test_incomplete(rec, family, tail_threshold, tail_fraction, conf.level,
                                  data_name))
    }
  }
  if (is.null(rec)) sv <- series_input(x, time, per_year, na.rm, min_n = 4)
  x <- if (is.null(sv)) check_sample(x, na.rm = na.rm, min_n = 4) else sv$x
  check_level(conf.level, "conf.level")
  B <- check_B(B)
  seed <- check_seed(seed)
  tail <- NULL
  if (!is.null(tail_threshold) || !is.null(tail_fraction)) {
    if (!families[[family]]$tail_stable) {
      stop_input("family", paste0("G and S describe the whole %s distribution, not its ",
                        "tail; judge a tail with `family` = \"pareto\"."),
                 family_labels[[family]])
    }
    tail <- tail_part(x, tail_threshold, tail_fraction)
    x <- tail$x
    data_name <- sprintf("%s, values at or above %s", data_name,
                         format(signif(tail$threshold, 4)))
  }
  # a threshold above the sample leaves no value: the test then says it has
  # too few (there is no unit to find for an empty sample)
  cx <- if (length(x)) canonical(x) else list(x = x, e = 0)
  # (a range S cannot take is the test's `reason`, not a warning)
  if (length(x) >= 4) warn_sample(sorted(cx$x), c("ties", "shifted"))
  dep <- if (!is.null(sv) && length(x)) series_test_dependence(sv$x, tail, cx$e)
  # the tail's start in the unit of its values: the test is made in that
  # unit and put back in the data's in one place (test_in_data_units()); a
  # positive threshold below the smallest double of that unit lies below
  # every value, and the smallest value starts the tail there (as in
  # tail_diagnostic()), the threshold reported as given
  given <- tail$threshold
  if (!is.null(tail)) {
    tail$threshold <- to_canonical_units(tail$threshold, tail_family, cx$e)
    if (length(cx$x) && tail$threshold == 0) tail$threshold <- min(cx$x)
  }
  out <- run_test(sort(cx$x), family, conf.level, B, seed, data_name, tail,
                  dependence = dep)
  if (!is.null(tail)) out <- with_tail_alpha(out, cx$x, tail$threshold, conf.level)
  if (!is.null(sv)) out <- series_test_note(out, sv, dep)
  out <- test_in_data_units(out, family, cx$e)
  if (!is.null(tail)) out$tail_threshold <- given
  out
}

# A curve (in canonical units, s its sorted sample) with its family's
# whole-curve test as attribute "test": the fitted level and interval that
# every function reports.
with_curve_test <- function(cv, s, B = default_B, seed = 1L, data_name = "x",
                            dependence = NULL) {
  attr(cv, "test") <- run_test(s, attr(cv, "family"), attr(cv, "level"), B, seed,
                               data_name, dependence = dependence)
  cv
}

# Adds the three whole-sample tests to a diagnostic whose curves are in
# canonical units (s: the sorted sample in those units), and the test of a
# tail given by `tail_threshold` (in those units) or `tail_fraction`.
with_diagnostic_tests <- function(d, s, tail_threshold = NULL, tail_fraction = NULL,
                                  conf.level = 0.95, B = default_B, seed = 1L,
                                  data_name = "x", dependence = NULL) {
  for (f in family_names) {
    d[[f]] <- with_curve_test(d[[f]], s, B, seed, data_name, dependence$whole)
    release_between_steps(length(s))
  }
  if (!is.null(tail_threshold) || !is.null(tail_fraction)) {
    tl <- tail_part(s, tail_threshold, tail_fraction)
    d$tail_test <- run_test(tl$x, tail_family, conf.level, B, seed, "x", tail = tl,
                            dependence = if (!is.null(dependence)) dependence$tail(tl))
    d$tail_test <- with_tail_alpha(d$tail_test, tl$x, tl$threshold, conf.level)
  }
  d
}

# The part of the sample that is the tail: values at or above a threshold,
# or the largest fraction of them (ties at the cut are all kept).
tail_part <- function(x, tail_threshold = NULL, tail_fraction = NULL) {
  check_exclusive(tail_threshold, tail_fraction, "tail_threshold", "tail_fraction")
  s <- sorted(x)
  if (!is.null(tail_threshold)) {
    check_tail_threshold(tail_threshold)
    return(list(x = s[s >= tail_threshold], threshold = tail_threshold))
  }
  check_fraction(tail_fraction)
  k <- max(1L, round(tail_fraction * length(s)))
  u <- s[length(s) - k + 1]
  list(x = s[s >= u], threshold = u)
}

# Why a sorted sample cannot be tested, or NULL.
test_unusable <- function(s, family, tail = FALSE) {
  f <- families[[family]]
  n <- length(s)
  if (n < f$test_min_n) {
    return(sprintf("%s needs at least %d %svalues, has %d", f$letter,
                   f$test_min_n, if (tail) "tail " else "", n))
  }
  distinct <- distinct_sorted(s)
  if (distinct < 4) {
    return(sprintf("%s needs at least 4 distinct values, has %d", f$letter,
                   distinct))
  }
  if (f$multiplies) range_problem(s)
}

# The test of a sorted sample in canonical units (see canonical()).
#
# Up to 2 test_group_size - 1 values the sample is one group, and the null is
# the parametric bootstrap itself: B samples of size n from the family at
# the fitted shape. A larger sample is split (by a permutation drawn from
# the test's own stream) into k = floor(n / test_group_size) groups of g or
# g + 1 values, g = floor(n / k): the pairs visited grow as n g rather than
# n^2. Each group's standardised residuals come from the same bootstrap of
# size g, and their sum over the groups divided by sqrt(k) has the
# correlation of one group's; the statistic is its mean square. Its null
# draws sum k bootstrap columns drawn at random, plus sqrt(k / nb) times one
# more, for the error of the bootstrap's own means, which the sum over
# groups carries k times; with nb = max(B, k) bootstrap samples that term
# at most doubles the null's variance, so the power keeps growing with n,
# and the bootstrap costs no more than the groups.
run_test <- function(s, family, conf.level, B, seed, data_name, tail = NULL,
                     dependence = NULL) {
  n <- length(s)
  f <- families[[family]]
  method <- sprintf("Whole-curve test of the %s family (%s statistic)",
                    f$label, f$letter)
  out <- new_test(family, n, method, data_name, conf.level,
                  if (is.null(tail)) NA_real_ else tail$threshold)
  not_assessed <- function(why) {
    out$reason <- why
    out$method <- paste0(method, "; not assessed: ", why)
    out
  }
  why <- test_unusable(s, family, tail = !is.null(tail))
  if (!is.null(why)) return(not_assessed(why))
  shape <- f$ml(s)  # (a vector is one sample: no copy made a matrix)
  if (!is.finite(shape) || shape <= 0) {
    return(not_assessed("the shape cannot be estimated"))
  }
  # the null's shape, to 8 significant digits: the gamma generator rejects
  # draws, so a shape that moved in its last bits (the data in another unit)
  # could shift its whole stream
  ps <- signif(min(max(shape, f$param_limits[1]), f$param_limits[2]), 8)
  k <- max(1L, n %/% test_group_size)
  g <- n %/% k
  # the null's memory, refused up front beyond what the process may have
  dg <- test_design(g, family)
  per <- test_null_bytes_per_replicate(length(dg$up) + length(dg$lo) + 1)
  check_memory_for("B", max(B, k), per)
  run <- with_local_seed(test_seed(seed, n, family), {
    # groups of g or g + 1 values, one after another in a permutation of
    # the sample (the compiled bins sort each group themselves)
    sizes <- if (k == 1) n else g + (seq_len(k) <= n - k * g)
    # (a series: blocks of consecutive values, its order being data)
    obs <- group_residuals(if (k == 1) s else if (!is.null(dependence)) dependence$values
                           else s[sample.int(n)], sizes, family)
    # (the permuted copy returned before the null's draws make theirs)
    release_between_steps(n)
    nb <- max(B, k)
    # (in blocks of columns: the same draws in the same order, with a check
    # for an interrupt between blocks; see blocks.R)
    draw <- function(nb) {
      parts <- in_column_blocks(nb, g, function(from, count) {
        Y <- if (is.null(dependence)) matrix(f$simulate(g * count, ps), g, count) else
          series_null_sample(dependence, family, g, count, ps)
        # a tiny shape can underflow to 0: such a replicate cannot be
        # judged, and is left out (the sample itself had no such value)
        good <- colSums(!(Y > 0) | !is.finite(Y)) == 0
        if (!any(good) && count < nb) return(NULL)
        sample_residuals(Y[, good, drop = FALSE], family, dg)
      })
      parts <- parts[!vapply(parts, is.null, TRUE)]
      if (length(parts) == 0) {
        return(sample_residuals(matrix(0, g, 0), family, dg))
      }
      if (length(parts) == 1) return(parts[[1]])
      list(resid = do.call(cbind, lapply(parts, `[[`, "resid")),
           shape = unlist(lapply(parts, `[[`, "shape"), use.names = FALSE))
    }
    rb <- draw(nb)
    res <- bootstrap_p_value(obs$resid, rb$resid, k, dg)
    # near a conventional level the p-value gets more replicates, in blocks
    # from the same stream, until its Monte Carlo error cannot move it
    # across (or the replicates reach five times the first block)
    # (as far as the memory allows)
    while (!is.null(res) && ncol(rb$resid) < 5 * nb && borderline(res$p, res$B) &&
           (ncol(rb$resid) + nb) * per < max(memory_headroom(), 1e8)) {
      more <- draw(nb)
      rb$resid <- cbind(rb$resid, more$resid)
      rb$shape <- c(rb$shape, more$shape)
      res <- bootstrap_p_value(obs$resid, rb$resid, k, dg)
    }
    list(res = res, shape_b = rb$shape)
  })
  res <- run$res
  out$estimate[] <- shape
  out$level[["value"]] <- f$level(shape)
  if (is.null(res)) return(not_assessed("too few usable thresholds or null samples"))
  p <- res$p
  # the shape's interval: the basic bootstrap on the log scale, from
  # samples of g values, scaled to n
  sb <- run$shape_b[is.finite(run$shape_b) & run$shape_b > 0]
  scale <- sqrt(g / n)
  out$statistic[] <- res$stat
  out$parameter[] <- sum(res$use)
  out$p.value <- p
  out$B <- res$B
  out$p_bound <- res$bound
  out$mc_error <- sqrt(p * (1 - p) / res$B)
  out$contrast <- res$contrast
  out$null <- "bootstrap"
  out$groups <- k
  out$method <- paste0(method, if (k == 1) ", parametric bootstrap" else
    sprintf(", parametric bootstrap over %d groups of about %d values", k, g))
  if (!is.null(dependence)) {
    out$method <- paste0(out$method, sprintf(
      ", null series keeping the data's dependence (Gaussian copula, autoregression of order %d)",
      dependence$order))
    out$dependence <- dependence[c("ar", "order")]
  }
  out$log_ratios <- log(sb / ps) * scale
  out$level <- c(value = f$level(shape),
                 se = stats::sd(level_of_shape(family, sb)) * scale)
  out$conf.int[] <- test_interval(out, conf.level)
  d <- test_design(n, family)
  # (G and S: just below the anchor's map, as the compiled bins put them)
  u <- below_anchor(family, s[d$pos[c(d$up, d$lo)] + 1], "bins")
  out$thresholds <- c(u, NA_real_)[res$use]
  out$residuals <- res$z
  out
}

# For each column of z, the sum of k columns of z drawn at random: the
# draws of k calls of sample.int(nb, nb, replace = TRUE), taken in batches
# of rounds from the same stream, and added in the compiled code round by
# round (each sum the same chain of additions as k matrices added in R, with
# no matrix made per round).
drawn_column_sums <- function(z, k) {
  nb <- ncol(z)
  sums <- matrix(0, nrow(z), nb)
  batch <- max(1L, 2^22 %/% nb)
  done <- 0
  while (done < k) {
    m <- min(batch, k - done)
    check_interrupt()
    idx <- sample.int(nb, m * nb, replace = TRUE)
    sums <- .Call(`_quorlin_add_drawn_columns`, sums, z, idx)
    done <- done + m
  }
  sums
}

# The statistics and the p-value from the residuals of the groups `obs` (a
# column each, k of them) and of the bootstrap samples `boot` (a column
# each), the design `d` saying which rows are upper thresholds and which
# lower complements; NULL with fewer than two usable thresholds.
#
# Two statistics of the standardised residuals z: their mean square (any
# departure) and the squared contrast between the mean z of the upper
# thresholds and that of the lower complements (T: the curve over all
# pairs), scaled by its null standard deviation: a curve that rises or falls
# across the whole range, as a Weibull sample's G does. The p-value is that
# of the smaller of their two bootstrap p-values, calibrated by the same
# null draws (each draw's p-values from its rank among the draws).
bootstrap_p_value <- function(obs, boot, k, d) {
  boot <- boot[, colSums(is.finite(boot)) == nrow(boot), drop = FALSE]
  nb <- ncol(boot)
  use <- rowSums(is.finite(obs)) == ncol(obs)
  if (nb < 19 || sum(use) < 2) return(NULL)
  # one group: the sample is standardised together with the draws and
  # ranked among them, so that under the family the sample and the draws
  # are exchangeable; groups: the draws alone standardise (the sample's k
  # columns would pull the means towards an alternative)
  pool <- if (k == 1) cbind(obs, boot) else boot
  mu <- rowMeans(pool)
  sdv <- sqrt(rowMeans((pool - mu)^2))
  use <- use & is.finite(sdv) & sdv > 0
  if (sum(use) < 2) return(NULL)
  zb <- (boot[use, , drop = FALSE] - mu[use]) / sdv[use]
  z <- rowSums((obs[use, , drop = FALSE] - mu[use]) / sdv[use]) / sqrt(k)
  if (k > 1) {
    # sums of k columns drawn at random, and sqrt(k / nb) times one more
    zb <- drawn_column_sums(zb, k) / sqrt(k) +
      sqrt(k / nb) * zb[, sample.int(nb, nb, replace = TRUE), drop = FALSE]
  }
  # the contrast: upper rows against lower complements (or all pairs)
  rows <- c(rep("up", length(d$up)), rep("lo", length(d$lo)), "all")[use]
  lower <- if (any(rows == "lo")) "lo" else "all"
  w <- (rows == "up") / max(sum(rows == "up"), 1) - (rows == lower) / max(sum(rows == lower), 1)
  cb <- drop(crossprod(w, zb))
  sc <- sqrt(mean(cb^2))
  contrast <- sum(w * z) / sc
  # the sample first, then the draws: each one's p-value for either
  # statistic from its rank among all nb + 1, the smaller of the two, and
  # the sample's p-value from its rank in that
  ms <- c(mean(z^2), colMeans(zb^2))
  c2 <- c(contrast^2, (cb / sc)^2)
  p_all <- function(v) (nb + 2 - rank(v, ties.method = "min")) / (nb + 1)
  q <- pmin(p_all(ms), p_all(c2))
  # a sample more extreme than every draw on either statistic has the
  # smallest q there is: its p-value (how many share that q) is then the
  # resolution of the replicates, a bound rather than an estimate
  list(stat = ms[1], contrast = contrast, p = sum(q <= q[1]) / (nb + 1), B = nb,
       bound = q[1] <= 1 / (nb + 1), use = use, z = z)
}

# Whether a bootstrap p-value p from B replicates is within 2.6 Monte Carlo
# standard errors of 0.05, the level of the verdict: then another set of
# replicates could move it across.
borderline <- function(p, B) {
  B > 0 && abs(p - 0.05) < 2.6 * sqrt(p * (1 - p) / B)
}

# The interval of a test's parameter at a confidence level: the basic
# bootstrap interval of the maximum-likelihood shape on the log scale, from
# the test's replicates. The one interval every function reports.
test_interval <- function(t, conf.level) {
  if (!is.null(t$tail_values)) {
    return(tail_alpha_at(t$tail_values, t$tail_start, conf.level, t$tail_level)$conf.int)
  }
  shape <- t$estimate[[1]]
  lr <- t$log_ratios
  if (!is.finite(shape) || length(lr) < 19) return(c(NA_real_, NA_real_))
  a <- (1 - conf.level) / 2
  unname(shape / exp(stats::quantile(lr, c(1 - a, a), type = 6)))
}
