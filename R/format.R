# Words and numbers: every formatter of the printed and plotted output.

# "G (gamma)" and so on.
stat_letter <- function(family) {
  f <- families[[family]]
  sprintf("%s (%s)", f$letter, f$label)
}

# One p-value formatter. A bootstrap p-value at its floor, 1 / (B + 1), is a
# bound, and is shown as one; so is one the test marks as a bound (`bound`:
# the sample beyond every draw on one of its statistics, tied in its smallest
# p-value with a draw beyond the others on the other).
format_p <- function(p, B = NA, bound = FALSE) {
  B <- if (length(B)) as.numeric(B[1]) else NA_real_
  if (length(p) != 1 || !is.finite(p)) return("NA")
  if (is.finite(B) && p <= 1 / (B + 1) * (1 + 1e-9)) {
    return(paste("<=", formatC(1 / (B + 1), format = "fg", digits = 2)))
  }
  if (isTRUE(bound[1])) {
    return(paste("<=", if (p >= 0.001) formatC(p, format = "f", digits = 3)
                       else formatC(p, format = "fg", digits = 2)))
  }
  if (p < 0.001) "< 0.001" else paste("=", formatC(p, format = "f", digits = 3))
}

# "consistent (p = 0.123)" and so on, for one row of the verdict.
status_words <- function(status, p, B = NA, reason = NA, bound = FALSE) {
  if (length(reason) == 0) reason <- NA
  if (status == "not assessed") {
    return(paste0("not assessed", if (!is.na(reason) && nzchar(reason)) paste0(": ", reason)))
  }
  sprintf("%s (p %s)", status, format_p(p, B, bound))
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
  num <- function(v) if (is.finite(v)) format(signif(v, 3)) else "Inf"
  if (!is.null(tl$start) && tl$start != "pareto") {
    # a start was found, but the tail above it could be a light one: alpha
    # as what it would be, then why it may not be
    if (!is.finite(tl$estimate)) return(tl$start_message)
    return(sprintf("alpha %s (%s-%s) if the tail is Pareto. %s", num(tl$estimate),
                   num(tl$lower), num(tl$upper), tl$start_message))
  }
  out <- sprintf("Pareto %s (p %s), alpha %s (%s-%s)", tl$status,
                 format_p(tl$p_value, tl$B, tl$p_bound), num(tl$estimate), num(tl$lower),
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

rule_label <- function(rule) {
  c(forwardstop = "ForwardStop", strongstop = "StrongStop",
    first = "first acceptance")[[rule]]
}

pct_names <- function(level) {
  a <- (1 - level) / 2
  paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
}

format_bytes <- function(b) {
  if (b >= 2^30) sprintf("%.1f GB", b / 2^30) else sprintf("%.0f MB", b / 2^20)
}

format_threshold_list <- function(u, max = 5) {
  s <- format(signif(u, 4), big.mark = ",", trim = TRUE, scientific = FALSE)
  if (length(s) > max) s <- c(s[seq_len(max)], "...")
  paste(s, collapse = ", ")
}

format_flatness <- function(s) {
  head <- sprintf("%s, %s variance, pointwise %g%% bands, n = %d",
                  stat_letter(s$family), s$method, 100 * s$level, s$n)
  t <- s$test
  test_line <- if (is.finite(t$p.value)) {
    sprintf("  whole-curve test: Z-squared %.2f over %d thresholds, p %s (%s)%s",
            t$statistic[[1]], as.integer(t$parameter[[1]]), format_p(t$p.value, t$B, t$p_bound),
            t$null, if (isTRUE(t$mc_error > 0))
              sprintf(", Monte Carlo error %.3f", t$mc_error) else "")
  } else {
    paste("  whole-curve test: not assessed:", t$reason)
  }
  fit_line <- if (is.finite(s$level_fit)) {
    sprintf("  fitted level %.4f: %s %.3g (%.3g to %.3g, %g%%)",
            s$level_fit, s$param_name, t$estimate[[1]], t$conf.int[1],
            t$conf.int[2], 100 * attr(t$conf.int, "conf.level"))
  }
  if (s$usable < 2) {
    return(c(head, test_line, fit_line, "  fewer than two thresholds with a usable band"))
  }
  c(head, test_line, fit_line,
    sprintf("  estimates range %.4f to %.4f over %d thresholds; median half-width %.4f",
            s$range[1], s$range[2], s$usable, s$half_width),
    if (is.finite(s$coverage))
      sprintf("  drift %+.4f per tenfold threshold; %.0f%% of the bands hold the fitted level",
              s$drift, 100 * s$coverage))
}

# A number written plainly: no exponent, no trailing zeros, thousands
# separated.
format_plain <- function(v) {
  vapply(v, function(t) {
    if (!is.finite(t)) return(as.character(t))
    format(signif(t, 6), big.mark = ",", scientific = FALSE, trim = TRUE,
           drop0trailing = TRUE)
  }, "")
}

# Counts for one axis, in one style: plain with thousands separators, or
# 1k / 1M / 1bn style when the largest reaches a hundred thousand.
format_count <- function(k) {
  k <- as.double(k)
  short <- any(is.finite(k) & k >= 1e5)
  vapply(k, function(v) {
    if (!is.finite(v)) return("NA")
    if (!short || v < 1e3) return(format_plain(round(v)))
    if (v >= 1e9) paste0(format_plain(signif(v / 1e9, 3)), "bn")
    else if (v >= 1e6) paste0(format_plain(signif(v / 1e6, 3)), "M")
    else paste0(format_plain(signif(v / 1e3, 3)), "k")
  }, "")
}

# Labels for ticks: plain numbers with thousands separators while they are
# short, then 1k / 1M style, then powers of ten.
axis_labels <- function(t) {
  big <- max(abs(t))
  small <- min(abs(t[t != 0]), Inf)
  if (big < 1e6 && small >= 1e-3) return(format_plain(t))
  if (big < 1e9 && small >= 1) {
    return(vapply(t, function(v) {
      if (v >= 1e6) paste0(format_plain(v / 1e6), "M")
      else if (v >= 1e4) paste0(format_plain(v / 1e3), "k")
      else format_plain(v)
    }, ""))
  }
  as.expression(lapply(t, function(v) {
    if (v == 0) return(0)
    e <- floor(log10(abs(v)) + 1e-9)
    m <- signif(v / 10^e, 3)
    if (m == 1) bquote(10^.(e)) else bquote(.(m) %*% 10^.(e))
  }))
}

# The sentence that says what a tail start's status means, from its facts.
start_message <- function(ts) {
  r <- ts$reasons
  switch(ts$status,
    too_few = sprintf(
      "Too few values to find where a tail starts: %d distinct, at least %d are needed.",
      as.integer(r$distinct), as.integer(r$needed)),
    not_found = if (is.na(r$top)) {
      paste0("No Pareto tail found: no candidate start can be tested, since the ",
             "variance of T is not positive at enough of its thresholds.")
    } else {
      sprintf(paste0(
        "No Pareto tail found: a flat T is rejected (%s, q = %s) at every ",
        "candidate start, up to the top %d values."), rule_label(ts$rule), format(ts$q),
        as.integer(r$top))
    },
    not_distinguished = sprintf("The data cannot tell a Pareto tail from a light one: %s.",
                                join_clauses(light_check_words(r$light, ts$alternatives))),
    pareto = sprintf("A Pareto tail above %s (the top %d values), alpha %s.",
                     format(signif(ts$threshold, 7)), ts$n_tail,
                     format(signif(ts$estimate, 3))))
}

# A paragraph of printed output, wrapped to the console.
cat_wrapped <- function(text, indent = 0, exdent = 4) {
  cat(strwrap(text, width = getOption("width"), indent = indent, exdent = exdent), sep = "\n")
}

# Clauses joined as a list: "a", "a and b", "a; b; and c".
join_clauses <- function(w) {
  if (length(w) <= 1) return(paste(w, collapse = ""))
  if (length(w) == 2) return(paste(w, collapse = " and "))
  paste0(paste(w[-length(w)], collapse = "; "), "; and ", w[length(w)])
}

# Each failed light-tail check in words; `alt`, the likelihood-ratio tests
# above the start, says whether an alternative fits better or only as well.
light_check_words <- function(lc, alt = NULL) {
  fits <- function(family, label, p) {
    lr <- if (!is.null(alt)) alt$loglik_ratio[match(family, alt$alternative)] else NA
    if (isTRUE(lr < 0 && p < 0.1)) {
      sprintf("%s tail fits better (log-likelihood ratio %s, Vuong p %s)", label,
              format(signif(lr, 3)), format_p(p))
    } else {
      sprintf("%s tail fits as well (Vuong p %s)", label, format_p(p))
    }
  }
  vapply(seq_len(nrow(lc)), function(i) switch(lc$check[i],
    exponential = sprintf("a light (exponential) tail is not rejected (p %s)",
                          format_p(lc$value[i])),
    interval = sprintf("the interval for alpha reaches %s", format(signif(lc$value[i], 3))),
    whole = sprintf(paste0("the %s distribution fitted to the whole sample describes ",
                           "the tail as well (log-likelihood ratio %s)"),
                    light_fit_labels[[lc$family[i]]], format(signif(lc$value[i], 3))),
    cv = sprintf(paste0("the log-excesses vary less than a Pareto tail's do, as a bending ",
                        "(lognormal or stretched-exponential) tail's do (coefficient-of-variation ",
                        "test Z %s, below its 5%% point)"), format(signif(lc$value[i], 3))),
    lnorm = fits("lnorm", "a lognormal", lc$value[i]),
    weibull = fits("weibull", "a stretched-exponential (Weibull)", lc$value[i])), "")
}

# Why a tail test says nothing: its own reason, or, for the tail start `ts`
# of a diagnostic that found no start, the start's message.
tail_reason <- function(tt, ts = NULL) {
  if (is.null(ts)) return(tt$reason)
  if (is.finite(ts$threshold)) NA_character_ else start_message(ts)
}

# A number in a heading, short: three significant digits, 1.5M / 2.1bn
# style for millions and billions, an exponent beyond.
format_short <- function(v) {
  vapply(signif(v, 3), function(t) {
    a <- abs(t)
    if (!is.finite(t)) as.character(t)
    else if (a >= 1e12 || (a < 1e-3 && a > 0)) format(t, scientific = TRUE)
    else if (a >= 1e9) paste0(format_plain(t / 1e9), "bn")
    else if (a >= 1e6) paste0(format_plain(t / 1e6), "M")
    else format_plain(t)
  }, "")
}
