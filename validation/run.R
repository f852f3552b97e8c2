# Validation study of quorlin's calibrated answers: size of tail_test(),
# coverage of its interval and of confint() on curves, power against
# families that are none of the three, the verdict's confusion table, the
# tail verdict on light tails, the smoothness of the test across n, and the
# pointwise T band at few exceedances. Every test sample also goes through
# the classical peer, a parametric-bootstrap Anderson-Darling test
# (validation/ad-peer.R), so that size and power are compared on the same
# samples. Seeded; writes validation/REPORT.md and
# inst/validation/results.rds (read by the calibration vignette).
#
#   Rscript validation/run.R            # the full study (make validate)
#   QUORLIN_VALIDATE_R=20 Rscript validation/run.R   # a quick run
#
# Runs on QUORLIN_VALIDATE_CORES cores (default 2) through parallel's
# forked workers, with L'Ecuyer-CMRG streams.

suppressPackageStartupMessages(library(quorlin))
ns <- asNamespace("quorlin")
get_ns <- function(name) if (exists(name, envir = ns)) get(name, envir = ns) else get(name)
engine <- get_ns("curve_engine")
verdict_of <- get_ns("verdict_of")
source(file.path("validation", "ad-peer.R"))

options(quorlin.threads = 1L)  # the workers are the parallelism
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R", "200"))
R_big <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R_BIG", R))   # n = 5000 cells
# n < 1000: every test is a parametric bootstrap (T: below 2000), the costly cells
R_small <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R_SMALL", R))
R_curve <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R_CURVE", max(20, R %/% 2)))
R_power <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R_POWER", R))        # power cells
R_smooth <- as.integer(Sys.getenv("QUORLIN_VALIDATE_R_SMOOTH", max(20, R %/% 2)))
cores <- as.integer(Sys.getenv("QUORLIN_VALIDATE_CORES", "2"))
B <- as.integer(Sys.getenv("QUORLIN_VALIDATE_B", "199"))
# at n = 5000, test only the sample's own family (size, coverage), not all three
own_only_big <- Sys.getenv("QUORLIN_VALIDATE_OWN_ONLY_BIG", "false") == "true"
sizes <- as.integer(strsplit(Sys.getenv("QUORLIN_VALIDATE_N", "200,1000,5000"), ",")[[1]])
seed <- 20261216L
RNGkind("L'Ecuyer-CMRG")
set.seed(seed)

cells <- rbind(
  data.frame(family = "gamma", param = c(0.5, 2, 5)),
  data.frame(family = "lnorm", param = c(0.5, 1, 1.5)),
  data.frame(family = "pareto", param = c(0.8, 1.5, 3)))
sim <- function(n, family, p) switch(family,
  gamma = rgamma(n, p), lnorm = rlnorm(n, 0, p), pareto = 1 / runif(n)^(1 / p))
alternatives <- list(
  "Weibull 0.7" = function(n) rweibull(n, 0.7),
  "Weibull 1.6" = function(n) rweibull(n, 1.6),
  "log-logistic 3" = function(n) { u <- runif(n); (u / (1 - u))^(1 / 3) },
  "gamma(2) 90% / Pareto(1.5) 10%" = function(n) {
    k <- rbinom(1, n, 0.1)
    sample(c(rgamma(n - k, 2), 1 / runif(k)^(1 / 1.5)))
  },
  "GPD 0.3" = function(n) ((1 - runif(n))^(-0.3) - 1) / 0.3,
  "Burr XII (2, 0.75)" = function(n) ((1 - runif(n))^(-1 / 0.75) - 1)^(1 / 2),
  "inverse gamma 3" = function(n) 1 / rgamma(n, 3),
  "lognormal(1), Pareto(1.5) above its 90% quantile" = function(n) {
    x <- rlnorm(n)
    q <- qlnorm(0.9)
    i <- x > q
    x[i] <- q / runif(sum(i))^(1 / 1.5)
    x
  })
fams <- c("gamma", "lnorm", "pareto")
truth_level <- function(family, p) switch(family, gamma = gamma_level(p),
  lnorm = lnorm_level(p), pareto = pareto_level(p))

# one sample: the three tests and the AD peer's (both on the tested
# families), the verdicts, the own family's interval, and the tail verdict
# (quorlin's tests take `seed`, the sample's index in its cell: each sample
# its own bootstrap stream, as the AD peer's, so that a cell's size is not
# that of one shared set of simulated samples)
one_sample <- function(x, family = NA, p = NA, own_only = FALSE, tail = FALSE, seed = 1L) {
  tested <- if (own_only) family else fams
  untested <- list(p.value = NA_real_, reason = "not run", mc_error = NA, B = NA)
  tests <- lapply(fams, function(f) if (f %in% tested) tail_test(x, f, B = B, seed = seed)
                                    else untested)
  names(tests) <- fams
  # the AD bootstrap draws from the worker's stream
  p_ad <- vapply(fams, function(f) if (f %in% tested) ad_test(x, f, B = B)$p.value
                 else NA_real_, 0)
  v <- verdict_of(tests)
  pv <- vapply(tests, function(t) t$p.value, 0)
  # the verdict as a code: the one family consistent, "several", "none", or
  # "not assessed"
  code_of <- function(p) {
    if (all(is.na(p))) return("not assessed")
    fits <- fams[!is.na(p) & p >= 0.05]
    if (length(fits) == 1) fits else if (length(fits) > 1) "several" else "none"
  }
  out <- list(p = pv, p_ad = p_ad, overall = code_of(pv), overall_ad = code_of(p_ad),
              words = format(v)[["whole"]],
              best = if (all(is.na(pv))) NA else fams[which.max(pv)])
  if (!is.na(family)) {
    ci <- tests[[family]]$conf.int
    out$covered <- ci[1] <= p && p <= ci[2]
  }
  if (tail) out$tail_status <- tail_start(x)$status
  out
}
# Every replicate j of a call draws from a stream of its own, the j-th after
# the master's seed, whichever worker runs it, so the samples do not depend
# on the number of cores. The master then moves past those streams, so that
# the cells (three shapes of a family, say) are independent of each other.
par_map <- function(k, f) {
  seed <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", k)
  for (j in seq_len(k)) streams[[j]] <- seed <- parallel::nextRNGStream(seed)
  on.exit(assign(".Random.seed", parallel::nextRNGStream(seed), envir = globalenv()))
  parallel::mclapply(seq_len(k), function(j) {
    assign(".Random.seed", streams[[j]], envir = globalenv())
    f(j)
  }, mc.cores = cores, mc.set.seed = FALSE)
}
mcse <- function(p, k) sqrt(p * (1 - p) / k)

# ---- size, interval coverage, verdicts on in-family samples ---------------
inf <- list()
for (n in sizes) for (i in seq_len(nrow(cells))) {
  f <- cells$family[i]; p <- cells$param[i]
  k <- if (n >= 5000) R_big else if (n < 1000) R_small else R
  # above 5000 values only the sample's own family: size and coverage
  own <- (n >= 5000 && own_only_big) || n > 5000
  light <- n == 1000 && f != "pareto"
  res <- par_map(k, function(j) one_sample(sim(n, f, p), f, p, own_only = own, tail = light,
                                          seed = j))
  pv <- sapply(res, function(r) r$p[[f]])
  pa <- sapply(res, function(r) r$p_ad[[f]])
  inf[[length(inf) + 1]] <- data.frame(
    n = n, family = f, param = p, samples = k,
    size = mean(pv < 0.05, na.rm = TRUE), size_se = mcse(mean(pv < 0.05, na.rm = TRUE), k),
    size10 = mean(pv < 0.10, na.rm = TRUE),
    size_ad = mean(pa < 0.05, na.rm = TRUE), size10_ad = mean(pa < 0.10, na.rm = TRUE),
    coverage = mean(sapply(res, `[[`, "covered"), na.rm = TRUE),
    verdicts = !own,
    right_alone = mean(sapply(res, function(r) r$overall == f)),
    right_best = mean(sapply(res, function(r) identical(r$best, f))),
    cannot_tell = mean(sapply(res, `[[`, "overall") == "several"),
    none = mean(sapply(res, `[[`, "overall") == "none"),
    wrong_alone = mean(sapply(res, function(r) r$overall %in% setdiff(fams, f))),
    right_alone_ad = if (own) NA else mean(sapply(res, function(r) r$overall_ad == f)),
    tail_pareto = if (light) mean(sapply(res, `[[`, "tail_status") == "pareto") else NA,
    tail_not_distinguished = if (light)
      mean(sapply(res, `[[`, "tail_status") == "not_distinguished") else NA)
  cat(sprintf("in-family n = %d %s %.1f done (%.1f min)\n", n, f, p,
              as.numeric(difftime(Sys.time(), t_start, units = "mins"))))
}
inf <- do.call(rbind, inf)
inf$coverage_se <- mcse(inf$coverage, inf$samples)
inf$right_best_se <- mcse(inf$right_best, inf$samples)
# pooled over the nine cells of each n (independent samples): a cell's 200
# samples put its size within about 3 points of the truth, too coarse alone
pooled <- do.call(rbind, lapply(split(inf, inf$n), function(d) {
  w <- d$samples / sum(d$samples)
  data.frame(n = d$n[1], cells = nrow(d), samples = sum(d$samples),
             size = sum(w * d$size), size10 = sum(w * d$size10),
             size_ad = sum(w * d$size_ad),
             coverage = sum(w * d$coverage))
}))
pooled$size_se <- mcse(pooled$size, pooled$samples)
pooled$coverage_se <- mcse(pooled$coverage, pooled$samples)

# p-value uniformity over all in-family samples is summarised by size at
# 5% and 10%; the verdict table above is the confusion table by truth.

# ---- coverage of confint() on curves (default grids) ----------------------
curve_cov <- list()
for (n in intersect(sizes, c(200, 1000, 5000))) for (i in seq_len(nrow(cells))) {
  f <- cells$family[i]; p <- cells$param[i]
  res <- par_map(R_curve, function(j) {
    x <- sim(n, f, p)
    cv <- tail_curve(x, f)
    ci <- confint(cv)
    c(level = ci[1, 1] <= truth_level(f, p) && truth_level(f, p) <= ci[1, 2],
      sim_band = all(cv$sim_lower <= truth_level(f, p) & truth_level(f, p) <= cv$sim_upper,
                     na.rm = TRUE),
      pointwise = mean(cv$lower <= truth_level(f, p) & truth_level(f, p) <= cv$upper,
                       na.rm = TRUE))
  })
  m <- do.call(rbind, res)
  curve_cov[[length(curve_cov) + 1]] <- data.frame(n = n, family = f, param = p,
    samples = R_curve, confint = mean(m[, "level"]), sim_band = mean(m[, "sim_band"]),
    pointwise_mean = mean(m[, "pointwise"]))
}
curve_cov <- do.call(rbind, curve_cov)
curve_cov$confint_se <- mcse(curve_cov$confint, curve_cov$samples)
curve_cov$sim_band_se <- mcse(curve_cov$sim_band, curve_cov$samples)
cat(sprintf("curves done (%.1f min)\n", as.numeric(difftime(Sys.time(), t_start, units = "mins"))))

# ---- power at n = 200 and 1000, against the AD peer on the same samples --
power <- list()
for (n in intersect(sizes, c(200, 1000))) for (a in names(alternatives)) {
  res <- par_map(R_power, function(j) one_sample(alternatives[[a]](n), seed = j))
  pm <- do.call(rbind, lapply(res, `[[`, "p"))
  pa <- do.call(rbind, lapply(res, `[[`, "p_ad"))
  ov <- sapply(res, `[[`, "overall")
  power[[length(power) + 1]] <- data.frame(alternative = a, n = n, samples = R_power,
    none_fits = mean(ov == "none"),
    none_ad = mean(sapply(res, `[[`, "overall_ad") == "none"),
    reject_gamma = mean(pm[, "gamma"] < 0.05), reject_gamma_ad = mean(pa[, "gamma"] < 0.05),
    reject_lnorm = mean(pm[, "lnorm"] < 0.05), reject_lnorm_ad = mean(pa[, "lnorm"] < 0.05),
    reject_pareto = mean(pm[, "pareto"] < 0.05),
    reject_pareto_ad = mean(pa[, "pareto"] < 0.05),
    named_one = mean(ov %in% fams), cannot_tell = mean(ov == "several"))
  cat(sprintf("power n = %d %s done (%.1f min)\n", n, a,
              as.numeric(difftime(Sys.time(), t_start, units = "mins"))))
}
power <- do.call(rbind, power)
rownames(power) <- NULL
power$none_fits_se <- mcse(power$none_fits, power$samples)
# the targets: at n = 1000 at least the peer's power, at n = 200 at least
# 80% of it
power$target <- ifelse(power$n >= 1000, power$none_ad, 0.8 * power$none_ad)
power$met <- power$none_fits >= power$target - 1e-9

# ---- one design at every n: the same draws cut to n - 1, n, n + 1 --------
# at 2000 values, where the grouping starts, milder alternatives: the
# first three are rejected in nearly every sample there
smooth_cases <- list(
  list(alt = "Weibull 0.7", family = "gamma", n0 = 1000),
  list(alt = "gamma(2) 90% / Pareto(1.5) 10%", family = "gamma", n0 = 1000),
  list(alt = "lognormal(1), Pareto(1.5) above its 90% quantile", family = "lnorm", n0 = 1000),
  list(alt = "Weibull 0.85", family = "gamma", n0 = 2000),
  list(alt = "gamma(2) 97% / Pareto(1.5) 3%", family = "gamma", n0 = 2000),
  list(alt = "gamma (2), in-family", family = "gamma", n0 = 2000))
smooth_sim <- c(alternatives, list(
  "Weibull 0.85" = function(n) rweibull(n, 0.85),
  "gamma(2) 97% / Pareto(1.5) 3%" = function(n) {
    k <- rbinom(1, n, 0.03)
    sample(c(rgamma(n - k, 2), 1 / runif(k)^(1 / 1.5)))
  },
  "gamma (2), in-family" = function(n) rgamma(n, 2)))
smooth <- list()
for (case in smooth_cases) {
  n0 <- case$n0
  res <- par_map(R_smooth, function(j) {
    x <- smooth_sim[[case$alt]](n0 + 1)
    vapply(n0 + (-1:1), function(n) tail_test(x[seq_len(n)], case$family, B = B, seed = j)$p.value, 0)
  })
  m <- do.call(rbind, res)
  smooth[[length(smooth) + 1]] <- data.frame(alternative = case$alt, family = case$family,
    n = n0 + (-1:1), samples = R_smooth, reject = colMeans(m < 0.05),
    median_p = apply(m, 2, stats::median))
}
smooth <- do.call(rbind, smooth)
rownames(smooth) <- NULL
cat(sprintf("smoothness done (%.1f min)\n", as.numeric(difftime(Sys.time(), t_start, units = "mins"))))

# ---- small sample: rlnorm(30) ---------------------------------------------
small <- par_map(R, function(j) one_sample(rlnorm(30)))
small_tab <- as.data.frame(table(verdict = sapply(small, `[[`, "words")) / R)

# ---- pointwise T band at few exceedances, two tie rules -------------------
tband <- list()
for (alpha in c(0.8, 1.5, 3)) for (k in c(10, 20, 50)) {
  lev <- pareto_level(alpha)
  res <- par_map(R, function(j) {
    x <- sim(1000, "pareto", alpha)
    s <- sort(x)
    u <- s[length(s) - k + 1]
    ge <- engine(x, "pareto", u)
    st <- engine(x, "pareto_strict", u)
    z <- qnorm(0.975)
    est <- ge$estimate
    band <- ci_pareto(x, u, "unbiased", 200L, 0.95)
    c(ge = abs(est - lev) <= z * sqrt(ge$cov[1, 1]),
      strict = abs(est - lev) <= z * sqrt(st$cov[1, 1]),
      current = band[1, 1] <= lev && lev <= band[2, 1])
  })
  m <- do.call(rbind, res)
  tband[[length(tband) + 1]] <- data.frame(alpha = alpha, exceedances = k,
    samples = R, both_ge = mean(m[, "ge"], na.rm = TRUE),
    strict = mean(m[, "strict"], na.rm = TRUE),
    ci_pareto = mean(m[, "current"], na.rm = TRUE))
}
tband <- do.call(rbind, tband)
tband$se <- mcse(0.9, tband$samples)

# ---- real data --------------------------------------------------------------
real <- list()
add_real <- function(name, x, tails) {
  d <- tail_diagnostic(x, order_stats = FALSE)
  s <- summary(d)
  rows <- data.frame(data = name, n = length(x), part = "whole distribution",
                     verdict = format(s$verdict)[["whole"]],
                     gamma = s$verdict$families$status[1],
                     lnorm = s$verdict$families$status[2],
                     pareto = s$verdict$families$status[3],
                     alpha = NA_real_, alpha_lower = NA_real_, alpha_upper = NA_real_)
  for (u in tails) {
    t <- tail_test(x, "pareto", tail_threshold = u, B = B)
    rows <- rbind(rows, data.frame(data = name, n = t$n,
      part = sprintf("values >= %s", format(u)),
      verdict = if (is.na(t$p.value)) "not assessed" else if (t$p.value >= 0.05)
        "Pareto consistent" else "Pareto rejected",
      gamma = NA, lnorm = NA,
      pareto = if (is.na(t$p.value)) t$reason else sprintf("p = %.3f", t$p.value),
      alpha = unname(t$estimate), alpha_lower = t$conf.int[1],
      alpha_upper = t$conf.int[2]))
  }
  rows
}
if (requireNamespace("fitdistrplus", quietly = TRUE)) {
  e <- new.env(); utils::data("danishuni", package = "fitdistrplus", envir = e)
  real$danish <- add_real("Danish fire losses (million DKK)", e$danishuni$Loss,
                          c(3, 5, 10))
}
real$rivers <- add_real("rivers (miles)", rivers, c(500, 1000))
if (requireNamespace("evd", quietly = TRUE)) {
  e <- new.env(); utils::data("lossalae", package = "evd", envir = e)
  real$lossalae <- add_real("lossalae: Loss (USD)", e$lossalae$Loss, c(1e5, 5e5))
}
real <- do.call(rbind, real)
rownames(real) <- NULL

minutes <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))
settings <- list(own_only_big = own_only_big, samples = R, samples_small = R_small,
                 samples_n5000 = R_big, samples_curves = R_curve,
                 samples_power = R_power, samples_smooth = R_smooth,
                 bootstrap_B = B, sizes = sizes, seed = seed, cores = cores,
                 minutes = minutes, date = format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                 quorlin = as.character(utils::packageVersion("quorlin")),
                 R = R.version.string,
                 engine_backend = tryCatch(engine(rexp(50), "pareto", 1)$backend,
                                           error = function(e) NA))
results <- list(settings = settings, in_family = inf, pooled = pooled, curves = curve_cov,
                power = power, smooth = smooth, small = small_tab, t_band = tband,
                real = real)
dir.create("inst/validation", showWarnings = FALSE, recursive = TRUE)
saveRDS(results, "inst/validation/results.rds")

# ---- report ------------------------------------------------------------------
md <- function(df, digits = 3) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) format(round(v, digits), trim = TRUE) else v)
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
p1000 <- power[power$n == 1000, ]
p200 <- power[power$n == 200, ]
lines <- c("# Validation of quorlin's calibrated answers", "",
  "Written by `validation/run.R` (`make validate`); do not edit by hand.", "",
  "## Settings", "",
  sprintf("- samples per cell: %d (n < 1000: %d; n >= 5000: %d; curve coverage: %d; power: %d; smoothness: %d)",
          R, R_small, R_big, R_curve, R_power, R_smooth),
  sprintf("- simulated samples of each test (quorlin and the AD peer): B = %d; each sample its own bootstrap stream (quorlin: seed = the sample's index in its cell)", B),
  sprintf("- seed %d (L'Ecuyer-CMRG), %d cores; run time %.1f minutes; %s",
          seed, cores, minutes, settings$date),
  sprintf("- engine backend: %s", settings$engine_backend),
  sprintf("- at n = 5000 only the own family's tests: %s", own_only_big),
  "- the AD peer (validation/ad-peer.R): parametric-bootstrap Anderson-Darling test, maximum likelihood refitted on every bootstrap sample (gamma: Newton's method; lognormal: closed form; Pareto I: xm = min(x)); run on the same samples as quorlin's tests.",
  "- Monte Carlo standard errors: `*_se` columns, sqrt(p(1 - p)/samples).", "",
  "## Targets", "",
  sprintf("- size of the 5%% test, pooled over the nine in-family cells: %s (target 3.5-6.5%%)",
          paste(sprintf("%.1f%% at n = %d", 100 * pooled$size, pooled$n), collapse = ", ")),
  sprintf("- coverage of the 95%% parameter interval, pooled: %s (target 93-97%%)",
          paste(sprintf("%.1f%% at n = %d", 100 * pooled$coverage, pooled$n), collapse = ", ")),
  sprintf("- power (\"none of the three fits\") at n = 1000 at least the AD peer's: met for %d of %d alternatives",
          sum(p1000$met), nrow(p1000)),
  sprintf("- power at n = 200 at least 80%% of the AD peer's: met for %d of %d alternatives",
          sum(p200$met), nrow(p200)), "",
  "## Size and interval coverage of tail_test() on in-family samples", "",
  "`size`: share of samples the 5% test rejects (target 3.5-6.5%); `size10` at 10%;",
  "`size_ad`, `size10_ad`: the AD peer on the same samples;",
  "`coverage`: share of 95% intervals for the parameter that hold the true value (target 93-97%).", "",
  md(inf[, c("n", "family", "param", "samples", "size", "size_se", "size10", "size_ad",
             "size10_ad", "coverage", "coverage_se")]), "",
  "Pooled over the nine cells of each n (independent samples):", "",
  md(pooled), "",
  "## Verdicts on in-family samples", "",
  "The confusion table by true family: `right_alone` the true family",
  "is the only one consistent (`right_alone_ad`: the same for the AD peer's three tests),",
  "`right_best` the true family has the largest p-value,",
  "`cannot_tell` two or three families consistent, `none` all rejected,",
  "`wrong_alone` another family named alone.", "",
  md(inf[inf$verdicts, c("n", "family", "param", "right_alone", "right_alone_ad", "right_best",
                         "right_best_se", "cannot_tell", "none", "wrong_alone")]), "",
  "## The tail verdict on light tails (n = 1000)", "",
  "Share of gamma and lognormal samples whose tail start (`tail_start()`, the diagnostic's",
  "tail verdict) has status `pareto` (a confident Pareto tail), and `not_distinguished`",
  "(the data cannot tell a Pareto tail from a light one).", "",
  md(inf[!is.na(inf$tail_pareto), c("n", "family", "param", "samples", "tail_pareto",
                                    "tail_not_distinguished")]), "",
  "## Coverage of confint() and of the simultaneous band on tail_curve()", "",
  "`confint`: the 95% interval of the level holds the true level;",
  "`sim_band`: the simultaneous band holds the true level at every threshold where it is",
  "shown; `pointwise_mean`: mean share of pointwise bands holding it.", "",
  md(curve_cov), "",
  "## Power against the AD peer (5% tests, the same samples)", "",
  "`none_fits`: all three of quorlin's tests reject; `none_ad`: all three AD tests reject;",
  "`reject_*`: each family's test (`*_ad`: the peer's); `target`: the peer's power at",
  "n = 1000, 80% of it at n = 200.", "",
  md(power), "",
  "## One design at every n", "",
  "The same draws cut to n - 1, n and n + 1 values, the test of the nearest family: the",
  "share rejected at 5% and the median p-value should move smoothly (the large-sample",
  "grouping starts at 2000 values, checked there with milder alternatives and a gamma sample).", "",
  md(smooth), "",
  "## rlnorm(30): verdicts", "", md(small_tab), "",
  "## Pointwise 95% T band at k exceedances (Pareto samples, n = 1000)", "",
  "`both_ge`: variance with the estimate's rule (both values >= u);",
  "`strict`: variance with var_pareto's rule (min(x_i, x_k) > u); `ci_pareto`: the",
  "package's compiled band routine. Monte Carlo standard error about `se`.", "",
  md(tband), "",
  "## Real data", "", md(real), "")
writeLines(lines, "validation/REPORT.md")
cat(sprintf("done in %.1f minutes\n", minutes))
