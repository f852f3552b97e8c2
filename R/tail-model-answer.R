# Quantiles and exceedance probabilities from the model tail_model_of()
# chose where no Pareto tail answers, and the answer as an object that
# says which model answered and why.
#
# A generalised Pareto above its threshold u answers above u, with its
# profile-likelihood intervals; below u the sample answers (an order
# statistic with its distribution-free interval, the share above a level
# with its Clopper-Pearson interval), as below a Pareto tail's start. A
# family fitted to the whole sample answers everywhere with its estimate;
# its interval is joined with that answer (the generalised Pareto's above
# u, the sample's below): at the sizes where no Pareto tail is found, its
# whole-curve test rarely rejects a family whose tail is too light (a
# generalised Pareto with shape 0.3 passed for a gamma in 79% of samples of
# 75, and the gamma's own interval covered the 99% quantile in half of
# them; validation/SHORT-SAMPLES.md).

# The answer to a quantile with exceedance probability P where the model
# does not extrapolate: an order statistic of the sorted y and its
# distribution-free interval (NA ends where the sample is too short).
empirical_quantile <- function(y, P, level) {
  n <- length(y)
  p <- 1 - P
  if (n * P < 1) return(c(NA_real_, NA_real_, NA_real_))
  a <- (1 - level) / 2
  r <- quantile_ranks(n, p, c(a, 1 - a))
  c(y[max(1L, ceiling(n * p))], if (r[1] >= 1) y[r[1]] else NA_real_,
    if (r[2] <= n) y[r[2]] else NA_real_)
}

# The sample's share above v, with its Clopper-Pearson interval.
empirical_prob <- function(y, v, level) {
  n <- length(y)
  m <- sum(y > v)
  a <- (1 - level) / 2
  c(m / n, body_prob_draws(m, n, c(a, 1 - a)))
}

# One answer, c(estimate, lower, upper), and its method, from the model tm
# at exceedance probability P (what = "quantile") or level v ("prob"), in
# the data's units.
model_answer <- function(tm, what, at, level, y) {
  w <- tm$unit
  g <- tm$gpd
  # a model's answer: a quantile's three values in the data's units, or a
  # probability of a level given in them
  ask <- function(m) {
    if (what == "quantile") model_in_data_units(profile_quantile(m, at, level), w)
    else profile_prob(m, model_in_model_units(at, w), level)
  }
  # the generalised Pareto above its threshold, the sample below it
  above <- !is.null(g) && (if (what == "quantile") at < g$max_P
                           else at >= model_in_data_units(g$threshold, w))
  base <- if (above) list(ask(g), "gpd")
          else if (what == "quantile") list(empirical_quantile(y, at, level), "empirical")
          else list(empirical_prob(y, at, level), "empirical")
  if (is.null(tm$whole)) return(base)
  fam <- ask(tm$whole)
  b <- base[[1]]
  lo <- if (anyNA(c(fam[2], b[2]))) fam[2] else min(fam[2], b[2])
  hi <- if (anyNA(c(fam[3], b[3]))) fam[3] else max(fam[3], b[3])
  list(c(fam[1], lo, hi), tm$model)
}

# The rows of tail_quantile() (what = "quantile", `at` the probabilities)
# or tail_prob() ("prob", `at` the levels) from a model other than the
# Pareto tail.
model_rows <- function(tm, fit, what, at, level) {
  out <- data.frame(at, estimate = NA_real_, lower = NA_real_, upper = NA_real_,
                    method = NA_character_, status = fit$status, stringsAsFactors = FALSE)
  names(out)[1] <- if (what == "quantile") "prob" else "q"
  y <- fit$x
  for (i in seq_along(at)) {
    if (tm$model == "none") {
      # the sample alone, where it answers
      r <- if (what == "quantile") empirical_quantile(y, 1 - at[i], level)
           else if (length(y)) empirical_prob(y, at[i], level) else rep(NA_real_, 3)
      out[i, 2:4] <- r
      out$method[i] <- if (is.finite(r[1])) "empirical" else "none"
      next
    }
    a <- model_answer(tm, what, if (what == "quantile") 1 - at[i] else at[i], level, y)
    out[i, 2:4] <- a[[1]]
    out$method[i] <- a[[2]]
  }
  out
}

# What a tail_quantile() or tail_prob() answer keeps about its model: the
# model, the reason (a code) and its sentence, the whole-curve tests and
# the fits.
answer_model_info <- function(tm, fit) {
  list(model = tm$model, reason = tm$reason, message = answer_message(tm, fit),
       start_status = fit$status, tests = tm$tests,
       gpd = if (!is.null(tm$gpd)) gpd_in_data_units(tm$gpd, tm$unit),
       whole = if (!is.null(tm$whole)) whole_in_data_units(tm$whole, tm$unit))
}

# The answer object: the rows, with the model's facts as an attribute.
new_tail_answer <- function(rows, info) {
  attr(rows, "model") <- info
  class(rows) <- c("quorlin_tail_answer", "data.frame")
  rows
}

# The sentence that says which model answered and why.
answer_message <- function(tm, fit) {
  gpd_words <- function() {
    g <- gpd_in_data_units(tm$gpd, tm$unit)
    sprintf("a generalised Pareto distribution above %s (the top %d values; shape %s)",
            format(signif(g$threshold, 4)), as.integer(g$n_tail),
            format(signif(g$shape, 3)))
  }
  tests_words <- function(rejected) {
    t <- tm$tests
    lab <- light_fit_labels[t$family]
    v <- ifelse(is.finite(t$p.value), sprintf("%s p %s", lab, vapply(t$p.value, format_p, "")),
                sprintf("%s not tested: %s", lab, t$reason))
    paste(v, collapse = "; ")
  }
  start <- if (identical(fit$status, "pareto")) "" else paste0(start_message(fit), " ")
  switch(tm$reason,
    pareto_tail = sprintf("The Pareto tail answers: %s", start_message(fit)),
    family_not_rejected = sprintf(paste0(
      "%sThe %s distribution fitted to the whole sample answers: its whole-curve test ",
      "does not reject it (%s). Its intervals are joined with those of %s, as this ",
      "test rarely rejects a tail that is too light at this size."),
      start, light_fit_labels[[tm$model]], tests_words(), gpd_words()),
    no_family = sprintf("%s%s answers, with profile-likelihood intervals: %s (%s).",
      start, sub("^a", "A", gpd_words()), no_family_words(tm$tests), tests_words()),
    too_few_distinct = sprintf(paste0(
      "No model can be fitted: the sample has %d distinct values, at least %d are ",
      "needed; only quantiles and probabilities within the data are answered."),
      as.integer(tm$distinct %||% 0L), answer_min_distinct),
    no_fit = sprintf(paste0(
      "%sNo model can be fitted: neither a family fitted to the whole sample nor a ",
      "generalised Pareto distribution above a threshold (%s)."), start, tests_words()))
}

# Why no family fitted to the whole sample answers, from its tests.
no_family_words <- function(tests) {
  tested <- is.finite(tests$p.value)
  if (!any(tested)) return("the sample is too small for the whole-curve tests of a family fitted to it")
  if (all(tested)) return("the whole-curve tests reject every family fitted to the whole sample")
  "no family fitted to the whole sample passes its whole-curve test"
}

#' @export
print.quorlin_tail_answer <- function(x, ...) {
  refuse_unused(..., .pass = c("digits", print_data_frame_args))
  check_dots_digits(...)
  info <- attr(x, "model")
  print(as.data.frame(strip_answer(x)), ...)
  if (!is.null(info)) cat_wrapped(info$message, exdent = 2)
  invisible(x)
}

#' @export
`[.quorlin_tail_answer` <- function(x, ...) {
  # a part of the rows is a plain data frame: the model's facts are those
  # of the whole answer
  out <- NextMethod()
  if (is.data.frame(out)) strip_answer(out) else out
}

# The rows as a plain data frame.
strip_answer <- function(x) {
  attr(x, "model") <- NULL
  class(x) <- "data.frame"
  x
}
