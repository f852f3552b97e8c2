# tail_test(), tail_curve() and tail_diagnostic() on censored and truncated
# records. T above a threshold at or above the largest deductible is that of
# the untruncated sample, and with censored values it has its
# expected-kernel form; G and S have neither (pairs with a value below the
# deductible are missing, and a capped value's pair sum or product is not
# known), so their curves, tests and verdicts are withheld with the reason.

# Why G and S are withheld for a record: a sentence.
withheld_reason <- function(rec) {
  why <- character(0)
  if (any(rec$deductible > 0)) {
    why <- c(why, sprintf(
      "the values were recorded only at or above a deductible (up to %s), so the pairs with a value below it are missing and G and S of the recorded values are not those of any gamma or lognormal law (a test would need its null drawn from the family truncated at each deductible, which is not offered)",
      format_record(max(rec$deductible))))
  }
  if (any(!rec$observed)) {
    why <- c(why, sprintf("%d values are censored at their limits, so their pair sums and products are not known",
                          sum(!rec$observed)))
  }
  t_words <- c(if (any(rec$deductible > 0)) "T above the deductible is that of the untruncated sample",
               if (length(unique(rec$deductible)) > 1L)
                 "the tail start takes each value as Pareto above its own deductible",
               if (any(!rec$observed)) "censored values enter T at their expected kernels")
  paste0("G and S (gamma and lognormal) are withheld: ", paste(why, collapse = "; and "),
         ". ", paste(t_words, collapse = ", and "), ".")
}

stop_withheld <- function(rec, family) {
  stop(quorlin_condition(c("quorlin_error_incomplete", "quorlin_error_input"),
                         paste(withheld_reason(rec), sprintf("Judge the tail with `family` = \"pareto\" (not \"%s\").", family)),
                         "family"))
}

# The record's values at or above the largest deductible, in a fixed order,
# with their flags.
record_above_deductible <- function(rec) {
  keep <- rec$x >= max(rec$deductible)
  x <- rec$x[keep]
  obs <- rec$observed[keep]
  o <- record_order(x, obs)
  list(x = x[o], observed = obs[o])
}

# T with censored values at their expected kernels at each threshold u of
# the sorted values y (flags obs): a data frame of the curve.
censored_curve <- function(y, obs, u, level) {
  zq <- stats::qnorm(1 - (1 - level) / 2)
  rows <- lapply(u, function(t) {
    z <- y >= t
    f <- censored_alpha_at(y[z], obs[z], t, level)
    data.frame(threshold = t, n_tail = sum(z), n_censored = sum(!obs[z]),
               estimate = f$level[["value"]], se = f$level[["se"]],
               lower = f$level[["value"]] - zq * f$level[["se"]],
               upper = f$level[["value"]] + zq * f$level[["se"]],
               alpha = f$estimate, alpha_naive = f$naive)
  })
  do.call(rbind, rows)
}

# tail_curve(family = "pareto") on a record with censored values: the
# censoring-aware T on the grid of the values at or above the deductible
# (in the tail start's unit, thresholds back in the data's).
tail_curve_incomplete <- function(rec, family, thresholds, n_grid, level, data_name) {
  if (family != "pareto") stop_withheld(rec, family)
  r <- record_above_deductible(rec)
  wu <- tail_start_unit(r$x, 0)
  u <- if (!is.null(thresholds)) sort(unique(as.double(thresholds))) / wu$back
       else grid_of(wu$y, "pareto", n_grid = n_grid)
  u <- u[vapply(u, function(t) sum(r$observed[wu$y >= t]) >= 2, TRUE)]
  cv <- censored_curve(wu$y, r$observed, u, level)
  cv$threshold <- cv$threshold * wu$back
  structure(cv, class = c("quorlin_curve_incomplete", "data.frame"), level = level,
            data.name = data_name, reason = withheld_reason(rec),
            deductible = max(rec$deductible))
}

#' @export
print.quorlin_curve_incomplete <- function(x, digits = 4, ...) {
  refuse_unused(...)
  cat_wrapped(sprintf("T with censored values at their expected kernels, %s: %d thresholds, pointwise %g%% bands",
                      attr(x, "data.name"), nrow(x), 100 * attr(x, "level")), exdent = 2)
  if (attr(x, "deductible") > 0) {
    cat_wrapped(sprintf("  thresholds at or above the deductible %s", format_record(attr(x, "deductible"))),
                exdent = 4)
  }
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  print(format(df, digits = digits), row.names = FALSE)
  invisible(x)
}

# tail_test(family = "pareto") on a record: the flat-level test of the
# censoring-aware T over the grid's thresholds from tail_threshold (or the
# lowest value at or above the deductible) up, alpha at that threshold.
tail_test_incomplete <- function(rec, family, tail_threshold, tail_fraction, conf.level,
                                 data_name) {
  if (family != "pareto") stop_withheld(rec, family)
  r <- record_above_deductible(rec)
  wu <- tail_start_unit(r$x, 0)
  y <- wu$y
  u0 <- if (!is.null(tail_threshold)) tail_threshold / wu$back
        else if (!is.null(tail_fraction)) y[length(y) - ceiling(tail_fraction * length(y)) + 1L]
        else y[1]
  z <- y >= u0
  yt <- y[z]
  ot <- r$observed[z]
  out <- new_test("pareto", sum(z), "Flat-level test of the Pareto family, censored values at their expected kernels (T statistic)",
                  data_name, conf.level, u0 * wu$back)
  g <- start_grid(yt)$u
  g <- utils::head(g[seq(1, length(g), by = 2L)], start_test_max)
  f0 <- censored_alpha_at(yt, ot, u0, conf.level)
  fits <- lapply(g, function(t) censored_alpha_at(yt[yt >= t], ot[yt >= t], t, conf.level))
  est <- vapply(fits, function(f) f$level[["value"]], 0)
  cnt <- vapply(g, function(t) sum(yt >= t), 0L)
  n_obs <- vapply(g, function(t) sum(ot[yt >= t]), 0L)
  slope <- vapply(fits, function(f) f$slope, 0)
  # every second row of the start grid already: the tests' rows are all of them
  tests <- if (length(g) >= 3) censored_start_tests_rows(cnt, est, n_obs, slope)
  out$estimate[] <- f0$estimate
  out$conf.int[] <- f0$conf.int
  out$level <- f0$level
  out$thresholds <- g * wu$back
  out$tail_threshold <- u0 * wu$back
  out$null <- "chi-square"
  if (!is.null(tests)) {
    out$statistic <- c("X-squared" = tests$stat)
    out$parameter <- c(df = tests$df)
    out$p.value <- tests$p
  } else {
    out$reason <- "too few thresholds with enough exact values above them"
  }
  out$reason <- if (is.null(tests)) out$reason else NA_character_
  out$incomplete <- list(n_censored = sum(!ot), deductible = max(rec$deductible))
  out
}

# One flat-level test over the rows given (all of them, already spaced), in
# the form of censored_start_tests().
censored_start_tests_rows <- function(cnt, est, n_obs, slope) {
  ok <- cnt >= start_floor & n_obs >= start_floor & 2 * n_obs >= cnt & is.finite(est) &
    is.finite(slope)
  r <- which(ok)
  if (length(r) < 3) return(NULL)
  a <- pareto_alpha(min(max(est[r[1]], 0), 1))
  # rows spaced by sqrt(2) in count: the null matrix's first rows
  V0 <- null_start_cov(a, length(r))
  if (is.null(V0)) return(NULL)
  d <- slope[r] / sqrt(cnt[r[1]])
  pv <- pinv_sym(V0 * outer(d, d))
  if (is.null(pv)) return(NULL)
  w <- drop(pv$inv %*% rep(1, length(r)))
  val <- sum(w * est[r]) / sum(w)
  R <- est[r] - val
  st <- drop(R %*% pv$inv %*% R)
  dof <- pv$rank - 1L
  list(stat = st, df = dof, p = if (dof >= 1) stats::pchisq(st, dof, lower.tail = FALSE) else 1)
}

# tail_diagnostic() on a record: G and S withheld with the reason, T's
# censoring-aware curve and the tail start.
tail_diagnostic_incomplete <- function(rec, level, n_grid, seed, data_name) {
  ts <- tail_start_incomplete(rec, level, rule = "forwardstop", q = 0.1, B = 1000L,
                              light_alpha = light_alpha_max, light_level = 0.05,
                              light_families = light_fit_families, seed = seed,
                              data_name = data_name)
  cv <- tail_curve_incomplete(rec, "pareto", NULL, n_grid, level, data_name)
  structure(list(pareto = cv, gamma = NULL, lnorm = NULL, tail_start = ts,
                 withheld = withheld_reason(rec), n = length(rec$x), data.name = data_name),
            class = "quorlin_diagnostic_incomplete")
}

#' @export
print.quorlin_diagnostic_incomplete <- function(x, ...) {
  refuse_unused(...)
  cat_wrapped(sprintf("Tail diagnostic of %s (%d recorded values)", x$data.name, x$n), exdent = 2)
  cat_wrapped(paste(" ", x$withheld), exdent = 4)
  cat("\n")
  print(x$tail_start)
  invisible(x)
}

#' @export
plot.quorlin_diagnostic_incomplete <- function(x, ...) {
  refuse_non_graphical(...)
  graphics::plot(x$tail_start, ...)
  invisible(x)
}
