# Axes of the base plots: log ticks that fit, the quantile, count and
# parameter axes.

# Keeps ticks whose labels do not run into the previous kept one.
spaced <- function(at, labels, cex, side, min_gap = 0.6) {
  if (length(at) <= 1) return(seq_along(at))
  horizontal <- side %in% c(1, 3)
  size <- vapply(seq_along(at), function(i) {
    lab <- if (is.expression(labels)) labels[i] else labels[[i]]
    if (horizontal) abs(graphics::strwidth(lab, cex = cex))
    else abs(graphics::strheight(lab, cex = cex))
  }, 0)
  # axis() itself drops a label closer than the width of an "m" to the last
  # one drawn (horizontal axes): keep at least that
  gap <- if (horizontal) max(min_gap, 1.05) * abs(graphics::strwidth("m", cex = cex))
         else min_gap * abs(graphics::strheight("0", cex = cex))
  ord <- order(at)
  keep <- ord[1]
  for (i in ord[-1]) {
    last <- keep[length(keep)]
    if (abs(at[i] - at[last]) >= (size[i] + size[last]) / 2 + gap) keep <- c(keep, i)
  }
  sort(keep)
}

# Candidate sets of major ticks for a log axis between lo and hi (data
# units), finest first: plain steps within a decade, 1-2-5 steps, 1-3
# steps, powers of ten, every second (third, ...) power of ten.
log_tick_sets <- function(lo, hi, count = FALSE) {
  e <- seq(floor(log10(lo)), ceiling(log10(hi)))
  within <- function(t) {
    t <- sort(unique(signif(t, 12)))
    t <- t[t >= lo * (1 - 1e-9) & t <= hi * (1 + 1e-9)]
    if (count) t <- t[t >= 1 & t == round(t)]
    t
  }
  sets <- list()
  if (log10(hi / lo) < 0.6) sets <- list(within(pretty(c(lo, hi), n = 5)),
                                         within(pretty(c(lo, hi), n = 3)))
  sets <- c(sets, list(within(c(outer(c(1, 2, 3, 5, 7), 10^e))),
                       within(c(outer(c(1, 2, 5), 10^e))),
                       within(c(outer(c(1, 3), 10^e))), within(10^e)))
  for (step in 2:6) sets <- c(sets, list(within(10^e[e %% step == 0])))
  Filter(length, sets)
}

# The finest candidate set whose labels do not overlap, preferring sets of
# at least three ticks, then two.
pick_ticks <- function(sets, fits) {
  ok <- vapply(sets, fits, TRUE)
  for (need in c(3, 2, 1)) {
    hit <- which(ok & lengths(sets) >= need)
    if (length(hit)) return(sets[[hit[1]]])
  }
  sets[[length(sets)]][1]
}

log_ticks <- function(lo, hi, count = FALSE) {
  sets <- log_tick_sets(lo, hi, count)
  if (!length(sets)) return(numeric())
  pick_ticks(sets, function(t) length(t) <= 7)
}

log_axis <- function(side, lim, count = FALSE) {
  lo <- 10^min(lim)
  hi <- 10^max(lim)
  sets <- log_tick_sets(lo, hi, count)
  if (!length(sets)) return(invisible())
  lab <- function(t) if (count) format_count(t) else axis_labels(t)
  cex <- graphics::par("cex.axis")
  t <- pick_ticks(sets, function(t) length(spaced(log10(t), lab(t), cex, side)) == length(t))
  minor <- minor_ticks(lo, hi, t)
  if (length(minor)) {
    graphics::axis(side, at = log10(minor), labels = FALSE, tcl = -0.2, col.ticks = "grey40")
  }
  graphics::axis(side, at = log10(t), labels = lab(t))
}

# Unlabelled ticks at 1-2-5 steps (or powers of ten) between the labelled ones.
minor_ticks <- function(lo, hi, major) {
  e <- seq(floor(log10(lo)), ceiling(log10(hi)))
  m <- if (log10(hi / lo) > 6) 10^e else c(outer(c(1, 2, 5), 10^e))
  m <- m[m >= lo & m <= hi]
  m[!m %in% major]
}

# The quantile axis: positions are log10 of the share of values at or above,
# labelled by the quantile level 1 - share.
quantile_axis <- function(side, lim) {
  tail_levels <- c(0.99, 0.995, 0.998, 0.999, 0.9995, 0.9998, 0.9999, 0.99999, 0.999999)
  sets <- list(c(seq(0, 0.9, by = 0.1), 0.95, 0.98, tail_levels),
               c(0, 0.25, 0.5, 0.75, 0.9, 0.95, 0.98, tail_levels[c(1, 2, 4, 5, 7:9)]),
               c(0, 0.5, 0.8, 0.9, 0.95, 0.98, tail_levels),
               c(0, 0.5, 0.8, 0.95, 0.99, 0.999, 0.9999, 0.99999, 0.999999),
               c(0, 0.5, 0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999),
               c(0, 0.9, 0.999, 0.99999))
  sets <- lapply(sets, function(q) {
    at <- log10(1 - q)
    q[at >= min(lim) - 1e-9 & at <= max(lim) + 1e-9]
  })
  sets <- Filter(length, sets)
  if (!length(sets)) {
    mid <- signif(1 - 10^mean(lim), 2)
    sets <- list(mid)
  }
  cex <- graphics::par("cex.axis")
  q <- pick_ticks(sets, function(q) {
    length(spaced(log10(1 - q), format_plain(q), cex, side)) == length(q)
  })
  graphics::axis(side, at = log10(1 - q), labels = format_plain(q))
}

# The top axis: nice values of a quantity that changes monotonically along
# the curve (pair counts, or native thresholds), placed by interpolating its
# logarithm against the x position.
top_axis <- function(lx, values, count, label) {
  good <- is.finite(lx) & is.finite(values) & values > 0
  if (sum(good) < 2) return(invisible())
  lv <- log10(values[good])
  px <- lx[good]
  if (diff(range(lv)) == 0) return(invisible())
  sets <- log_tick_sets(min(values[good]), max(values[good]), count)
  place <- function(t) stats::approx(lv, px, xout = log10(t), ties = mean)$y
  lab <- function(t) if (count) format_count(t) else axis_labels(t)
  cex <- 0.85
  sets <- Filter(length, lapply(sets, function(t) t[is.finite(place(t))]))
  if (!length(sets)) return(invisible())
  t <- pick_ticks(sets, function(t) {
    length(spaced(place(t), lab(t), cex, 3)) == length(t)
  })
  at <- place(t)
  labels <- lab(t)
  keep <- spaced(at, labels, cex, 3)
  graphics::axis(3, at = at[keep], labels = labels[keep], cex.axis = 0.85,
                 col.axis = "grey25", mgp = c(2, 0.35, 0), tcl = -0.25)
  fit_mtext(label, side = 3, line = 1.25, cex = 0.8, col = "grey25")
}

param_axis <- function(family, ylim, name) {
  t <- param_axis_ticks(family, ylim)
  if (is.null(t)) return(invisible())
  cex <- 0.85
  keep <- spaced(t$at, t$labels, cex, 4, min_gap = 1.2)
  graphics::axis(4, at = t$at[keep], labels = t$labels[keep], las = 1,
                 col.axis = "grey25", cex.axis = 0.85)
  graphics::mtext(name, side = 4, line = 2.6, cex = 0.85 * graphics::par("cex"),
                  col = "grey25")
}

# The right axis's ticks: the family's parameter at nice values between
# those of the panel's ends, and their levels; NULL when there are none.
param_axis_ticks <- function(family, ylim) {
  to_param <- families[[family]]$to_param
  # a panel reaching a level of 1 (G of a sample whose top pairs are all far
  # apart) would map to a shape of 0 and lose its axis
  ends <- sort(to_param(pmin(pmax(ylim, 1e-9), 1 - 1e-9)))
  ends <- ends[is.finite(ends) & ends > 0]
  if (length(ends) < 2) return(NULL)
  ticks <- param_ticks(ends)
  if (length(ticks) == 0) return(NULL)
  list(at = families[[family]]$level(ticks), labels = format_plain(ticks))
}

# Ticks of a parameter between two positive ends: 1-2-5 steps over a wide
# range, pretty ones over a narrow one.
param_ticks <- function(ends) {
  ends <- sort(ends[is.finite(ends) & ends > 0])
  if (length(ends) < 2) return(numeric())
  if (ends[2] / ends[1] > 8) {
    t <- c(outer(c(1, 2, 5), 10^(-3:4)))
    t[t >= ends[1] & t <= ends[2]]
  } else {
    t <- pretty(ends, n = 5)
    t[t >= ends[1] & t <= ends[2] & t > 0]
  }
}
