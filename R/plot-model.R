# What the plots say, for both renderers (plot.R and autoplot.R): headings,
# the status of each panel, positions on the x-axis, legend entries.

xaxis_choices <- c("native", "quantile", "count")

# The heading of a diagnostic's plot, for both renderers: the question and
# its verdict, then the tail's.
plot_heading <- function(d, verdict) {
  words <- format(verdict)
  title <- sprintf("Which family fits the whole distribution? n = %s: %s",
                   format_plain(d$n), words[["whole"]])
  tl <- verdict$tail
  subtitle <- if (!is.null(tl)) {
    sprintf("Upper tail (%s values at or above %s): %s", format_plain(tl$n),
            format_plain(signif(tl$threshold, 3)), words[["tail"]])
  } else ""
  list(title = title, subtitle = subtitle)
}

# What one panel says under its title, for both renderers: the verdict on
# the family from its test (status, p-value, reason); the parameter with its
# interval only for a family that is not ruled out.
panel_status <- function(cv, verdict = NULL) {
  family <- attr(cv, "family")
  t <- test_of_curve(cv)
  if (is.null(verdict)) verdict <- verdict_of(stats::setNames(list(t, t, t), family_names))
  row <- verdict$families[verdict$families$family == family, , drop = FALSE]
  if (nrow(row) == 0) {
    row <- verdict_of(stats::setNames(list(t, t, t), family_names))$families[1, ]
  }
  status <- row$status
  text <- status_words(status, row$p_value, row$B, row$reason)
  if (status == "consistent" && is.finite(t$estimate[[1]])) {
    ci <- t$conf.int
    text <- sprintf("%s: %s %s (%s-%s)", text, attr(cv, "param_name"),
                    format_plain(signif(t$estimate[[1]], 3)),
                    format_plain(signif(ci[1], 3)), format_plain(signif(ci[2], 3)))
  }
  list(text = text, ruled_out = status == "rejected")
}

# Where each curve point goes on the chosen x-axis (before the log), and the
# axis title.
x_positions <- function(cv, xaxis) {
  a <- attributes(cv)
  if (xaxis != "native" && is.null(cv$anchors)) {
    stop_input("xaxis", "`xaxis = \"%s\"` needs the `anchors` column of the curve.", xaxis)
  }
  anchor <- families[[a$family]]$anchor_label
  switch(xaxis,
    native = list(x = cv$threshold,
                  label = sprintf("threshold u: %s (log scale)", a$scale)),
    quantile = list(x = cv$anchors / a$n,
                    label = sprintf("data quantile at %s (u: %s)", anchor,
                                    a$scale)),
    count = list(x = cv$anchors,
                 label = sprintf("values at or above %s (u: %s)", anchor, a$scale))
  )
}

# The legend: what the lines and areas of a panel mean.
legend_entries <- function(curves, order_stats, level, col) {
  has_sim <- any(vapply(curves, function(cv) {
    all(c("sim_lower", "sim_upper") %in% names(cv)) && any(is.finite(cv$sim_lower))
  }, TRUE))
  pct <- format_plain(100 * level)
  e <- data.frame(
    label = c("estimate", sprintf("pointwise %s%% band", pct),
              sprintf("simultaneous %s%% band", pct),
              "fitted level (the test's)", "T at each order statistic"),
    lty = c(1, 0, 0, 2, 1), lwd = c(2, 1, 1, 1, 0.8), pch = c(16, NA, NA, NA, NA),
    col = c(col, NA, NA, "grey20", "grey55"),
    fill = c(NA, grDevices::adjustcolor(col, alpha.f = 0.25),
             grDevices::adjustcolor(col, alpha.f = 0.09), NA, NA),
    border = c(NA, NA, grDevices::adjustcolor(col, alpha.f = 0.6), NA, NA),
    stringsAsFactors = FALSE)
  e[c(TRUE, TRUE, has_sim, TRUE, !is.null(order_stats)), , drop = FALSE]
}
