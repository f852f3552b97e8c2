# The verdict: a structured value built from the tests, turned into words
# only when printed or drawn.

# A Pareto tail with alpha above this is light enough to pass for any light
# tail at the sizes seen in practice; an upper limit above it means the
# sample cannot tell a Pareto tail from a light one.
light_alpha_max <- 20

# Below this many values the tests often miss alternatives near a family
# (validation/REPORT.md: at 200 values a Weibull with shape 0.7 passes for
# gamma in most samples), and a family "consistent" says little.
low_power_n <- 1000

# The verdict of the three whole-sample tests (and the tail test) at level
# `alpha`: a "quorlin_verdict", a list with
#   families  data frame: family, status ("consistent", "rejected",
#             "not assessed"), p_value, mc_error, B, reason
#   fits      the families not rejected
#   tail      NULL, or a list: status, p_value, mc_error, B, estimate,
#             lower, upper, threshold, n, reason, light (TRUE when the
#             interval for alpha reaches above `light_alpha_max`)
#   alpha     the level of the tests
#   n         the sample size (the largest the tests used)
verdict_of <- function(tests, alpha = 0.05, tail_test = NULL) {
  pick <- function(f, what) vapply(tests, function(t) as.numeric(t[[what]] %||% NA), 0,
                                   USE.NAMES = FALSE)
  p <- pick(family_names, "p.value")
  status <- ifelse(!is.finite(p), "not assessed",
                   ifelse(p >= alpha, "consistent", "rejected"))
  fam <- data.frame(family = family_names, status = status, p_value = p,
                    mc_error = pick(family_names, "mc_error"),
                    B = pick(family_names, "B"),
                    reason = vapply(tests, function(t) as.character(t$reason), "",
                                    USE.NAMES = FALSE),
                    row.names = NULL, stringsAsFactors = FALSE)
  tail <- NULL
  if (!is.null(tail_test)) {
    tp <- tail_test$p.value
    ci <- tail_test$conf.int
    tail <- list(status = if (!is.finite(tp)) "not assessed"
                          else if (tp >= alpha) "consistent" else "rejected",
                 p_value = tp, mc_error = tail_test$mc_error, B = tail_test$B,
                 estimate = unname(tail_test$estimate[[1]]),
                 lower = ci[1], upper = ci[2], threshold = tail_test$tail_threshold,
                 n = tail_test$n, reason = tail_test$reason,
                 light = is.finite(tp) && tp >= alpha &&
                   (!is.finite(ci[2]) || ci[2] > light_alpha_max),
                 start = tail_test$status, start_message = tail_test$message)
  }
  n <- suppressWarnings(max(pick(family_names, "n"), na.rm = TRUE))
  structure(list(families = fam, fits = family_names[status == "consistent"],
                 tail = tail, alpha = alpha, n = if (is.finite(n)) n else NA_real_),
            class = "quorlin_verdict")
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# ---- words -------------------------------------------------------------------

# One p-value formatter. A bootstrap p-value at its floor, 1 / (B + 1), is a
# bound, and is shown as one.
format_p <- function(p, B = NA) {
  B <- if (length(B)) as.numeric(B[1]) else NA_real_
  if (length(p) != 1 || !is.finite(p)) return("NA")
  if (is.finite(B) && p <= 1 / (B + 1) * (1 + 1e-9)) {
    return(paste("<=", formatC(1 / (B + 1), format = "fg", digits = 2)))
  }
  if (p < 0.001) "< 0.001" else paste("=", formatC(p, format = "f", digits = 3))
}

# "consistent (p = 0.123)" and so on, for one row of the verdict.
status_words <- function(status, p, B = NA, reason = NA) {
  if (length(reason) == 0) reason <- NA
  if (status == "not assessed") {
    return(paste0("not assessed", if (!is.na(reason) && nzchar(reason)) paste0(": ", reason)))
  }
  sprintf("%s (p %s)", status, format_p(p, B))
}

# The overall verdict on the whole distribution in words.
overall_words <- function(v) {
  fam <- v$families
  assessed <- fam$status != "not assessed"
  labels <- family_labels[fam$family]
  if (!any(assessed)) {
    reasons <- unique(fam$reason[!is.na(fam$reason) & nzchar(fam$reason)])
    return(paste("not assessed:", if (length(reasons)) paste(reasons, collapse = "; ")
                                  else "too few values"))
  }
  fits <- fam$status == "consistent"
  rejected <- fam$status == "rejected"
  out <- if (!any(fits)) {
    if (all(assessed)) "none of the three fits (all rejected)"
    else "none of the assessed families fits"
  } else {
    paste0("consistent with ", paste(labels[fits], collapse = " and "),
           if (sum(fits) > 1) " (the tests cannot tell them apart)")
  }
  if (any(fits) && any(rejected)) {
    out <- paste0(out, "; ", paste(labels[rejected], collapse = " and "), " rejected")
  }
  if (any(!assessed)) {
    out <- sprintf("%s; %s not assessed", out, paste(labels[!assessed], collapse = ", "))
  }
  if (any(fits) && isTRUE(v$n < low_power_n)) {
    out <- sprintf("%s; with %d values the tests often miss nearby alternatives",
                   out, as.integer(v$n))
  }
  out
}

# The tail verdict in words; `fits`, the families the whole sample is
# consistent with.
tail_words <- function(tl, fits = character(0)) {
  if (is.null(tl)) return(NULL)
  if (tl$status == "not assessed") return(paste("not assessed:", tl$reason))
  if (!is.null(tl$start) && tl$start != "pareto") {
    # a start was found, but the tail above it could be a light one
    return(tl$start_message)
  }
  num <- function(v) if (is.finite(v)) format(signif(v, 3)) else "Inf"
  out <- sprintf("Pareto %s (p %s), alpha %s (%s-%s)", tl$status,
                 format_p(tl$p_value, tl$B), num(tl$estimate), num(tl$lower),
                 num(tl$upper))
  if (isTRUE(tl$light)) {
    out <- paste0(out, "; the interval reaches alpha > ", light_alpha_max,
                  ": no evidence of a heavy tail (a light tail looks the same)")
  } else if (tl$status == "consistent" && any(light_tailed %in% fits)) {
    # a lognormal tail (every moment finite) passes for a Pareto one in
    # samples of thousands; the whole-sample test is the better judge
    out <- paste0(out, "; the whole sample is also consistent with ",
                  paste(family_labels[intersect(light_tailed, fits)], collapse = " and "),
                  ", whose tail is not Pareto: the data cannot tell them apart")
  }
  out
}

#' @export
format.quorlin_verdict <- function(x, ...) {
  c(whole = overall_words(x), tail = tail_words(x$tail, x$fits))
}

#' @export
print.quorlin_verdict <- function(x, ...) {
  w <- format(x)
  cat(strwrap(sprintf("Whole distribution: %s", w[["whole"]]), width = 90, exdent = 4),
      sep = "\n")
  if (!is.na(w["tail"])) cat(sprintf("Upper tail: %s\n", w[["tail"]]))
  invisible(x)
}
