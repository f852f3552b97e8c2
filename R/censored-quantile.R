# What a tail with censored values or deductibles implies: quantiles and
# exceedance probabilities through the Kaplan-Meier share of values at or
# above the start, times the Pareto tail's (x / u)^(-alpha) above it; below
# the start the Kaplan-Meier estimate itself. With a deductible they are per
# payment: given a loss at or above the largest deductible.

# Whether a tail start was fitted on the censored path (censored values, or
# values below detection limits): its quantiles then come from here, not
# from the replicates of the plain procedure.
has_censored_tail <- function(fit) {
  inherits(fit, "quorlin_tail_start_incomplete") &&
    fit$incomplete$path %in% c("censored", "deductible")
}

# The answer model of a tail start on a record: always its Pareto tail (the
# whole-sample families and the generalised Pareto fit that answer for a
# complete sample would take the record as complete); a warning repeats the
# start's message where its status is not "pareto".
record_tail_model <- function(fit) {
  if (!identical(fit$status, "pareto")) {
    quorlin_warning("record_status", start_message(fit), status = fit$status)
  }
  list(model = "pareto", reason = "pareto_tail", start_status = fit$status,
       tests = data.frame(family = answer_families, p.value = NA_real_,
                          reason = NA_character_, stringsAsFactors = FALSE),
       whole = NULL, gpd = NULL, unit = 1, distinct = NA_integer_, n = length(fit$x))
}

# The column `basis` of a table of quantiles or probabilities from a tail
# with a deductible: per payment.
per_payment <- function(out, fit) {
  if (inherits(fit, "quorlin_tail_start_incomplete") && isTRUE(fit$incomplete$per_payment)) {
    out$basis <- sprintf("per payment (loss >= %s)", format_record(fit$incomplete$deductible))
  }
  out
}

# The Kaplan-Meier survival P(X > v) of the sorted values y with flags obs,
# at each v.
km_survival <- function(y, obs, v) {
  ev <- y[obs]
  t <- unique(ev)
  d <- tabulate(match(ev, t), length(t))
  at_risk <- length(y) - findInterval(t, y, left.open = TRUE)
  s <- cumprod(1 - d / at_risk)
  i <- findInterval(v, t)
  ifelse(i == 0, 1, s[pmax(i, 1)])
}

# Draws of alpha and of the share above the start for the intervals:
# alpha log-normal with the spread of its interval at the start (T's joined
# with the censored maximum likelihood's: with the whole joined interval
# the 99% and 99.9% quantile intervals covered 99-100% in
# validation/CENSORED.md's first run, with this one 96% and 93% in a pilot
# at n = 1000), the share logit-normal with its Greenwood standard error.
# A stream of its own, from the sample size alone.
censored_draws <- function(fit, conf.level) {
  zq <- stats::qnorm(1 - (1 - conf.level) / 2)
  ci <- fit$base_interval %||% fit$conf.int
  a <- fit$estimate[[1]]
  s_log <- if (all(is.finite(ci)) && ci[1] > 0) (log(ci[2]) - log(ci[1])) / (2 * zq) else NA_real_
  p <- fit$share
  se <- fit$incomplete$km_se %||% 0
  s_logit <- if (p < 1) se / (p * (1 - p)) else 0
  B <- fit$B
  with_local_seed(fit$n + 39L, {
    z1 <- stats::rnorm(B)
    z2 <- stats::rnorm(B)
    list(alpha = a * exp(s_log * z1),
         share = if (p < 1) stats::plogis(stats::qlogis(p) + s_logit * z2) else rep(1, B))
  })
}

censored_quantile <- function(fit, probs, conf.level) {
  fit <- answer_basis(fit)
  y <- fit$x
  obs <- fit$incomplete$observed
  a <- (1 - conf.level) / 2
  out <- data.frame(prob = probs, estimate = NA_real_, lower = NA_real_, upper = NA_real_,
                    method = NA_character_, status = fit$status, stringsAsFactors = FALSE)
  found <- is.finite(fit$threshold)
  pu <- if (found) fit$share else 0
  dr <- if (found) censored_draws(fit, conf.level)
  for (i in seq_along(probs)) {
    p <- probs[i]
    if (found && 1 - p < pu) {
      out$estimate[i] <- fit$threshold * (pu / (1 - p))^(1 / fit$estimate[[1]])
      qb <- fit$threshold * (dr$share / (1 - p))^(1 / dr$alpha)
      ci <- finite_quantiles(qb, c(a, 1 - a))
      out$lower[i] <- ci[1]
      out$upper[i] <- ci[2]
      out$method[i] <- "pareto"
    } else {
      # the Kaplan-Meier quantile: the smallest exact value whose survival
      # is at most 1 - p
      t <- unique(y[obs])
      s <- km_survival(y, obs, t)
      hit <- which(s <= 1 - p)
      out$estimate[i] <- if (length(hit)) t[hit[1]] else NA_real_
      out$method[i] <- "kaplan-meier"
    }
  }
  per_payment(out, fit)
}

censored_prob <- function(fit, q, conf.level) {
  fit <- answer_basis(fit)
  y <- fit$x
  obs <- fit$incomplete$observed
  a <- (1 - conf.level) / 2
  zq <- stats::qnorm(1 - a)
  out <- data.frame(q = q, estimate = NA_real_, lower = NA_real_, upper = NA_real_,
                    method = NA_character_, status = fit$status, stringsAsFactors = FALSE)
  found <- is.finite(fit$threshold)
  dr <- if (found) censored_draws(fit, conf.level)
  for (i in seq_along(q)) {
    v <- q[i]
    if (found && v >= fit$threshold) {
      out$estimate[i] <- fit$share * (v / fit$threshold)^(-fit$estimate[[1]])
      pb <- pmin(dr$share * (v / fit$threshold)^(-dr$alpha), 1)
      ci <- finite_quantiles(pb, c(a, 1 - a))
      out$lower[i] <- ci[1]
      out$upper[i] <- ci[2]
      out$method[i] <- "pareto"
    } else {
      s <- km_survival(y, obs, v)
      # Greenwood's interval on the log-log scale
      ev <- y[obs & y <= v]
      t <- unique(ev)
      d <- tabulate(match(ev, t), length(t))
      r <- length(y) - findInterval(t, y, left.open = TRUE)
      g <- sum(d / (r * pmax(r - d, 1)))
      out$estimate[i] <- s
      if (s > 0 && s < 1) {
        w <- zq * sqrt(g) / abs(log(s))
        out$lower[i] <- s^exp(w)
        out$upper[i] <- s^exp(-w)
      }
      out$method[i] <- "kaplan-meier"
    }
  }
  per_payment(out, fit)
}
