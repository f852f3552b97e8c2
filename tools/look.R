# Draws the plots the way users meet them, for looking at by eye (not a
# test): the diagnostic of simulated and real samples on a 480 x 480 png (R's
# default), a 7 x 7 inch device at 96 dpi, a wide and a narrow one, in each
# x-axis, plus single curves and the ggplot2 versions; and renders every help
# page as text. Warnings are collected and printed at the end.
# Usage: Rscript tools/look.R [output directory]   (default look-output)
library(quorlin)
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "look-output"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

set.seed(20)
samples <- list(
  gamma = rgamma(800, 2),
  lnorm = rlnorm(800, 0, 1),
  pareto = 1 / runif(800)^(1 / 1.5),
  big = rlnorm(70000, 2, 1.2),
  rivers = rivers, Nile = Nile, precip = precip, islands = islands,
  small = c(3.1, 4.5, 2.2, 8.9, 5.5, 1.7, 12.4, 6.6)
)
if (requireNamespace("fitdistrplus", quietly = TRUE)) {
  utils::data("danishuni", package = "fitdistrplus", envir = environment())
  samples$danish <- danishuni$Loss
}

devices <- list(
  png480 = function(f) grDevices::png(f, 480, 480),
  win7in = function(f) grDevices::png(f, 7 * 96, 7 * 96, res = 96),
  wide = function(f) grDevices::png(f, 1500, 520, res = 110),
  narrow = function(f) grDevices::png(f, 520, 1000, res = 96)
)

warnings_seen <- character()
note <- function(w) {
  warnings_seen <<- c(warnings_seen, conditionMessage(w))
  invokeRestart("muffleWarning")
}

for (name in names(samples)) {
  d <- withCallingHandlers(tail_diagnostic(samples[[name]], method = "unbiased",
                                           min_count = if (name == "small") 2),
                           warning = note)
  for (dev in names(devices)) {
    for (xaxis in c("native", "quantile", "count")) {
      if (xaxis != "native" && !dev %in% c("png480", "wide")) next
      f <- file.path(out, sprintf("%s-%s-%s.png", name, dev, xaxis))
      devices[[dev]](f)
      withCallingHandlers(plot(d, xaxis = xaxis), warning = note)
      grDevices::dev.off()
    }
  }
  f <- file.path(out, sprintf("%s-curve-pareto.png", name))
  devices$png480(f)
  withCallingHandlers(plot(d$pareto), warning = note)
  grDevices::dev.off()
  if (requireNamespace("ggplot2", quietly = TRUE) && name %in% c("pareto", "danish", "Nile")) {
    for (xaxis in c("native", "count")) {
      f <- file.path(out, sprintf("%s-gg-%s.png", name, xaxis))
      devices$win7in(f)
      withCallingHandlers(print(ggplot2::autoplot(d, xaxis = xaxis)), warning = note)
      grDevices::dev.off()
    }
    f <- file.path(out, sprintf("%s-gg-curve.png", name))
    devices$png480(f)
    withCallingHandlers(print(ggplot2::autoplot(d$lnorm)), warning = note)
    grDevices::dev.off()
  }
}

# thresholds beyond the data: an empty row, a message, no warning
f <- file.path(out, "beyond-png480.png")
devices$png480(f)
cv <- withCallingHandlers(tail_curve(rivers, "gamma", thresholds = c(5000, 300, 1000, 300, 1e6)),
                          warning = note)
withCallingHandlers(plot(cv), warning = note)
grDevices::dev.off()

# a diagnostic and a tail start at three device sizes, in both renderers,
# on river lengths, US city populations (poweRlaw) and the Danish losses
sized <- list(`480x360` = c(480, 360), `800x600` = c(800, 600), `1600x1000` = c(1600, 1000))
real <- list(rivers = as.numeric(rivers))
if (requireNamespace("poweRlaw", quietly = TRUE)) {
  e <- new.env()
  utils::data("population", package = "poweRlaw", envir = e)
  pop <- e$population
  real$population <- as.numeric(if (is.data.frame(pop)) pop[[ncol(pop)]] else pop)
}
if (!is.null(samples$danish)) real$danish <- samples$danish
for (name in names(real)) {
  d <- withCallingHandlers(tail_diagnostic(real[[name]]), warning = note)
  for (what in c("diagnostic", "start")) {
    obj <- if (what == "diagnostic") d else d$tail_start
    for (size in names(sized)) {
      wh <- sized[[size]]
      grDevices::png(file.path(out, sprintf("%s-%s-base-%s.png", name, what, size)), wh[1], wh[2])
      withCallingHandlers(plot(obj), warning = note)
      grDevices::dev.off()
      if (requireNamespace("ggplot2", quietly = TRUE)) {
        grDevices::png(file.path(out, sprintf("%s-%s-gg-%s.png", name, what, size)), wh[1], wh[2])
        withCallingHandlers(print(ggplot2::autoplot(obj)), warning = note)
        grDevices::dev.off()
      }
    }
  }
}

# the help as text
help_dir <- file.path(out, "help")
dir.create(help_dir, showWarnings = FALSE)
for (rd in list.files("man", pattern = "\\.Rd$", full.names = TRUE)) {
  tools::Rd2txt(rd, out = file.path(help_dir, sub("\\.Rd$", ".txt", basename(rd))),
                options = list(underline_titles = FALSE))
}

cat("plots and help pages written to", out, "\n")
if (length(warnings_seen)) {
  cat("warnings:\n")
  print(table(warnings_seen))
} else {
  cat("no warnings\n")
}
