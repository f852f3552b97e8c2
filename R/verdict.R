# The verdict: a structured value built from the tests, turned into words
# only when printed or drawn (format.R).

# Below this many values the tests often miss alternatives near a family
# (validation/REPORT.md: at 200 values a Weibull with shape 0.7 passes for
# gamma in most samples), and a family "consistent" says little.
low_power_n <- 1000

# The verdict of the three whole-sample tests (and the tail test, with the
# start that chose its tail) at the significance level `sig.level`: a
# "quorlin_verdict", a list with
#   families  data frame: family, status ("consistent", "rejected",
#             "not assessed"), p_value, mc_error, B, p_bound (the p-value
#             is a bound: see format_p()), reason
#   fits      the families not rejected
#   tail      NULL, or a list: status, p_value, mc_error, B, p_bound, estimate,
#             lower, upper, threshold, n, reason, light (TRUE when the
#             interval for alpha reaches above `light_alpha_max`), start
#             (the status of the tail start, when one chose the tail) and
#             start_message
#   sig.level the level of the tests
#   n         the sample size (the largest the tests used)
verdict_of <- function(tests, sig.level = 0.05, tail_test = NULL, tail_start = NULL) {
  pick <- function(f, what) vapply(tests, function(t) as.numeric(t[[what]] %||% NA), 0,
                                   USE.NAMES = FALSE)
  p <- pick(family_names, "p.value")
  status <- ifelse(!is.finite(p), "not assessed",
                   ifelse(p >= sig.level, "consistent", "rejected"))
  fam <- data.frame(family = family_names, status = status, p_value = p,
                    mc_error = pick(family_names, "mc_error"),
                    B = pick(family_names, "B"),
                    p_bound = vapply(tests, function(t) isTRUE(t$p_bound), NA,
                                     USE.NAMES = FALSE),
                    reason = vapply(tests, function(t) as.character(t$reason), "",
                                    USE.NAMES = FALSE),
                    row.names = NULL, stringsAsFactors = FALSE)
  tail <- NULL
  if (!is.null(tail_test)) {
    tp <- tail_test$p.value
    ci <- tail_test$conf.int
    tail <- list(status = if (!is.finite(tp)) "not assessed"
                          else if (tp >= sig.level) "consistent" else "rejected",
                 p_value = tp, mc_error = tail_test$mc_error, B = tail_test$B,
                 p_bound = isTRUE(tail_test$p_bound),
                 estimate = unname(tail_test$estimate[[1]]),
                 lower = ci[1], upper = ci[2], threshold = tail_test$tail_threshold,
                 n = tail_test$n, reason = tail_reason(tail_test, tail_start),
                 light = is.finite(tp) && tp >= sig.level &&
                   (!is.finite(ci[2]) || ci[2] > light_alpha_max),
                 start = tail_test$status,
                 start_message = if (!is.null(tail_start)) start_message(tail_start))
  }
  n <- suppressWarnings(max(pick(family_names, "n"), na.rm = TRUE))
  structure(list(families = fam, fits = family_names[status == "consistent"],
                 tail = tail, sig.level = sig.level, n = if (is.finite(n)) n else NA_real_),
            class = "quorlin_verdict")
}

# The verdict of a diagnostic: its three tests, its tail's test and the
# start that chose the tail.
diagnostic_verdict <- function(d, sig.level = 0.05) {
  verdict_of(diagnostic_tests(d), sig.level, d$tail_test, d$tail_start)
}
