# Base-graphics plots of curves, diagnostics and tail starts.

#' Plot a tail curve or the three-family diagnostic
#'
#' Base-graphics plots. For a `quorlin_curve`, one panel; for a
#' `quorlin_diagnostic`, one panel per family (G, S, T). Each panel shows the
#' estimate against the threshold, its pointwise band shaded (and the
#' simultaneous band, lighter and outlined, when the curve has one), the
#' fitted level dashed (only for a family that its test does not reject: a
#' rejected family's level is not a level of these data), the family's
#' parameter on the right axis and, on the top axis, the number of
#' qualifying pairs (values at or above the threshold for T). The T panel
#' of a diagnostic also draws T at every order statistic (thin, dark) and
#' marks where the upper tail starts (dotted), with the level of T that the
#' tail's alpha implies drawn from there into the tail (long dashes). Under each panel title: the verdict of the family's test
#' ([tail_test()]), and the parameter with its interval for a family that is
#' not ruled out: the same numbers as `summary()`, `coef()` and `confint()`.
#' The heading of a diagnostic states the question (does a family fit the
#' whole distribution?), its verdict, and the upper tail's verdict. A legend
#' explains the lines.
#'
#' The panels are arranged to fit the device: side by side on a wide device,
#' two by two on a square one (the legend in the fourth cell), stacked on a
#' narrow one. `layout` chooses explicitly.
#'
#' @section The x-axis:
#' Each statistic has its own threshold scale: pair sums for G, pair products
#' for S, values for T (`xaxis = "native"`, log scale). Two common scales
#' line the panels up, with the native threshold on the top axis instead:
#' * `"quantile"`: the quantile of the data at the value that anchors the
#'   threshold: half the pair sum (G), the square root of the pair product
#'   (S), the threshold itself (T). Every qualifying pair has a member at or
#'   above it.
#' * `"count"`: the number of values at or above that anchoring value, the
#'   large values the statistic rests on (the `anchors` column of the
#'   curve).
#'
#' Both run from the bulk of the data on the left into the tail on the right.
#'
#' @param x A `quorlin_curve` or `quorlin_diagnostic`.
#' @param y Unused.
#' @param xaxis `"native"` (the threshold on each family's own scale),
#'   `"quantile"` or `"count"` (common scales, see the section below).
#' @param legend Draw the legend?
#' @param order_stats Draw T at every order statistic on the Pareto panel,
#'   when it was computed?
#' @param layout `"auto"` (from the shape of the device), `"row"`,
#'   `"grid"` (two by two) or `"column"`.
#' @param main Title: of the panel for a curve, of the whole figure for a
#'   diagnostic (each panel keeps its family's name).
#' @param xlim,ylim Axis ranges, shared by all panels: `xlim` on the x-axis's
#'   own scale (thresholds, quantiles or counts), `ylim` on the statistic's.
#' @param ... Graphical parameters, passed to [graphics::plot.window()]; any
#'   other argument is an error (class `quorlin_error_input`) that names it.
#' @return `x`, invisibly.
#' @examples
#' plot(tail_curve(tailsamples$gamma, "gamma", n_grid = 10))
#' d <- tail_diagnostic(rivers, n_grid = 10)
#' plot(d)
#' plot(d, xaxis = "quantile")
#' @export
plot.quorlin_curve <- function(x, y, xaxis = c("native", "quantile", "count"),
                               legend = TRUE, main = NULL, xlim = NULL, ylim = NULL,
                               ...) {
  refuse_non_graphical(...)
  check_object(x, "quorlin_curve", "x")
  xaxis <- match_choice(xaxis, xaxis_choices, "xaxis")
  check_flag(legend, "legend")
  check_main(main)
  ylim <- check_ylim(ylim)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  status <- panel_status(x, NULL)
  entries <- legend_entries(list(x), NULL, attr(x, "level"),
                            family_colours[[attr(x, "family")]], fit = draws_fit(status))
  cex <- device_cex()
  if (isTRUE(legend)) {
    rows <- legend_rows(entries, graphics::par("din")[1], cex)
    graphics::layout(matrix(1:2, 2), heights = c(1, graphics::lcm(legend_cm(rows, cex))))
  }
  graphics::par(cex = cex, mar = c(3.6, 4.2, 4.6, 4.2), mgp = c(2.3, 0.6, 0),
                tcl = -0.35)
  draw_panel(x, order_stats = NULL, xaxis = xaxis, status = status,
             xlim = user_xlim(xlim, xaxis), ylim = ylim, main = main, ...)
  if (isTRUE(legend)) draw_legend(entries, ncol = NULL, cex = cex)
  invisible(x)
}

#' @rdname plot.quorlin_curve
#' @export
plot.quorlin_diagnostic <- function(x, y, xaxis = c("native", "quantile", "count"),
                                    legend = TRUE, order_stats = TRUE,
                                    layout = c("auto", "row", "grid", "column"),
                                    main = NULL, xlim = NULL, ylim = NULL, ...) {
  refuse_non_graphical(...)
  check_object(x, "quorlin_diagnostic", "x")
  xaxis <- match_choice(xaxis, xaxis_choices, "xaxis")
  layout <- match_choice(layout, c("auto", "row", "grid", "column"), "layout")
  check_flag(legend, "legend")
  check_flag(order_stats, "order_stats")
  check_main(main)
  ylim <- check_ylim(ylim)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  din <- graphics::par("din")
  if (layout == "auto") {
    ratio <- din[1] / din[2]
    layout <- if (ratio >= 1.9) "row" else if (ratio < 0.8 || din[1] < 4) "column"
              else "grid"
  }
  verdict <- diagnostic_verdict(x)
  has_os <- isTRUE(order_stats) && !is.null(x$order_stats) &&
    nrow(x$order_stats) > 1
  status <- lapply(x[family_names], panel_status, verdict = verdict)
  marks <- tail_marks(x, verdict)
  entries <- legend_entries(x[family_names], if (has_os) x$order_stats,
                            attr(x$gamma, "level"), "grey30",
                            fit = any(vapply(status, draws_fit, NA)), tail = marks)
  cex <- device_cex(if (layout == "grid") 0.9 else 0.85)
  legend_here <- isTRUE(legend)
  if (layout == "grid") {
    graphics::layout(matrix(1:4, 2, byrow = TRUE))
  } else {
    width <- if (layout == "row") din[1] else din[1]
    rows <- if (legend_here) legend_rows(entries, width, cex) else 0
    strip <- if (legend_here) graphics::lcm(legend_cm(rows, cex)) else NULL
    m <- if (layout == "row") matrix(c(1, 2, 3, if (legend_here) c(4, 4, 4)),
                                     ncol = 3, byrow = TRUE)
         else matrix(seq_len(3 + legend_here), ncol = 1)
    heights <- if (layout == "row") c(1, strip) else c(1, 1, 1, strip)
    graphics::layout(m, heights = heights)
  }
  graphics::par(cex = cex, mar = c(3.6, 4.2, 4.6, 4.2), mgp = c(2.3, 0.6, 0),
                tcl = -0.35, oma = c(0, 0, 2.6, 0))
  head <- plot_heading(x, verdict)
  if (!is.null(main)) head$title <- main
  extra <- c(title = heading_extra(head$title, 1.05, 2),
             subtitle = heading_extra(head$subtitle, 0.85, 1))
  caption <- caption_lines(head$caption, graphics::par("din")[1], 0.8)
  graphics::par(oma = c(0.9 * 0.8 * length(caption) + if (length(caption)) 0.4 else 0,
                        0, 2.6 + sum(extra), 0))
  # on the common scales all panels share one x range, so that they line up
  xlim <- user_xlim(xlim, xaxis)
  if (is.null(xlim) && xaxis != "native") {
    lx <- unlist(lapply(x[family_names], function(cv) {
      p <- x_positions(cv, xaxis)$x
      log10(p[is.finite(cv$estimate) & is.finite(p) & p > 0])
    }))
    if (length(lx)) xlim <- range(lx)
  }
  for (family in family_names) {
    os <- if (family == tail_family && has_os) x$order_stats
    draw_panel(x[[family]], order_stats = os, xaxis = xaxis,
               status = status[[family]], xlim = xlim, ylim = ylim,
               tail = if (family == tail_family) marks, ...)
  }
  fit_mtext(head$title, side = 3, line = 0.9 + sum(extra), outer = TRUE, font = 2,
            cex = 1.05, width = graphics::par("din")[1], wrap = TRUE)
  fit_mtext(head$subtitle, side = 3, line = -0.1 + extra[["subtitle"]], outer = TRUE,
            cex = 0.85, width = graphics::par("din")[1], wrap = TRUE)
  for (i in seq_along(caption)) {
    graphics::mtext(caption[i], side = 1, line = 0.9 * 0.8 * (i - 1) - 0.2, outer = TRUE,
                    adj = 0, at = 0.01, cex = 0.8 * graphics::par("cex"), col = "grey20")
  }
  if (legend_here) {
    draw_legend(entries, ncol = if (layout == "grid") 1 else NULL, cex = cex)
  } else if (layout == "grid") {
    graphics::plot.new()
  }
  invisible(x)
}

# Text scale for the device: smaller on small devices.
device_cex <- function(base = 1) {
  din <- graphics::par("din")
  base * if (min(din) < 4.5) 0.8 else 1
}

# A user's xlim is in data units; the panels draw on log10 of them.
# A heading given by the caller: one string.
check_main <- function(main) {
  if (is.null(main)) return(invisible(main))
  ok <- is.character(main) && length(main) == 1 && !is.na(main) && is.null(attributes(main))
  if (!ok) stop_input("main", "`main` must be NULL or a single string, not %s.", describe(main))
  invisible(main)
}

# A y range given by the caller: two finite increasing numbers, on the
# statistic's scale (the parameter's axis shows the part within [0, 1]).
check_ylim <- function(ylim) {
  if (is.null(ylim)) return(invisible(ylim))
  if (!is.numeric(ylim) || length(ylim) != 2 || any(!is.finite(ylim)) || ylim[1] >= ylim[2]) {
    stop_input("ylim", "`ylim` must be two finite increasing numbers on the statistic's scale.")
  }
  invisible(as.vector(ylim))
}

in_unit <- function(ylim) c(max(ylim[1], 0), min(ylim[2], 1))

user_xlim <- function(xlim, xaxis) {
  if (is.null(xlim)) return(NULL)
  if (!is.numeric(xlim) || length(xlim) != 2 || any(!is.finite(xlim)) || any(xlim <= 0)) {
    stop_input("xlim", "`xlim` must be two positive numbers on the x-axis's scale.")
  }
  log10(xlim)
}

draw_panel <- function(cv, order_stats = NULL, xaxis = "native", status = NULL,
                       xlim = NULL, ylim = NULL, main = NULL, tail = NULL, ...) {
  a <- attributes(cv)
  family <- a$family
  col <- family_colours[[family]]
  fit <- if (draws_fit(status)) test_of_curve(cv)$level[["value"]] else NA_real_
  tail_level <- if (!is.null(tail)) tail$level else NA_real_
  pos <- x_positions(cv, xaxis)
  px <- pos$x
  est <- cv$estimate
  ok <- is.finite(est) & is.finite(px) & px > 0
  lx <- ifelse(ok, log10(px), NA_real_)
  band_ok <- ok & is.finite(cv$lower) & is.finite(cv$upper)
  has_sim <- all(c("sim_lower", "sim_upper") %in% names(cv))
  sim_ok <- if (has_sim) ok & is.finite(cv$sim_lower) & is.finite(cv$sim_upper)
            else rep(FALSE, length(ok))
  reverse <- xaxis != "native"

  graphics::plot.new()
  if (!any(ok)) {
    graphics::plot.window(xlim = c(0, 1), ylim = c(0, 1))
    graphics::box()
    graphics::text(0.5, 0.5, "no threshold with qualifying pairs", col = "grey40")
    panel_titles(family, status, col, main)
    return(invisible())
  }
  if (is.null(xlim)) xlim <- range(lx[ok])
  if (diff(xlim) == 0) xlim <- xlim + c(-0.5, 0.5)
  if (reverse) xlim <- rev(xlim)

  os <- NULL
  if (!is.null(order_stats)) {
    osx <- switch(xaxis, native = order_stats$threshold,
                  quantile = (nrow(order_stats) + 2 - seq_len(nrow(order_stats))) / a$n,
                  count = nrow(order_stats) + 2 - seq_len(nrow(order_stats)))
    keep <- is.finite(order_stats$T) & osx > 0
    os <- data.frame(x = log10(osx[keep]), T = order_stats$T[keep])
    inside <- os$x >= min(xlim) & os$x <= max(xlim)
    os <- os[inside, , drop = FALSE]
  }
  if (is.null(ylim)) {
    yvals <- c(est[ok], cv$lower[band_ok], cv$upper[band_ok], fit, tail_level)
    if (has_sim) yvals <- c(yvals, cv$sim_lower[sim_ok], cv$sim_upper[sim_ok])
    yvals <- yvals[is.finite(yvals)]
    ylim <- if (length(yvals)) range(yvals) else c(0, 1)
    pad <- max(0.02, 0.08 * diff(ylim))
    ylim <- c(max(0, ylim[1] - pad), min(1, ylim[2] + pad))
  } else if (!is.numeric(ylim) || length(ylim) != 2 || any(!is.finite(ylim))) {
    stop_input("ylim", "`ylim` must be two finite numbers.")
  }

  graphics::plot.window(xlim = xlim, ylim = ylim, ...)
  ygrid <- pretty(ylim)
  graphics::abline(h = ygrid, col = "grey92", lwd = 1)
  if (any(sim_ok)) {
    graphics::polygon(c(lx[sim_ok], rev(lx[sim_ok])),
                      c(cv$sim_lower[sim_ok], rev(cv$sim_upper[sim_ok])),
                      col = grDevices::adjustcolor(col, alpha.f = 0.09),
                      border = grDevices::adjustcolor(col, alpha.f = 0.6), lwd = 0.8)
  }
  if (any(band_ok)) {
    graphics::polygon(c(lx[band_ok], rev(lx[band_ok])),
                      c(cv$lower[band_ok], rev(cv$upper[band_ok])),
                      col = grDevices::adjustcolor(col, alpha.f = 0.25), border = NA)
  }
  if (is.finite(fit)) graphics::abline(h = fit, lty = 2, col = "grey20")
  graphics::lines(lx[ok], est[ok], col = col, lwd = 2)
  graphics::points(lx[ok], est[ok], col = col, pch = 16, cex = 0.55)
  # thin and dark over the estimate, which it follows closely
  if (!is.null(os) && nrow(os) > 1) {
    graphics::lines(os$x, pmin(pmax(os$T, ylim[1]), ylim[2]), col = os_colour,
                    lwd = 0.6)
  }
  if (!is.null(tail)) draw_tail_marks(tail, xaxis, xlim)
  graphics::box()

  # bottom axis
  if (xaxis == "quantile") {
    quantile_axis(1, xlim)
  } else {
    log_axis(1, xlim, count = xaxis == "count")
  }
  # left axis: the statistic
  graphics::axis(2, at = ygrid[ygrid >= ylim[1] & ygrid <= ylim[2]],
                 labels = format_plain(ygrid[ygrid >= ylim[1] & ygrid <= ylim[2]]),
                 las = 1)
  graphics::title(ylab = families[[family]]$letter, line = 2.9)
  fit_mtext(pos$label, side = 1, line = 2.2, cex = 1)
  # right axis: the parameter whose level is on the left
  param_axis(family, in_unit(ylim), a$param_name)
  # top axis: counts on the native scale, the native threshold otherwise
  if (xaxis == "native") {
    on_values <- families[[family]]$on_values
    counts <- if (on_values) cv$exceedances else cv$pairs
    top_axis(lx[ok], counts[ok], count = TRUE,
             label = if (on_values) "values at or above u" else "qualifying pairs")
  } else {
    top_axis(lx[ok], cv$threshold[ok], count = FALSE,
             label = sprintf("threshold u (%s)", a$scale))
  }
  panel_titles(family, status, col, main)
}

panel_titles <- function(family, status, col, main = NULL) {
  fit_mtext(if (is.null(main)) families[[family]]$title else main, side = 3,
            line = 3.4, font = 2, col = col, cex = 1.1)
  if (!is.null(status)) {
    fit_mtext(status$text, side = 3, line = 2.35, cex = 0.85,
              col = if (isTRUE(status$ruled_out)) "grey35" else "black")
  }
}

# mtext shrunk (down to 70%) and then shortened so that it fits the width
# available: the plot region and most of its side margins, or `width` inches.
fit_mtext <- function(text, side, line, cex = 1, font = 1, col = "black",
                      outer = FALSE, width = NULL, wrap = FALSE) {
  if (!nzchar(text)) return(invisible())
  if (is.null(width)) {
    width <- graphics::par("pin")[1] + 1.6 * min(graphics::par("mai")[c(2, 4)])
  }
  w <- function(t, k) graphics::strwidth(t, units = "inches", cex = k, font = font)
  k <- cex
  if (wrap && w(text, k) > width) {
    # two lines, broken at the clause nearest the middle, each fitted
    parts <- wrap_in_two(text)
    for (i in 1:2) {
      fit_mtext(parts[i], side, line - (i - 1) * 0.95 * cex, cex = cex, font = font,
                col = col, outer = outer, width = width)
    }
    return(invisible())
  }
  if (w(text, k) > width) k <- max(0.7 * cex, cex * width / w(text, cex))
  while (w(text, k) > width && nchar(text) > 8) {
    text <- paste0(sub("\\s*\\S+\\s*(\\.\\.\\.)?$", "", text), "...")
  }
  graphics::mtext(text, side = side, line = line, cex = k * graphics::par("cex"),
                  font = font, col = col, outer = outer)
}

# How many rows a legend of these entries needs on a device `width` inches
# wide (text at `cex` times the legend's own 0.9), measured on the device.
legend_rows <- function(entries, width, cex) {
  k <- 0.9 * cex / graphics::par("cex")   # strwidth scales by par("cex")
  text <- graphics::strwidth(entries$label, units = "inches", cex = k)
  # legend() gives every key in a row the width of the widest label, plus
  # its segment and gaps (about 3.2 digits' width)
  symbol <- 3.2 * graphics::strwidth("0", units = "inches", cex = k)
  per <- nrow(entries) * max(text + symbol)
  if (per <= 0.9 * width) return(1)
  per_row <- max(1, floor(0.9 * width / max(text + symbol)))
  ceiling(nrow(entries) / per_row)
}

legend_cm <- function(rows, cex) {
  2.54 * (rows * 0.21 * cex + 0.15)
}

draw_legend <- function(entries, ncol = NULL, cex = 1) {
  op <- graphics::par(mar = c(0, 0, 0, 0))
  on.exit(graphics::par(op))
  graphics::plot.new()
  horiz <- FALSE
  if (is.null(ncol)) {
    rows <- legend_rows(entries, graphics::par("fin")[1], cex)
    ncol <- ceiling(nrow(entries) / rows)
    horiz <- rows == 1
    if (horiz) ncol <- 1
  }
  # a legend in one column (the grid layout's fourth cell) shrinks to fit
  # its cell rather than run over the panel beside it
  k <- 0.9
  if (!horiz && ncol == 1) {
    need <- max(graphics::strwidth(entries$label, units = "inches", cex = k)) +
      3.2 * graphics::strwidth("0", units = "inches", cex = k)
    k <- max(0.6, min(k, k * 0.95 * graphics::par("fin")[1] / need))
  }
  graphics::legend("center", legend = entries$label, lty = entries$lty,
                   lwd = entries$lwd, pch = entries$pch, col = entries$col,
                   fill = entries$fill, border = entries$border, ncol = ncol,
                   horiz = horiz, bty = "n", cex = k, x.intersp = 0.6,
                   seg.len = 1.6, xpd = NA)
}

#' @rdname tail_start_methods
#' @export
plot.quorlin_tail_start <- function(x, main = NULL, xlim = NULL, ylim = NULL, ...) {
  refuse_non_graphical(...)
  check_object(x, "quorlin_tail_start", "x")
  check_main(main)
  ylim_given <- check_ylim(ylim)
  xlim_given <- user_xlim(xlim, "native")
  m <- tail_start_model(x)
  if (!is.null(main)) m$heading <- main
  cd <- m$candidates
  os <- m$order_stats
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  cex <- device_cex()
  graphics::par(cex = cex)
  # a heading too long for the device takes two lines, and a line more margin
  extra <- heading_extra(m$heading, 1, 2)
  caption <- caption_lines(m$caption, graphics::par("din")[1], 0.8)
  graphics::par(mar = c(3.6, 4.2, 5.2 + extra, 4.2), mgp = c(2.3, 0.6, 0), tcl = -0.35,
                oma = c(if (length(caption)) 0.72 * length(caption) + 0.4 else 0, 0, 0, 0))
  graphics::plot.new()
  xlim <- log10(range(c(cd$threshold, os$threshold[os$threshold >= min(cd$threshold)])))
  if (diff(xlim) == 0) xlim <- xlim + c(-0.5, 0.5)
  in_x <- os$threshold >= 10^xlim[1]
  ylim <- range(c(cd$lower, cd$upper, os$T[in_x], m$start$level), na.rm = TRUE)
  ylim <- ylim + c(-1, 1) * 0.04 * diff(ylim)
  lx <- log10(cd$threshold)
  # room for the legend in the corner the points leave emptiest
  corner <- emptiest_corner(c(lx, lx, lx, log10(os$threshold[in_x])),
                            c(cd$T, cd$lower, cd$upper, os$T[in_x]), xlim, ylim)
  room <- 0.2 * diff(ylim)
  ylim <- if (startsWith(corner, "top")) ylim + c(0, room) else ylim - c(room, 0)
  ylim <- c(max(ylim[1], 0), min(ylim[2], 1))
  if (!is.null(xlim_given)) xlim <- xlim_given
  if (!is.null(ylim_given)) ylim <- ylim_given
  graphics::plot.window(xlim = xlim, ylim = ylim, ...)
  ygrid <- pretty(ylim)
  graphics::abline(h = ygrid, col = "grey92")
  graphics::segments(lx, cd$lower, lx, cd$upper, col = "grey45")
  graphics::points(lx, cd$T, pch = ifelse(cd$rejected, 1, 19), cex = 0.9)
  if (any(in_x)) {
    graphics::lines(log10(os$threshold[in_x]), os$T[in_x], col = os_colour, lwd = 0.6)
  }
  if (!is.null(m$start)) {
    s <- m$start
    graphics::abline(v = log10(s$threshold), col = tail_colour, lty = 3, lwd = 1.4)
    graphics::segments(log10(s$threshold), s$level, xlim[2], s$level, col = tail_colour,
                       lty = 5, lwd = 1.8)
  }
  graphics::box()
  log_axis(1, xlim)
  at <- ygrid[ygrid >= ylim[1] & ygrid <= ylim[2]]
  graphics::axis(2, at = at, labels = format_plain(at), las = 1)
  graphics::title(ylab = "T", line = 2.9)
  fit_mtext("candidate start u (log scale)", side = 1, line = 2.2)
  param_axis(tail_family, in_unit(ylim), "alpha")
  top_axis(lx, cd$n_tail, count = TRUE, label = "values at or above u")
  fit_mtext(m$heading, side = 3, line = 3.5 + extra, font = 2, cex = 1,
            width = graphics::par("din")[1], wrap = TRUE)
  for (i in seq_along(caption)) {
    graphics::mtext(caption[i], side = 1, line = 0.72 * (i - 1) - 0.2, outer = TRUE,
                    adj = 0, at = 0.01, cex = 0.8 * graphics::par("cex"), col = "grey20")
  }
  # on a white ground without a frame, so that the start's line does not
  # run through it
  graphics::legend(corner, bty = "o", cex = 0.8, inset = c(0.01, 0.01),
                   legend = m$labels[c(TRUE, any(in_x), !is.null(m$start))],
                   pch = c(19, NA, NA)[c(TRUE, any(in_x), !is.null(m$start))],
                   lty = c(NA, 1, 5)[c(TRUE, any(in_x), !is.null(m$start))],
                   lwd = c(NA, 0.6, 1.8)[c(TRUE, any(in_x), !is.null(m$start))],
                   col = c("black", os_colour, tail_colour)[c(TRUE, any(in_x), !is.null(m$start))],
                   bg = "white", box.col = NA)
  invisible(x)
}

# The tail on the T panel: a vertical line where it starts and its level
# from there into the tail (to the right on every x-axis).
draw_tail_marks <- function(marks, xaxis, xlim) {
  sx <- log10(tail_x(marks, xaxis))
  if (!is.finite(sx)) return(invisible())
  inside <- sx >= min(xlim) && sx <= max(xlim)
  from <- if (inside) sx else xlim[1]
  if (inside) graphics::abline(v = sx, col = tail_colour, lty = 3, lwd = 1.4)
  graphics::segments(from, marks$level, xlim[2], marks$level, col = tail_colour,
                     lty = 5, lwd = 1.6)
}

# A caption in lines that fit `width` inches at text size `cex` (times
# par("cex")), measured on the device; none for "".
caption_lines <- function(text, width, cex) {
  if (!nzchar(text)) return(character(0))
  words <- strsplit(text, " ", fixed = TRUE)[[1]]
  lines <- character(0)
  line <- ""
  fits <- function(t) graphics::strwidth(t, units = "inches", cex = cex) <= 0.97 * width
  for (w in words) {
    try <- if (nzchar(line)) paste(line, w) else w
    if (fits(try) || !nzchar(line)) line <- try else {
      lines <- c(lines, line)
      line <- w
    }
  }
  c(lines, line)
}

# A long heading in two lines: broken after the colon or comma nearest its
# middle, else at the space nearest it.
wrap_in_two <- function(text) {
  breaks <- gregexpr("[:;,] ", text)[[1]]
  if (breaks[1] < 0) breaks <- gregexpr(" ", text)[[1]] - 1L
  at <- breaks[which.min(abs(breaks - nchar(text) / 2))]
  c(substr(text, 1, at), trimws(substr(text, at + 2, nchar(text))))
}

# Lines of outer margin a line of the heading needs beyond its own: one more
# when it has to wrap on this device (as fit_mtext() decides).
heading_extra <- function(text, cex, font) {
  if (!nzchar(text)) return(0)
  w <- graphics::strwidth(text, units = "inches", cex = cex, font = font)
  if (w > graphics::par("din")[1]) 0.95 * cex else 0
}

# The corner of a panel with the fewest points near it, for a legend.
emptiest_corner <- function(x, y, xlim, y_lim) {
  fx <- (x - xlim[1]) / diff(xlim)
  fy <- (y - y_lim[1]) / diff(y_lim)
  near <- c(topright = sum(fx > 0.45 & fy > 0.65, na.rm = TRUE),
            bottomleft = sum(fx < 0.55 & fy < 0.35, na.rm = TRUE),
            topleft = sum(fx < 0.55 & fy > 0.65, na.rm = TRUE),
            bottomright = sum(fx > 0.45 & fy < 0.35, na.rm = TRUE))
  names(near)[which.min(near)]
}
