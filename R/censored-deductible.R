# Alpha above a threshold when each value has its own deductible. Above a
# threshold u, a value whose deductible d is at most u is Pareto above u, and
# one whose deductible is higher is Pareto above d: each value is Pareto
# above its own bound max(u, d). T over the tail's pairs is then compared
# with the sum of the pairs' expected kernels at alpha (two values above
# bounds whose log ratio is lambda: src/censored.cpp), and alpha is the
# root of that estimating equation. With one bound for every value it is
# the plain T inverted to alpha (and is computed so). Its variance is the
# Hoeffding projection of the pair average times the square of the slope
# factor, as for censored values (censored_alpha_at()).

# The expected kernel sums at alpha of values above the bounds whose logs
# are lb: c(expected, level) (attribute "rows" with rows = TRUE).
bound_pairs <- function(lb, alpha, rows = FALSE) {
  .Call(`_quorlin_bound_pairs`, lb, alpha, rows)
}

# The maximum likelihood of a Pareto tail whose values z lie above their
# own bounds m: length(z) / sum(log(z / m)).
bounded_ml <- function(z, m) {
  S <- sum(log(z / m))
  if (!(S > 0)) return(NA_real_)
  length(z) / S
}

# The estimating equation over the sorted tail z (every value at or above
# u) with the deductibles d of its values. Returns list(estimate, conf.int,
# level = c(value, se), ml, ml_int, slope, naive, n_tail, n_raised) where
# naive is alpha of the plain T over the same values (which takes every
# value as Pareto above u) and n_raised the values whose bound is their
# deductible.
deductible_alpha_at <- function(z, d, u, conf.level = 0.95) {
  k <- length(z)
  m <- pmax(u, d)
  out <- list(estimate = NA_real_, conf.int = c(NA_real_, NA_real_),
              level = c(value = NA_real_, se = NA_real_), ml = NA_real_,
              ml_int = c(NA_real_, NA_real_), slope = NA_real_, naive = NA_real_,
              n_tail = k, n_raised = sum(d > u))
  if (k < 4) return(out)
  zq <- stats::qnorm(1 - (1 - conf.level) / 2)
  ml <- bounded_ml(z, m)
  if (!is.finite(ml)) return(out)
  out$ml <- ml
  out$ml_int <- sort(1 / (1 / ml + c(1, -1) * zq / (ml * sqrt(k))))
  if (1 / ml - zq / (ml * sqrt(k)) <= 0) out$ml_int[2] <- Inf
  P <- k * (k - 1)
  obs <- censored_pairs(z, rep(TRUE, k), 1, rows = TRUE)
  K <- obs[[1]]
  out$naive <- pareto_alpha(min(max(2 * K / P, 0), 1))
  if (!any(d > u)) {
    # one bound for every value: the plain T inverted to alpha, its
    # projection that of T
    lev <- 2 * K / P
    est <- out$naive
    h1 <- attr(obs, "rows") / (k - 1) - lev
    se <- sqrt(4 * stats::var(h1) / k)
    out$estimate <- est
    out$level <- c(value = lev, se = se)
    out$slope <- 1
    out$conf.int <- pareto_alpha(pmin(pmax(lev + c(1, -1) * zq * se, 0), 1))
    return(out)
  }
  # log bounds over u: free of the unit
  lb <- log(m / u)
  # T minus the mean expected kernel at alpha: increasing in alpha
  gap <- function(a) 2 * (K - bound_pairs(lb, a)[[1]]) / P
  lo <- ml / 2
  hi <- ml * 2
  g_lo <- gap(lo)
  g_hi <- gap(hi)
  for (i in 1:30) {
    if (g_lo <= 0 || lo < 1e-4) break
    lo <- lo / 2
    g_lo <- gap(lo)
  }
  for (i in 1:30) {
    if (g_hi >= 0 || hi > 1e4) break
    hi <- hi * 2
    g_hi <- gap(hi)
  }
  if (!(g_lo <= 0 && g_hi >= 0)) return(out)
  root <- stats::uniroot(gap, c(lo, hi), f.lower = g_lo, f.upper = g_hi,
                         tol = 1e-10 * ml)$root
  at <- bound_pairs(lb, root, rows = TRUE)
  h1 <- (attr(obs, "rows") - attr(at, "rows")) / (k - 1)
  # the slope factor |level'| / |mean expected kernel'|, by central
  # differences
  dd <- 1e-4 * root
  sp <- bound_pairs(lb, root + dd)
  sm <- bound_pairs(lb, root - dd)
  dlev <- (sp[[2]] - sm[[2]]) / (2 * dd)
  dE <- 2 * (sp[[1]] - sm[[1]]) / (P * 2 * dd)
  slope <- abs(dlev) / abs(dE)
  se <- sqrt(4 * stats::var(h1) / k) * slope
  lev <- at[[2]]
  out$estimate <- root
  out$level <- c(value = lev, se = se)
  out$slope <- slope
  out$conf.int <- pareto_alpha(pmin(pmax(lev + c(1, -1) * zq * se, 0), 1))
  out
}

# Whether a record is read by the pair equation of per-value deductibles:
# nothing censored, no detection limits, deductibles that differ and values
# below the largest one (otherwise the values at or above the largest
# deductible are a complete sample of the tail given a loss there, and the
# plain procedure on them is the answer).
per_value_deductibles <- function(rec) {
  all(rec$observed) && !any(rec$left) && length(unique(rec$deductible)) > 1L &&
    any(rec$x < max(rec$deductible))
}

# Where the Pareto tail starts in a record of per-value deductibles. The
# candidates run over the whole record, below the largest deductible too:
# at each, alpha from the pair equation (deductible_alpha_at()); the
# flat-level test of each candidate with the nested-tail correlation of a
# Pareto tail rescaled to the equation's standard errors, and the same
# stopping rule, as for censored values (censored_start_tests()). The
# light-tail checks: the generalised Pareto test against exponential
# excesses on the values at or above both the start and the largest
# deductible (which share one bound), the interval's upper end, and the
# light-tailed families fitted to the whole record, each value's law
# truncated at its own deductible (deductible_fit_tail_ratios()). Quantiles and probabilities are per payment,
# given a loss at or above the largest deductible (answer_basis()).
tail_start_deductible <- function(rec, conf.level, rule, q, B, light_alpha, light_level,
                                  light_families, seed, data_name) {
  dmax <- max(rec$deductible)
  o <- order(rec$x, rec$deductible)
  n <- length(o)
  wu <- tail_start_unit(rec$x[o], 0)
  y <- wu$y
  back <- wu$back
  dy <- rec$deductible[o] / back
  D <- dmax / back
  out <- new_tail_start(n = n, level = conf.level, rule = rule, q = q, B = B,
                        light_alpha = light_alpha, light_level = light_level,
                        data_name = data_name, x = y * back)
  info <- list(deductible = dmax, per_payment = TRUE, n_recorded = n,
               n_below_deductible = sum(y < D), n_censored = 0L,
               fixed_limits = numeric(0), n_censored_tail = 0L, km_share = NA_real_,
               naive = NA_real_, checks = c("exponential", "interval", "whole"),
               n_left = 0L, detection = NA_real_, observed = rep(TRUE, n),
               path = "deductible", n_deductibles = length(unique(rec$deductible)),
               n_raised = NA_integer_, dvalues = rec$deductible[o])
  out$light <- list(xi = NA_real_, statistic = NA_real_, p.value = NA_real_,
                    fits = sample_fit_tail_ratios(numeric(0), 0L, character(0)))
  class(out) <- c("quorlin_tail_start_deductibles", "quorlin_tail_start_incomplete",
                  class(out))
  cn <- start_counts(y)
  out$reasons$distinct <- cn$distinct
  out$reasons$needed <- cn$needed
  if (!cn$enough) {
    out$incomplete <- info
    return(out)
  }
  g <- start_grid(y)$u
  cnt <- vapply(g, function(u) sum(y >= u), 0L)
  fits <- lapply(g, function(u) {
    z <- y >= u
    deductible_alpha_at(y[z], dy[z], u, conf.level)
  })
  est <- vapply(fits, function(f) f$level[["value"]], 0)
  slope <- vapply(fits, function(f) f$slope, 0)
  se <- vapply(fits, function(f) f$level[["se"]], 0)
  alpha <- vapply(fits, function(f) f$estimate, 0)
  tests <- censored_start_tests(cnt, est, se, cnt, slope)
  cand <- tests$cand
  m <- length(cand)
  j <- start_index(tests$p, rule, q)
  out$rule_start <- if (j <= m) g[cand[j]] * back else NA_real_
  out$candidates <- data.frame(
    threshold = g[cand] * back, n_tail = cnt[cand], T = est[cand], se = se[cand],
    alpha = alpha[cand],
    alpha_ml = vapply(fits[cand], function(f) f$ml, 0),
    fit_level = tests$value, statistic = tests$stat, df = tests$df, p.value = tests$p,
    chosen = seq_len(m) == j,
    n_raised = vapply(fits[cand], function(f) f$n_raised, 0L),
    alpha_naive = vapply(fits[cand], function(f) f$naive, 0))
  if (m == 0 || j > m) {
    out$status <- "not_found"
    if (m > 0) out$reasons$top <- cnt[cand[m]]
    out$incomplete <- info
    return(out)
  }
  f <- fits[[cand[j]]]
  u <- g[cand[j]]
  out$threshold <- u * back
  out$n_tail <- cnt[cand[j]]
  out$level <- f$level
  out$estimate[] <- f$estimate
  # the start's own uncertainty, joined with the interval at the next
  # higher threshold of the grid, as for censored values
  up <- utils::head(which(g > u & cnt >= start_floor), 1)
  ci <- f$conf.int
  for (i in up) ci <- range(ci, fits[[i]]$conf.int, na.rm = TRUE)
  out$conf.int[] <- ci
  out$start_interval <- f$conf.int
  out$base_interval <- f$conf.int
  out$ml <- list(alpha = f$ml, conf.int = f$ml_int)
  info$joined <- g[up] * back
  info$naive <- f$naive
  info$slope <- f$slope
  info$n_raised <- f$n_raised
  # per payment: the share at or above the start among the values at or
  # above the largest deductible (1 for a start below it)
  top <- y[y >= D]
  uq <- max(u, D)
  p <- mean(top >= uq)
  out$share <- p
  info$km_share <- p
  info$km_se <- sqrt(p * (1 - p) / length(top))
  info$answer_threshold <- uq * back
  out$incomplete <- info
  zq <- top >= uq
  lt <- censored_light_test(top[zq], rep(TRUE, sum(zq)), uq)
  lt$fits <- deductible_fit_tail_ratios(y, dy, u, light_families)
  out$light <- lt
  out$reasons$light <- light_checks(lt, out$conf.int, light_alpha, light_level)
  out$status <- if (nrow(out$reasons$light)) "not_distinguished" else "pareto"
  out
}

# Maximum-likelihood fit of a light-tailed family to a record y whose
# values were each recorded at or above their own deductible d: log density
# less the log survival at the deductible, from the fit that takes the
# record as complete (sample_fit()), by Nelder-Mead on the parameters'
# logarithms (the mean of the log for the lognormal).
deductible_sample_fit <- function(y, d, family) {
  start <- sample_fit(y, family)
  if (is.null(start)) return(NULL)
  ly <- log(y)
  pos <- d > 0
  to <- function(q) if (family == "lnorm") c(q[1], exp(q[2])) else exp(q)
  from <- function(p) if (family == "lnorm") c(p[[1]], log(p[[2]])) else log(unname(p))
  nll <- function(q) {
    p <- to(q)
    v <- sum(family_logdens(p, family, y, ly)) - sum(family_logsurv(p, family, d[pos]))
    if (is.finite(v)) -v else Inf
  }
  f <- tryCatch(stats::optim(from(start), nll, control = list(reltol = 1e-12, maxit = 4000)),
                error = function(e) NULL)
  if (is.null(f) || !is.finite(f$value)) return(NULL)
  stats::setNames(to(f$par), names(start))
}

# The Pareto tail above u, each value above its own bound max(u, d), against
# each light-tailed family fitted to the whole record (deductible_sample_fit()),
# on the values at or above u: pointwise log-likelihood ratios, each law
# truncated at the value's bound, as censored_fit_tail_ratios() gives them.
deductible_fit_tail_ratios <- function(y, d, u, families = light_fit_families) {
  out <- sample_fit_tail_ratios(numeric(0), 0L, families)
  z <- y >= u
  k <- sum(z)
  # a tail that is the whole record is compared with nothing: each family
  # truncated at the values' own deductibles is then fitted to the tail
  # itself, and a truncated lognormal with a free scale comes as close to a
  # Pareto tail as it likes
  if (!length(families) || k < 10 || k == length(y)) return(out)
  zt <- y[z]
  m <- pmax(u, d[z])
  a <- bounded_ml(zt, m)
  if (!is.finite(a) || a <= 0) return(out)
  lp <- log(a) - log(m) - (a + 1) * log(zt / m)
  for (f in seq_along(families)) {
    fit <- deductible_sample_fit(y, d, families[f])
    if (is.null(fit)) next
    l <- lp - (family_logdens(fit, families[f], zt) - family_logsurv(fit, families[f], m))
    if (anyNA(l) || any(!is.finite(l))) next
    out <- sample_fit_ratio_row(out, f, sum(l), sqrt(mean((l - mean(l))^2)), k)
  }
  out
}

# The part of a record's tail start that quantiles and probabilities are
# read from: for per-value deductibles the values at or above the largest
# deductible (per payment, given a loss there), the Pareto tail above the
# larger of the start and that deductible; otherwise the fit as it is.
answer_basis <- function(fit) {
  inc <- fit$incomplete
  if (!identical(inc$path, "deductible") || !is.finite(fit$threshold)) return(fit)
  keep <- fit$x >= inc$deductible
  fit$x <- fit$x[keep]
  fit$incomplete$observed <- inc$observed[keep]
  fit$threshold <- inc$answer_threshold
  fit
}

#' @export
print.quorlin_tail_start_deductibles <- function(x, digits = 3, ...) {
  refuse_unused(...)
  inc <- x$incomplete
  say <- function(line) cat_wrapped(line, indent = 2, exdent = 6)
  cat_wrapped(sprintf("Where the Pareto tail starts, each value Pareto above its own deductible: %s (q = %s) over %d candidate starts, %d values with %d deductibles (up to %s)",
                      rule_label(x$rule), format(x$q), nrow(x$candidates), x$n,
                      inc$n_deductibles, format_record(inc$deductible)), exdent = 2)
  if (is.finite(x$threshold)) {
    say(sprintf("start %s: %d values at or above it, %d of them recorded above a higher deductible",
                format_record(x$threshold), x$n_tail, inc$n_raised))
    say(sprintf("alpha %s (%g%% interval %s-%s, joining the next higher start's; truncated maximum likelihood %s)",
                format(signif(x$estimate, digits)), 100 * attr(x$conf.int, "conf.level"),
                format(signif(x$conf.int[1], digits)), format(signif(x$conf.int[2], digits)),
                format(signif(x$ml$alpha, digits))))
    say(sprintf("alpha taking every value as Pareto above the start: %s",
                format(signif(inc$naive, digits))))
    say(sprintf("shares, probabilities and quantiles are per payment (given a loss at or above %s); share at or above %s: %.1f%%",
                format_record(inc$deductible), format_record(inc$answer_threshold),
                100 * x$share))
    say(sprintf("test of a light (exponential) tail above %s: p %s (generalised Pareto shape %s)",
                format_record(inc$answer_threshold), format_p(x$light$p.value),
                format(signif(x$light$xi, digits))))
  }
  say(sprintf("status %s: %s", x$status, start_message(x)))
  invisible(x)
}

#' @export
confint.quorlin_tail_start_deductibles <- function(object, parm,
                                                   level = attr(object$conf.int, "conf.level"),
                                                   ...) {
  level <- level_or_synonym(level, missing(level), ...)
  ci <- object$conf.int
  if (!isTRUE(all.equal(level, attr(object$conf.int, "conf.level")))) {
    check_level(level, "level")
    ci <- c(NA_real_, NA_real_)
    if (is.finite(object$threshold)) {
      # as at the fit: the start's interval joined with the next higher
      # threshold's
      y <- object$x
      s <- object$threshold
      d <- object$incomplete$dvalues
      for (t in c(s, object$incomplete$joined)) {
        keep <- y >= t
        f <- deductible_alpha_at(y[keep] / s, d[keep] / s, t / s, level)
        ci <- range(ci, f$conf.int, na.rm = TRUE)
      }
    }
  }
  matrix(ci, 1, dimnames = list("alpha", pct_names(level)))
}
