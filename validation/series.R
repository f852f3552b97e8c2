# make validate-series: series with clustered extremes. Writes
# validation/SERIES.md.
#
# Max-autoregressive series X_t = max(a X_{t-1}, (1 - a) Z_t), Z unit
# Frechet, raised to 1 / alpha (Frechet(alpha) margins, extremal index
# theta = 1 - a), 365 values a year: coverage of alpha's interval, of the
# 99.9% quantile's and of the 100-year return level's, and the return
# level's and the extremal index's rms errors, beside extRemes (decluster()
# + fevd(type = "GP") + return.level()) and evd::fpot(cmax = TRUE) on the
# same series. Gaussian-copula AR(1) series with gamma(2) and lognormal(0.8)
# margins: the size of the whole-curve tests at 5%. Real series: Fort
# Collins precipitation (extRemes::Fort), Phoenix summer maxima
# (extRemes::Tphap), Fort Collins snowfall (extRemes::FCwx).
#
# QUORLIN_SERIES_R sets the series a cell (default 200), QUORLIN_SERIES_CORES
# the cores (default 2).
suppressMessages({
  library(quorlin)
  library(extRemes)
  library(evd)
})
R <- as.integer(Sys.getenv("QUORLIN_SERIES_R", "200"))
cores <- as.integer(Sys.getenv("QUORLIN_SERIES_CORES", "2"))
B <- 1000L
out_file <- "validation/SERIES.md"
started <- Sys.time()

marx <- function(n, alpha, theta) {
  a <- 1 - theta
  z <- -1 / log(stats::runif(n))
  x <- numeric(n)
  x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t])
  x^(1 / alpha)
}

# the truth: the annual maximum of 365 consecutive values of the process
# has P(M <= x) = F(x)^(1 + 364 theta) exactly, F(x) = exp(-x^-alpha)
true_rl <- function(N, alpha, theta) ((1 + 364 * theta) / -log1p(-1 / N))^(1 / alpha)
true_q <- function(p, alpha) (-log(p))^(-1 / alpha)

covers <- function(lo, hi, v) if (is.finite(lo) && is.finite(hi)) lo <= v && v <= hi else NA

# the peers at the 95% quantile of the series, the run length from
# extRemes' intervals estimator there
peers <- function(x, N = 100, per_year = 365) {
  u <- unname(stats::quantile(x, 0.95, type = 1))
  ei <- tryCatch(extRemes::extremalindex(x, u, method = "intervals"), error = function(e) NULL)
  res <- c(ext_theta = NA, ext_rl = NA, ext_lo = NA, ext_hi = NA, evd_rl = NA,
           evd_lo = NA, evd_hi = NA)
  if (is.null(ei)) return(res)
  r <- max(1, unname(ei["run.length"]))
  res["ext_theta"] <- unname(ei["extremal.index"])
  y <- extRemes::decluster(x, u, r = r)
  f <- tryCatch(extRemes::fevd(as.numeric(y), threshold = u, type = "GP",
                               time.units = sprintf("%g/year", per_year)),
                error = function(e) NULL)
  if (!is.null(f)) {
    rl <- tryCatch(as.numeric(extRemes::return.level(f, return.period = N, do.ci = TRUE)),
                   error = function(e) rep(NA, 3))
    res[c("ext_lo", "ext_rl", "ext_hi")] <- rl[1:3]
  }
  fp <- tryCatch(suppressWarnings(evd::fpot(x, u, cmax = TRUE, r = r, npp = per_year)),
                 error = function(e) NULL)
  if (!is.null(fp)) {
    sc <- fp$estimate[["scale"]]
    xi <- fp$estimate[["shape"]]
    lam <- fp$nhigh / (length(x) / per_year)
    yN <- -log1p(-1 / N)
    w <- lam / yN
    g <- if (abs(xi) > 1e-8) u + sc / xi * (w^xi - 1) else u + sc * log(w)
    # delta method over (scale, shape)
    d_sc <- (w^xi - 1) / xi
    d_xi <- -sc / xi^2 * (w^xi - 1) + sc / xi * w^xi * log(w)
    V <- fp$var.cov
    se <- if (is.matrix(V)) sqrt(drop(t(c(d_sc, d_xi)) %*% V %*% c(d_sc, d_xi))) else NA
    res[c("evd_rl", "evd_lo", "evd_hi")] <- c(g, g - 1.96 * se, g + 1.96 * se)
  }
  res
}

one_marx <- function(r, cell) {
  set.seed(cell$seed + r)
  x <- marx(cell$n, cell$alpha, cell$theta)
  fit0 <- tail_start(x, B = B)
  si <- quorlin:::series_input(x, per_year = 365)
  fit <- quorlin:::series_tail_start(fit0, si, 1L)
  # the other measure of the dependence, blocks of time, on the same series
  fb <- quorlin:::series_tail_start(fit0, si, 1L, method = "blocks")
  qb <- suppressWarnings(tail_quantile(fb, 0.999))
  qt <- true_q(0.999, cell$alpha)
  rt <- true_rl(100, cell$alpha, cell$theta)
  q0 <- suppressWarnings(tail_quantile(fit0, 0.999))
  q1 <- suppressWarnings(tail_quantile(fit, 0.999))
  rl <- suppressWarnings(return_level(fit, 100))
  th <- unname(c(fit$series$extremal$estimate, NA)[1])
  c(found = is.finite(fit$threshold),
    a_plain = covers(fit0$conf.int[1], fit0$conf.int[2], cell$alpha),
    a_series = covers(fit$conf.int[1], fit$conf.int[2], cell$alpha),
    q_plain = covers(q0$lower, q0$upper, qt),
    q_series = covers(q1$lower, q1$upper, qt),
    a_blocks = covers(fb$conf.int[1], fb$conf.int[2], cell$alpha),
    q_blocks = covers(qb$lower, qb$upper, qt),
    rl_cover = covers(rl$lower, rl$upper, rt),
    rl_lower = !is.null(fit$series$return_tail),
    rl_err = log(rl$estimate / rt),
    rl = rl$estimate, rt = rt,
    theta = th, peers(x))
}

summarise_marx <- function(m, cell) {
  rt <- true_rl(100, cell$alpha, cell$theta)
  ok <- m[, "found"] == 1
  mm <- m[ok, , drop = FALSE]
  pc <- function(v) 100 * mean(v, na.rm = TRUE)
  rms <- function(est) sqrt(mean((est - rt)^2, na.rm = TRUE)) / rt
  # the median absolute log error: what a typical series gets, where the
  # rms is a few series' (a negative or absent level counts as infinite)
  mdl <- function(est) stats::median(ifelse(is.finite(est) & est > 0, abs(log(est / rt)), Inf))
  data.frame(alpha = cell$alpha, theta = cell$theta, n = cell$n, series = nrow(m),
             found = sum(ok),
             a_today = pc(mm[, "a_plain"]), a_series = pc(mm[, "a_series"]),
             q_today = pc(mm[, "q_plain"]), q_series = pc(mm[, "q_series"]),
             a_blocks = pc(mm[, "a_blocks"]), q_blocks = pc(mm[, "q_blocks"]),
             rl_cover = pc(mm[, "rl_cover"]), rl_lower = pc(mm[, "rl_lower"]),
             ext_cover = pc(mapply(covers, m[, "ext_lo"], m[, "ext_hi"], rt)),
             evd_cover = pc(mapply(covers, m[, "evd_lo"], m[, "evd_hi"], rt)),
             rl_rms = rms(mm[, "rl"]), ext_rms = rms(m[, "ext_rl"]),
             evd_rms = rms(m[, "evd_rl"]),
             rl_mdl = mdl(mm[, "rl"]), ext_mdl = mdl(m[, "ext_rl"]), evd_mdl = mdl(m[, "evd_rl"]),
             theta_rms = sqrt(mean((mm[, "theta"] - cell$theta)^2, na.rm = TRUE)),
             ext_theta_rms = sqrt(mean((m[, "ext_theta"] - cell$theta)^2, na.rm = TRUE)))
}

cells <- expand.grid(theta = c(1, 0.5, 0.25), alpha = c(1.2, 2), n = c(3000, 20000))
cells$seed <- 100000 * seq_len(nrow(cells))
marx_rows <- list()
for (i in seq_len(nrow(cells))) {
  cell <- cells[i, ]
  m <- do.call(rbind, parallel::mclapply(seq_len(R), one_marx, cell = cell,
                                         mc.cores = cores, mc.set.seed = FALSE))
  marx_rows[[i]] <- summarise_marx(m, cell)
  print(marx_rows[[i]])
}
marx_tab <- do.call(rbind, marx_rows)

# the size of the whole-curve tests with in-family margins under
# Gaussian-copula AR(1) dependence
gc_series <- function(n, rho, family, par) {
  z <- as.numeric(stats::arima.sim(list(ar = rho), n, sd = sqrt(1 - rho^2)))
  u <- stats::pnorm(z)
  if (family == "gamma") stats::qgamma(u, par) else stats::qlnorm(u, 0, par)
}
size_cells <- expand.grid(rho = c(0.5, 0.8), family = c("gamma", "lnorm"),
                          stringsAsFactors = FALSE)
size_cells$par <- ifelse(size_cells$family == "gamma", 2, 0.8)
size_cells$n <- 2000
size_cells$seed <- 700000 + 1000 * seq_len(nrow(size_cells))
size_rows <- list()
for (i in seq_len(nrow(size_cells))) {
  cell <- size_cells[i, ]
  lev <- if (cell$family == "gamma") quorlin:::gamma_level(cell$par) else
    quorlin:::lnorm_level(cell$par)
  p <- do.call(rbind, parallel::mclapply(seq_len(R), function(r) {
    set.seed(cell$seed + r)
    x <- gc_series(cell$n, cell$rho, cell$family, cell$par)
    # the curve's pointwise bands and simultaneous band at the family's
    # level (flat in the threshold for a sample of the family)
    c0 <- tail_curve(x, cell$family, B = 199)
    c1 <- tail_curve(x, cell$family, B = 199, per_year = 365)
    pw <- function(cv) mean(cv$lower <= lev & lev <= cv$upper, na.rm = TRUE)
    sim <- function(cv) {
      ok <- is.finite(cv$sim_lower)
      if (!any(ok)) return(NA)
      all(cv$sim_lower[ok] <= lev & lev <= cv$sim_upper[ok])
    }
    c(today = tail_test(x, cell$family, B = 199)$p.value,
      series = attr(c1, "test")$p.value,
      pw_today = pw(c0), pw_series = pw(c1), sim_today = sim(c0), sim_series = sim(c1))
  }, mc.cores = cores, mc.set.seed = FALSE))
  size_rows[[i]] <- data.frame(family = cell$family, par = cell$par, rho = cell$rho,
                               n = cell$n, series = nrow(p),
                               today = 100 * mean(p[, "today"] <= 0.05),
                               with_series = 100 * mean(p[, "series"] <= 0.05),
                               band_today = 100 * mean(p[, "pw_today"], na.rm = TRUE),
                               band_series = 100 * mean(p[, "pw_series"], na.rm = TRUE),
                               sim_today = 100 * mean(p[, "sim_today"], na.rm = TRUE),
                               sim_series = 100 * mean(p[, "sim_series"], na.rm = TRUE))
  print(size_rows[[i]])
}
size_tab <- do.call(rbind, size_rows)

# the light-tailed answer under dependence: the 99.9% quantile of the same
# Gaussian-copula AR(1) series (in-family margins, where no Pareto tail
# should be found), as a sample and as a series
R_light <- as.integer(Sys.getenv("QUORLIN_SERIES_LIGHT_R", "100"))
light_rows <- list()
for (i in seq_len(nrow(size_cells))) {
  cell <- size_cells[i, ]
  qt <- if (cell$family == "gamma") stats::qgamma(0.999, cell$par) else
    stats::qlnorm(0.999, 0, cell$par)
  p <- do.call(rbind, parallel::mclapply(seq_len(R_light), function(r) {
    set.seed(cell$seed + 500 + r)
    x <- gc_series(cell$n, cell$rho, cell$family, cell$par)
    q0 <- suppressWarnings(tail_quantile(x, 0.999))
    q1 <- suppressWarnings(tail_quantile(x, 0.999, per_year = 365))
    c(light0 = q0$method %in% c("lnorm", "gamma"), light1 = q1$method %in% c("lnorm", "gamma"),
      c0 = covers(q0$lower, q0$upper, qt), c1 = covers(q1$lower, q1$upper, qt),
      w0 = log(q0$upper / q0$lower), w1 = log(q1$upper / q1$lower))
  }, mc.cores = cores, mc.set.seed = FALSE))
  l1 <- p[, "light1"] == 1
  light_rows[[i]] <- data.frame(family = cell$family, par = cell$par, rho = cell$rho,
                                n = cell$n, series = nrow(p),
                                light_today = 100 * mean(p[, "light0"]),
                                light_series = 100 * mean(p[, "light1"]),
                                q_today = 100 * mean(p[, "c0"], na.rm = TRUE),
                                q_series = 100 * mean(p[, "c1"], na.rm = TRUE),
                                q_series_light = 100 * mean(p[l1, "c1"], na.rm = TRUE),
                                width_ratio = exp(mean(p[, "w1"] - p[, "w0"], na.rm = TRUE)))
  print(light_rows[[i]])
}
light_tab <- do.call(rbind, light_rows)

# independent series in family: the series null on independent values
ind <- do.call(rbind, parallel::mclapply(seq_len(R), function(r) {
  set.seed(900000 + r)
  x <- stats::rgamma(2000, 2)
  c(today = tail_test(x, "gamma", B = 199)$p.value,
    series = tail_test(x, "gamma", B = 199, per_year = 365)$p.value)
}, mc.cores = cores, mc.set.seed = FALSE))

# speed at n = 20000 (theta 0.5, alpha 2): tail_start() of the values, and
# of the series
set.seed(4242)
xs <- marx(20000, 2, 0.5)
time_of <- function(f) {
  t <- numeric(5)
  for (i in 1:5) t[i] <- system.time(f())[["elapsed"]]
  stats::median(t)
}
t_plain <- time_of(function() tail_start(xs))
t_series <- time_of(function() tail_start(xs, per_year = 365))
t_rl <- time_of(function() return_level(xs, 100, per_year = 365))

# real series
real <- list()
data(Fort, package = "extRemes", envir = environment())
fd <- as.Date(sprintf("%d-%02d-%02d", Fort$year, Fort$month, Fort$day))
data(Tphap, package = "extRemes", envir = environment())
td <- as.Date(sprintf("%d-%02d-%02d", 1900 + Tphap$Year, Tphap$Month, Tphap$Day))
data(FCwx, package = "extRemes", envir = environment())
sd_ <- as.Date(sprintf("%d-%02d-%02d", FCwx$Year, FCwx$Mn, FCwx$Dy))
real_peer <- function(x_all, u, years, per_year = 365.25) {
  ei <- extRemes::extremalindex(x_all, u, method = "intervals")
  r <- max(1, unname(ei["run.length"]))
  y <- extRemes::decluster(x_all, u, r = r)
  f <- extRemes::fevd(as.numeric(y), threshold = u, type = "GP",
                      time.units = sprintf("%g/year", length(x_all) / years))
  rl <- as.numeric(extRemes::return.level(f, return.period = 100, do.ci = TRUE))
  # and the fit to every exceedance, not declustered (extRemes' own example
  # for Fort)
  f0 <- extRemes::fevd(x_all, threshold = u, type = "GP",
                       time.units = sprintf("%g/year", length(x_all) / years))
  rl0 <- as.numeric(extRemes::return.level(f0, return.period = 100, do.ci = TRUE))
  fp <- suppressWarnings(evd::fpot(x_all, u, cmax = TRUE, r = r, npp = length(x_all) / years))
  sc <- fp$estimate[["scale"]]
  xi <- fp$estimate[["shape"]]
  w <- fp$nhigh / years / -log1p(-1 / 100)
  c(theta = unname(ei["extremal.index"]), run = r, ext = rl[2], ext_lo = rl[1], ext_hi = rl[3],
    all = rl0[2], all_lo = rl0[1], all_hi = rl0[3],
    evd = u + sc / xi * (w^xi - 1))
}
add_real <- function(name, x, time, x_all, u_peer, years) {
  keep <- x > 0 & !is.na(x)
  fit <- suppressWarnings(tail_start(x[keep], time = time[keep]))
  rl <- suppressWarnings(return_level(fit, 100))
  pr <- real_peer(ifelse(is.na(x_all), 0, x_all), u_peer, years)
  ei <- fit$series$extremal
  if (is.null(ei)) ei <- list(estimate = NA, conf.int = c(NA, NA))
  rt <- fit$series$return_tail
  data.frame(series = name, values = sum(keep), years = fit$series$input$years,
             start = signif(fit$threshold, 4), n_tail = fit$n_tail,
             rl_from = if (is.null(rt)) "start" else sprintf("%.3g (%d values)", rt$threshold, rt$n_tail),
             alpha = sprintf("%.2f (%.2f-%.2f)", fit$estimate, fit$conf.int[1], fit$conf.int[2]),
             status = fit$status,
             theta = sprintf("%.2f (%.2f-%.2f)", ei$estimate, ei$conf.int[1], ei$conf.int[2]),
             rl100 = sprintf("%.3g (%.3g-%.3g)", rl$estimate, rl$lower, rl$upper),
             peer_u = signif(u_peer, 4), ext_theta = sprintf("%.2f (run %d)", pr["theta"], pr["run"]),
             ext_rl100 = sprintf("%.3g (%.3g-%.3g)", pr["ext"], pr["ext_lo"], pr["ext_hi"]),
             ext_all_rl100 = sprintf("%.3g (%.3g-%.3g)", pr["all"], pr["all_lo"], pr["all_hi"]),
             evd_rl100 = sprintf("%.3g", pr["evd"]),
             max_obs = max(x, na.rm = TRUE),
             agree = if (!is.finite(rl$estimate[1]) || !is.finite(pr["ext"])) "-" else
               sprintf("%s; extRemes' in quorlin's interval: %s; quorlin's in extRemes': %s",
                       if (rl$estimate > pr["ext"]) "quorlin higher" else "quorlin lower",
                       if (rl$lower <= pr["ext"] && pr["ext"] <= rl$upper) "yes" else "no",
                       if (pr["ext_lo"] <= rl$estimate && rl$estimate <= pr["ext_hi"]) "yes" else "no"),
             stringsAsFactors = FALSE)
}
real[[1]] <- add_real("Fort Collins precipitation, wet days (in)", Fort$Prec, fd, Fort$Prec,
                      0.395, 100)
real[[2]] <- add_real("Phoenix summer daily maximum (F), July-August", Tphap$MaxT, td,
                      Tphap$MaxT, unname(stats::quantile(Tphap$MaxT, 0.95)), 43)
snow <- FCwx$Snow
real[[3]] <- add_real("Fort Collins snowfall, snowy days (in)", snow, sd_, snow,
                      unname(stats::quantile(snow[snow > 0], 0.9, na.rm = TRUE)), 100)
data(Denversp, package = "extRemes", envir = environment())
dh <- as.POSIXct(sprintf("19%02d-07-01", Denversp$Year), tz = "UTC") +
  (Denversp$Day - 1) * 86400 + (Denversp$Hour - 1) * 3600
real[[4]] <- add_real("Denver hourly precipitation, July, wet hours (in)", Denversp$Prec, dh,
                      Denversp$Prec, 0.1, 42)
real_tab <- do.call(rbind, real)

minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
md <- function(df) {
  fm <- function(v) if (is.numeric(v)) ifelse(is.na(v), "-", format(round(v, 3), trim = TRUE)) else v
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(as.data.frame(lapply(df, fm)), 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
lines <- c(
  "# Series with clustered extremes (make validate-series)", "",
  sprintf("Written by validation/series.R on %s, quorlin %s, %d series a cell%s, %d cores, %.1f minutes.",
          format(Sys.Date()), as.character(utils::packageVersion("quorlin")), R,
          if (R < 200) sprintf(" (the issue's target is 200: this run is smaller, for time)") else "",
          cores, minutes),
  "", "## Max-autoregressive series, Frechet(alpha) margins, extremal index theta, 365 values a year", "",
  paste0("Coverage (%) of the 95% intervals: alpha (`a_`), the 99.9% quantile (`q_`), the ",
         "100-year return level (`rl_cover`; `ext_cover` extRemes' declustered GP fit with ",
         "return.level()'s interval, `evd_cover` evd::fpot(cmax = TRUE) with a delta-method ",
         "interval, both at the 95% quantile with extRemes' run length). `today`: the values ",
         "as a sample; `series`: with `per_year = 365` (the dependence measured by declustering ",
         "by runs, the choice); `blocks`: the same series with the dependence measured over ",
         "blocks of time instead. Relative rms errors of the 100-year ",
         "level (`rl_rms`, `ext_rms`, `evd_rms`), their median absolute log errors (`_mdl`), and rms errors of the extremal index (quorlin ",
         "at the lower of its start and the 90% quantile, `ext_theta_rms` extRemes::extremalindex() at the 95% quantile). ",
         "`rl_lower`: share (%) of the series whose return level came from a candidate below the start (one with ",
         "fewer than 100 clusters above it): the highest below it with 100, the walk down passing only candidates ",
         "whose Pareto test, allowing for the clusters, passes. ",
         "`found`: series where a tail start was found (the rest are left out of quorlin's ",
         "figures). The true 100-year level is that of the annual maximum of 365 values, ",
         "F(x)^(1 + 364 theta) = 1 - 1/N."), "",
  md(marx_tab), "",
  "## Size (%) of the whole-curve tests at 5%, in-family margins, Gaussian-copula AR(1)", "",
  paste0("`today`: tail_test() of the values as a sample; `with_series`: the test of ",
         "tail_curve(x, per_year = 365), whose null keeps the series' dependence (the same ",
         "test as tail_test(x, per_year = 365)). Coverage (%) of the family's level (flat in ",
         "the threshold) by the curve's pointwise 95% bands (`band_`, share of the thresholds, ",
         "averaged) and by its simultaneous band (`sim_`, the whole band), as a sample and as ",
         "a series (bands widened by the delete-a-block jackknife)."), "",
  md(size_tab), "",
  sprintf(paste0("Independent gamma(2) values, n = 2000, %d series: size %.1f%% as a sample, ",
                 "%.1f%% as a series."), nrow(ind), 100 * mean(ind[, 1] <= 0.05),
          100 * mean(ind[, 2] <= 0.05)), "",
  "## The light-tailed answer under dependence", "",
  paste0(sprintf("The same kind of series (%d a cell%s): ", R_light,
                 if (R_light < 200) ", fewer than the 200 of the cells above, for time" else ""),
         "coverage (%) of the 99.9% quantile's 95% interval from tail_quantile() as a sample ",
         "(`q_today`) and with `per_year = 365` (`q_series`; `q_series_light` where a lognormal ",
         "or gamma fit to the whole series answered), the share (%) of series a lognormal or ",
         "gamma fit answered for (`light_`: as a series, its whole-curve test keeps the series' ",
         "dependence), and the geometric mean ratio of the intervals' widths (log scale), ",
         "series to sample."), "",
  md(light_tab), "",
  "## Speed (n = 20000, median of 5)", "",
  sprintf(paste0("tail_start() of the values %.2f s; of the series %.2f s (%.2f x); ",
                 "return_level() of the series %.2f s."), t_plain, t_series,
          t_series / t_plain, t_rl), "",
  "## Real series", "",
  paste0("quorlin on the positive values with their dates; extRemes (extremalindex(), ",
         "decluster(), fevd(type = \"GP\"), return.level()) and evd (fpot(cmax = TRUE)) on ",
         "the whole daily series at the threshold `peer_u` (Fort: the conventional 0.395 in), ",
         "declustered by runs with extremalindex()'s run length; `rl_from`: the tail quorlin's level is extrapolated from (the start, or a lower candidate with 100 clusters above it, reached only through candidates whose Pareto test passes); `ext_all_rl100`: extRemes' GP ",
         "fit to every exceedance, not declustered (for Fort, the 5.53 (4.14-6.93) of its own ",
         "example). The 100-year levels are in the data's units; `max_obs` the largest value ",
         "observed; `agree`: whether quorlin's 100-year level is above extRemes' declustered one, ",
         "and whether each lies in the other's interval. Where no Pareto tail is found ",
         "(`too_few`, `not_found`: a bounded or light tail, as daily maximum temperatures have), ",
         "quorlin gives no Pareto return level, where a GP fit extrapolates whatever shape it finds."), "",
  md(real_tab), "")
writeLines(lines, out_file)
cat(lines, sep = "\n")
