# Validation of tail_quantile() on short samples: is the 99% quantile
# answered, and does its 95% interval cover the true quantile? Samples of
# n = 40, 75 and 150 from generalised Pareto distributions (shape 0.1, 0.3,
# 0.7), a lognormal, a gamma and a Frechet (alpha 3), seeded sample by
# sample; beside extRemes' fevd(type = "GP") (its normal-approximation
# interval) and evd's fpot() (the Wald interval of its return-level
# parametrisation), both above the threshold quorlin's generalised Pareto
# uses, on the same samples. Then the witnesses extRemes::Flood, Peak and
# damage. Writes validation/SHORT-SAMPLES.md.
#
#   Rscript validation/short-samples.R            # make validate-short
#   QUORLIN_SHORT_R=40 Rscript validation/short-samples.R   # a pilot
#
# QUORLIN_SHORT_CORES: cells run side by side on forked workers (2).

suppressPackageStartupMessages({
  library(quorlin)
  library(extRemes)
  library(evd)
})
options(quorlin.threads = 1L)
ns <- asNamespace("quorlin")
R <- as.integer(Sys.getenv("QUORLIN_SHORT_R", "400"))
R_target <- 400L
cores <- as.integer(Sys.getenv("QUORLIN_SHORT_CORES", "2"))
seed <- 20270104L
P <- 0.01
level <- 0.95
t_start <- Sys.time()

dists <- list(
  "GPD 0.1" = list(r = function(n) evd::rgpd(n, 0, 1, 0.1), q = evd::qgpd(1 - P, 0, 1, 0.1)),
  "GPD 0.3" = list(r = function(n) evd::rgpd(n, 0, 1, 0.3), q = evd::qgpd(1 - P, 0, 1, 0.3)),
  "GPD 0.7" = list(r = function(n) evd::rgpd(n, 0, 1, 0.7), q = evd::qgpd(1 - P, 0, 1, 0.7)),
  "lognormal" = list(r = function(n) stats::rlnorm(n), q = stats::qlnorm(1 - P)),
  "gamma 2" = list(r = function(n) stats::rgamma(n, 2), q = stats::qgamma(1 - P, 2)),
  "Frechet 3" = list(r = function(n) (-log(stats::runif(n)))^(-1 / 3),
                     q = (-log(1 - P))^(-1 / 3)))
sizes <- c(40L, 75L, 150L)
cells <- expand.grid(dist = names(dists), n = sizes, stringsAsFactors = FALSE)

# the peers above the threshold u (the same as quorlin's generalised Pareto)
peer_fevd <- function(x, u) {
  tryCatch(suppressWarnings({
    f <- extRemes::fevd(x, threshold = u, type = "GP", time.units = "1/year")
    ci <- ci(f, return.period = 1 / P, type = "return.level", alpha = 1 - level)
    as.numeric(ci)[c(2, 1, 3)]
  }), error = function(e) rep(NA_real_, 3))
}
peer_fpot <- function(x, u) {
  tryCatch({
    f <- suppressWarnings(evd::fpot(x, u, model = "gpd", npp = 1, mper = 1 / P))
    est <- f$estimate[["rlevel"]]
    se <- f$std.err[["rlevel"]]
    z <- stats::qnorm(1 - (1 - level) / 2)
    c(est, est - z * se, est + z * se)
  }, error = function(e) rep(NA_real_, 3))
}

one_cell <- function(i) {
  d <- cells$dist[i]
  n <- cells$n[i]
  tq <- dists[[d]]$q
  rows <- vector("list", R)
  for (r in seq_len(R)) {
    set.seed(seed + 1000L * i + r)
    x <- dists[[d]]$r(n)
    t0 <- proc.time()[[3]]
    a <- tail_quantile(x, 1 - P, conf.level = level)
    tt <- proc.time()[[3]] - t0
    s <- sort(x)
    k <- ns$gpd_tail_size(n)
    u <- s[n - k]
    fe <- peer_fevd(x, u)
    fp <- peer_fpot(x, u)
    rows[[r]] <- data.frame(dist = d, n = n, r = r, truth = tq,
                            distinct = length(unique(x)), status = a$status,
                            model = attr(a, "model")$model, method = a$method,
                            est = a$estimate, lo = a$lower, hi = a$upper, time = tt,
                            fevd_est = fe[1], fevd_lo = fe[2], fevd_hi = fe[3],
                            fpot_est = fp[1], fpot_lo = fp[2], fpot_hi = fp[3],
                            stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

res <- do.call(rbind, parallel::mclapply(seq_len(nrow(cells)), one_cell,
                                          mc.cores = cores, mc.preschedule = FALSE))

covers <- function(lo, hi, t) !is.na(lo) & !is.na(hi) & lo <= t & t <= hi
answered <- function(e, lo, hi) is.finite(e) & !is.na(lo) & !is.na(hi)
res$ok <- answered(res$est, res$lo, res$hi)
res$cov <- covers(res$lo, res$hi, res$truth)
res$fevd_ok <- answered(res$fevd_est, res$fevd_lo, res$fevd_hi)
res$fevd_cov <- covers(res$fevd_lo, res$fevd_hi, res$truth)
res$fpot_ok <- answered(res$fpot_est, res$fpot_lo, res$fpot_hi)
res$fpot_cov <- covers(res$fpot_lo, res$fpot_hi, res$truth)
logw <- function(lo, hi) ifelse(is.finite(lo) & is.finite(hi) & lo > 0, log(hi / lo), Inf)

pct <- function(v) sprintf("%.1f", 100 * mean(v))
tab <- do.call(rbind, lapply(split(res, list(res$dist, res$n), drop = TRUE), function(g) {
  e30 <- g$distinct >= 30
  data.frame(
    cell = g$dist[1], n = g$n[1],
    answered = pct(g$ok[e30]),
    coverage = pct(g$cov),
    "coverage fevd" = pct(g$fevd_cov), "coverage fpot" = pct(g$fpot_cov),
    "fevd answered" = pct(g$fevd_ok), "fpot answered" = pct(g$fpot_ok),
    "median log width" = sprintf("%.2f", stats::median(logw(g$lo, g$hi))),
    "fevd" = sprintf("%.2f", stats::median(logw(g$fevd_lo, g$fevd_hi))),
    "fpot" = sprintf("%.2f", stats::median(logw(g$fpot_lo, g$fpot_hi))),
    "rms log error" = sprintf("%.2f", sqrt(mean(log(g$est / g$truth)^2))),
    models = paste(sprintf("%s %s", names(table(g$model)), as.integer(table(g$model))),
                   collapse = ", "),
    check.names = FALSE, stringsAsFactors = FALSE)
}))
tab <- tab[order(match(tab$cell, names(dists)), tab$n), ]
by_model <- do.call(rbind, lapply(split(res, res$model), function(g) {
  data.frame(model = g$model[1], samples = nrow(g), coverage = pct(g$cov),
             "coverage fevd" = pct(g$fevd_cov), "coverage fpot" = pct(g$fpot_cov),
             check.names = FALSE)
}))

# the witnesses
witness <- function(name, x) {
  x <- x[is.finite(x) & x > 0]
  s <- sort(x)
  n <- length(s)
  k <- ns$gpd_tail_size(n)
  u <- s[n - k]
  a <- tail_quantile(x, 1 - P, conf.level = level)
  info <- attr(a, "model")
  fe <- peer_fevd(x, u)
  fp <- peer_fpot(x, u)
  f3 <- function(v) paste(format(signif(v, 3), big.mark = ","), collapse = " ")
  data.frame(sample = name, n = n, distinct = length(unique(x)), status = a$status,
             model = info$model, "99% quantile (interval)" = sprintf("%s (%s-%s)",
               f3(a$estimate), f3(a$lower), f3(a$upper)),
             "fevd GP" = sprintf("%s (%s-%s)", f3(fe[1]), f3(fe[2]), f3(fe[3])),
             "fpot" = sprintf("%s (%s-%s)", f3(fp[1]), f3(fp[2]), f3(fp[3])),
             largest = f3(max(x)), check.names = FALSE, stringsAsFactors = FALSE)
}
env <- new.env()
utils::data("Flood", "Peak", "damage", package = "extRemes", envir = env)
wit <- rbind(witness("extRemes::Flood (USDMG)", env$Flood$USDMG),
             witness("extRemes::Peak (Flow)", env$Peak$Flow),
             witness("extRemes::damage (Dam)", env$damage$Dam))
wit_msgs <- vapply(list(env$Flood$USDMG, env$Peak$Flow, env$damage$Dam), function(x) {
  attr(tail_quantile(x[is.finite(x) & x > 0], 1 - P), "model")$message
}, "")

md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
mins <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))
cov_all <- as.numeric(tab$coverage)
lines <- c(
  "# The 99% quantile of short samples",
  "",
  sprintf("Written by `make validate-short` (validation/short-samples.R) on %s, in %.1f minutes on %d cores; seed %d.",
          format(Sys.Date()), mins, cores, seed),
  if (R < R_target) sprintf("**A smaller run than the target: %d samples a cell (target %d).**", R, R_target),
  "",
  sprintf(paste0("%d samples a cell. `tail_quantile(x, 0.99)` with its 95%% interval, ",
                 "against the true 99%% quantile. The peers fit a generalised Pareto ",
                 "distribution above the threshold quorlin's uses (the top `gpd_tail_size(n)` ",
                 "values: half the sample, at least 20), on the same samples: extRemes' ",
                 "`fevd(type = \"GP\")` with its normal-approximation interval of the return level, ",
                 "and evd's `fpot()` with the Wald interval of its return-level parametrisation. ",
                 "Coverage counts an unanswered sample as not covered. `answered`: of the samples ",
                 "with 30 or more distinct values (all of them here)."), R),
  "",
  md_table(tab),
  "",
  sprintf("Coverage over the %d cells: %.1f%% to %.1f%%; cells within 88-97%%: %d of %d; cells at or above both peers: %d of %d.",
          nrow(tab), min(cov_all), max(cov_all), sum(cov_all >= 88 & cov_all <= 97), nrow(tab),
          sum(cov_all >= as.numeric(tab[["coverage fevd"]]) & cov_all >= as.numeric(tab[["coverage fpot"]])),
          nrow(tab)),
  "",
  "By the model that answered (all cells pooled):",
  "",
  md_table(by_model),
  "",
  sprintf("Median time of `tail_quantile()` a sample: %.0f ms (n = 150: %.0f ms).",
          1000 * stats::median(res$time), 1000 * stats::median(res$time[res$n == 150])),
  "",
  "## Witnesses",
  "",
  md_table(wit),
  "",
  paste0("* ", wit$sample, ": ", wit_msgs),
  "")
writeLines(lines, "validation/SHORT-SAMPLES.md")
saveRDS(res, "validation/cache/short-samples.rds")
cat(lines, sep = "\n")
