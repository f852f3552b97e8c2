#' ggplot2 versions of the plots
#'
#' When ggplot2 is installed, `autoplot()` draws a `quorlin_curve`, a
#' `quorlin_diagnostic` (one facet per family, G, S, T) or a
#' `quorlin_tail_start`. The facet titles
#' carry the verdict on each family when the diagnostic gives one (else
#' whether the curve is flat), and the parameter only for a family that is
#' not ruled out; a family's fitted level is drawn only where its test does
#' not reject it. The T facet marks where the upper tail starts and draws
#' the level of T that the tail's alpha implies. The legend explains the
#' lines and bands. See [plot.quorlin_diagnostic()] for the choices of
#' x-axis. A tail start is drawn as by `plot()` (see [tail_start_methods]),
#' with alpha on the right axis and the number of values at or above each
#' start on the top axis.
#'
#' @param object A `quorlin_curve`, `quorlin_diagnostic` or
#'   `quorlin_tail_start`.
#' @param xaxis `"native"` (each family's own threshold scale, free per
#'   facet), `"quantile"` or `"count"` (a common scale for all facets).
#' @param order_stats Draw T at every order statistic on the Pareto facet,
#'   when it was computed?
#' @param ... Not used: an argument the method does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   d <- tail_diagnostic(tailsamples$pareto, n_grid = 10)
#'   ggplot2::autoplot(d)
#'   ggplot2::autoplot(d, xaxis = "count")
#'   ggplot2::autoplot(tail_start(tailsamples$pareto))
#' }
#' @name autoplot.quorlin
NULL

#' @rdname autoplot.quorlin
#' @method autoplot quorlin_diagnostic
#' @rawNamespace S3method(ggplot2::autoplot, quorlin_diagnostic)
autoplot.quorlin_diagnostic <- function(object, xaxis = c("native", "quantile", "count"),
                                        order_stats = TRUE, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_diagnostic", "object")
  xaxis <- match_choice(xaxis, xaxis_choices, "xaxis")
  curves <- object[family_names]
  verdict <- diagnostic_verdict(object)
  p <- gg_curves(curves, if (isTRUE(order_stats)) object$order_stats, xaxis, verdict,
                 tail_marks(object, verdict))
  head <- plot_heading(object, verdict)
  p + ggplot2::labs(title = gg_wrap(head$title, gg_title_width),
                    subtitle = gg_wrap(head$subtitle, gg_subtitle_width),
                    caption = if (nzchar(head$caption)) gg_wrap(head$caption, gg_caption_width)) +
    ggplot2::theme(plot.caption = ggplot2::element_text(hjust = 0, size = ggplot2::rel(0.75)),
                   plot.caption.position = "plot")
}

#' @rdname autoplot.quorlin
#' @method autoplot quorlin_curve
#' @rawNamespace S3method(ggplot2::autoplot, quorlin_curve)
autoplot.quorlin_curve <- function(object, xaxis = c("native", "quantile", "count"),
                                   ...) {
  refuse_unused(...)
  check_object(object, "quorlin_curve", "object")
  xaxis <- match_choice(xaxis, xaxis_choices, "xaxis")
  family <- attr(object, "family")
  p <- gg_curves(stats::setNames(list(object), family), NULL, xaxis, NULL)
  # the family's parameter on the right, as plot() has it
  p + ggplot2::scale_y_continuous(sec.axis = ggplot2::sec_axis(
    gg_to_param(family), name = attr(object, "param_name"),
    breaks = param_ticks, labels = format_plain))
}

# A family's parameter at levels of its statistic, for a secondary axis:
# the axis's padding can reach beyond [0, 1] (below 0 when alpha is large).
gg_to_param <- function(family) {
  to_param <- families[[family]]$to_param
  function(l) to_param(pmin(pmax(l, 1e-9), 1 - 1e-9))
}

# Headings wrapped in lines short enough for a 480-pixel device: a ggplot
# is drawn later, on a device it cannot know when it is built.
gg_title_width <- 48
gg_subtitle_width <- 56
gg_caption_width <- 80
gg_wrap <- function(text, width) {
  if (is.null(text) || !nzchar(text)) return(text)
  paste(strwrap(text, width), collapse = "\n")
}

gg_curves <- function(curves, order_stats, xaxis, verdict, marks = NULL) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop(quorlin_condition("quorlin_error_dependency",
      "ggplot2 is needed for autoplot(); install it or use plot()."))
  }
  fams <- names(curves)
  native <- xaxis == "native"
  status <- lapply(curves, panel_status, verdict = verdict)
  labels <- vapply(fams, function(f) {
    # the family, its scale and its status each on lines of their own, so
    # that a narrow strip breaks between phrases, not inside one
    counted <- if (families[[f]]$on_values) "values" else "pairs"
    head <- c(families[[f]]$title,
              if (native) sprintf("(u: %s%s)", attr(curves[[f]], "scale"),
                                  if (length(curves) > 1) sprintf("; %s on top", counted) else ""))
    if (length(curves) == 1) head <- paste(head, collapse = " ")
    wrap <- if (length(curves) == 1) 80 else 26
    paste(c(head, strwrap(status[[f]]$text, wrap)), collapse = "\n")
  }, "")
  level <- attr(curves[[1]], "level")
  pct <- format_plain(100 * level)
  band_names <- c(sprintf("pointwise %s%%", pct),
                  sprintf("simultaneous %s%%%s", pct, band_stop_words(curves)))
  line_names <- c("estimate", "fitted level of a family not rejected",
                  "T at each order statistic",
                  if (is.null(marks)) "tail" else marks$label)
  to_x <- function(cv) {
    if (native) return(cv$threshold)
    v <- x_positions(cv, xaxis)$x
    -log10(v)                     # into the tail to the right
  }
  long <- do.call(rbind, lapply(fams, function(f) {
    cv <- curves[[f]]
    d <- data.frame(panel = labels[[f]], x = to_x(cv), estimate = cv$estimate,
                    lower = cv$lower, upper = cv$upper,
                    fit = if (draws_fit(status[[f]])) test_of_curve(cv)$level[["value"]]
                          else NA_real_,
                    stringsAsFactors = FALSE)
    has_sim <- all(c("sim_lower", "sim_upper") %in% names(cv))
    d$sim_lower <- if (has_sim) cv$sim_lower else NA_real_
    d$sim_upper <- if (has_sim) cv$sim_upper else NA_real_
    d[is.finite(d$estimate) & is.finite(d$x), ]
  }))
  long$panel <- factor(long$panel, levels = labels)
  aes <- ggplot2::aes
  cols <- stats::setNames(unname(family_colours[fams]), labels)
  p <- ggplot2::ggplot(long, aes(x = .data$x))
  if (any(is.finite(long$sim_lower))) {
    sim <- long[is.finite(long$sim_lower), ]
    sim$band <- band_names[2]
    p <- p + ggplot2::geom_ribbon(data = sim, aes(ymin = .data$sim_lower,
                                                  ymax = .data$sim_upper,
                                                  fill = .data$panel,
                                                  alpha = .data$band),
                                  colour = "grey45", linewidth = 0.2)
  }
  band <- long[is.finite(long$lower) & is.finite(long$upper), ]
  band$band <- band_names[1]
  p <- p +
    ggplot2::geom_ribbon(data = band, aes(ymin = .data$lower, ymax = .data$upper,
                                          fill = .data$panel, alpha = .data$band)) +
    ggplot2::geom_line(aes(y = .data$estimate, colour = .data$panel,
                           linetype = line_names[1]), linewidth = 0.9)
  fits <- unique(long[is.finite(long$fit), c("panel", "fit")])
  if (nrow(fits)) {
    p <- p + ggplot2::geom_hline(data = fits, aes(yintercept = .data$fit,
                                                  linetype = line_names[2]),
                                 colour = "grey20")
  }
  has_os <- !is.null(order_stats) && tail_family %in% fams && nrow(order_stats) > 1
  has_tail <- !is.null(marks) && tail_family %in% fams
  if (has_tail) {
    tx <- tail_x(marks, xaxis)
    tx <- if (native) tx else -log10(tx)
    tail_end <- max(long$x[long$panel == labels[[tail_family]]])
    marks_df <- data.frame(panel = factor(labels[[tail_family]], levels = labels),
                           x = tx, xend = max(tx, tail_end), level = marks$level)
    p <- p +
      ggplot2::geom_vline(data = marks_df, aes(xintercept = .data$x),
                          colour = tail_colour, linetype = "dotted", linewidth = 0.6) +
      ggplot2::geom_segment(data = marks_df, aes(x = .data$x, xend = .data$xend,
                                                 y = .data$level, yend = .data$level,
                                                 linetype = line_names[4]),
                            colour = tail_colour, linewidth = 0.7)
  }
  present <- line_names[c(TRUE, nrow(fits) > 0, has_os, has_tail)]
  if (has_os) {
    cv <- curves$pareto
    k <- nrow(order_stats) + 2 - seq_len(nrow(order_stats))
    os <- data.frame(x = switch(xaxis, native = order_stats$threshold,
                                quantile = -log10(k / attr(cv, "n")),
                                count = -log10(k)),
                     T = order_stats$T)
    rng <- range(long$x[long$panel == labels[[tail_family]]])
    os <- os[is.finite(os$T) & os$x >= rng[1] & os$x <= rng[2], ]
    os$panel <- factor(labels[[tail_family]], levels = labels)
    p <- p + ggplot2::geom_line(data = os, aes(x = .data$x, y = .data$T,
                                               linetype = line_names[3]),
                                colour = os_colour, linewidth = 0.25)
  }
  if (length(fams) > 1) {
    # a facet has no secondary axes of its own: the parameter and the counts
    # go inside each panel, along its right and top edges
    inner <- gg_inner_axes(curves, labels, long, native)
    if (!is.null(inner$param)) {
      p <- p + ggplot2::geom_text(data = inner$param, aes(x = Inf, y = .data$y,
                                                          label = .data$label),
                                  hjust = 1.08, size = 2.6, colour = "grey25")
    }
    if (!is.null(inner$count)) {
      p <- p + ggplot2::geom_text(data = inner$count, aes(x = .data$x, y = Inf,
                                                          label = .data$label),
                                  vjust = 1.4, size = 2.6, colour = "grey25")
    }
  }
  p <- p +
    ggplot2::scale_colour_manual(values = cols, guide = "none") +
    ggplot2::scale_fill_manual(values = cols, guide = "none") +
    ggplot2::scale_alpha_manual(NULL, values = stats::setNames(c(0.28, 0.1), band_names),
                                guide = ggplot2::guide_legend(
                                  override.aes = list(fill = "grey40"))) +
    ggplot2::scale_linetype_manual(NULL, values = stats::setNames(
                                     c("solid", "dashed", "solid", "longdash"), line_names),
                                   breaks = present,
                                   guide = ggplot2::guide_legend(ncol = 2, override.aes = list(
                                     colour = c("grey20", "grey20", os_colour,
                                                tail_colour)[line_names %in% present],
                                     linewidth = c(0.9, 0.5, 0.25, 0.7)[line_names %in% present]))) +
    ggplot2::facet_wrap(~panel, scales = if (native) "free" else "free_y",
                        ncol = if (length(fams) == 3) 3 else 1) +
    ggplot2::theme_bw() +
    ggplot2::theme(legend.position = "bottom", legend.box = "vertical",
                   plot.title.position = "plot",
                   # three strips side by side fit a 480-pixel device
                   strip.text = ggplot2::element_text(size = ggplot2::rel(0.7)))
  if (native) {
    p <- p + ggplot2::scale_x_log10(breaks = function(lim) log_ticks(lim[1], lim[2]),
                                    labels = gg_labels,
                                    # room on the right for the parameter's labels
                                    expand = ggplot2::expansion(
                                      mult = c(0.04, if (length(fams) > 1) 0.16 else 0.04)),
                                    guide = ggplot2::guide_axis(check.overlap = TRUE),
                                    sec.axis = if (length(fams) == 1) gg_count_axis(curves[[1]])
                                               else ggplot2::waiver())
    xlab <- if (length(fams) == 1) {
      sprintf("threshold u: %s (log scale)", attr(curves[[1]], "scale"))
    } else {
      "threshold u (log scale)"
    }
  } else {
    rng <- range(long$x)
    if (xaxis == "quantile") {
      lv <- c(0, 0.5, 0.9, 0.99, 0.999, 0.9999, 0.99999)
      lv <- lv[-log10(1 - lv) <= rng[2] + 0.05]
      br <- -log10(1 - lv)
      p <- p + ggplot2::scale_x_continuous(breaks = br, labels = format_plain(lv))
      xlab <- "quantile of the data at the value that anchors u: u/2 (G), sqrt(u) (S), u (T)"
    } else {
      t <- pick_ticks(log_tick_sets(10^-rng[2], 10^-rng[1], count = TRUE),
                      function(t) length(t) <= 4)
      p <- p + ggplot2::scale_x_continuous(breaks = -log10(t), labels = format_count(t))
      xlab <- "values at or above the value that anchors u: u/2 (G), sqrt(u) (S), u (T)"
    }
    if (length(fams) == 1) xlab <- x_positions(curves[[1]], xaxis)$label
  }
  if (length(fams) > 1) {
    # and at the top for the counts
    p <- p + ggplot2::scale_y_continuous(expand = ggplot2::expansion(mult = c(0.04, 0.12)))
  }
  p + ggplot2::labs(x = xlab, y = "statistic")
}

# The top axis of a single curve against its native threshold: the number
# of qualifying pairs (values for T), as plot() has it; the count is
# interpolated on the log-log scale and extended linearly beyond the grid,
# so that the axis's transformation is monotone over the padded range.
gg_count_axis <- function(cv) {
  on_values <- families[[attr(cv, "family")]]$on_values
  values <- if (on_values) cv$exceedances else cv$pairs
  ok <- is.finite(values) & values > 0 & is.finite(cv$threshold) & cv$threshold > 0
  lt <- log10(cv$threshold[ok])
  lv <- log10(values[ok])
  keep <- !duplicated(lt) & c(TRUE, diff(lv) < 0)
  lt <- lt[keep]
  lv <- lv[keep]
  if (length(lt) < 2) return(ggplot2::waiver())
  slope <- diff(lv) / diff(lt)
  to_count <- function(x) {
    l <- log10(x)
    y <- stats::approx(lt, lv, xout = l, rule = 2)$y
    lo <- l < lt[1]
    hi <- l > lt[length(lt)]
    y[lo] <- lv[1] + slope[1] * (l[lo] - lt[1])
    y[hi] <- lv[length(lv)] + slope[length(slope)] * (l[hi] - lt[length(lt)])
    10^y
  }
  ggplot2::sec_axis(to_count, name = if (on_values) "values at or above u" else "qualifying pairs",
                    breaks = function(lim) {
                      lim <- sort(lim[is.finite(lim) & lim > 0])
                      if (length(lim) < 2) return(numeric())
                      pick_ticks(log_tick_sets(lim[1], lim[2], count = TRUE),
                                 function(t) length(t) <= 5)
                    }, labels = format_count)
}

# The parameter and count axes of each panel of a faceted plot, as text
# inside the panel: `param`, the family's parameter at nice values along the
# right edge (the first labelled with its name), and `count`, nice numbers
# of qualifying pairs (values for T) along the top, placed by interpolating
# their logarithm against the threshold's (native x-axis only).
gg_inner_axes <- function(curves, labels, long, native) {
  param <- count <- NULL
  for (f in names(curves)) {
    cv <- curves[[f]]
    pan <- long[long$panel == labels[[f]], ]
    panel <- factor(labels[[f]], levels = levels(long$panel))
    yr <- range(unlist(pan[c("lower", "upper", "estimate", "sim_lower", "sim_upper",
                             "fit")]), finite = TRUE)
    ends <- gg_to_param(f)(yr)
    t <- param_ticks(ends)
    if (length(t) > 5) t <- t[unique(round(seq(1, length(t), length.out = 5)))]
    if (length(t)) {
      at <- families[[f]]$level(t)
      lab <- format_plain(t)
      # the top corner is the counts': the name goes on the lowest label
      low <- which.min(at)
      lab[low] <- paste(attr(cv, "param_name"), lab[low])
      keep <- at <= yr[1] + 0.92 * diff(yr)
      param <- rbind(param, data.frame(panel = panel, y = at[keep], label = lab[keep]))
    }
    if (!native) next
    values <- if (families[[f]]$on_values) cv$exceedances else cv$pairs
    ok <- is.finite(values) & values > 0 & is.finite(cv$threshold) & cv$threshold > 0 &
      is.finite(cv$estimate)
    if (sum(ok) < 2 || diff(range(values[ok])) == 0) next
    ticks <- pick_ticks(log_tick_sets(min(values[ok]), max(values[ok]), count = TRUE),
                        function(t) length(t) <= 4)
    x <- 10^stats::approx(log10(values[ok]), log10(cv$threshold[ok]), xout = log10(ticks),
                          ties = mean)$y
    keep <- is.finite(x)
    # labels at least a quarter of the panel apart (three panels share a
    # 480-pixel device)
    lx <- log10(x)
    span <- diff(range(log10(cv$threshold[ok])))
    last <- -Inf
    for (i in order(lx)) {
      if (!keep[i]) next
      if (lx[i] - last < 0.27 * span) keep[i] <- FALSE else last <- lx[i]
    }
    if (any(keep)) {
      count <- rbind(count, data.frame(panel = panel, x = x[keep],
                                       label = format_count(ticks[keep])))
    }
  }
  list(param = param, count = count)
}

gg_labels <- function(b) {
  out <- rep("", length(b))
  ok <- is.finite(b)
  if (!any(ok)) return(out)
  lab <- axis_labels(b[ok])
  if (is.expression(lab)) {
    full <- as.expression(as.list(out))
    full[ok] <- lab
    return(full)
  }
  out[ok] <- lab
  out
}

#' @rdname autoplot.quorlin
#' @method autoplot quorlin_tail_start
#' @rawNamespace S3method(ggplot2::autoplot, quorlin_tail_start)
autoplot.quorlin_tail_start <- function(object, ...) {
  refuse_unused(...)
  check_object(object, "quorlin_tail_start", "object")
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop(quorlin_condition("quorlin_error_dependency",
      "ggplot2 is needed for autoplot(); install it or use plot()."))
  }
  m <- tail_start_model(object)
  cd <- m$candidates
  cd$kind <- ifelse(cd$rejected, "rejected at 5%", "not rejected")
  os <- m$order_stats[m$order_stats$threshold >= min(cd$threshold), , drop = FALSE]
  aes <- ggplot2::aes
  lab <- m$labels
  # the count of values at or above a threshold, for the top axis
  ref <- rbind(cd[c("threshold", "n_tail")], os[c("threshold", "n_tail")])
  ref <- ref[order(ref$threshold), ]
  to_count <- function(u) {
    exp(stats::approx(log(ref$threshold), log(ref$n_tail), xout = log(u), rule = 2,
                      ties = mean)$y)
  }
  p <- ggplot2::ggplot(cd, aes(x = .data$threshold)) +
    ggplot2::geom_linerange(aes(ymin = .data$lower, ymax = .data$upper), colour = "grey45")
  if (nrow(os) > 1) {
    p <- p + ggplot2::geom_line(data = os, aes(y = .data$T, linetype = lab[["order_stats"]]),
                                colour = os_colour, linewidth = 0.25)
  }
  p <- p + ggplot2::geom_point(aes(y = .data$T, shape = .data$kind), size = 2) +
    ggplot2::scale_shape_manual(gg_wrap(lab[["candidates"]], 32),
                                values = c("not rejected" = 19, "rejected at 5%" = 1))
  types <- c(lab[["order_stats"]], lab[["start"]])
  if (!is.null(m$start)) {
    s <- m$start
    p <- p +
      ggplot2::geom_vline(xintercept = s$threshold, colour = tail_colour,
                          linetype = "dotted", linewidth = 0.6) +
      ggplot2::annotate("segment", x = s$threshold, xend = max(c(cd$threshold, os$threshold)),
                        y = s$level, yend = s$level, colour = tail_colour,
                        linetype = "longdash", linewidth = 0.8) +
      # a zero-length copy, so that the legend explains the line
      ggplot2::geom_segment(data = data.frame(x = s$threshold, y = s$level),
                            aes(x = .data$x, xend = .data$x, y = .data$y, yend = .data$y,
                                linetype = lab[["start"]]), colour = tail_colour)
  }
  present <- types[c(nrow(os) > 1, !is.null(m$start))]
  if (length(present)) {
    p <- p + ggplot2::scale_linetype_manual(NULL, values = stats::setNames(
      c("solid", "longdash"), types), breaks = present,
      guide = ggplot2::guide_legend(override.aes = list(
        colour = c(os_colour, tail_colour)[types %in% present])))
  }
  p + ggplot2::scale_x_log10(
        breaks = function(lim) log_ticks(lim[1], lim[2]), labels = gg_labels,
        sec.axis = ggplot2::sec_axis(to_count, name = "values at or above u",
                                     breaks = function(lim) log_ticks(min(lim), max(lim),
                                                                      count = TRUE),
                                     labels = format_count)) +
    ggplot2::scale_y_continuous(sec.axis = ggplot2::sec_axis(
      gg_to_param(tail_family), name = "alpha", breaks = param_ticks, labels = format_plain)) +
    ggplot2::labs(x = "candidate start u (log scale)", y = "T",
                  title = gg_wrap(m$heading, gg_title_width),
                  caption = if (nzchar(m$caption)) gg_wrap(m$caption, gg_caption_width)) +
    ggplot2::theme_bw() +
    ggplot2::theme(legend.position = "bottom", legend.box = "vertical",
                   plot.title.position = "plot", plot.caption.position = "plot",
                   plot.caption = ggplot2::element_text(hjust = 0, size = ggplot2::rel(0.75)))
}
