#' ggplot2 versions of the plots
#'
#' When ggplot2 is installed, `ggplot2::autoplot()` draws a `quorlin_curve`
#' or a `quorlin_diagnostic` (facets G, S, T with free threshold scales).
#' The parameter at the fitted level is given in the facet titles.
#'
#' @param object A `quorlin_curve` or `quorlin_diagnostic`.
#' @param ... Unused.
#' @return A ggplot object.
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::autoplot(tail_diagnostic(tailsamples$pareto, n_grid = 10))
#' }
#' @name autoplot.quorlin
NULL

#' @rdname autoplot.quorlin
autoplot.quorlin_diagnostic <- function(object, ...) {
  curves <- object[family_names]
  gg_curves(curves, object$order_stats)
}

#' @rdname autoplot.quorlin
autoplot.quorlin_curve <- function(object, ...) {
  gg_curves(stats::setNames(list(object), attr(object, "family")), NULL)
}

gg_curves <- function(curves, order_stats) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    stop_input("ggplot2 is needed for autoplot(); install it or use plot().")
  }
  flat <- lapply(curves, flatness)
  labels <- vapply(names(curves), function(f) {
    sprintf("%s   %s = %.3g", stat_letter(f), attr(curves[[f]], "param_name"),
            flat[[f]]$param)
  }, "")
  long <- do.call(rbind, lapply(names(curves), function(f) {
    d <- as.data.frame(curves[[f]])
    d$panel <- labels[[f]]
    d$fit <- flat[[f]]$level_fit
    d[is.finite(d$estimate), c("panel", "threshold", "estimate", "lower",
                               "upper", "fit")]
  }))
  long$panel <- factor(long$panel, levels = labels)
  aes <- ggplot2::aes
  p <- ggplot2::ggplot(long, aes(x = .data$threshold)) +
    ggplot2::geom_ribbon(aes(ymin = .data$lower, ymax = .data$upper,
                             fill = .data$panel), alpha = 0.25) +
    ggplot2::geom_hline(aes(yintercept = .data$fit), linetype = 2,
                        colour = "grey30") +
    ggplot2::geom_line(aes(y = .data$estimate, colour = .data$panel),
                       linewidth = 0.9) +
    ggplot2::scale_x_log10() +
    ggplot2::scale_colour_manual(values = unname(family_colours[names(curves)]),
                                 guide = "none") +
    ggplot2::scale_fill_manual(values = unname(family_colours[names(curves)]),
                               guide = "none") +
    ggplot2::facet_wrap(~panel, scales = "free", nrow = 1) +
    ggplot2::labs(x = "threshold (pair sum, pair product, value; log scale)",
                  y = "statistic") +
    ggplot2::theme_bw()
  if (!is.null(order_stats) && "pareto" %in% names(curves)) {
    rng <- range(curves$pareto$threshold[is.finite(curves$pareto$estimate)])
    os <- order_stats[order_stats$threshold >= rng[1] &
                        order_stats$threshold <= rng[2], ]
    os$panel <- factor(labels[["pareto"]], levels = labels)
    p <- p + ggplot2::geom_line(data = os, aes(x = .data$threshold, y = .data$T),
                                colour = "grey50", linewidth = 0.3)
  }
  p
}
