# Warnings and messages about what a computation was given: a sample the
# statistics can take but may misjudge, thresholds at which nothing
# qualifies, curves that cannot be judged.

# Warnings about a sample that the statistics can take but may misjudge: s
# sorted, in canonical units; `checks`, the problems to look for. One
# warning (class quorlin_warning_sample, and quorlin_warning_ties, _shifted,
# _range for each problem found), naming each problem and what would help;
# its fields `problems`, `n`, `distinct`, `ratio` carry the numbers.
warn_sample <- function(s, checks = c("ties", "shifted", "range")) {
  n <- length(s)
  msgs <- character(0)
  problems <- character(0)
  distinct <- distinct_sorted(s)
  if ("ties" %in% checks && ties_matter(distinct, n)) {
    problems <- c(problems, "ties")
    msgs <- c(msgs, sprintf(paste0(
      "only %d distinct values among %d (%s%%): heavy ties (rounded or discrete data). ",
      "The statistics assume a continuous distribution; ties this heavy move the ",
      "curves and can make the tests reject a family for its ties alone."),
      distinct, n, format(signif(100 * distinct / n, 2))))
  }
  ratio <- s[n] / s[1]
  if ("shifted" %in% checks && distinct > 1 && ratio < 1.5) {
    problems <- c(problems, "shifted")
    msgs <- c(msgs, sprintf(paste0(
      "the largest value is only %s times the smallest: the data look shifted ",
      "far from zero. G, S and T are free of scale but not of location; ",
      "subtract the natural origin first if there is one."),
      format(signif(ratio, 3))))
  }
  rp <- if ("range" %in% checks) range_problem(s)
  if (!is.null(rp)) {
    problems <- c(problems, "range")
    msgs <- c(msgs, paste0(rp, "; S cannot be formed."))
  }
  if (length(msgs)) {
    quorlin_warning("sample", paste(msgs, collapse = "\n"),
                    class = paste0("quorlin_warning_", problems),
                    problems = problems, n = n, distinct = distinct, ratio = ratio)
  }
  invisible(msgs)
}

# Whether `distinct` values among n are ties heavy enough to move the
# answers: a share of distinct values below the share at which, in
# validation/TIES.md, the curves move by half a standard error, the
# family's own test rejects more than 10% of its samples at the 5% level
# or the tail start's alpha moves by a quarter of its interval. That
# share falls with n (a larger sample's curve is estimated more finely but
# its values repeat more for the same share); between the measured sizes
# it is interpolated on log n, and held beyond them. Very few distinct
# values are flagged whatever n.
ties_matter <- function(distinct, n) {
  if (distinct <= 1 || n < 4) return(FALSE)
  if (distinct < 20 && distinct <= n / 2) return(TRUE)
  distinct / n < ties_share_at(n)
}

# The shares in words, for the documentation.
ties_share_words <- function() {
  paste0(as.character(100 * ties_share), "% at ", names(ties_share), " values",
         collapse = ", ")
}

ties_share_at <- function(n) {
  stats::approx(log(as.numeric(names(ties_share))), ties_share, log(n), rule = 2)$y
}

# The share of distinct values below which ties move the answers, by
# sample size (validation/TIES.md, "From which share the answers move").
ties_share <- c("100" = 0.3, "300" = 0.2, "1000" = 0.1, "8000" = 0.05)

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
  quorlin_message("empty_thresholds", sprintf("%d of %d thresholds %s %s (%s): %s NA.",
                  sum(empty), nrow(cv), if (sum(empty) == 1) "has" else "have", what,
                  shown, if (sum(empty) == 1) "its row is" else "their rows are"),
                  family = family, thresholds = cv$threshold[empty])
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
      kept <- if (is.null(min_count)) {
        sprintf("%d for G and S, %d for T", families$gamma$min_grid, families$pareto$min_grid)
      } else sprintf("%d", as.integer(min_count))
      untested <- families[[attr(bad[[1]], "family")]]$test_min_n
      paste0(sprintf("with %d values the default grid keeps too few values above ", n),
             sprintf("its highest threshold (`min_count`: %s) to leave two ", kept),
             "thresholds. A smaller `min_count` (at least 2) gives curves to look at",
             if (n < untested) sprintf(paste0(
               ", but no verdict: the tests need at least %d values for G and S ",
               "and %d for T"), families$gamma$test_min_n, families$pareto$test_min_n)
             else "", "; or use a larger sample.")
    }
  } else {
    paste0("fewer than two thresholds have a usable band (too few qualifying ",
           "pairs); use lower thresholds or a larger sample.")
  }
  quorlin_warning("not_assessed", sprintf("%s cannot be assessed: %s", who, why),
                  families = vapply(bad, function(cv) attr(cv, "family"), "",
                                    USE.NAMES = FALSE),
                  reason = why)
}
