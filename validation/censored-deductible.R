# Validation of alpha under per-value deductibles (make
# validate-censored-deductible): at the true start, the estimating equation
# over pairs in which each value is Pareto above its own bound max(u, d)
# (deductible_alpha_at()), beside the truncated maximum likelihood with the
# same bounds, the naive T that takes every value as Pareto above u, and
# the rule that keeps the candidates at or above the largest deductible
# (T and the maximum likelihood there); then the whole tail_start() on the
# record (a start found, alpha's bias, rms error and coverage). The
# deductibles reach into the tail, where the two answers differ. Seeded
# sample by sample; writes validation/CENSORED-DEDUCTIBLE.md.
#
#   Rscript validation/censored-deductible.R                 # the make target
#   QUORLIN_DED_R=40 Rscript validation/censored-deductible.R   # pilot
#
# QUORLIN_DED_R: samples a cell (default 400); QUORLIN_DED_CORES: samples
# side by side (2). A run with fewer than 400 a cell says so in its report.

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
t0 <- Sys.time()
head_commit <- function() {
  h <- tryCatch(suppressWarnings(system("git rev-parse --short HEAD", intern = TRUE,
                                        ignore.stderr = TRUE)), error = function(e) character(0))
  if (length(h) == 1) h else "unknown"
}
run_commit <- head_commit()
R <- as.integer(Sys.getenv("QUORLIN_DED_R", "400"))
cores <- as.integer(Sys.getenv("QUORLIN_DED_CORES", "2"))
whole <- Sys.getenv("QUORLIN_DED_WHOLE", "true") == "true"
seed0 <- 20270139L
level <- 0.95

# --- samples ----------------------------------------------------------------
# "pareto": Pareto(alpha) above 1, true start 1; "lnpareto": a lognormal
# body below its 80% quantile u0 and a Pareto tail above it. Deductibles per
# value: "steps" one of three at random (pareto: 1, 2, 4; lnpareto: the
# lognormal's 30% quantile and the sample law's 90% and 97% quantiles);
# "spread" continuous, u0 times a uniform on (0.5, 4) (pareto) or on
# (qlnorm(0.3) / u0, 3) (lnpareto). A value is recorded when it is at or
# above its deductible.
draw <- function(tail, alpha, n_raw, scheme) {
  u0 <- if (tail == "pareto") 1 else qlnorm(0.8)
  x <- if (tail == "pareto") 1 / runif(n_raw)^(1 / alpha)
       else c(qlnorm(runif(0.8 * n_raw) * 0.8), u0 / runif(0.2 * n_raw)^(1 / alpha))
  q_tail <- function(p) u0 * (0.2 / (1 - p))^(1 / alpha)
  d <- switch(paste(tail, scheme),
    "pareto steps" = c(1, 2, 4)[sample.int(3, n_raw, TRUE)],
    "lnpareto steps" = c(qlnorm(0.3), q_tail(0.9), q_tail(0.97))[sample.int(3, n_raw, TRUE)],
    "pareto spread" = u0 * runif(n_raw, 0.5, 4),
    "lnpareto spread" = u0 * runif(n_raw, qlnorm(0.3) / u0, 3))
  keep <- x >= d
  list(x = x[keep], d = d[keep], u0 = u0)
}

cells <- expand.grid(alpha = c(1.5, 2.5), tail = c("pareto", "lnpareto"),
                     scheme = c("steps", "spread"), stringsAsFactors = FALSE)
cells$n_raw <- ifelse(cells$tail == "pareto", 1000L, 4000L)

one_sample <- function(cl, i) {
  set.seed(seed0 + 1000L * cl$id + i)
  s <- draw(cl$tail, cl$alpha, cl$n_raw, cl$scheme)
  o <- order(s$x)
  x <- s$x[o]
  d <- s$d[o]
  a <- cl$alpha
  z <- x >= s$u0
  f <- quorlin:::deductible_alpha_at(x[z], d[z], s$u0, level)
  joined <- range(f$conf.int, f$ml_int)
  # the rule: values at or above the largest deductible (and the true start)
  D <- max(max(d), s$u0)
  zr <- x >= D
  tr <- quorlin:::deductible_alpha_at(x[zr], d[zr], D, level)
  out <- c(k = sum(z), k_rule = sum(zr), n_raised = f$n_raised,
           pair = f$estimate, ml = f$ml, naive = f$naive,
           cov_pair = f$conf.int[1] <= a && a <= f$conf.int[2],
           cov_joined = joined[1] <= a && a <= joined[2],
           cov_ml = f$ml_int[1] <= a && a <= f$ml_int[2],
           rule_t = tr$estimate, rule_ml = tr$ml,
           cov_rule = tr$conf.int[1] <= a && a <= tr$conf.int[2])
  if (whole) {
    fit <- tryCatch(tail_start(s$x, deductible = s$d), error = function(e) NULL)
    found <- !is.null(fit) && is.finite(fit$threshold)
    # per payment above the largest deductible D (above the true start in
    # every cell): the true quantile D (1 - p)^(-1 / alpha)
    qt <- max(s$d) * (1 - c(0.99, 0.999))^(-1 / a)
    qc <- c(NA, NA)
    if (found) {
      qq <- suppressWarnings(tail_quantile(fit, c(0.99, 0.999)))
      qc <- qq$lower <= qt & qt <= qq$upper
    }
    # the time against tail_start() on the same values taken as complete
    # (the first 3 samples of a cell)
    tr_ratio <- NA_real_
    if (i <= 3L) {
      t1 <- system.time(tail_start(s$x, deductible = s$d))[["elapsed"]]
      t0 <- system.time(tail_start(s$x))[["elapsed"]]
      tr_ratio <- t1 / t0
    }
    out <- c(out, found = found,
             fit_alpha = if (found) unname(fit$estimate) else NA_real_,
             fit_cov = if (found) fit$conf.int[1] <= a && a <= fit$conf.int[2] else NA,
             fit_k = if (found) fit$n_tail else NA_real_,
             q99 = qc[1], q999 = qc[2], time_ratio = tr_ratio,
             fit_ml = if (found) fit$ml$alpha else NA_real_,
             fit_ml_cov = if (found) fit$ml$conf.int[1] <= a && a <= fit$ml$conf.int[2] else NA,
             fit_both_cov = if (found) min(fit$ml$conf.int[1], fit$conf.int[1]) <= a &&
               a <= max(fit$ml$conf.int[2], fit$conf.int[2]) else NA)
  }
  out
}

run_cell <- function(j) {
  cl <- cells[j, ]
  cl$id <- j
  rows <- parallel::mclapply(seq_len(R), function(i) one_sample(cl, i), mc.cores = cores,
                             mc.preschedule = TRUE)
  do.call(rbind, rows)
}

t_start <- Sys.time()
res <- lapply(seq_len(nrow(cells)), run_cell)
minutes <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))

# --- report -----------------------------------------------------------------
f3 <- function(v) formatC(v, digits = 3, format = "f")
f1 <- function(v) formatC(100 * v, digits = 1, format = "f")
rms <- function(v, a) sqrt(mean((v - a)^2, na.rm = TRUE))
bias <- function(v, a) mean(v, na.rm = TRUE) - a
rows <- vapply(seq_len(nrow(cells)), function(j) {
  m <- res[[j]]
  a <- cells$alpha[j]
  cols <- c(
    sprintf("%s a=%g %s", cells$tail[j], a, cells$scheme[j]),
    sprintf("%.0f / %.0f", median(m[, "k"]), median(m[, "k_rule"])),
    f3(bias(m[, "pair"], a)), f3(bias(m[, "ml"], a)), f3(bias(m[, "naive"], a)),
    f3(bias(m[, "rule_t"], a)),
    f3(rms(m[, "pair"], a)), f3(rms(m[, "ml"], a)), f3(rms(m[, "rule_t"], a)),
    f3(rms(m[, "rule_ml"], a)),
    f1(mean(m[, "cov_pair"])), f1(mean(m[, "cov_joined"])), f1(mean(m[, "cov_ml"])),
    f1(mean(m[, "cov_rule"], na.rm = TRUE)))
  if (whole) {
    fa <- m[, "fit_alpha"]
    cols <- c(cols, f1(mean(m[, "found"])), f3(bias(fa, a)), f3(rms(fa, a)),
              f1(mean(m[, "fit_cov"], na.rm = TRUE)),
              sprintf("%.0f", median(m[, "fit_k"], na.rm = TRUE)),
              f3(rms(m[, "fit_ml"], a)), f1(mean(m[, "fit_ml_cov"], na.rm = TRUE)),
              f1(mean(m[, "fit_both_cov"], na.rm = TRUE)),
              f1(mean(m[, "q99"], na.rm = TRUE)), f1(mean(m[, "q999"], na.rm = TRUE)),
              formatC(mean(m[, "time_ratio"], na.rm = TRUE), digits = 2, format = "f"))
  }
  paste0("| ", paste(cols, collapse = " | "), " |")
}, "")
pooled <- if (whole) {
  all_m <- do.call(rbind, res)
  fa <- all_m[, "fit_cov"]
  c("", "Pooled over the cells (whole tail_start()):", "",
    "| samples | found | cov_fit | q99 | q999 |", "|---|---|---|---|---|",
    sprintf("| %d | %s | %s | %s | %s |", nrow(all_m), f1(mean(all_m[, "found"])),
            f1(mean(fa, na.rm = TRUE)), f1(mean(all_m[, "q99"], na.rm = TRUE)),
            f1(mean(all_m[, "q999"], na.rm = TRUE))))
}
head_cols <- c("cell", "k / k_rule", "bias_pair", "bias_ml", "bias_naive", "bias_rule",
               "rms_pair", "rms_ml", "rms_rule", "rms_rule_ml", "cov_pair", "cov_joined",
               "cov_ml", "cov_rule",
               if (whole) c("found", "bias_fit", "rms_fit", "cov_fit", "k_fit", "rms_fit_ml",
                            "cov_fit_ml", "cov_fit_joined", "q99", "q999", "time_ratio"))
out <- c(
  "# Alpha under per-value deductibles",
  "",
  sprintf("Generated by `make validate-censored-deductible` (validation/censored-deductible.R) on %s, commit %s: %d samples a cell%s, %.1f min on %d cores.",
          format(Sys.Date()), run_commit, R,
          if (R < 400) sprintf(" (**fewer than the 400 a cell asked for: %d**)", R) else "",
          minutes, cores),
  "",
  "Samples: a pure Pareto above 1 (1,000 values drawn) and a lognormal body with a Pareto tail over its top 20% (4,000 drawn; true start u0 its 80% quantile), each value recorded only at or above its own deductible. steps: the deductible one of three at random (Pareto: 1, 2, 4; lognormal body: its 30% quantile and the law's 90% and 97% quantiles); spread: continuous, u0 times a uniform on (0.5, 4) (Pareto) or on (qlnorm(0.3) / u0, 3).",
  "",
  "At the true start u0: pair, the estimating equation over pairs with each value Pareto above max(u0, its deductible); ml, the truncated maximum likelihood with the same bounds; naive, T taking every value as Pareto above u0; rule, T at the largest deductible over the values at or above it (rule_ml, the maximum likelihood there), the best start the rule that keeps the candidates at or above the largest deductible can take. k / k_rule: median values above u0 and above the largest deductible. cov_pair: the pair equation's 95% interval; cov_joined: joined with the maximum likelihood's Wald interval; cov_ml: that Wald interval; cov_rule: T's interval at the largest deductible.",
  if (whole) c("", "found, bias_fit, rms_fit, cov_fit, k_fit: the whole tail_start(x, deductible = d) on the record (a start found; alpha's bias and rms error, its interval's coverage and the median values above the start, among the samples with a start); rms_fit_ml, cov_fit_ml: the truncated maximum likelihood at that start and its Wald interval; cov_fit_joined: tail_start()'s interval joined with that Wald interval; q99, q999: coverage of tail_quantile()'s 95% intervals for the 99% and 99.9% quantiles per payment (given a loss at or above the largest deductible D, above the true start in every cell, where the truth is D (1 - p)^(-1/alpha)); time_ratio: tail_start(x, deductible = d) over tail_start(x) on the same values (3 samples a cell).") else character(0),
  "",
  paste0("| ", paste(head_cols, collapse = " | "), " |"),
  paste0("|", paste(rep("---", length(head_cols)), collapse = "|"), "|"),
  rows, pooled)
writeLines(out, "validation/CENSORED-DEDUCTIBLE.md")
saveRDS(list(cells = cells, res = res), "validation/cache/censored-deductible.rds")
cat(out, sep = "\n")
