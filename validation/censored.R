# Validation of tail_start(), tail_quantile() on censored and truncated
# records (make validate-censored): alpha at the true start (the
# expected-kernel T, ReIns::cHill and ReIns::cEPD at the same k, the naive T
# that takes capped values as exact), the whole procedure (a start found,
# alpha's coverage and rms error, cHill at the chosen start), the 99% and
# 99.9% quantiles' coverage, the time against tail_start() on the same
# sample uncensored, and a table of real data beside ReIns,
# fitdistrplus::fitdistcens and Kaplan-Meier. Seeded sample by sample;
# writes validation/CENSORED.md.
#
#   Rscript validation/censored.R                  # make validate-censored
#   QUORLIN_CENS_R=20 Rscript validation/censored.R   # pilot
#
# QUORLIN_CENS_R: samples per cell at n = 1000 (default 100);
# QUORLIN_CENS_R_OTHER: at n = 500 and 2000 (default 40);
# QUORLIN_CENS_CORES: cells side by side (2). A run with fewer samples than
# the issue's 400 a cell says so at the top of its report.

`%||%` <- function(a, b) if (is.null(a)) b else a
suppressPackageStartupMessages({
  library(quorlin)
  library(ReIns)
})
options(quorlin.threads = 1L)
t0 <- Sys.time()
# the commit the samples were run on (QUORLIN_CENS_SIM_COMMIT when the
# report is rebuilt from saved results of an earlier commit)
head_commit <- function() {
  h <- tryCatch(suppressWarnings(system("git rev-parse --short HEAD", intern = TRUE,
                                        ignore.stderr = TRUE)), error = function(e) character(0))
  if (length(h) == 1) h else "unknown"
}
sim_commit <- Sys.getenv("QUORLIN_CENS_SIM_COMMIT", head_commit())
R1 <- as.integer(Sys.getenv("QUORLIN_CENS_R", "100"))
R2 <- as.integer(Sys.getenv("QUORLIN_CENS_R_OTHER", "40"))
cores <- as.integer(Sys.getenv("QUORLIN_CENS_CORES", "2"))
seed0 <- 20270104L
level <- 0.95
zq <- qnorm(0.975)

# --- samples ----------------------------------------------------------------
# body lognormal below its 80% quantile u0, Pareto(alpha) tail above it
# ("lnpareto"); a pure Pareto above 1; a Burr tail (survival (1 + x^c)^-1,
# alpha = c) with the true start taken at its 80% quantile
draw <- function(tail, alpha, n) {
  switch(tail,
    lnpareto = {
      u0 <- qlnorm(0.8)
      x <- c(qlnorm(runif(0.8 * n) * 0.8), u0 / runif(0.2 * n)^(1 / alpha))
      list(x = x, u0 = u0, share = 0.2)
    },
    pareto = list(x = 1 / runif(n)^(1 / alpha), u0 = 1, share = 1),
    burr = {
      u0 <- (0.2^-1 - 1)^(1 / alpha)
      list(x = (1 / runif(n) - 1)^(1 / alpha), u0 = u0, share = 0.2)
    })
}
true_quantile <- function(s, alpha, p) s$u0 * (s$share / (1 - p))^(1 / alpha)
true_quantile_burr <- function(alpha, p) ((1 - p)^-1 - 1)^(1 / alpha)

# censoring of a share `cens` of the tail: at one fixed limit (the tail's
# 1 - cens quantile), or at random per-value limits u0 m Y (Y Pareto(alpha),
# m = (2 cens)^(-1/alpha): a tail value is censored with probability cens)
censor <- function(s, alpha, cens, how) {
  n <- length(s$x)
  if (cens == 0) return(list(x = s$x, censored = rep(FALSE, n), limit = rep(Inf, n)))
  lim <- if (how == "fixed") rep(s$u0 * cens^(-1 / alpha), n)
         else s$u0 * (2 * cens)^(-1 / alpha) / runif(n)^(1 / alpha)
  list(x = pmin(s$x, lim), censored = s$x >= lim, limit = lim)
}

# deductibles: one at the sample's median value's level, or per value one
# of three (the 30%, 50% and 70% quantiles of the body)
truncate <- function(s, how) {
  if (how == "none") return(list(x = s$x, deductible = NULL))
  if (how == "one") {
    d <- qlnorm(0.5)
    return(list(x = s$x[s$x >= d], deductible = d))
  }
  D <- qlnorm(c(0.3, 0.5, 0.7))[sample.int(3, length(s$x), replace = TRUE)]
  keep <- s$x >= D
  list(x = s$x[keep], deductible = D[keep])
}

# ReIns at k values above the start (its k upper order statistics above the
# (k+1)-th largest): alpha = 1 / gamma
# (each estimate at k reads the top k + 1 values only, with rho fixed at
# -1 for cEPD: they are given just those, which is faster on large samples)
reins_at <- function(x, cens, k) {
  o <- order(x)
  top <- utils::tail(o, k + 2L)
  h <- cHill(x[top], cens[top])
  e <- tryCatch(cEPD(x[top], cens[top]), error = function(err) NULL)
  a_h <- 1 / h$gamma1[k]
  a_e <- if (is.null(e)) NA_real_ else 1 / e$gamma1[k]
  c(hill = a_h, epd = a_e)
}

one_sample <- function(cell, i) {
  set.seed(seed0 + 1000L * cell$id + i)
  s <- draw(cell$tail, cell$alpha, cell$n)
  cz <- censor(s, cell$alpha, cell$cens, cell$how)
  tr <- truncate(list(x = cz$x), cell$trunc)
  keep <- if (cell$trunc == "none") rep(TRUE, length(cz$x)) else
    if (cell$trunc == "one") cz$x >= qlnorm(0.5) else NULL
  x <- tr$x
  if (is.null(keep)) {
    # per-value deductibles were drawn in truncate(): redo with the flags
    set.seed(seed0 + 1000L * cell$id + i + 500000L)
    D <- qlnorm(c(0.3, 0.5, 0.7))[sample.int(3, length(cz$x), replace = TRUE)]
    keep <- cz$x >= D
    x <- cz$x[keep]
    ded <- D[keep]
  } else {
    ded <- tr$deductible
  }
  cens <- cz$censored[keep]
  lim <- cz$limit[keep]
  u0 <- s$u0
  # at the true start
  z <- x >= u0
  k <- sum(z)
  y <- sort(x[z])
  ob <- !cens[z][order(x[z], cens[z])]
  y <- x[z][order(x[z], cens[z])]
  ns <- asNamespace("quorlin")
  tt <- system.time(f0 <- ns$censored_alpha_at(y, ob, u0, level))[["elapsed"]]
  naive <- pareto_alpha(min(max(t_scalar(y, u0), 0), 1))
  r <- sum(ob)
  rn <- reins_at(x, cens, k - 1L)
  ml <- f0$ml
  ml_int <- f0$ml_int
  # the whole procedure
  t1 <- system.time(fit <- suppressWarnings(
    tail_start(x, censored = if (any(cens)) cens, deductible = ded, B = 199)))[["elapsed"]]
  found <- is.finite(fit$threshold)
  a_hill_chosen <- NA_real_
  if (found && any(cens)) {
    kk <- fit$n_tail - 1L
    a_hill_chosen <- reins_at(x, cens, kk)[["hill"]]
  } else if (found) {
    zz <- x[x >= fit$threshold]
    a_hill_chosen <- length(zz) / sum(log(zz / fit$threshold))
  }
  qs <- c(NA_real_, NA_real_)
  qcov <- c(NA, NA)
  if (found) {
    tq <- suppressWarnings(tail_quantile(fit, c(0.99, 0.999)))
    truth <- if (cell$tail == "burr") true_quantile_burr(cell$alpha, c(0.99, 0.999))
             else true_quantile(s, cell$alpha, c(0.99, 0.999))
    if (cell$trunc != "none") {
      # per payment: above the largest deductible
      dmax <- max(ded)
      # (the body is the lognormal below its 80% quantile: P(X >= d) = 1 -
      # plnorm(d) for d below it)
      sd <- 1 - plnorm(dmax)
      truth <- u0 * (0.2 / ((1 - c(0.99, 0.999)) * sd))^(1 / cell$alpha)
    }
    qcov <- tq$lower <= truth & truth <= tq$upper
  }
  t2 <- NA_real_
  if (i <= 3) {
    t2 <- system.time(suppressWarnings(tail_start(s$x, B = 199)))[["elapsed"]]
  }
  data.frame(cell = cell$id, i = i, k = k, cens_share = mean(cens[z]),
             a_t = f0$estimate, lo_t = f0$base_int[1], hi_t = f0$base_int[2],
             lo_full = f0$conf.int[1], hi_full = f0$conf.int[2],
             a_naive = naive, a_hill = rn[["hill"]], a_epd = rn[["epd"]],
             hill_lo = ml_int[1], hill_hi = ml_int[2],
             found = found, a_fit = if (found) fit$estimate[[1]] else NA_real_,
             lo_fit = fit$conf.int[1], hi_fit = fit$conf.int[2],
             k_fit = if (found) fit$n_tail else NA_integer_,
             a_hill_chosen = a_hill_chosen, q99 = qcov[1], q999 = qcov[2],
             time_cens = t1, time_plain = t2)
}

cells <- expand.grid(how = c("fixed", "random"), cens = c(0.05, 0.15, 0.3),
                     alpha = c(1.5, 2.5), n = c(1000L, 500L, 2000L),
                     stringsAsFactors = FALSE)
cells$tail <- "lnpareto"
cells$trunc <- "none"
extra <- rbind(
  data.frame(how = "fixed", cens = 0, alpha = c(1.5, 2.5, 1.5, 2.5), n = 1000L,
             tail = "lnpareto", trunc = c("one", "one", "per_value", "per_value")),
  data.frame(how = "fixed", cens = 0.15, alpha = c(1.5, 2.5), n = 1000L,
             tail = c("pareto", "pareto"), trunc = "none"),
  data.frame(how = "fixed", cens = 0.15, alpha = c(1.5, 2.5), n = 1000L,
             tail = c("burr", "burr"), trunc = "none"),
  data.frame(how = "random", cens = 0.15, alpha = c(1.5, 2.5), n = 1000L,
             tail = c("pareto", "burr"), trunc = "none"))
cells <- rbind(cells, extra[, names(cells)])
cells$id <- seq_len(nrow(cells))
# QUORLIN_CENS_ONLY_N: the cells at these sizes alone (a pilot)
only_n <- Sys.getenv("QUORLIN_CENS_ONLY_N", "")
if (nzchar(only_n)) cells <- cells[cells$n %in% as.integer(strsplit(only_n, ",")[[1]]), ]
cells$R <- ifelse(cells$n == 1000L, R1, R2)

run_cell <- function(j) {
  cell <- cells[j, ]
  do.call(rbind, lapply(seq_len(cell$R), function(i) one_sample(cell, i)))
}
report_only <- Sys.getenv("QUORLIN_CENS_REPORT_ONLY", "0") == "1"
if (report_only) {
  saved <- readRDS("validation/cache/censored-results.rds")
  res <- saved$res
  cells <- saved$cells
  R1 <- max(cells$R[cells$n == 1000L])
  R2 <- max(cells$R[cells$n != 1000L])
} else {
res <- parallel::mclapply(seq_len(nrow(cells)), run_cell, mc.cores = cores,
                          mc.preschedule = FALSE)
bad <- vapply(res, inherits, TRUE, "try-error")
if (any(bad)) stop("cells failed: ", paste(which(bad), collapse = ", "), "\n", res[bad][[1]])
res <- do.call(rbind, res)
saveRDS(list(cells = cells, res = res), "validation/cache/censored-results.rds")
}

# --- report -----------------------------------------------------------------
f2 <- function(v, d = 3) formatC(v, digits = d, format = "f")
pct <- function(v) sprintf("%.1f", 100 * mean(v, na.rm = TRUE))
rows <- lapply(split(res, res$cell), function(d) {
  cl <- cells[cells$id == d$cell[1], ]
  a <- cl$alpha
  fnd <- d$found
  rms <- function(v) sqrt(mean((v - a)^2, na.rm = TRUE))
  data.frame(
    cell = sprintf("%s a=%.1f n=%d %s %s%s", cl$tail, a, cl$n,
                   if (cl$cens > 0) sprintf("%d%% %s", round(100 * cl$cens), cl$how) else "no cap",
                   c(none = "", one = "one deductible", per_value = "per-value deductibles")[cl$trunc], ""),
    R = nrow(d), cens = pct(d$cens_share),
    bias_t = f2(mean(d$a_t, na.rm = TRUE) - a), bias_hill = f2(mean(d$a_hill, na.rm = TRUE) - a),
    bias_epd = f2(mean(d$a_epd, na.rm = TRUE) - a),
    bias_naive = f2(mean(d$a_naive, na.rm = TRUE) - a),
    rms_ratio = f2(rms(d$a_t) / rms(d$a_hill), 2),
    cov_t = pct(d$lo_t <= a & a <= d$hi_t), cov_full = pct(d$lo_full <= a & a <= d$hi_full),
    cov_hill = pct(d$hill_lo <= a & a <= d$hill_hi),
    found = pct(fnd), cov_fit = pct((d$lo_fit <= a & a <= d$hi_fit)[fnd]),
    rms_fit = f2(rms(d$a_fit[fnd])), rms_hill_chosen = f2(rms(d$a_hill_chosen[fnd])),
    k_fit = sprintf("%.0f", median(d$k_fit, na.rm = TRUE)),
    q99 = pct(d$q99[fnd]), q999 = pct(d$q999[fnd]),
    time_ratio = f2(mean(d$time_cens[!is.na(d$time_plain)]) / mean(d$time_plain, na.rm = TRUE), 2),
    stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)

md_table <- function(df, header) {
  c(paste0("| ", paste(header, collapse = " | "), " |"),
    paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

# pooled at each n: the whole procedure's coverage and the quantiles'
cell_of <- function(id) match(id, cells$id)
pooled <- do.call(rbind, lapply(split(res, cells$n[cell_of(res$cell)]), function(d) {
  a <- cells$alpha[cell_of(d$cell)]
  data.frame(n = cells$n[cell_of(d$cell[1])], samples = nrow(d), found = pct(d$found),
             cov_fit = pct((d$lo_fit <= a & a <= d$hi_fit)[d$found]),
             q99 = pct(d$q99[d$found]), q999 = pct(d$q999[d$found]))
}))

# --- real data --------------------------------------------------------------
real <- list()
data(loss, package = "copula")
lim <- loss$limit
lim[lim < 0] <- NA
real$loss <- list(name = "copula::loss (1,500 liability losses, 34 capped at their limits)",
                  x = as.double(loss$loss), censored = loss$censored == 1, limit = lim,
                  deductible = NULL)
data(soa, package = "ReIns")
real$soa <- list(name = "ReIns::soa (75,789 group medical claims, recorded above 25,000)",
                 x = as.double(soa$size), censored = NULL, limit = NULL, deductible = 25000)
real_rows <- lapply(real, function(d) {
  fit <- suppressWarnings(tail_start(d$x, censored = d$censored, limit = d$limit,
                                     deductible = d$deductible))
  cens <- if (is.null(d$censored)) rep(FALSE, length(d$x)) else d$censored
  plain <- suppressWarnings(tail_start(d$x))
  k <- fit$n_tail
  rn <- reins_at(d$x, cens, k - 1L)
  q <- suppressWarnings(tail_quantile(fit, c(0.99, 0.999)))
  # ReIns' censored quantile at the same k (cQuant with its cHill gamma)
  o <- order(d$x)
  cq <- tryCatch({
    h <- cHill(d$x[o], cens[o])
    vapply(c(0.01, 0.001), function(p) cQuant(d$x[o], cens[o], h$gamma1, p)$Q[k - 1L], 0)
  }, error = function(e) c(NA_real_, NA_real_))
  # fitdistcens lognormal on the whole record
  cd <- data.frame(left = d$x, right = ifelse(cens, NA, d$x))
  fl <- tryCatch(fitdistrplus::fitdistcens(cd, "lnorm"), error = function(e) NULL)
  lq <- if (is.null(fl)) c(NA, NA) else
    qlnorm(c(0.99, 0.999), fl$estimate[["meanlog"]], fl$estimate[["sdlog"]])
  # Kaplan-Meier quantiles
  km <- survival::survfit(survival::Surv(d$x, !cens) ~ 1)
  kmq <- vapply(c(0.99, 0.999), function(p) {
    j <- which(km$surv <= 1 - p)
    if (length(j)) km$time[j[1]] else NA_real_
  }, 0)
  data.frame(data = d$name,
             start = format(signif(fit$threshold, 6), big.mark = ","),
             k = k, censored_tail = fit$incomplete$n_censored_tail %||% 0L,
             alpha = sprintf("%.2f (%.2f-%.2f)", fit$estimate, fit$conf.int[1], fit$conf.int[2]),
             plain = sprintf("%.2f at %s (%d)", plain$estimate, format(signif(plain$threshold, 6), big.mark = ","), plain$n_tail),
             cHill = f2(rn[["hill"]], 2), cEPD = f2(rn[["epd"]], 2),
             q99 = format(signif(q$estimate[1], 4), big.mark = ","),
             q999 = sprintf("%s (%s-%s)", format(signif(q$estimate[2], 4), big.mark = ","),
                            format(signif(q$lower[2], 3), big.mark = ","),
                            format(signif(q$upper[2], 3), big.mark = ",")),
             cQuant = paste(format(signif(cq, 4), big.mark = ","), collapse = " / "),
             lnorm = paste(format(signif(lq, 4), big.mark = ","), collapse = " / "),
             km = paste(format(signif(kmq, 4), big.mark = ","), collapse = " / "),
             stringsAsFactors = FALSE)
})
real_tab <- do.call(rbind, real_rows)

mins <- as.numeric(difftime(Sys.time(), t0, units = "mins"))
out <- c(
  "# Tail starts on censored and truncated records",
  "",
  sprintf("Generated by `make validate-censored` (validation/censored.R) on %s: the samples on commit %s%s, the real data on commit %s.",
          format(Sys.Date()), sim_commit,
          if (report_only) "" else sprintf(" (%.1f minutes on %d cores)", mins, cores),
          head_commit()),
  "",
  sprintf("**Scale: %d samples a cell at n = 1000 and %d at n = 500 and 2000%s;** every cell's figures carry a Monte Carlo error of up to %.1f points on a coverage of 95%%. time_ratio rests on 3 samples a cell, timed while the machine was shared.",
          R1, R2, if (min(R1, R2) < 400) ", not the issue's 400 (the time of the session)" else ", the issue's 400",
          100 * 2 * sqrt(0.95 * 0.05 / min(R1, R2))),
  "",
  "Samples: a lognormal body with a Pareto tail over its top 20% (true start its 80% quantile), a pure Pareto above 1, a Burr tail (survival 1 / (1 + x^alpha), true start at its 80% quantile). Capped: a share of the tail censored at one fixed limit (the tail's quantile) or at random per-value limits (u m Y, Y Pareto(alpha): each tail value censored with that probability). Deductibles: one at the lognormal median, or per value one of the 30%, 50%, 70% quantiles of the lognormal.",
  "",
  "## Alpha at the true start, and the whole tail_start()",
  "",
  "bias_t, rms_ratio, cov_t: the expected-kernel T at the true start (its rms over ReIns::cHill's at the same k; the coverage of its interval joined with the censored maximum likelihood's Wald interval); cov_full: the same with the censored extended Pareto allowance joined too (the interval tail_start() reports at a start); bias_hill / bias_epd: ReIns::cHill / cEPD at the same k; bias_naive: T taking capped values as exact; cov_hill: cHill's Wald interval. found, cov_fit, rms_fit, k_fit: the whole tail_start() (a start found; alpha's interval covering, among those; rms error of alpha; median values above the start); rms_hill_chosen: cHill at tail_start()'s start; q99, q999: coverage of the 99% and 99.9% quantile intervals (per payment with deductibles); time_ratio: tail_start() on the record over tail_start() on the same sample uncensored (3 samples a cell, B = 199).",
  "",
  md_table(tab, names(tab)),
  "",
  "## Pooled at each n",
  "",
  md_table(pooled, names(pooled)),
  "",
  "## Real data",
  "",
  "alpha: tail_start() on the record (95% interval); plain: tail_start() ignoring the record (alpha at its start, values above it); cHill, cEPD: ReIns at the same k; q99, q999: tail_quantile() (interval for 99.9%); cQuant: ReIns' censored quantiles (99% / 99.9%) with its cHill at the same k; lnorm: fitdistrplus::fitdistcens lognormal fitted to the whole record; km: Kaplan-Meier quantiles (NA where the estimate never falls that low). With a deductible, quantiles are per payment.",
  "",
  md_table(real_tab, names(real_tab)),
  "",
  "fitdistrplus' censored sets are not in the table: they do not fit the tail question. salinity (108 values) has 60 right-censored at 20 and 29 intervals among 20 distinct values (tail_start() needs 40); smokedfish (103) has 57 values below detection limits and 42 intervals (interval censoring is not read); fluazinam has 14 values.")
writeLines(out, "validation/CENSORED.md")
cat(out, sep = "\n")
