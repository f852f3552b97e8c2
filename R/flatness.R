# How flat is a curve: descriptive measures against its fitted level.

# How flat is a curve? Over the thresholds with a proper band (finite, not
# degenerate, not the whole of [0, 1]), against the fitted level of the
# curve's test:
# * coverage: the share of pointwise bands that hold the fitted level;
# * score: the mean of ((estimate - fitted level) / se)^2, se the band's
#   half-width over z: near 1 or below for a flat curve;
# * drift: the change of the estimate per tenfold increase of the threshold
#   (least squares on log10 threshold).
# Neighbouring thresholds share most of their pairs, so these describe the
# curve; the test is the test.
flatness <- function(cv) {
  a <- attributes(cv)
  width <- cv$upper - cv$lower
  lu <- a$log_threshold
  if (length(lu) != nrow(cv)) lu <- log10(cv$threshold)
  ok <- is.finite(cv$estimate) & is.finite(width) & width > 1e-9 &
    !(cv$lower == 0 & cv$upper == 1) & is.finite(lu)
  d <- cv[ok, , drop = FALSE]
  fit <- if (!is.null(a$test)) a$test$level[["value"]] else NA_real_
  out <- list(usable = nrow(d), level_fit = fit, drift = NA_real_,
              coverage = NA_real_, score = NA_real_,
              range = c(NA_real_, NA_real_), half_width = NA_real_)
  if (nrow(d) < 2) return(out)
  z <- stats::qnorm(1 - (1 - a$level) / 2)
  se <- (d$upper - d$lower) / (2 * z)
  # relative to the first threshold, so that the unit of the data cancels
  lu <- lu[ok] - lu[ok][1]
  out$drift <- unname(stats::coef(stats::lm(d$estimate ~ lu))[2])
  out$range <- range(d$estimate)
  out$half_width <- stats::median(d$upper - d$lower) / 2
  if (is.finite(fit)) {
    out$coverage <- mean(d$lower <= fit & fit <= d$upper)
    out$score <- mean(((d$estimate - fit) / se)^2)
  }
  out
}
