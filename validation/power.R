# Size and power of the whole-curve test (curve_test(), R/curve-test.R)
# against the parametric-bootstrap Anderson-Darling test of each family
# (validation/ad-peer.R), on the same seeded samples; the smoothness of the
# test across n = 999, 1000, 1001 on the same draws; and timings. Writes
# validation/POWER.md.
#
#   Rscript validation/power.R              # make validate-power
#   QUORLIN_POWER_R=40 QUORLIN_POWER_B=99 Rscript validation/power.R  # pilot
#
# One core, sequential: every sample gets its own seed, so any cell can be
# rerun alone.

suppressPackageStartupMessages(library(quorlin))
ns <- asNamespace("quorlin")
curve_test <- get("curve_test", envir = ns)
source(file.path("validation", "ad-peer.R"))
options(quorlin.threads = 1L)

env_int <- function(name, default) as.integer(Sys.getenv(name, default))
R1000 <- env_int("QUORLIN_POWER_R", "100")          # power cells, n = 1000
R200 <- env_int("QUORLIN_POWER_R_SMALL", R1000)      # power cells, n = 200
Rsize <- env_int("QUORLIN_POWER_R_SIZE", R1000)      # size cells, n = 200, 1000
Rbig <- env_int("QUORLIN_POWER_R_BIG", "0")          # size cells, n = 5000
Rsmooth <- env_int("QUORLIN_POWER_R_SMOOTH", "25")   # n = 999/1000/1001
B <- env_int("QUORLIN_POWER_B", "199")
seed0 <- 20261217L
fams <- c("gamma", "lnorm", "pareto")
labels <- c(gamma = "gamma", lnorm = "lognormal", pareto = "Pareto")
t_start <- Sys.time()
elapsed <- function() as.numeric(difftime(Sys.time(), t_start, units = "mins"))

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
nulls <- data.frame(family = rep(fams, each = 3),
                    param = c(0.5, 2, 5, 0.5, 1, 1.5, 0.8, 1.5, 3))
sim_null <- function(n, family, p) switch(family,
  gamma = rgamma(n, p), lnorm = rlnorm(n, 0, p), pareto = 1 / runif(n)^(1 / p))

# One sample through both tests of the given families; the AD bootstrap
# draws from a stream seeded per sample and family, curve_test() from its
# own (seeded from the sample).
both_tests <- function(x, families, sample_seed) {
  s <- sort(x)
  do.call(rbind, lapply(families, function(f) {
    ct <- curve_test(s, f, B = B, seed = 1L)
    set.seed(sample_seed + match(f, fams))
    ad <- ad_test(s, f, B = B)
    data.frame(family = f, curve = ct$p.value, ad = ad$p.value,
               stat = ct$statistic, estimate = unname(ct$estimate),
               lower = ct$conf.int[1], upper = ct$conf.int[2])
  }))
}

cell_seed <- function(...) {
  key <- paste(..., sep = "|")
  seed0 + sum(utf8ToInt(key) * seq_along(utf8ToInt(key))) %% 100000L * 1000L
}

# ---- power ------------------------------------------------------------------
power_rows <- list()
for (n in c(1000, 200)) {
  k <- if (n == 1000) R1000 else R200
  for (a in names(alternatives)) {
    cs <- cell_seed("alt", a, n)
    res <- lapply(seq_len(k), function(j) {
      set.seed(cs + j)
      x <- alternatives[[a]](n)
      cbind(j = j, both_tests(x, fams, cs + j))
    })
    d <- do.call(rbind, res)
    none_c <- tapply(d$curve < 0.05, d$j, all)
    none_a <- tapply(d$ad < 0.05, d$j, all)
    row <- data.frame(n = n, alternative = a, samples = k,
                      none_curve = mean(none_c), none_ad = mean(none_a))
    for (f in fams) {
      row[[paste0(f, "_curve")]] <- mean(d$curve[d$family == f] < 0.05)
      row[[paste0(f, "_ad")]] <- mean(d$ad[d$family == f] < 0.05)
    }
    power_rows[[length(power_rows) + 1]] <- row
    cat(sprintf("power n = %d %s done (%.1f min)\n", n, a, elapsed()))
  }
}
power <- do.call(rbind, power_rows)

# ---- size and interval coverage ---------------------------------------------
size_rows <- list()
for (n in c(1000, 200, if (Rbig > 0) 5000)) {
  k <- if (n == 5000) Rbig else Rsize
  for (i in seq_len(nrow(nulls))) {
    f <- nulls$family[i]
    p <- nulls$param[i]
    cs <- cell_seed("null", f, p, n)
    d <- do.call(rbind, lapply(seq_len(k), function(j) {
      set.seed(cs + j)
      both_tests(sim_null(n, f, p), f, cs + j)
    }))
    size_rows[[length(size_rows) + 1]] <- data.frame(
      n = n, family = f, param = p, samples = k,
      size_curve = mean(d$curve < 0.05), size_ad = mean(d$ad < 0.05),
      size10_curve = mean(d$curve < 0.10), size10_ad = mean(d$ad < 0.10),
      coverage = mean(d$lower <= p & p <= d$upper))
    cat(sprintf("size n = %d %s %.1f done (%.1f min)\n", n, f, p, elapsed()))
  }
}
size <- do.call(rbind, size_rows)
pooled <- do.call(rbind, lapply(split(size, list(size$n, size$family), drop = TRUE),
  function(d) data.frame(n = d$n[1], family = d$family[1], samples = sum(d$samples),
                         size_curve = weighted.mean(d$size_curve, d$samples),
                         size_ad = weighted.mean(d$size_ad, d$samples))))
pooled <- pooled[order(pooled$n, match(pooled$family, fams)), ]

# ---- smoothness across n = 999, 1000, 1001 ------------------------------------
smooth_cases <- list(
  list(alt = "Weibull 0.7", family = "gamma"),
  list(alt = "gamma(2) 90% / Pareto(1.5) 10%", family = "gamma"),
  list(alt = "lognormal(1), Pareto(1.5) above its 90% quantile", family = "lnorm"))
smooth_rows <- list()
for (case in smooth_cases) {
  cs <- cell_seed("smooth", case$alt)
  d <- do.call(rbind, lapply(seq_len(Rsmooth), function(j) {
    set.seed(cs + j)
    x <- alternatives[[case$alt]](1001)
    do.call(rbind, lapply(c(999, 1000, 1001), function(n) {
      ct <- curve_test(sort(x[seq_len(n)]), case$family, B = B, seed = 1L)
      data.frame(j = j, n = n, p = ct$p.value, stat = ct$statistic)
    }))
  }))
  for (n in c(999, 1000, 1001)) {
    e <- d[d$n == n, ]
    smooth_rows[[length(smooth_rows) + 1]] <- data.frame(
      alternative = case$alt, family = case$family, n = n, samples = Rsmooth,
      reject = mean(e$p < 0.05), mean_stat = mean(e$stat),
      median_p = median(e$p))
  }
  cat(sprintf("smoothness %s done (%.1f min)\n", case$alt, elapsed()))
}
smooth <- do.call(rbind, smooth_rows)

# ---- timings -------------------------------------------------------------------
time_rows <- list()
for (f in fams) {
  set.seed(99)
  x <- sort(sim_null(1000, f, nulls$param[match(f, nulls$family) + 1]))
  tc <- system.time(for (r in 1:3) curve_test(x, f, B = 199, seed = r))[[3]] / 3
  ta <- system.time(for (r in 1:3) ad_test(x, f, B = 199))[[3]] / 3
  time_rows[[f]] <- data.frame(family = f, n = 1000, B = 199,
                               curve_test_s = tc, ad_s = ta)
}
timing <- do.call(rbind, time_rows)

# ---- report ----------------------------------------------------------------------
md_table <- function(d, digits = 3) {
  d[] <- lapply(d, function(v) if (is.numeric(v) && any(v != round(v), na.rm = TRUE))
    formatC(v, format = "f", digits = digits) else as.character(v))
  c(paste("|", paste(names(d), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(d)), collapse = " | "), "|"),
    apply(d, 1, function(r) paste("|", paste(r, collapse = " | "), "|")))
}
p1000 <- power[power$n == 1000, ]
p200 <- power[power$n == 200, ]
target <- rbind(
  data.frame(n = 1000, alternative = p1000$alternative, curve = p1000$none_curve,
             ad = p1000$none_ad, met = p1000$none_curve >= p1000$none_ad),
  data.frame(n = 200, alternative = p200$alternative, curve = p200$none_curve,
             ad = p200$none_ad, met = p200$none_curve >= 0.8 * p200$none_ad))
lines <- c(
  "# Power of the whole-curve test against the bootstrap Anderson-Darling test",
  "",
  "Written by `validation/power.R` (`make validate-power`); do not edit by hand.",
  "",
  "## Settings",
  "",
  sprintf("- samples per power cell: %d at n = 1000, %d at n = 200; per size cell: %d (n = 200, 1000)%s",
          R1000, R200, Rsize, if (Rbig > 0) sprintf(", %d (n = 5000)", Rbig) else ""),
  sprintf("- bootstrap samples of both tests: B = %d; seeds from %d; one core, sequential", B, seed0),
  sprintf("- run time %.1f minutes; %s UTC", elapsed(), format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")),
  "- the same samples go through both tests; `curve_test()` seeds its bootstrap from `seed`, n and the family (as tail_test() does), the AD bootstrap from the sample's index",
  sprintf("- Monte Carlo standard error of a rate p over k samples: sqrt(p(1 - p)/k), e.g. %.3f at p = 0.05 and %.3f at p = 0.8 with k = %d",
          sqrt(0.05 * 0.95 / max(Rsize, 1)), sqrt(0.8 * 0.2 / max(R1000, 1)), R1000),
  "",
  "## The tests",
  "",
  "- `curve_test()` (R/curve-test.R): for each family, the residuals of the curve from the level of the maximum-likelihood shape at eight upper thresholds (anchoring values from a quarter of the sample down to 30; T: ten, from half the sample down to 15), at the lower complements (mean kernel over the pairs below the thresholds of the 1-50% quantiles; G and S) and over all pairs; each standardised by its mean and sd over B parametric-bootstrap samples at the fitted shape (shape refitted on each); statistic the mean of the squared standardised residuals, p-value from the same bootstrap samples.",
  "- AD peer (validation/ad-peer.R): Anderson-Darling statistic at the maximum-likelihood fit (gamma: Newton on log k - digamma(k) = log(mean) - mean(log); lognormal: closed form; Pareto I: xm = min(x), alpha = n / sum(log(x/xm)), statistic over the values above the minimum), parametric bootstrap with the fit refitted on every sample.",
  "",
  "## Power: the verdict \"none of the three fits\" (all three families rejected at 5%)",
  "",
  "Target: at n = 1000 `curve` >= `ad`; at n = 200 `curve` >= 0.8 `ad`.",
  "",
  md_table(target),
  "",
  "## Power of each family's test",
  "",
  "`*_curve`: `curve_test()` rejects the family at 5%; `*_ad`: the AD peer.",
  "",
  md_table(power),
  "",
  "## Size and interval coverage on in-family samples",
  "",
  "Share of samples rejected at 5% (target 3.5-6.5%) and at 10%; `coverage`: share of the 95% intervals of `curve_test()` (maximum-likelihood shape, basic bootstrap interval on the log scale) that hold the true value.",
  "",
  md_table(size),
  "",
  "Pooled over the three shapes of each family:",
  "",
  md_table(pooled),
  "",
  "## One design at every n: n = 999, 1000, 1001 on the same draws",
  "",
  sprintf("Each of %d draws of 1001 values is tested whole, without its last value and without its last two.", Rsmooth),
  "",
  md_table(smooth),
  "",
  "## Time of one family's test at n = 1000 (seconds, B = 199, one thread)",
  "",
  md_table(timing),
  "")
writeLines(lines, file.path("validation", "POWER.md"))
cat(sprintf("validation/POWER.md written (%.1f min)\n", elapsed()))
