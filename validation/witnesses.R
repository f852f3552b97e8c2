# The tail's real-data witnesses: quorlin's start, its range across rules,
# alpha with its interval, status, the model that answered and its 99% and
# 99.9% quantiles, beside the peers on the same values:
#   poweRlaw: estimate_xmin() (its start and alpha) and its bootstrap of the
#     whole procedure (percentile interval of alpha; QUORLIN_WIT_PL_SIMS
#     simulations, 100);
#   ReIns: Hill and EPD at quorlin's start, and at ReIns' own choice of k
#     (Hill.kopt(), the AMSE-minimising k of the Hill estimator, on the top
#     5000 values of a larger sample);
#   evd::fpot() and extRemes::fevd(type = "GP") above a stated threshold:
#     quorlin's start where it found a Pareto tail, else the threshold of the
#     generalised Pareto model that answered (the largest value below the
#     top values fitted).
# A fit check beside each start: the Anderson-Darling test of the
# log-excesses log(x / u) above the start u against the exponential with
# its rate estimated (goftest::ad.test(estimated = TRUE)), the Pareto
# tail's exact consequence; and, for the annual maxima, extRemes' GEV shape.
# Writes validation/WITNESSES.md and validation/cache/witnesses.rds.
#
#   Rscript validation/witnesses.R                  # make validate-witnesses
#   QUORLIN_WIT_PL_SIMS=20 Rscript validation/witnesses.R   # a pilot
#
# QUORLIN_WIT_CORES: threads of poweRlaw's bootstrap (2).

suppressPackageStartupMessages({
  library(quorlin)
  library(poweRlaw)
  library(ReIns)
  library(evd)
  library(extRemes)
  library(goftest)
})
options(quorlin.threads = 1L)
t_start <- Sys.time()
commit <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE),
                   error = function(e) "?")
pl_sims <- as.integer(Sys.getenv("QUORLIN_WIT_PL_SIMS", "100"))
pl_sims_target <- 100L
cores <- as.integer(Sys.getenv("QUORLIN_WIT_CORES", "2"))
seed <- 20270104L
B <- 999L

data_of <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e)
  base::get(name, envir = e)
}

# name, values, whether poweRlaw treats them as counts, whether they are
# annual maxima
witnesses <- list(
  list(name = "SOA medical claims (ReIns soa$size)", x = function() data_of("soa", "ReIns")$size),
  list(name = "Danish building (fitdistrplus danishmulti)",
       x = function() data_of("danishmulti", "fitdistrplus")$Building),
  list(name = "Danish contents (fitdistrplus danishmulti)",
       x = function() data_of("danishmulti", "fitdistrplus")$Contents),
  list(name = "Danish profits (fitdistrplus danishmulti)",
       x = function() data_of("danishmulti", "fitdistrplus")$Profits),
  list(name = "US cities (poweRlaw population)", x = function() data_of("population", "poweRlaw")),
  list(name = "Moby Dick words (poweRlaw moby)", x = function() data_of("moby", "poweRlaw"),
       discrete = TRUE),
  list(name = "Native American war casualties (poweRlaw)",
       x = function() data_of("native_american", "poweRlaw")$Cas, discrete = TRUE),
  list(name = "US-American war casualties (poweRlaw)",
       x = function() data_of("us_american", "poweRlaw")$Cas, discrete = TRUE),
  list(name = "Flood damage (extRemes Flood$USDMG)", x = function() data_of("Flood", "extRemes")$USDMG,
       annual = TRUE),
  list(name = "Salt River peaks (extRemes Peak$Flow)", x = function() data_of("Peak", "extRemes")$Flow,
       annual = TRUE),
  list(name = "Hurricane damage (extRemes damage$Dam)", x = function() data_of("damage", "extRemes")$Dam),
  list(name = "Saskatchewan maxima (evd sask)", x = function() as.numeric(data_of("sask", "evd")),
       annual = TRUE))

sg <- function(v, d = 3) {
  if (length(v) != 1 || !is.finite(v)) return("-")
  format(signif(v, d), big.mark = ",", scientific = FALSE, trim = TRUE)
}
pv <- function(p) {
  if (length(p) != 1 || !is.finite(p)) return("-")
  if (p < 0.001) "< 0.001" else format(round(p, 3), nsmall = 3)
}
ci_txt <- function(e, lo, hi, d = 3) sprintf("%s (%s-%s)", sg(e, d), sg(lo, d), sg(hi, d))

# the Anderson-Darling p-value of the Pareto tail above u: log(x / u) of
# the values above u against an exponential with its rate estimated
ad_p <- function(x, u) {
  if (!is.finite(u)) return(NA_real_)
  l <- log(x[x > u] / u)
  if (length(l) < 10 || length(unique(l)) < 5) return(NA_real_)
  tryCatch(suppressWarnings(goftest::ad.test(l, "pexp", rate = 1 / mean(l),
                                             estimated = TRUE)$p.value),
           error = function(e) NA_real_)
}

# Weissman's quantile from a Hill-type gamma at k: X_(n-k) (k / (n P))^gamma
weissman <- function(s, k, gamma, P) {
  n <- length(s)
  if (!is.finite(gamma) || k < 1 || k >= n) return(NA_real_)
  s[n - k] * (k / (n * P))^gamma
}

# the generalised Pareto quantile above u at whole-sample exceedance P
gpd_q <- function(u, zeta, scale, shape, P) {
  if (!all(is.finite(c(scale, shape)))) return(NA_real_)
  m <- zeta / P
  if (abs(shape) < 1e-8) u + scale * log(m) else u + scale / shape * (m^shape - 1)
}

# fpot() on x / u (in the data's units its BFGS search stops far from the
# maximum where the scale is large: on the SOA claims at xi 0.16 where
# fevd() finds 0.33 on the same excesses), its scale put back in the
# data's units; `raw`: its shape in the data's units
peer_fpot <- function(x, u) {
  fit <- function(v, t) tryCatch(suppressWarnings(evd::fpot(v, t, model = "gpd")), error = function(e) NULL)
  f <- fit(x / u, 1)
  raw <- fit(x, u)
  if (is.null(f)) return(list(shape = NA, lo = NA, hi = NA, q99 = NA, q999 = NA, raw = NA))
  z <- stats::qnorm(0.975)
  sh <- f$estimate[["shape"]]
  se <- f$std.err[["shape"]]
  zeta <- mean(x > u)
  sc <- f$estimate[["scale"]] * u
  list(shape = sh, lo = sh - z * se, hi = sh + z * se,
       q99 = gpd_q(u, zeta, sc, sh, 0.01), q999 = gpd_q(u, zeta, sc, sh, 0.001),
       raw = if (!is.null(raw)) raw$estimate[["shape"]] else NA)
}
peer_fevd <- function(x, u) {
  f <- tryCatch(suppressWarnings(extRemes::fevd(x, threshold = u, type = "GP")),
                error = function(e) NULL)
  if (is.null(f)) return(list(shape = NA, lo = NA, hi = NA, q99 = NA, q999 = NA))
  p <- f$results$par
  ci <- tryCatch(suppressWarnings(as.numeric(distillery::ci(f, type = "parameter")["shape", c(1, 3)])),
                 error = function(e) c(NA, NA))
  zeta <- mean(x > u)
  list(shape = p[["shape"]], lo = ci[1], hi = ci[2],
       q99 = gpd_q(u, zeta, p[["scale"]], p[["shape"]], 0.01),
       q999 = gpd_q(u, zeta, p[["scale"]], p[["shape"]], 0.001))
}
gev_shape <- function(x) {
  f <- tryCatch(suppressWarnings(extRemes::fevd(x, type = "GEV")), error = function(e) NULL)
  if (is.null(f)) return(c(NA, NA))
  se <- tryCatch(sqrt(diag(extRemes::parcov.fevd(f)))[3], error = function(e) NA)
  c(f$results$par[["shape"]], se)
}

# alpha = 1 / shape, its interval from the shape's (where the shape is
# positive)
alpha_of_shape <- function(sh, lo, hi) {
  inv <- function(v) if (is.finite(v) && v > 0) 1 / v else Inf
  c(inv(sh), inv(hi), inv(lo))
}

peer_powerlaw <- function(x, discrete) {
  m <- if (discrete) displ$new(as.integer(round(x))) else conpl$new(x)
  # every distinct value a candidate xmin up to 3000 of them, else a grid of
  # 500 sample quantiles (the SOA claims: 75,789 values)
  u <- sort(unique(x))
  xmins <- if (length(u) > 3000) unique(stats::quantile(x, seq(0, 0.998, length.out = 500), type = 1))
           else u[-length(u)]
  xmax <- max(x) + 1
  est <- estimate_xmin(m, xmins = xmins, xmax = xmax)
  m$setXmin(est)
  ntail <- sum(x >= est$xmin)
  bs <- NULL
  if (pl_sims > 0) {
    bs <- tryCatch(suppressMessages(bootstrap(m, xmins = xmins, xmax = xmax, no_of_sims = pl_sims,
                                              threads = cores, seed = seed)),
                   error = function(e) NULL)
  }
  ci <- if (!is.null(bs)) stats::quantile(bs$bootstraps$pars - 1, c(0.025, 0.975), na.rm = TRUE) else c(NA, NA)
  xr <- if (!is.null(bs)) range(bs$bootstraps$xmin, na.rm = TRUE) else c(NA, NA)
  list(xmin = est$xmin, ntail = ntail, alpha = est$pars - 1, lo = ci[[1]], hi = ci[[2]],
       xmin_lo = xr[1], xmin_hi = xr[2],
       q99 = if (0.01 * length(x) <= ntail) est$xmin * (ntail / (length(x) * 0.01))^(1 / (est$pars - 1)) else NA,
       q999 = if (0.001 * length(x) <= ntail) est$xmin * (ntail / (length(x) * 0.001))^(1 / (est$pars - 1)) else NA)
}

one <- function(w) {
  cat(format(Sys.time(), "%H:%M:%S"), w$name, "\n")
  x <- w$x()
  x <- as.numeric(x[is.finite(x) & x > 0])
  s <- sort(x)
  n <- length(s)
  set.seed(seed)
  f <- suppressWarnings(tail_start(x, B = B))
  set.seed(seed)
  tq <- suppressWarnings(tail_quantile(f, c(0.99, 0.999)))
  mi <- attr(tq, "model")
  found <- is.finite(f$threshold)
  st <- f$stability
  # the threshold the GP peers use
  if (identical(f$status, "pareto") || (found && is.null(mi$gpd))) {
    u_peer <- max(s[s < f$threshold])
    u_why <- "below quorlin's start"
  } else if (!is.null(mi$gpd)) {
    u_peer <- mi$gpd$threshold
    u_why <- "quorlin's GP threshold"
  } else {
    u_peer <- s[n - max(30L, round(n / 10))]
    u_why <- "top 10%"
  }
  k_q <- if (found) f$n_tail - 1L else NA_integer_
  hill <- ReIns::Hill(s)
  # Hill.kopt's time grows as the square of the values it is given: the
  # top 5000 of a larger sample (the Hill estimates at those k are the
  # same); EPD at k uses only the top k + 1 values
  ko <- tryCatch(suppressWarnings(ReIns::Hill.kopt(utils::tail(s, 5000L))), error = function(e) NULL)
  k_o <- if (!is.null(ko)) ko$kopt else NA_integer_
  K <- min(n, max(c(k_q, k_o, 1L), na.rm = TRUE) + 1L)
  epd <- tryCatch(suppressWarnings(ReIns::EPD(utils::tail(s, K))), error = function(e) NULL)
  g_at <- function(est, k) if (is.finite(k) && k >= 1 && k <= length(est$gamma)) est$gamma[k] else NA
  cat("  quorlin done\n")
  pl <- tryCatch(peer_powerlaw(x, isTRUE(w$discrete)), error = function(e) {
    message("poweRlaw: ", conditionMessage(e)); NULL })
  fp <- peer_fpot(x, u_peer)
  fe <- peer_fevd(x, u_peer)
  gev <- if (isTRUE(w$annual) || n < 200) gev_shape(x) else c(NA, NA)
  list(
    name = w$name, n = n, distinct = length(unique(x)), max = s[n], median = stats::median(x),
    status = f$status, start = f$threshold, n_tail = f$n_tail,
    range = if (!is.null(st) && any(is.finite(st$threshold))) range(st$threshold, na.rm = TRUE) else c(NA, NA),
    stability = st,
    alpha = f$estimate[[1]], alpha_ci = f$conf.int,
    model = mi$model, message = mi$message, q = tq,
    u_peer = u_peer, u_why = u_why, n_peer = sum(x > u_peer), k_q = k_q, k_o = k_o,
    hill_q = 1 / g_at(hill, k_q), epd_q = if (!is.null(epd)) 1 / g_at(epd, k_q) else NA,
    hill_o = 1 / g_at(hill, k_o), epd_o = if (!is.null(epd)) 1 / g_at(epd, k_o) else NA,
    hill_q99 = weissman(s, k_o, g_at(hill, k_o), 0.01),
    hill_q999 = weissman(s, k_o, g_at(hill, k_o), 0.001),
    u_o = if (is.finite(k_o)) s[n - k_o] else NA,
    pl = pl, fpot = fp, fevd = fe, gev = gev,
    # the sample's own quantiles where at least 10 values lie above them,
    # and the Shapiro-Wilk test of the logarithms (the lognormal model)
    emp99 = if (n * 0.01 >= 10) s[ceiling(n * 0.99)] else NA,
    emp999 = if (n * 0.001 >= 10) s[ceiling(n * 0.999)] else NA,
    sw_log = if (n >= 3 && n <= 5000) stats::shapiro.test(log(x))$p.value else NA,
    ad_quorlin = if (found) ad_p(x, max(s[s < f$threshold])) else NA,
    ad_pl = if (!is.null(pl)) ad_p(x, max(s[s < pl$xmin], 0)) else NA,
    ad_o = if (is.finite(k_o)) ad_p(x, s[n - k_o]) else NA)
}

res <- lapply(witnesses, one)
minutes <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))

md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
qrow <- function(r, i) {
  q <- r$q
  sprintf("%s (%s-%s)", sg(q$estimate[i]), sg(q$lower[i]), sg(q$upper[i]))
}
t_quorlin <- do.call(rbind, lapply(res, function(r) data.frame(
  data = r$name, n = r$n, status = r$status,
  start = if (is.finite(r$start)) sprintf("%s (%d)", sg(r$start, 4), r$n_tail) else "-",
  `across rules` = if (all(is.finite(r$range))) sprintf("%s-%s", sg(r$range[1]), sg(r$range[2])) else "-",
  alpha = if (is.finite(r$alpha)) ci_txt(r$alpha, r$alpha_ci[1], r$alpha_ci[2]) else "-",
  model = r$model, `99%` = qrow(r, 1), `99.9%` = qrow(r, 2),
  `sample's 99% / 99.9%` = sprintf("%s / %s", sg(r$emp99), sg(r$emp999)), largest = sg(r$max),
  `log-normality p` = pv(r$sw_log),
  `AD p at start` = pv(r$ad_quorlin),
  check.names = FALSE, stringsAsFactors = FALSE)))
t_peers <- do.call(rbind, lapply(res, function(r) {
  pl <- r$pl
  data.frame(
    data = r$name,
    `poweRlaw xmin (n)` = if (!is.null(pl)) sprintf("%s (%d)", sg(pl$xmin, 4), pl$ntail) else "-",
    `its bootstrap xmin range` = if (!is.null(pl) && is.finite(pl$xmin_lo)) sprintf("%s-%s", sg(pl$xmin_lo), sg(pl$xmin_hi)) else "-",
    `poweRlaw alpha` = if (!is.null(pl)) ci_txt(pl$alpha, pl$lo, pl$hi) else "-",
    `AD p at xmin` = pv(r$ad_pl),
    `Hill / EPD at quorlin's start` = if (is.finite(r$k_q)) sprintf("%s / %s", sg(r$hill_q), sg(r$epd_q)) else "-",
    `Hill.kopt k (u)` = if (is.finite(r$k_o)) sprintf("%d (%s)", as.integer(r$k_o), sg(r$u_o, 4)) else "-",
    `Hill / EPD at kopt` = if (is.finite(r$k_o)) sprintf("%s / %s", sg(r$hill_o), sg(r$epd_o)) else "-",
    `AD p at kopt` = pv(r$ad_o),
    check.names = FALSE, stringsAsFactors = FALSE)
}))
t_gp <- do.call(rbind, lapply(res, function(r) {
  gp <- function(p) {
    a <- alpha_of_shape(p$shape, p$lo, p$hi)
    sprintf("xi %s (%s to %s): alpha %s", sg(p$shape), sg(p$lo), sg(p$hi), sg(a[1]))
  }
  data.frame(
    data = r$name, threshold = sprintf("%s (%s; %d above)", sg(r$u_peer, 4), r$u_why, r$n_peer),
    fpot = gp(r$fpot), `fpot xi, data's units` = sg(r$fpot$raw),
    `fpot 99% / 99.9%` = sprintf("%s / %s", sg(r$fpot$q99), sg(r$fpot$q999)),
    fevd = gp(r$fevd), `fevd 99% / 99.9%` = sprintf("%s / %s", sg(r$fevd$q99), sg(r$fevd$q999)),
    `poweRlaw 99% / 99.9%` = if (!is.null(r$pl)) sprintf("%s / %s", sg(r$pl$q99), sg(r$pl$q999)) else "-",
    `Hill.kopt 99% / 99.9%` = sprintf("%s / %s", sg(r$hill_q99), sg(r$hill_q999)),
    `GEV xi (se)` = if (is.finite(r$gev[1])) sprintf("%s (%s)", sg(r$gev[1]), sg(r$gev[2], 2)) else "-",
    check.names = FALSE, stringsAsFactors = FALSE)
}))
t_stab <- do.call(rbind, lapply(res, function(r) {
  st <- r$stability
  data.frame(data = r$name,
             starts = if (!is.null(st)) paste(sprintf("%s %s (%s)", st$label, vapply(st$threshold, sg, "", d = 4),
                                                      ifelse(is.finite(st$threshold), st$n_tail, "-")),
                                              collapse = "; ") else "-",
             median = sg(r$median, 4), check.names = FALSE, stringsAsFactors = FALSE)
}))

small <- pl_sims < pl_sims_target
lines <- c(
  "# The tail's real-data witnesses",
  "",
  sprintf(paste0("Written by `make validate-witnesses` (validation/witnesses.R) on %s from commit %s, ",
                 "in %.1f minutes (poweRlaw's bootstrap on %d threads); seed %d; `tail_start(x, B = %d)`."),
          format(Sys.Date()), paste(commit, collapse = ""), minutes, cores, seed, B),
  if (small) sprintf(paste0("poweRlaw's bootstrap ran %d simulations a set, fewer than the study's %d ",
                            "(the time of a pilot)."), pl_sims, pl_sims_target),
  "",
  "Only the positive values of each set. Starts are the smallest value of the tail (the",
  "number of values at or above it in brackets). `across rules`: the range of the start",
  "under ForwardStop at q = 0.05, 0.1, 0.2 and StrongStop (the object's `stability`).",
  "alpha is the tail index (poweRlaw's density exponent minus 1; 1 / gamma for Hill and",
  "EPD; 1 / xi for the generalised Pareto fits). `AD p`: the Anderson-Darling test",
  "(estimated rate) that the log-excesses above a start are exponential, as a Pareto tail",
  "makes them; a small p says the start is in a part of the sample that is not Pareto.",
  "poweRlaw's candidate starts are the sample's distinct values (a grid of 3000 sample",
  "quantiles where there are more than 3000), its interval the percentile interval of its",
  sprintf("bootstrap (%d simulations of the whole procedure); the counts are fitted as discrete.", pl_sims),
  "ReIns' own k is Hill.kopt()'s (the k minimising the Hill estimator's estimated AMSE),",
  "found on the top 5000 values of a larger sample (its time grows as the square of n).",
  "Quantiles are of the whole sample's distribution (exceeded with probability 1% and 0.1%);",
  "the sample's own quantile is shown where at least 10 values lie above it (the check of",
  "the models' quantiles within the data). `log-normality p`: Shapiro-Wilk on log(x) (n <= 5000).",
  "",
  "## quorlin",
  "",
  md_table(t_quorlin),
  "",
  "## poweRlaw and ReIns",
  "",
  md_table(t_peers),
  "",
  "## Generalised Pareto fits above a stated threshold, and the peers' quantiles",
  "",
  "The threshold is the largest value below quorlin's start where it found a Pareto",
  "tail, else the threshold of quorlin's generalised Pareto model. Intervals of xi:",
  "fpot's Wald interval, fevd's normal approximation. fpot is fitted to x / u (in the",
  "data's units its search stops early where the scale is large: its shape there beside it). `GEV xi`: extRemes' GEV fit to the",
  "whole sample (annual maxima and short sets).",
  "",
  md_table(t_gp),
  "",
  "## The start across rules",
  "",
  md_table(t_stab),
  "",
  "## Which model answered, in quorlin's words",
  "",
  unlist(lapply(res, function(r) paste0("* ", r$name, ": ", gsub("\n", " ", r$message)))))
writeLines(lines, "validation/WITNESSES.md")
dir.create("validation/cache", showWarnings = FALSE)
saveRDS(list(res = res, minutes = minutes, commit = commit), "validation/cache/witnesses.rds",
        compress = "xz")
cat(sprintf("%.1f min\n", minutes))
