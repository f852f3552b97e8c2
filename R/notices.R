# Warnings and messages about what a computation was given: a sample the
# statistics can take but may misjudge, thresholds at which nothing
# qualifies, curves that cannot be judged.

# Warnings about a sample that the statistics can take but may misjudge: s
# sorted, in canonical units. One warning, naming each problem and what
# would help.
warn_sample <- function(s) {
  n <- length(s)
  msgs <- character(0)
  distinct <- distinct_sorted(s)
  if (distinct > 1 && distinct <= n / 2 && distinct < max(20, sqrt(n))) {
    msgs <- c(msgs, sprintf(paste0(
      "only %d distinct values among %d: heavy ties (rounded or discrete data). ",
      "The statistics assume a continuous distribution; tied values make the ",
      "curves step and the tests unreliable."), distinct, n))
  }
  ratio <- s[n] / s[1]
  if (distinct > 1 && ratio < 1.5) {
    msgs <- c(msgs, sprintf(paste0(
      "the largest value is only %s times the smallest: the data look shifted ",
      "far from zero. G, S and T are free of scale but not of location; ",
      "subtract the natural origin first if there is one."),
      format(signif(ratio, 3))))
  }
  rp <- range_problem(s)
  if (!is.null(rp)) msgs <- c(msgs, paste0(rp, "; S cannot be formed."))
  if (length(msgs)) warning(paste(msgs, collapse = "\n"), call. = FALSE)
  invisible(msgs)
}

# Names user thresholds at which nothing qualifies: their rows are NA.
report_empty_thresholds <- function(cv) {
  family <- attr(cv, "family")
  on_values <- families[[family]]$on_values
  empty <- if (on_values) cv$exceedances < 2 else cv$pairs == 0
  empty <- empty | !is.finite(cv$estimate)
  if (!any(empty)) return(invisible())
  it <- if (sum(empty) == 1) "it" else "them"
  what <- if (on_values) paste("fewer than two values at or above", it)
          else sprintf("no pair whose %s exceeds %s", sub("pair ", "", attr(cv, "scale")), it)
  shown <- format_threshold_list(cv$threshold[empty])
  message(sprintf("%d of %d thresholds %s %s (%s): %s NA.",
                  sum(empty), nrow(cv), if (sum(empty) == 1) "has" else "have", what,
                  shown, if (sum(empty) == 1) "its row is" else "their rows are"))
}

# Says, in one warning, which curves cannot be judged and why: a curve needs
# at least two thresholds with a usable band. `grid` is the n_grid of a
# default grid (NULL for thresholds or probabilities given by the user).
report_unusable <- function(curves, x, grid = NULL, min_count = NULL) {
  usable <- vapply(curves, function(cv) flatness(cv)$usable, 0)
  if (all(usable >= 2)) return(invisible())
  bad <- curves[usable < 2]
  who <- vapply(bad, function(cv) stat_letter(attr(cv, "family")), "")
  who <- paste(who, collapse = if (length(who) == 2) " and " else ", ")
  n <- length(x)
  s <- sorted(x)
  distinct <- distinct_sorted(s)
  why <- if (distinct == 1) {
    sprintf(paste0("all %d values are equal, so every pair has kernel 0; ",
                   "the statistics need distinct values."), n)
  } else if (distinct < 4) {
    sprintf(paste0("the %d values take only %d distinct values; the curves need ",
                   "a continuous sample (at least 4 distinct values, and far more ",
                   "for a fair judgement)."), n, distinct)
  } else if (any(vapply(bad, function(cv) families[[attr(cv, "family")]]$multiplies, NA)) &&
             !is.null(range_problem(canonical(s)$x))) {
    paste0(range_problem(canonical(s)$x), ".")
  } else if (!is.null(grid) && grid == 1) {
    "`n_grid = 1` gives a single threshold; a curve needs at least two (try n_grid = 25)."
  } else if (all(vapply(bad, nrow, 0) < 2)) {
    if (is.null(grid)) {
      "a single threshold was given or found; a curve needs at least two."
    } else {
      kept <- if (is.null(min_count)) "30 for G and S, 10 for T"
              else sprintf("%d", as.integer(min_count))
      paste0(sprintf("with %d values the default grid keeps too few values above ", n),
             sprintf("its highest threshold (`min_count`: %s) to leave two ", kept),
             "thresholds. Pass a smaller `min_count` (at least 2), or use a ",
             "larger sample; below about 40 values G and S say little.")
    }
  } else {
    paste0("fewer than two thresholds have a usable band (too few qualifying ",
           "pairs); use lower thresholds or a larger sample.")
  }
  warning(sprintf("%s cannot be assessed: %s", who, why), call. = FALSE)
}
