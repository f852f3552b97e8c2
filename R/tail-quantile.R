# What the tail implies: quantiles beyond the data and probabilities of
# exceeding a level, from the start and alpha of tail_start(), with
# intervals from its replicates of the whole procedure; where it found no
# Pareto tail, from the model tail_model_of() chooses (tail-model-*.R).

#' High quantiles and exceedance probabilities of the tail
#'
#' `tail_quantile()` and `tail_prob()` answer from the model the evidence
#' supports (see the section below). Where [tail_start()] found a Pareto
#' tail (status `"pareto"`), `tail_quantile()` extrapolates beyond the
#' data from its start (Weissman's estimator): with \eqn{u}{u} the start,
#' \eqn{k}{k} the values at or above it out of \eqn{n}{n} and
#' \eqn{\alpha}{alpha} the tail index, the quantile at probability \eqn{p}{p} is
#' \deqn{q_p = u \left(\frac{k}{n(1 - p)}\right)^{1/\alpha}.}{q_p = u (k / (n (1 - p)))^(1 / alpha).}
#' `tail_prob()` gives the probability of exceeding a level \eqn{x \ge u}{x >= u},
#' \eqn{(k/n)(x/u)^{-\alpha}}{(k/n) (x/u)^(-alpha)}.
#'
#' The intervals carry the uncertainty of the start, of alpha and of the
#' share of values above the start: each replicate of the procedure in
#' [tail_start()] has its own start, binomial number of values above it
#' and alpha (the sample's alpha at its start times a draw of the exact
#' pivot of a Pareto tail's alpha), and so its own quantile; the interval
#' is the percentile interval of these. A replicate whose start lies above
#' the quantile (or level) answers from the body as the sample does below
#' its start: with the order statistic at a rank drawn from its binomial
#' distribution (the share above the level, from its Clopper-Pearson
#' distribution). Replicates that found no start are left out: the
#' intervals are those of a tail that was found. Quantiles at probabilities for which
#' more than \eqn{k}{k} values lie above (inside the body) are the sample's
#' order statistics (type 1) with a distribution-free interval from the
#' binomial distribution of their ranks; probabilities of levels below the
#' start are the sample's share above the level, with the Clopper-Pearson
#' interval.
#'
#' @section Which model answers:
#' * The Pareto tail, where [tail_start()] gives it status `"pareto"`, as
#'   above.
#' * Otherwise (no Pareto tail found, or one not told apart from a light
#'   tail, or a sample too small for the start), a family fitted to the
#'   whole sample by maximum likelihood, the lognormal or the gamma, whose
#'   whole-curve test ([tail_test()], 199 replicates; samples of 50 values
#'   or more) does not reject it at 5\%; of two, the one with the larger
#'   p-value. Its estimate answers, with the profile-likelihood interval of
#'   the quantile (probability) joined with the generalised Pareto's below:
#'   at the sizes where no Pareto tail is found the whole-curve test rarely
#'   rejects a family whose tail is too light, and the family's interval
#'   alone then misses (validation/SHORT-SAMPLES.md). Below the generalised
#'   Pareto's threshold, the family's interval is joined with the sample's
#'   own.
#' * Otherwise a generalised Pareto distribution fitted by maximum
#'   likelihood to the excesses of the top \eqn{k}{k} values over the next
#'   value \eqn{u}{u}, \eqn{k}{k} half the sample (at least 20, at most
#'   \eqn{10\sqrt n}{10 sqrt(n)}): the quantile at \eqn{p}{p} is
#'   \eqn{u + (\sigma/\xi)((k / (n(1 - p)))^\xi - 1)}{u + (sigma / xi) ((k / (n (1 - p)))^xi - 1)},
#'   with its profile-likelihood interval (the deviance referred to
#'   \eqn{F(1, k)}{F(1, k)}, the square of Student's t, a small-sample
#'   form of the chi-square with one degree of freedom); an upper end the
#'   profile never reaches is `Inf`. Below \eqn{u}{u} the sample answers, as
#'   below a Pareto tail's start.
#' * No model, where the sample has fewer than 30 distinct values: the
#'   rows beyond the data are `NA` (method `"none"`) and a warning says why.
#'
#' The column `method` says which model answered each row (`"pareto"`,
#' `"lnorm"`, `"gamma"`, `"gpd"`, `"empirical"` or `"none"`), `status` the
#' start's status. The attribute `model` holds the choice: `model`,
#' `reason` (`"pareto_tail"`, `"family_not_rejected"`, `"no_family"`,
#' `"too_few_distinct"`, `"no_fit"`), `message` (the same in words, which
#' `print()` adds below the rows), `start_status`, `tests` (the whole-curve
#' tests' p-values, or why a family was not tested), `gpd` (its
#' `threshold`, `n_tail`, `shape` and `scale`, in the data's units) and
#' `whole` (the family's parameters). In validation/SHORT-SAMPLES.md (n =
#' 40, 75, 150) every sample is answered and the 95\% intervals of the 99\%
#' quantile cover it in 91.5-97.8\% of the samples of every cell, as often as
#' extRemes' and evd's generalised Pareto fits at the same threshold or more
#' in every cell.
#'
#' @param x A numeric vector of positive values, a series (a `ts`, or
#'   `time =` or `per_year =` in `...`; see [series_input]), whose
#'   intervals then allow for clusters of extremes, or a `quorlin_tail_start`
#'   from [tail_start()] (then `...` must be empty).
#' @param probs Probabilities in (0, 1).
#' @param q Levels, in the units of `x`.
#' @param conf.level Confidence level of the intervals: by default that of
#'   the `quorlin_tail_start` given as `x`, or 0.95.
#' @param ... Passed to [tail_start()] when `x` is a sample (e.g. `rule`, `B`,
#'   `na.rm`, `time`, `per_year`); with a `quorlin_tail_start` as `x`, any
#'   argument here is an error naming it (the tail start's arguments were
#'   fixed when it was made).
#' @return A data frame (class `quorlin_tail_answer`) with one row per
#'   probability (level): `prob` (or `q`), `estimate`, `lower`, `upper`,
#'   `method`, `status`; its attribute `model` says which model answered and
#'   why (see above).
#' @seealso [tail_start()].
#' @examples
#' set.seed(1)
#' x <- c(rlnorm(1600), qlnorm(0.8) / runif(400)^(1 / 1.5))
#' fit <- tail_start(x)
#' tail_quantile(fit, c(0.9, 0.99, 0.999))
#' tail_prob(fit, c(10, 100))
#' # the true 99.9% quantile: qlnorm(0.8) * (0.2 / 0.001)^(1 / 1.5)
#'
#' # a short sample: no Pareto tail is found, and another model answers
#' tail_quantile(rivers[1:60], 0.99)
#' @export
tail_quantile <- function(x, probs = c(0.99, 0.999), conf.level = NULL, ...) {
  leave_no_new_stream()
  check_open_probs(probs)
  conf.level <- conf_of(x, conf.level)
  check_level(conf.level, "conf.level")
  fit <- as_tail_start(x, conf.level, ...)
  tm <- tail_model_of(fit)
  warn_answer(tm, fit)
  if (has_censored_tail(fit)) return(censored_quantile(fit, probs, conf.level))
  info <- answer_model_info(tm, fit)
  if (tm$model != "pareto") {
    return(new_tail_answer(model_rows(tm, fit, "quantile", probs, conf.level), info))
  }
  n <- fit$n
  a <- (1 - conf.level) / 2
  out <- data.frame(prob = probs, estimate = NA_real_, lower = NA_real_,
                    upper = NA_real_, method = NA_character_, status = fit$status,
                    stringsAsFactors = FALSE)
  found <- is.finite(fit$threshold)
  k <- if (found) fit$n_tail else 0L
  for (i in seq_along(probs)) {
    p <- probs[i]
    if (n * (1 - p) >= k || !found) {
      if (n * (1 - p) < 1) {
        out$method[i] <- "pareto"
        next
      }
      # an order statistic and the ranks that cover the quantile
      out$estimate[i] <- start_order_stats(fit, max(1L, ceiling(n * p)))
      r <- quantile_ranks(n, p, c(a, 1 - a))
      out$lower[i] <- if (r[1] >= 1) start_order_stats(fit, r[1]) else NA_real_
      out$upper[i] <- if (r[2] <= n) start_order_stats(fit, r[2]) else NA_real_
      out$method[i] <- "empirical"
    } else {
      out$estimate[i] <- fit$threshold * (k / (n * (1 - p)))^(1 / fit$estimate[[1]])
      rb <- fit$replicates
      al <- rb$alpha
      qb <- rb$threshold * (rb$n_tail / (n * (1 - p)))^(1 / al)
      # a replicate whose start lies above the quantile answers from the
      # body, as the sample does below its start (one that found no start
      # is left out: NA)
      body <- is.finite(rb$threshold) & n * (1 - p) >= rb$n_tail
      qb[body] <- body_quantile_draws(fit, p, replicate_strata(nrow(rb))[body])
      ci <- finite_quantiles(qb, c(a, 1 - a))
      out$lower[i] <- ci[1]
      out$upper[i] <- ci[2]
      out$method[i] <- "pareto"
    }
  }
  new_tail_answer(per_payment(out, fit), info)
}

#' @rdname tail_quantile
#' @export
tail_prob <- function(x, q, conf.level = NULL, ...) {
  leave_no_new_stream()
  check_positive_values(q, "q")
  conf.level <- conf_of(x, conf.level)
  check_level(conf.level, "conf.level")
  fit <- as_tail_start(x, conf.level, ...)
  tm <- tail_model_of(fit)
  warn_answer(tm, fit)
  if (has_censored_tail(fit)) return(censored_prob(fit, q, conf.level))
  info <- answer_model_info(tm, fit)
  if (tm$model != "pareto") {
    return(new_tail_answer(model_rows(tm, fit, "prob", q, conf.level), info))
  }
  n <- fit$n
  a <- (1 - conf.level) / 2
  out <- data.frame(q = q, estimate = NA_real_, lower = NA_real_, upper = NA_real_,
                    method = NA_character_, status = fit$status,
                    stringsAsFactors = FALSE)
  found <- is.finite(fit$threshold)
  for (i in seq_along(q)) {
    v <- q[i]
    if (!found || v < fit$threshold) {
      m <- start_count_above(fit, v)
      out$method[i] <- "empirical"
      if (is.na(m)) next
      out$estimate[i] <- m / n
      ci <- body_prob_draws(m, n, c(a, 1 - a))
      out$lower[i] <- ci[1]
      out$upper[i] <- ci[2]
    } else {
      out$estimate[i] <- fit$n_tail / n * (v / fit$threshold)^(-fit$estimate[[1]])
      rb <- fit$replicates
      al <- rb$alpha
      pb <- rb$n_tail / n * (v / rb$threshold)^(-al)
      pb <- pmin(pb, 1)
      # a replicate whose start lies above the level answers with the
      # sample's share above it
      body <- is.finite(rb$threshold) & v < rb$threshold
      pb[body] <- body_prob_draws(start_count_above(fit, v), n, replicate_strata(nrow(rb))[body])
      ci <- finite_quantiles(pb, c(a, 1 - a))
      out$lower[i] <- ci[1]
      out$upper[i] <- ci[2]
      out$method[i] <- "pareto"
    }
  }
  new_tail_answer(per_payment(out, fit), info)
}

# The confidence level: as given, else that of a tail start, else 0.95.
conf_of <- function(x, conf.level) {
  if (!is.null(conf.level)) return(conf.level)
  if (inherits(x, "quorlin_tail_start")) attr(x$conf.int, "conf.level") else 0.95
}

# A fitted tail start takes no arguments of tail_start(); a sample takes
# them all but `x` and `conf.level`. Anything else is refused in the name
# of the caller (tail_quantile() or tail_prob()).
as_tail_start <- function(x, conf.level, ...) {
  call <- user_call(sys.call(-1L))
  fn <- call_name(call)
  exprs <- as.list(substitute(list(...)))[-1L]
  given <- names(exprs)
  if (is.null(given)) given <- rep("", length(exprs))
  own <- c("x", setdiff(names(formals(sys.function(-1L))), c("x", "...")))
  if (inherits(x, "quorlin_tail_start")) {
    if (length(exprs)) stop_unused(given, exprs, fn, own, NULL, call)
    return(check_top_answer(check_object(x, "quorlin_tail_start", "x")))
  }
  start_args <- setdiff(names(formals(tail_start)), c("x", "conf.level", "..."))
  bad <- !(given %in% start_args)
  if (any(bad)) {
    stop_unused(given[bad], exprs[bad], fn, c(own, start_args), NULL, call)
  }
  check_level(conf.level, "conf.level")
  check_top_answer(tail_start(x, conf.level = conf.level, ...))
}

# A warning where no model can answer beyond the data.
warn_answer <- function(tm, fit) {
  if (identical(tm$model, "none")) {
    quorlin_warning("no_answer", answer_message(tm, fit), model = tm$model,
                    status = fit$status)
  }
}

# Points spread evenly over (0, 1), one per replicate in the order of the
# replicates (independent draws, so their order is as good as random): the
# replicates that answer from the body take these as the probability points
# of the empirical answer's own distribution.
replicate_strata <- function(B) (seq_len(B) - 0.5) / B

# The ranks of the order statistics that cover the p-quantile of n values,
# at the points s of the binomial distribution of its rank: below the
# middle the lower end's rank, above it the upper end's (qbinom + 1). At
# s = (1 - level) / 2 and its complement, the distribution-free interval.
quantile_ranks <- function(n, p, s) stats::qbinom(s, n, p) + (s > 0.5)

# The order statistics at those ranks (within the sample) of a tail start
# `fit`, for replicates that answer from the body (NA below the values of
# a start made from the largest values alone).
body_quantile_draws <- function(fit, p, s) {
  n <- fit$n
  start_order_stats(fit, pmin(pmax(quantile_ranks(n, p, s), 1), n))
}

# The share of m values in n above a level, at the points s of its
# Clopper-Pearson distribution (lower end below the middle, upper above);
# at (1 - level) / 2 and its complement, the Clopper-Pearson interval.
body_prob_draws <- function(m, n, s) {
  lo <- if (m == 0) rep(0, length(s)) else stats::qbeta(s, m, n - m + 1)
  hi <- if (m == n) rep(1, length(s)) else stats::qbeta(s, m + 1, n - m)
  ifelse(s > 0.5, hi, lo)
}

finite_quantiles <- function(v, pr) {
  v <- v[is.finite(v)]
  if (length(v) < 20) return(c(NA_real_, NA_real_))
  unname(stats::quantile(v, pr, type = 6))
}
