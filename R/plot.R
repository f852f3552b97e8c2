family_colours <- c(gamma = "#1b6ca8", lnorm = "#2e8b57", pareto = "#b8431f")

level_functions <- list(gamma = function(p) gamma_level(p),
                        lnorm = function(p) lnorm_level(p),
                        pareto = function(p) pareto_level(p))

#' Plot a tail curve or the three-family diagnostic
#'
#' Base-graphics plots. For a `quorlin_curve`, one panel; for a
#' `quorlin_diagnostic`, three panels side by side (G, S, T). Each panel shows
#' the estimate against the threshold (log scale), its pointwise band shaded,
#' the fitted level dashed, the family's parameter on the right axis and the
#' number of qualifying pairs (exceedances for T) on the top axis.
#'
#' @param x A `quorlin_curve` or `quorlin_diagnostic`.
#' @param y Unused.
#' @param order_stats Draw T at every order statistic on the Pareto panel,
#'   when it was computed?
#' @param ... Passed to [graphics::plot.window()].
#' @return `x`, invisibly.
#' @examples
#' plot(tail_curve(tailsamples$gamma, "gamma", n_grid = 10))
#' @export
plot.quorlin_curve <- function(x, y, ...) {
  old <- graphics::par(mar = c(4.2, 4.4, 5.4, 4.4), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(old))
  draw_panel(x, order_stats = NULL, ...)
  invisible(x)
}

#' @rdname plot.quorlin_curve
#' @export
plot.quorlin_diagnostic <- function(x, y, order_stats = TRUE, ...) {
  old <- graphics::par(mfrow = c(1, 3), mar = c(4.2, 4.4, 5.4, 4.4),
                       mgp = c(2.6, 0.7, 0), oma = c(0, 0, 1.6, 0))
  on.exit(graphics::par(old))
  for (family in family_names) {
    os <- if (family == "pareto" && isTRUE(order_stats)) x$order_stats
    draw_panel(x[[family]], order_stats = os, ...)
  }
  graphics::mtext(sprintf("Which family fits the tail? (n = %d; flat curve = good fit)",
                          x$n), side = 3, outer = TRUE, line = 0.2, font = 2)
  invisible(x)
}

draw_panel <- function(cv, order_stats = NULL, ...) {
  a <- attributes(cv)
  family <- a$family
  col <- family_colours[[family]]
  flat <- flatness(cv)
  fit <- flat$level_fit
  thr <- cv$threshold
  est <- cv$estimate
  ok <- is.finite(est)
  band_ok <- ok & is.finite(cv$lower) & is.finite(cv$upper)
  xlim <- range(thr[ok])
  if (!any(ok)) xlim <- range(thr)
  os <- NULL
  if (!is.null(order_stats)) {
    keep <- order_stats$threshold >= xlim[1] & order_stats$threshold <= xlim[2] &
      is.finite(order_stats$T)
    os <- order_stats[keep, , drop = FALSE]
  }
  yvals <- c(est[ok], cv$lower[band_ok], cv$upper[band_ok], fit)
  # the order-statistic curve is noisy in the far tail: let it widen the
  # y range only a little
  ylim <- range(yvals, na.rm = TRUE)
  if (!all(is.finite(ylim))) ylim <- c(0, 1)
  pad <- max(0.02, 0.08 * diff(ylim))
  ylim <- c(max(0, ylim[1] - pad), min(1, ylim[2] + pad))

  graphics::plot.new()
  graphics::plot.window(xlim = xlim, ylim = ylim, log = "x", ...)
  graphics::grid(nx = NA, ny = NULL, col = "grey90", lty = 1)
  if (any(band_ok)) {
    graphics::polygon(c(thr[band_ok], rev(thr[band_ok])),
                      c(cv$lower[band_ok], rev(cv$upper[band_ok])),
                      col = grDevices::adjustcolor(col, alpha.f = 0.22), border = NA)
  }
  if (!is.null(os) && nrow(os) > 1) {
    graphics::lines(os$threshold, pmin(pmax(os$T, ylim[1]), ylim[2]),
                    col = "grey55", lwd = 0.7)
  }
  if (is.finite(fit)) graphics::abline(h = fit, lty = 2, col = "grey20")
  graphics::lines(thr[ok], est[ok], col = col, lwd = 2)
  graphics::points(thr[ok], est[ok], col = col, pch = 16, cex = 0.6)
  graphics::box()
  graphics::axis(1)
  graphics::axis(2, las = 1)
  letter <- c(gamma = "G", lnorm = "S", pareto = "T")[[family]]
  graphics::title(xlab = sprintf("threshold (%s, log scale)", a$scale),
                  ylab = letter)

  # right axis: the parameter whose level is on the left
  param_axis(family, ylim, a$param_name)
  # top axis: how many pairs (or values) are left
  count_axis(cv, ok, family)

  title_text <- c(gamma = "G: gamma", lnorm = "S: lognormal",
                  pareto = "T: Pareto")[[family]]
  sub <- if (is.finite(flat$param)) sprintf("%s = %.3g at the dashed level",
                                            a$param_name, flat$param) else ""
  graphics::mtext(title_text, side = 3, line = 3.9, font = 2, col = col)
  graphics::mtext(sub, side = 3, line = 2.9, cex = 0.75)
}

param_axis <- function(family, ylim, name) {
  to_param <- routines[[family]]$to_param
  ends <- sort(to_param(ylim))
  ends <- ends[is.finite(ends) & ends > 0]
  if (length(ends) < 2) return(invisible())
  ticks <- if (ends[2] / ends[1] > 8) {
    t <- c(outer(c(1, 2, 5), 10^(-3:4)))
    t[t >= ends[1] & t <= ends[2]]
  } else {
    t <- pretty(ends, n = 5)
    t[t >= ends[1] & t <= ends[2] & t > 0]
  }
  if (length(ticks) == 0) return(invisible())
  at <- level_functions[[family]](ticks)
  graphics::axis(4, at = at, labels = format(ticks, trim = TRUE), las = 1,
                 col.axis = "grey25", cex.axis = 0.85)
  graphics::mtext(name, side = 4, line = 2.6, cex = 0.8, col = "grey25")
}

count_axis <- function(cv, ok, family) {
  counts <- if (family == "pareto") cv$exceedances else cv$pairs
  idx <- which(ok)
  if (length(idx) == 0) return(invisible())
  pick <- unique(idx[round(seq(1, length(idx), length.out = min(5, length(idx))))])
  graphics::axis(3, at = cv$threshold[pick], labels = format_count(counts[pick]),
                 cex.axis = 0.8, col.axis = "grey25", mgp = c(2, 0.5, 0))
  graphics::mtext(if (family == "pareto") "exceedances" else "qualifying pairs",
                  side = 3, line = 1.6, cex = 0.7, col = "grey25")
}

format_count <- function(k) {
  ifelse(k >= 1e4, formatC(k, format = "g", digits = 2),
         formatC(k, format = "d", big.mark = ","))
}
