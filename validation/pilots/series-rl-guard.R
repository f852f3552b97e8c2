# Pilot: how far down a series' return level may go below the start for
# its clusters. The max-autoregressive cells at n = 3000 of
# validation/series.R (same seeds; QUORLIN_SERIES_R series a cell, 200 by
# default as there) and its real series with
# the fewest clusters above the start, under each guard of the walk down;
# extRemes' declustered GP fit on the same series. Writes
# validation/pilots/SERIES-RL-GUARD.md (QUORLIN_SERIES_N = 20000: the
# larger cells, to SERIES-RL-GUARD-20000.md).
suppressMessages({
  library(quorlin)
  library(extRemes)
})
R <- as.integer(Sys.getenv("QUORLIN_SERIES_R", "200"))
cores <- as.integer(Sys.getenv("QUORLIN_SERIES_CORES", "3"))
n_cells <- as.integer(Sys.getenv("QUORLIN_SERIES_N", "3000"))
B <- 1000L
guards <- c("none", "pareto", "bonferroni", "dependent", "dependent_bonferroni")
started <- Sys.time()

marx <- function(n, alpha, theta) {
  a <- 1 - theta
  z <- -1 / log(stats::runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x^(1 / alpha)
}
true_rl <- function(N, alpha, theta) ((1 + 364 * theta) / -log1p(-1 / N))^(1 / alpha)

ext_rl <- function(x, N = 100, per_year = 365) {
  u <- unname(stats::quantile(x, 0.95, type = 1))
  ei <- tryCatch(extRemes::extremalindex(x, u, method = "intervals"), error = function(e) NULL)
  if (is.null(ei)) return(c(NA, NA, NA))
  r <- max(1, unname(ei["run.length"]))
  y <- extRemes::decluster(x, u, r = r)
  f <- tryCatch(extRemes::fevd(as.numeric(y), threshold = u, type = "GP",
                               time.units = sprintf("%g/year", per_year)),
                error = function(e) NULL)
  if (is.null(f)) return(c(NA, NA, NA))
  tryCatch(as.numeric(extRemes::return.level(f, return.period = N, do.ci = TRUE))[1:3],
           error = function(e) rep(NA, 3))
}

# the 100-year level and interval of a series fit under each guard
levels_by_guard <- function(fit, si) {
  out <- list()
  for (g in guards) {
    f <- fit
    if (!is.null(f$series$spread) && isTRUE(f$series$spread$estimated))
      f$series$return_tail <- quorlin:::return_tail(f, si, 0.95, f$B, 1L, guard = g)
    rl <- suppressWarnings(return_level(f, 100))
    out[[g]] <- c(rl$estimate, rl$lower, rl$upper, !is.null(f$series$return_tail))
  }
  out
}

one <- function(r, cell) {
  set.seed(cell$seed + r)
  x <- marx(cell$n, cell$alpha, cell$theta)
  fit0 <- tail_start(x, B = B)
  si <- quorlin:::series_input(x, per_year = 365)
  fit <- quorlin:::series_tail_start(fit0, si, 1L)
  lv <- levels_by_guard(fit, si)
  e <- ext_rl(x)
  c(unlist(lapply(guards, function(g) setNames(lv[[g]], paste0(g, c("_rl", "_lo", "_hi", "_low"))))),
    ext_rl = e[2], ext_lo = e[1], ext_hi = e[3])
}

cells <- expand.grid(theta = c(1, 0.5, 0.25), alpha = c(1.2, 2), n = c(3000, 20000))
cells$seed <- 100000 * seq_len(nrow(cells))
cells <- cells[cells$n == n_cells, ]
rows <- list()
for (i in seq_len(nrow(cells))) {
  cell <- cells[i, ]
  m <- do.call(rbind, parallel::mclapply(seq_len(R), one, cell = cell, mc.cores = cores))
  m <- as.data.frame(m)
  tr <- true_rl(100, cell$alpha, cell$theta)
  ok <- is.finite(m$none_rl)
  rms <- function(v) sqrt(mean(((v[ok] - tr) / tr)^2, na.rm = TRUE))
  cover <- function(lo, hi) 100 * mean(lo[ok] <= tr & tr <= hi[ok], na.rm = TRUE)
  row <- data.frame(alpha = cell$alpha, theta = cell$theta, n = cell$n, series = R, found = sum(ok))
  for (g in guards) {
    row[[paste0(g, "_rms")]] <- rms(m[[paste0(g, "_rl")]])
    row[[paste0(g, "_cover")]] <- cover(m[[paste0(g, "_lo")]], m[[paste0(g, "_hi")]])
    row[[paste0(g, "_lower")]] <- 100 * mean(m[[paste0(g, "_low")]][ok] == 1)
  }
  row$ext_rms <- rms(m$ext_rl)
  row$ext_cover <- cover(m$ext_lo, m$ext_hi)
  rows[[i]] <- row
  message(sprintf("cell %d done", i))
}
tab <- do.call(rbind, rows)

# the real series
data(Fort, package = "extRemes", envir = environment())
fd <- as.Date(sprintf("%d-%02d-%02d", Fort$year, Fort$month, Fort$day))
data(Denversp, package = "extRemes", envir = environment())
dh <- as.POSIXct(sprintf("19%02d-07-01", Denversp$Year), tz = "UTC") +
  (Denversp$Day - 1) * 86400 + (Denversp$Hour - 1) * 3600
real <- list(Fort = list(x = Fort$Prec, t = fd), Denver = list(x = Denversp$Prec, t = dh))
rtab <- list()
for (nm in names(real)) {
  keep <- real[[nm]]$x > 0
  x <- real[[nm]]$x[keep]
  fit <- suppressWarnings(tail_start(x, time = real[[nm]]$t[keep]))
  si <- quorlin:::series_input(x, time = real[[nm]]$t[keep])
  lv <- levels_by_guard(fit, si)
  for (g in guards) {
    f <- fit
    f$series$return_tail <- quorlin:::return_tail(f, si, 0.95, f$B, 1L, guard = g)
    rt <- f$series$return_tail
    rtab[[length(rtab) + 1]] <- data.frame(
      series = nm, guard = g, start = fit$threshold, status = fit$status,
      rl_from = if (is.null(rt)) "start" else sprintf("%.3g (%d values)", rt$threshold, rt$n_tail),
      rl100 = sprintf("%.3g (%.3g-%.3g)", lv[[g]][1], lv[[g]][2], lv[[g]][3]),
      max_obs = max(x))
  }
}
rtab <- do.call(rbind, rtab)

md <- function(df) {
  fm <- function(v) if (is.numeric(v)) format(round(v, 3), trim = TRUE) else v
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(as.data.frame(lapply(df, fm)), 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
writeLines(c(
  "# Pilot: the guard on a series' return level below the start", "",
  sprintf(paste0("Written by validation/pilots/series-rl-guard.R on %s, %d series a cell%s, ",
                 "the seeds of validation/series.R, n = %d cells only, %d cores, %.1f minutes."),
          format(Sys.Date()), R, if (R < 200) " (fewer than the study's 200, for time)" else "",
          n_cells, cores, minutes), "",
  paste0("Guards of the walk down from a start with fewer than 100 clusters: `none`; `pareto` ",
         "(each candidate passed must have its Pareto test p >= q, the rule's level); `bonferroni` ",
         "(p >= q / m); `dependent` (the package's: the test's statistic divided by the series' ",
         "dependence factor for alpha, p >= q); `dependent_bonferroni` (the same, p >= q / m). ",
         "`_rms` relative rms error of the 100-year level, `_cover` its interval's coverage (%), ",
         "`_lower` share (%) from a lower candidate; `ext_` extRemes' declustered GP fit."), "",
  md(tab), "", "## Real series", "", md(rtab)),
  if (n_cells == 3000) "validation/pilots/SERIES-RL-GUARD.md" else
    sprintf("validation/pilots/SERIES-RL-GUARD-%d.md", n_cells))
