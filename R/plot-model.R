# What the plots say, for both renderers (plot.R and autoplot.R): headings,
# the status of each panel, positions on the x-axis, legend entries.

xaxis_choices <- c("native", "quantile", "count")

# The heading of a diagnostic's plot, for both renderers: the question and
# its verdict, then the tail's in its first sentence; the reasons that
# follow (why the tail may be a light one) are the caption, drawn under the
# panels, where they have the plot's whole width ("" when there are none).
plot_heading <- function(d, verdict) {
  words <- format(verdict)
  title <- sprintf("Which family fits the whole distribution? n = %s: %s",
                   format_plain(d$n), words[["whole"]])
  tl <- verdict$tail
  tail <- if (is.null(tl)) "" else words[["tail"]]
  split <- regexpr("\\. [A-Z]", tail)
  caption <- ""
  if (split > 0) {
    caption <- substr(tail, split + 2, nchar(tail))
    tail <- substr(tail, 1, split)
  }
  subtitle <- if (is.null(tl)) ""
    else if (!is.finite(tl$threshold)) sprintf("Upper tail: %s", tail)
    else sprintf("Upper tail (%s values at or above %s): %s", format_plain(tl$n),
                 format_short(tl$threshold), tail)
  list(title = title, subtitle = subtitle, caption = caption)
}

# Where the simultaneous band stops, for the legend: it covers the
# thresholds that at least band_floor() values anchor.
band_stop_words <- function(curves) {
  with_band <- Filter(function(cv) any(is.finite(cv$sim_lower %||% NA_real_)), curves)
  if (!length(with_band)) return("")
  floors <- vapply(with_band, function(cv) band_floor(attr(cv, "family"), attr(cv, "n")), 0)
  letters <- vapply(with_band, function(cv) families[[attr(cv, "family")]]$letter, "")
  if (length(unique(floors)) == 1) {
    return(sprintf(" (to %s values above)", format_plain(floors[1])))
  }
  # the floors differ only where a family's own minimum is above 8% of n
  common <- as.numeric(names(which.max(table(floors))))
  odd <- floors != common
  sprintf(" (to %s values above; %s)", format_plain(common),
          paste(sprintf("%s %s", letters[odd], format_plain(floors[odd])), collapse = ", "))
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
  text <- status_words(status, row$p_value, row$B, row$reason, row$p_bound)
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

# The legend: what the lines and areas of a panel mean. `fit`: whether any
# panel draws its family's fitted level; `tail`: the tail's marks
# (tail_marks()) when the T panel draws them.
legend_entries <- function(curves, order_stats, level, col, fit = TRUE, tail = NULL) {
  has_sim <- any(vapply(curves, function(cv) {
    all(c("sim_lower", "sim_upper") %in% names(cv)) && any(is.finite(cv$sim_lower))
  }, TRUE))
  pct <- format_plain(100 * level)
  e <- data.frame(
    label = c("estimate", sprintf("pointwise %s%% band", pct),
              sprintf("simultaneous %s%% band%s", pct, band_stop_words(curves)),
              "fitted level of a family not rejected", "T at each order statistic",
              if (is.null(tail)) "tail" else tail$label),
    lty = c(1, 0, 0, 2, 1, 5), lwd = c(2, 1, 1, 1, 1, 1.6), pch = c(16, NA, NA, NA, NA, NA),
    col = c(col, NA, NA, "grey20", os_colour, tail_colour),
    fill = c(NA, grDevices::adjustcolor(col, alpha.f = 0.25),
             grDevices::adjustcolor(col, alpha.f = 0.09), NA, NA, NA),
    border = c(NA, NA, grDevices::adjustcolor(col, alpha.f = 0.6), NA, NA, NA),
    stringsAsFactors = FALSE)
  e[c(TRUE, TRUE, has_sim, isTRUE(fit), !is.null(order_stats), !is.null(tail)), ,
    drop = FALSE]
}

# Colours of T at the order statistics (drawn thin, over the estimate) and
# of the tail's start and level.
os_colour <- "grey15"
tail_colour <- "#6A3D9A"

# The tail on the T panel, for both renderers: where it starts (in the
# data's units, and as the count and share of values at or above) and its
# level of T, the level that the tail's alpha implies. NULL when the
# diagnostic has no tail with a start and a finite alpha. The tail's alpha
# is the verdict's, the number the heading gives.
tail_marks <- function(d, verdict = diagnostic_verdict(d)) {
  tl <- verdict$tail
  if (is.null(tl) || !is.finite(tl$threshold) || !is.finite(tl$estimate)) return(NULL)
  n_tail <- as.integer(tl$n)
  list(threshold = tl$threshold, n_tail = n_tail, share = n_tail / d$n,
       alpha = tl$estimate, level = families[[tail_family]]$level(tl$estimate),
       label = sprintf("tail start, its level (alpha %s)",
                       format_plain(signif(tl$estimate, 3))))
}

# Whether a panel draws its family's fitted level: a level the test
# rejects is not a level of these data, and would stretch the panel to
# reach it.
draws_fit <- function(status) !isTRUE(status$ruled_out)

# Where a tail start goes on the chosen x-axis (before the log).
tail_x <- function(marks, xaxis) {
  switch(xaxis, native = marks$threshold, quantile = marks$share, count = marks$n_tail)
}

# What a plot of a tail start draws, for both renderers: T at the candidate
# starts with pointwise intervals (`candidates`: threshold, n_tail, T,
# lower, upper, rejected at 5%), T at every order statistic of the top
# 5000 values (`order_stats`: threshold, n_tail, T; the top ten left out,
# too few to say anything), the chosen start with its count and alpha's
# level of T (`start`, NULL when none was found), the heading and legend
# labels.
tail_start_model <- function(x, level = 0.95) {
  cd <- x$candidates
  if (nrow(cd) == 0) {
    stop_object("x", "Nothing to plot: %s", start_message(x))
  }
  z <- stats::qnorm(1 - (1 - level) / 2)
  cand <- data.frame(threshold = cd$threshold, n_tail = cd$n_tail, T = cd$T,
                     lower = pmax(cd$T - z * cd$se, 0), upper = pmin(cd$T + z * cd$se, 1),
                     rejected = is.finite(cd$p.value) & cd$p.value < 0.05)
  top <- canonical(utils::tail(x$x, 5000))
  r <- t_rec(top$x)
  k <- nrow(r) + 2 - seq_len(nrow(r))
  os <- data.frame(threshold = to_data_units(r[, 1], tail_family, top$e), n_tail = k,
                   T = r[, 2])
  os <- os[os$threshold > 0 & is.finite(os$T) & os$n_tail > 10, , drop = FALSE]
  start <- if (is.finite(x$threshold) && is.finite(x$estimate[[1]])) {
    list(threshold = x$threshold, n_tail = x$n_tail, alpha = unname(x$estimate[[1]]),
         level = families[[tail_family]]$level(unname(x$estimate[[1]])))
  }
  heading <- if (is.null(start)) {
    sprintf("Tail start: %s", status_label(x$status))
  } else {
    sprintf("%s: alpha %s above %s (the top %s of %s values)",
            if (x$status == "pareto") "Pareto tail" else status_label(x$status),
            format_plain(signif(start$alpha, 3)),
            format_short(start$threshold),
            format_plain(start$n_tail), format_plain(x$n))
  }
  pct <- format_plain(100 * level)
  # why a start that was found is not called a Pareto tail, under the plot
  caption <- if (!is.null(start) && x$status != "pareto") start_message(x) else ""
  list(candidates = cand, order_stats = os, start = start, heading = heading,
       caption = caption,
       labels = c(candidates = sprintf("T at candidate starts, %s%% interval (open: rejected)", pct),
                  order_stats = "T at each order statistic",
                  start = "start, and the level of its alpha"))
}

# A status in a few words, for headings.
status_label <- function(status) {
  c(pareto = "Pareto tail", not_found = "no Pareto tail found",
    not_distinguished = "not told from a light tail", too_few = "too few values")[[status]]
}
