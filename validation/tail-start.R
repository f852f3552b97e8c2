# Validation of tail_start(), tail_quantile(): where the Pareto tail starts,
# alpha and its interval, the 99% and 99.9% quantile intervals, light
# tails; poweRlaw's estimate_xmin() (continuous power law, Kolmogorov-Smirnov
# minimum) side by side on the same samples (its fits kept in
# validation/cache/ from run to run), with timings. Seeded sample by sample.
# Writes validation/TAIL-START.md and inst/validation/tail-start.rds (read
# by the tail-start vignette).
#
#   Rscript validation/tail-start.R                      # make validate-tail
#   QUORLIN_TAIL_R=10 QUORLIN_TAIL_R_PL=2 QUORLIN_TAIL_R_OTHER=4 Rscript validation/tail-start.R   # pilot
#
# Other settings: QUORLIN_TAIL_NS (the other sizes, "150,300,5000"),
# QUORLIN_TAIL_STRONG (1 adds the StrongStop columns), QUORLIN_TAIL_CORES
# (cells run side by side on forked workers, 2), QUORLIN_TAIL_R_TIME
# (timing samples), QUORLIN_TAIL_REAL (0 skips the real-data table),
# QUORLIN_TAIL_BEFORE_LIB (a library with the build before a change: paired
# timings of the two). A run
# with fewer samples than the defaults says so at the top of its report.
#
# The main tables are at n = 1000; the same cells at the other sizes
# (QUORLIN_TAIL_NS) get fewer samples and a table of pooled figures.

suppressPackageStartupMessages(library(quorlin))
have_pl <- requireNamespace("poweRlaw", quietly = TRUE)
options(quorlin.threads = 1L)
cores <- as.integer(Sys.getenv("QUORLIN_TAIL_CORES", "2"))  # cells run side by side
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_TAIL_R", "60"))         # samples per cell at n
R_pl <- as.integer(Sys.getenv("QUORLIN_TAIL_R_PL", "30"))    # of which poweRlaw runs on
n <- as.integer(Sys.getenv("QUORLIN_TAIL_N", "1000"))
ns_other <- as.integer(strsplit(Sys.getenv("QUORLIN_TAIL_NS", "150,300,5000"), ",")[[1]])
do_strong <- Sys.getenv("QUORLIN_TAIL_STRONG", "0") != "0"
do_real <- Sys.getenv("QUORLIN_TAIL_REAL", "1") != "0"
# QUORLIN_TAIL_REPORT_ONLY=1: the report from the saved summaries
# (inst/validation/tail-start.rds), the real data run anew
report_only <- Sys.getenv("QUORLIN_TAIL_REPORT_ONLY", "0") == "1"
R_other <- as.integer(Sys.getenv("QUORLIN_TAIL_R_OTHER", "20"))  # samples per cell there
pl_max_n <- 1000   # poweRlaw runs side by side up to this size (10 s a sample at 5000)
R_time <- as.integer(Sys.getenv("QUORLIN_TAIL_R_TIME", "3")) # timing samples at 5000
seed <- 20261217L
set.seed(seed)

# ---- the cells, and the seed of each sample ----------------------------------
source("validation/tail-cells.R")

# point rules compared from the same p-values
point_rules <- list(
  "ForwardStop q = 0.05" = list(rule = "forwardstop", q = 0.05),
  "ForwardStop q = 0.1" = list(rule = "forwardstop", q = 0.1),
  "ForwardStop q = 0.2" = list(rule = "forwardstop", q = 0.2),
  "StrongStop q = 0.1" = list(rule = "strongstop", q = 0.1),
  "first p >= 0.1" = list(rule = "first", q = 0.1))
stop_rule <- get("stop_rule", asNamespace("quorlin"))
probs <- c(0.99, 0.999)

one <- function(x, cell, run_pl, key) {
  t0 <- proc.time()[[3]]
  f <- tail_start(x)
  t_q <- proc.time()[[3]] - t0
  # (StrongStop's status is not reported: its whole-sample checks are skipped)
  fs <- if (do_strong) tail_start(x, rule = "strongstop", light_families = character(0))
  cd <- f$candidates
  pts <- vapply(point_rules, function(r) {
    j <- stop_rule(cd$p.value, r$rule, r$q)
    if (j > nrow(cd)) c(NA, NA) else c(cd$n_tail[j], cd$alpha_ml[j])
  }, numeric(2))
  tq <- suppressWarnings(tail_quantile(f, probs))
  tqs <- if (do_strong) suppressWarnings(tail_quantile(fs, probs)) else
    data.frame(lower = c(NA, NA), upper = c(NA, NA))
  # other estimates at the same start: T at the start on the curve's grid,
  # the maximum-likelihood estimate, the generalised least squares level of
  # the start's test (the level reported before), the extended Pareto fit,
  # Hill's (k - 1 values above the start); whether the reported alpha and
  # the GLS level lie inside the range of T's estimates (and the reported
  # alpha inside that of the maximum-likelihood ones) at the start and up
  # to ten candidates above
  j <- which(cd$chosen)
  other <- if (length(j)) {
    rows <- seq(j, min(nrow(cd), j + 10))
    rng <- range(cd$alpha[rows])
    gls <- pareto_alpha(min(max(cd$fit_level[j], 0), 1))
    z <- sort(x[x >= f$threshold])
    hill <- (length(z) - 1) / sum(log(z[-1] / z[1]))
    c(T = cd$alpha[j], ml = cd$alpha_ml[j], gls = gls, epd = f$second_order$alpha, hill = hill,
      in_range = f$estimate[[1]] >= rng[1] - 1e-9 && f$estimate[[1]] <= rng[2] + 1e-9,
      ml_in_range = {
        r2 <- range(cd$alpha_ml[rows])
        f$estimate[[1]] >= r2[1] - 1e-9 && f$estimate[[1]] <= r2[2] + 1e-9
      },
      gls_in_range = gls >= rng[1] - 1e-9 && gls <= rng[2] + 1e-9)
  } else c(T = NA, ml = NA, gls = NA, epd = NA, hill = NA, in_range = NA, gls_in_range = NA,
           ml_in_range = NA)
  if (!do_strong) fs <- list(status = NA, n_tail = NA, estimate = NA, conf.int = c(NA, NA))
  # the interval at the chosen start alone, as reported before it was joined
  # with the exact intervals at the higher candidates
  old_ci <- if (is.finite(f$threshold)) {
    get("tail_alpha_at", asNamespace("quorlin"))(f$x[f$x >= f$threshold], f$threshold, 0.95,
                                                  f$level)$conf.int
  } else c(NA_real_, NA_real_)
  truth <- cell$quant(probs)
  res <- list(
    status = f$status, n_tail = f$n_tail, alpha = f$estimate[[1]],
    lower = f$conf.int[1], upper = f$conf.int[2], time = t_q,
    old_lower = old_ci[1], old_upper = old_ci[2],
    s_status = fs$status, s_n_tail = fs$n_tail, s_alpha = fs$estimate[[1]],
    s_lower = fs$conf.int[1], s_upper = fs$conf.int[2],
    rule_n_tail = pts[1, ], rule_alpha = pts[2, ],
    q_cover = tq$lower <= truth & truth <= tq$upper, q_est = tq$estimate,
    q_rel = tq$estimate / truth,
    qs_cover = tqs$lower <= truth & truth <= tqs$upper,
    other = other, reasons = paste(f$reasons$light$check, collapse = ","),
    pl_n_tail = NA, pl_alpha = NA, pl_time = NA)
  if (run_pl && have_pl) {
    pl <- pl_fit(x, key)
    res$pl_time <- pl[["time"]]
    res$pl_alpha <- pl[["alpha"]]
    res$pl_n_tail <- pl[["n_tail"]]
    res$pl_new <- attr(pl, "new")
    res$key <- key
  }
  res
}

# poweRlaw's estimate_xmin() on a sample, from the cache of earlier runs
# when the same sample (its key: size, cell, sample number) was fitted by
# the same version of poweRlaw: the peer does not change between runs of
# quorlin, and it costs ten times quorlin's time.
pl_cache_file <- "validation/cache/poweRlaw.rds"
pl_version <- if (have_pl) as.character(utils::packageVersion("poweRlaw")) else NA
pl_cache <- if (file.exists(pl_cache_file)) readRDS(pl_cache_file) else list()
if (!identical(pl_cache$version, pl_version)) pl_cache <- list(version = pl_version, fits = list())
pl_fit <- function(x, key) {
  hit <- pl_cache$fits[[key]]
  if (!is.null(hit)) return(structure(hit, new = FALSE))
  t0 <- proc.time()[[3]]
  e <- suppressWarnings(poweRlaw::estimate_xmin(poweRlaw::conpl$new(x)))
  fit <- c(alpha = e$pars - 1, n_tail = sum(x >= e$xmin), time = proc.time()[[3]] - t0)
  structure(fit, new = TRUE)
}

errors <- list()
run_cells <- function(n, R, R_pl) {
  # the cells on `cores` forked workers (one thread each)
  done <- parallel::mclapply(seq_along(cells), function(i) {
    nm <- names(cells)[i]
    cell <- cells[[nm]]
    errs <- list()
    rs <- lapply(seq_len(R), function(r) {
      set.seed(sample_seed(n, i, r))
      x <- cell$sim(n)
      key <- paste(n, nm, r, sep = "|")
      if (peer_only) {
        if (r > R_pl) return(NULL)
        pl <- pl_fit(x, key)
        return(list(pl_alpha = pl[["alpha"]], pl_n_tail = pl[["n_tail"]],
                    pl_time = pl[["time"]], pl_new = attr(pl, "new"), key = key))
      }
      tryCatch(one(x, cell, r <= R_pl, key), error = function(e) {
        # an error is a finding: count it, keep the sample, go on
        errs[[length(errs) + 1]] <<- list(n = n, cell = nm, sample = r,
                                          message = conditionMessage(e), x = x)
        NULL
      })
    })
    cat(sprintf("n = %5d  %-45s done (%.1f min)\n", n, nm,
                as.numeric(difftime(Sys.time(), t_start, units = "mins"))))
    list(results = rs, errors = errs)
  }, mc.cores = cores, mc.preschedule = FALSE)
  failed <- vapply(done, inherits, NA, "try-error")
  if (any(failed)) stop("a worker failed: ", done[[which(failed)[1]]])
  results <- lapply(done, function(d) Filter(Negate(is.null), d$results))
  names(results) <- names(cells)
  errors <<- c(errors, unlist(lapply(done, `[[`, "errors"), recursive = FALSE))
  # the peer's new fits into the cache
  for (rs in results) for (res in rs) {
    if (isTRUE(res$pl_new)) {
      pl_cache$fits[[res$key]] <<-
        c(alpha = res$pl_alpha, n_tail = res$pl_n_tail, time = res$pl_time)
    }
  }
  dir.create(dirname(pl_cache_file), showWarnings = FALSE, recursive = TRUE)
  saveRDS(pl_cache, pl_cache_file)
  results
}
# QUORLIN_TAIL_PEER_ONLY=1: only the peer's fits, into the cache
peer_only <- Sys.getenv("QUORLIN_TAIL_PEER_ONLY", "0") == "1"
if (peer_only) {
  for (m in c(n, ns_other[ns_other <= pl_max_n])) invisible(run_cells(m, if (m == n) R else R_other, if (m == n) R_pl else R_other))
  quit(save = "no")
}
if (!report_only) {
  results <- run_cells(n, R, R_pl)
  results_other <- lapply(ns_other, function(m) {
    run_cells(m, R_other, if (m <= pl_max_n) R_other else 0L)
  })
  names(results_other) <- ns_other

  # ---- timings at n = 5000 ------------------------------------------------------
  timing <- NULL
  set.seed(seed)
  for (r in seq_len(R_time)) {
    x <- cells[["lognormal body, Pareto 2.0 above 70%"]]$sim(5000)
    tq <- system.time(tail_start(x))[[3]]
    tp <- if (have_pl) system.time(poweRlaw::estimate_xmin(poweRlaw::conpl$new(x)))[[3]] else NA
    timing <- rbind(timing, data.frame(n = 5000, quorlin = tq, poweRlaw = tp))
  }

  # ---- paired speed against the build before ------------------------------------
  # QUORLIN_TAIL_BEFORE_LIB: a library holding the build before the change.
  # Each build times tail_start() (whole-sample checks included) on the same
  # seeded samples in a fresh R process, one thread, the two builds taking
  # turns, so that the load of the machine falls on both alike.
  before_lib <- Sys.getenv("QUORLIN_TAIL_BEFORE_LIB", "")
  speed <- NULL
  if (nzchar(before_lib)) {
    now_lib <- dirname(find.package("quorlin"))
    script <- tempfile(fileext = ".R")
    writeLines(c(
      "suppressPackageStartupMessages(library(quorlin)); options(quorlin.threads = 1L)",
      "a <- as.integer(commandArgs(TRUE)); n <- a[1]",
      "xs <- lapply(seq_len(a[3]), function(r) { set.seed(a[2] + r); k <- rbinom(1, n, 0.3)",
      "  c(qlnorm(runif(n - k) * 0.7), qlnorm(0.7) / runif(k)^(1 / 2)) })",
      "invisible(tail_start(xs[[1]]))",
      "cat(system.time(for (x in xs) tail_start(x))[[3]] / length(xs))"), script)
    time_in <- function(lib, m) {
      out <- system2(file.path(R.home("bin"), "Rscript"), c(script, m, seed, 8),
                     stdout = TRUE, env = sprintf("R_LIBS=%s", lib))
      as.numeric(utils::tail(out, 1))
    }
    for (m in c(300L, 1000L, 5000L)) for (rep in 1:3) {
      speed <- rbind(speed, data.frame(n = m, before = time_in(before_lib, m), now = time_in(now_lib, m)))
    }
  }

  # ---- summaries ------------------------------------------------------------------
  get <- function(rs, f) unlist(lapply(rs, function(r) r[[f]]))
  rmse <- function(e, a) sqrt(mean((e - a)^2, na.rm = TRUE))
  summarise_cells <- function(results, n, R, R_pl) do.call(rbind, lapply(names(cells), function(nm) {
    cell <- cells[[nm]]
    cell$k_true <- cell$k_share * n
    rs <- results[[nm]]
    a <- cell$alpha
    st <- get(rs, "status")
    found <- st != "not_found" & st != "too_few"
    est <- get(rs, "alpha")
    lo <- get(rs, "lower")
    hi <- get(rs, "upper")
    nt <- get(rs, "n_tail")
    plr <- seq_len(min(R_pl, R))
    has_pl <- have_pl && R_pl > 0
    qc <- do.call(rbind, lapply(rs, function(r) r$q_cover))
    qcs <- do.call(rbind, lapply(rs, function(r) r$qs_cover))
    oth <- function(nm) vapply(rs, function(r) as.numeric(r$other[[nm]]), 0)
    data.frame(
      rmse_T = if (is.finite(a)) rmse(oth("T"), a) else NA,
      rmse_ml = if (is.finite(a)) rmse(oth("ml"), a) else NA,
      rmse_gls = if (is.finite(a)) rmse(oth("gls"), a) else NA,
      rmse_epd = if (is.finite(a)) rmse(oth("epd"), a) else NA,
      rmse_hill = if (is.finite(a)) rmse(oth("hill"), a) else NA,
      in_range = mean(oth("in_range"), na.rm = TRUE),
      ml_in_range = mean(oth("ml_in_range"), na.rm = TRUE),
      gls_in_range = mean(oth("gls_in_range"), na.rm = TRUE),
      in_range_n = sum(!is.na(oth("in_range"))),
      cell = nm, group = cell$group, alpha = a, k_true = cell$k_true,
      found = mean(found), pareto = mean(st == "pareto"),
      not_distinguished = mean(st == "not_distinguished"),
      start_log2 = if (is.finite(cell$k_true)) median(log2(nt / cell$k_true), na.rm = TRUE) else NA,
      start_within2 = if (is.finite(cell$k_true)) mean(abs(log2(nt / cell$k_true)) <= 1, na.rm = TRUE) else NA,
      n_tail = median(nt, na.rm = TRUE),
      rmse = if (is.finite(a)) rmse(est, a) else NA,
      cover = if (is.finite(a)) mean(lo <= a & a <= hi, na.rm = TRUE) else NA,
      old_cover = if (is.finite(a)) mean(get(rs, "old_lower") <= a & a <= get(rs, "old_upper"), na.rm = TRUE) else NA,
      width = median(hi - lo, na.rm = TRUE),
      old_width = median(get(rs, "old_upper") - get(rs, "old_lower"), na.rm = TRUE),
      confident_small = if (!is.finite(a)) mean(st == "pareto" & hi < 10, na.rm = TRUE) else NA,
      s_found = mean(!is.na(get(rs, "s_n_tail"))),
      s_rmse = if (is.finite(a)) rmse(get(rs, "s_alpha"), a) else NA,
      s_cover = if (is.finite(a)) mean(get(rs, "s_lower") <= a & a <= get(rs, "s_upper"), na.rm = TRUE) else NA,
      q99_cover = mean(qc[, 1], na.rm = TRUE), q999_cover = mean(qc[, 2], na.rm = TRUE),
      q999_medrel = median(do.call(rbind, lapply(rs, function(r) r$q_rel))[, 2], na.rm = TRUE),
      s_q99_cover = mean(qcs[, 1], na.rm = TRUE), s_q999_cover = mean(qcs[, 2], na.rm = TRUE),
      # side by side with poweRlaw on its samples
      n = n, samples = length(rs),
      pl_samples = if (has_pl) length(plr) else 0,
      q_rmse_pl_samples = if (is.finite(a)) rmse(est[plr], a) else NA,
      pl_rmse = if (is.finite(a) && has_pl) rmse(get(rs[plr], "pl_alpha"), a) else NA,
      q_start_pl_samples = if (is.finite(cell$k_true)) median(log2(nt[plr] / cell$k_true), na.rm = TRUE) else NA,
      pl_start_log2 = if (is.finite(cell$k_true) && has_pl) median(log2(get(rs[plr], "pl_n_tail") / cell$k_true)) else NA,
      pl_alpha_light = if (!is.finite(a) && has_pl) median(get(rs[plr], "pl_alpha")) else NA,
      time = mean(get(rs, "time")), pl_time = if (has_pl) mean(get(rs[plr], "pl_time")) else NA,
      stringsAsFactors = FALSE)
  }))
  summ <- summarise_cells(results, n, R, R_pl)
  summ_other <- do.call(rbind, lapply(seq_along(ns_other), function(i) {
    m <- ns_other[i]
    summarise_cells(results_other[[i]], m, R_other, if (m <= pl_max_n) R_other else 0L)
  }))
  # pooled figures by group of cells and sample size
  by_size <- do.call(rbind, lapply(split(rbind(summ, summ_other), ~ n + group, drop = TRUE), function(d) {
    heavy <- is.finite(d$alpha[1])
    data.frame(n = d$n[1], group = d$group[1], cells = nrow(d), samples = sum(d$samples),
               found = mean(d$found), pareto = mean(d$pareto),
               start_log2 = if (all(is.na(d$start_log2))) NA else median(d$start_log2, na.rm = TRUE),
               rmse = if (heavy) mean(d$rmse, na.rm = TRUE) else NA,
               pl_rmse = if (heavy && any(is.finite(d$pl_rmse))) mean(d$pl_rmse, na.rm = TRUE) else NA,
               cover = if (heavy) mean(d$cover, na.rm = TRUE) else NA,
               q99_cover = mean(d$q99_cover, na.rm = TRUE),
               q999_cover = mean(d$q999_cover, na.rm = TRUE),
               confident_small = if (!heavy) mean(d$confident_small, na.rm = TRUE) else NA,
               time = mean(d$time), stringsAsFactors = FALSE)
  }))
  by_size <- by_size[order(by_size$n, match(by_size$group, unique(summ$group))), ]
  rownames(by_size) <- NULL
  rules <- do.call(rbind, lapply(names(point_rules), function(rn) {
    do.call(rbind, lapply(names(cells), function(nm) {
      cell <- cells[[nm]]
      cell$k_true <- cell$k_share * n
      rs <- results[[nm]]
      nt <- vapply(rs, function(r) r$rule_n_tail[[rn]], 0)
      al <- vapply(rs, function(r) r$rule_alpha[[rn]], 0)
      data.frame(rule = rn, cell = nm, group = cell$group,
                 found = mean(!is.na(nt)),
                 start_log2 = if (is.finite(cell$k_true)) median(log2(nt / cell$k_true), na.rm = TRUE) else NA,
                 rmse = if (is.finite(cell$alpha)) rmse(al, cell$alpha) else NA,
                 stringsAsFactors = FALSE)
    }))
  }))
  minutes <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))

  settings <- list(samples = R, samples_poweRlaw = if (have_pl) R_pl else 0, n = n,
                   n_other = ns_other, samples_other = R_other,
                   timing_samples = R_time, seed = seed, minutes = minutes, cores = cores,
                   poweRlaw = if (have_pl) as.character(utils::packageVersion("poweRlaw")) else NA,
                   B = 1000)
  # why clean Pareto tails (100 values or more) were not given "pareto": the
  # share of them failing each check, by sample size
  why <- function(res, m) {
    checks <- c("not found", "exponential", "interval", "whole", "cv", "lnorm", "weibull")
    per <- lapply(names(cells), function(nm) {
      cell <- cells[[nm]]
      if (!cell$group %in% c("pure Pareto", "spliced, 30% tail", "spliced, 5% tail") ||
          cell$k_share * m < 100) return(NULL)
      t(vapply(res[[nm]], function(r) {
        ch <- strsplit(r$reasons, ",", fixed = TRUE)[[1]]
        c(pareto = r$status == "pareto",
          stats::setNames(c(r$status %in% c("not_found", "too_few"), checks[-1] %in% ch), checks))
      }, logical(1 + length(checks))))
    })
    per <- do.call(rbind, per)
    if (is.null(per)) return(NULL)
    data.frame(n = m, samples = nrow(per), t(colMeans(per)), check.names = FALSE)
  }
  clean_why <- do.call(rbind, c(list(why(results, n)),
                                lapply(seq_along(ns_other), function(i) why(results_other[[i]], ns_other[i]))))
  out <- list(settings = settings, summary = summ, summary_other = summ_other, clean_why = clean_why,
              by_size = by_size, rules = rules, timing = timing, speed = speed,
              errors = lapply(errors, function(e) e[c("n", "cell", "sample", "message")]))
  old_rds <- if (file.exists("inst/validation/tail-start.rds")) readRDS("inst/validation/tail-start.rds")
# the times of the last full run, kept with this one so that a report
# remade from it (QUORLIN_TAIL_REPORT_ONLY) shows the same
time_before <- NULL
if (!is.null(old_rds)) {
  ob <- rbind(old_rds$summary[c("n", "time")], old_rds$summary_other[c("n", "time")])
  time_before <- tapply(ob$time, ob$n, mean)
}
out$time_before <- time_before
  dir.create("inst/validation", showWarnings = FALSE, recursive = TRUE)
  saveRDS(out, "inst/validation/tail-start.rds")
} else {
  # the report again from the saved summaries, with the real data run anew
  out <- readRDS("inst/validation/tail-start.rds")
  summ <- out$summary
  summ_other <- out$summary_other
  by_size <- out$by_size
  rules <- out$rules
  timing <- out$timing
  speed <- out$speed
  errors <- out$errors
  settings <- out$settings
  time_before <- out$time_before
  R <- settings$samples
  R_pl <- settings$samples_poweRlaw
  n <- settings$n
  ns_other <- settings$n_other
  R_other <- settings$samples_other
  minutes <- settings$minutes
}
full <- c(R = 60, R_pl = 10, R_other = 20)
reduced_note <- if (R < full[["R"]] || R_pl < full[["R_pl"]] || R_other < full[["R_other"]]) {
  sprintf(paste0("**A reduced run**: %d samples a cell at n = %d (poweRlaw on %d), %d at the other sizes, ",
                 "against %d, %d and %d in the full study (`make validate-tail`). Its percentages ",
                 "rest on few samples (a cell's coverage of 10 samples is uncertain by about 10 points) ",
                 "and are a check of direction, not the full measurement."),
          R, n, R_pl, R_other, full[["R"]], full[["R_pl"]], full[["R_other"]])
} else "The full study."
# the issue's targets for the interval's coverage rest on 200 samples a cell
# at n <= 1000 and 100 at 5000
if (R < 200 || (5000 %in% ns_other && R_other < 100)) {
  reduced_note <- c(reduced_note, "", sprintf(paste0(
    "**Smaller than the coverage targets' study**: %d samples a cell at n = %d and %d at the ",
    "other sizes, where the targets ask for 200 at n <= 1000 and 100 at 5000; a cell's coverage ",
    "here is uncertain by about %.0f points at n = %d and %.0f at the others."),
    R, n, R_other, 200 * sqrt(0.9 * 0.1 / R), n, 200 * sqrt(0.9 * 0.1 / R_other)))
}

# ---- the report -------------------------------------------------------------------
pct <- function(p) ifelse(is.na(p), "", sprintf("%.0f%%", 100 * p))
f2 <- function(v, d = 2) ifelse(is.na(v), "", formatC(v, format = "f", digits = d))
# (a bar inside a cell, as in "|Student t|", is escaped so as not to end it)
S <- summ
heavy <- S[is.finite(S$alpha), ]
light <- S[!is.finite(S$alpha), ]
rep_lines <- c(
  "# Where the tail starts: validation of tail_start() and tail_quantile()",
  "",
  sprintf("Written by `validation/tail-start.R` (`make validate-tail`). Seed %d; n = %d values per sample, %d samples per cell (poweRlaw's `estimate_xmin()` on the first %d of each, its default candidates, the continuous power law; fits of earlier runs on the same samples taken from validation/cache/); %.1f minutes of wall-clock time on %d cores, a cell a core at a time (nice -n 10, shared machine).",
          seed, n, R, settings$samples_poweRlaw, minutes, if (is.null(settings$cores)) 1L else settings$cores),
  "",
  "quorlin's columns are for the default, ForwardStop at q = 0.1; `s_` columns are StrongStop at q = 0.1. Start error: median of log2(values above the chosen start / values above the true start); `within 2x`: share of samples whose start is within a factor 2 of the truth. Alpha: rms error over the samples where a start was found; coverage of the 95% interval. Quantiles: coverage of the 95% intervals of the 99% and 99.9% quantiles (every sample; a row from the body when the start is too high for extrapolation). `found`: a start was found; `pareto`: status `\"pareto\"` (not only found but told apart from a light tail).",
  "",
  sprintf("Errors: %d of %d samples (%s).", length(errors),
          (R + R_other * length(ns_other)) * length(cells),
          if (length(errors)) paste(unique(vapply(errors, function(e) e$message, "")), collapse = "; ") else "none"),
  "",
  "## Heavy tails",
  "",
  md_table(data.frame(cell = heavy$cell, found = pct(heavy$found), pareto = pct(heavy$pareto),
                      `start log2` = f2(heavy$start_log2), `within 2x` = pct(heavy$start_within2),
                      `alpha rmse` = f2(heavy$rmse, 3), `alpha cover` = pct(heavy$cover),
                      `q99 cover` = pct(heavy$q99_cover), `q99.9 cover` = pct(heavy$q999_cover),
                      `q99.9 est/true` = f2(heavy$q999_medrel),
                      `s_ rmse` = f2(heavy$s_rmse, 3), `s_ cover` = pct(heavy$s_cover),
                      `s_ q99.9 cover` = pct(heavy$s_q999_cover), check.names = FALSE)),
  "",
  if (all(is.na(heavy$s_cover)))
    sprintf("Pooled over the heavy-tailed cells: alpha coverage %s, 99%% quantile coverage %s, 99.9%% quantile coverage %s (StrongStop not run).",
            pct(mean(heavy$cover, na.rm = TRUE)), pct(mean(heavy$q99_cover, na.rm = TRUE)),
            pct(mean(heavy$q999_cover, na.rm = TRUE)))
  else
  sprintf("Pooled over the heavy-tailed cells: alpha coverage %s (StrongStop %s), 99%% quantile coverage %s, 99.9%% quantile coverage %s (StrongStop %s and %s).",
          pct(mean(heavy$cover, na.rm = TRUE)), pct(mean(heavy$s_cover, na.rm = TRUE)),
          pct(mean(heavy$q99_cover, na.rm = TRUE)), pct(mean(heavy$q999_cover, na.rm = TRUE)),
          pct(mean(heavy$s_q99_cover, na.rm = TRUE)), pct(mean(heavy$s_q999_cover, na.rm = TRUE))),
  "",
  "## Side by side with poweRlaw (same samples)",
  "",
  md_table(data.frame(cell = heavy$cell, samples = heavy$pl_samples,
                      `quorlin start log2` = f2(heavy$q_start_pl_samples),
                      `poweRlaw start log2` = f2(heavy$pl_start_log2),
                      `quorlin alpha rmse` = f2(heavy$q_rmse_pl_samples, 3),
                      `poweRlaw alpha rmse` = f2(heavy$pl_rmse, 3),
                      `quorlin s` = f2(heavy$time, 3), `poweRlaw s` = f2(heavy$pl_time, 2),
                      check.names = FALSE)),
  "",
  sprintf("Mean over the heavy-tailed cells of the rms error on poweRlaw's samples: quorlin %s, poweRlaw %s; quorlin is at least as accurate in %d of %d cells.",
          f2(mean(heavy$q_rmse_pl_samples, na.rm = TRUE), 3), f2(mean(heavy$pl_rmse, na.rm = TRUE), 3),
          sum(heavy$q_rmse_pl_samples <= heavy$pl_rmse, na.rm = TRUE), sum(is.finite(heavy$pl_rmse))),
  "",
  "## Other sample sizes",
  "",
  sprintf("The same cells at n = %s, %d samples each (poweRlaw side by side up to n = %d, on every sample); pooled by group of cells, with n = %d from the tables above. Start error and `found` as above; rms error and coverage are means over the group's cells.",
          paste(ns_other, collapse = " and "), R_other, pl_max_n, n),
  "",
  md_table(data.frame(n = by_size$n, group = by_size$group, samples = by_size$samples,
                      found = pct(by_size$found), pareto = pct(by_size$pareto),
                      `start log2` = f2(by_size$start_log2),
                      `alpha rmse` = f2(by_size$rmse, 3), `poweRlaw rmse` = f2(by_size$pl_rmse, 3),
                      `alpha cover` = pct(by_size$cover), `q99 cover` = pct(by_size$q99_cover),
                      `q99.9 cover` = pct(by_size$q999_cover),
                      `light: pareto, upper alpha < 10` = pct(by_size$confident_small),
                      `quorlin s` = f2(by_size$time, 3), check.names = FALSE)),
  "",
  "## Light tails",
  "",
  md_table(data.frame(cell = light$cell, `no tail found` = pct(1 - light$found),
                      `not distinguished` = pct(light$not_distinguished),
                      `status pareto` = pct(light$pareto),
                      `pareto with upper alpha < 10` = pct(light$confident_small),
                      `q99 cover` = pct(light$q99_cover), `q99.9 cover` = pct(light$q999_cover),
                      `poweRlaw median alpha` = f2(light$pl_alpha_light),
                      check.names = FALSE)),
  "",
  if (!is.null(out$clean_why)) c(
    "## Clean Pareto tails not given \"pareto\": why",
    "",
    "The clean Pareto tails of 100 values or more (pure Pareto samples, and the spliced cells where the tail holds 100 values or more) at each size: the share given \"pareto\", and the share failing each check (a sample can fail several): no start found, the exponential tail not rejected, the interval reaching above 20, a whole-sample fit describing the tail as well (`whole`), the coefficient-of-variation test rejecting a Pareto tail (`CV`), and the truncated lognormal or Weibull tail not clearly worse (a check where the tail is at most 80% of the sample).",
    "",
    md_table(data.frame(n = out$clean_why$n, samples = out$clean_why$samples,
                        pareto = pct(out$clean_why$pareto),
                        `not found` = pct(out$clean_why[["not found"]]),
                        exponential = pct(out$clean_why$exponential),
                        interval = pct(out$clean_why$interval), whole = pct(out$clean_why$whole), CV = pct(out$clean_why$cv),
                        lognormal = pct(out$clean_why$lnorm), Weibull = pct(out$clean_why$weibull),
                        check.names = FALSE)),
    ""),
  "## Stopping rules compared (same p-values, point estimates)",
  "",
  md_table({
    ag <- do.call(rbind, lapply(split(rules, rules$rule), function(d) {
      h <- d[d$group != "light", ]
      l <- d[d$group == "light", ]
      data.frame(rule = d$rule[1],
                 `found (heavy)` = pct(mean(h$found)),
                 `median start log2 (spliced, pure)` = f2(median(h$start_log2, na.rm = TRUE)),
                 `mean alpha rmse (heavy)` = f2(mean(h$rmse, na.rm = TRUE), 3),
                 `found (light)` = pct(mean(l$found)), check.names = FALSE)
    }))
    ag[match(names(point_rules), ag$rule), ]
  }),
  "",
  "## Speed at n = 5000 (lognormal body, Pareto 2 above 70%)",
  "",
  md_table(data.frame(sample = seq_len(nrow(timing)), `quorlin s` = f2(timing$quorlin, 3),
                      `poweRlaw s` = f2(timing$poweRlaw, 2),
                      ratio = f2(timing$poweRlaw / timing$quorlin, 0), check.names = FALSE)),
  "",
  sprintf("Median ratio: %s times faster (tail_start() includes its %d replicates for the interval; poweRlaw gives no interval without a further bootstrap).",
          f2(median(timing$poweRlaw / timing$quorlin), 0), settings$B),
  if (!is.null(speed)) c(
    "",
    "## Speed against the build before (paired)",
    "",
    "Seconds per call of `tail_start()` with its whole-sample checks, one thread, mean over 8 samples (a lognormal body with a Pareto 2 tail above its 70% quantile), each build in a fresh R process, the two builds taking turns, three rounds per size (`QUORLIN_TAIL_BEFORE_LIB`).",
    "",
    md_table({
      sp <- do.call(rbind, lapply(split(speed, speed$n), function(d) data.frame(
        n = d$n[1], before = f2(median(d$before), 3), now = f2(median(d$now), 3),
        `now / before` = f2(median(d$now / d$before), 2), check.names = FALSE)))
      sp
    })))
# ---- real data ------------------------------------------------------------------
data_of <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e)
  base::get(name, envir = e)
}
real_sets <- list(
  "Danish fire (fitdistrplus danishuni)" = function() data_of("danishuni", "fitdistrplus")$Loss,
  "Secura Re (ReIns secura)" = function() data_of("secura", "ReIns")$size,
  "Norwegian fire (ReIns norwegianfire)" = function() data_of("norwegianfire", "ReIns")$size,
  "moby word counts (poweRlaw moby)" = function() data_of("moby", "poweRlaw"),
  "US cities (poweRlaw population)" = function() data_of("population", "poweRlaw"),
  "rivers (datasets)" = function() datasets::rivers)
real_one <- function(x) {
  x <- as.numeric(x)
  n <- length(x)
  t0 <- proc.time()[[3]]
  ts <- tail_start(x)
  t_q <- proc.time()[[3]] - t0
  tq <- suppressWarnings(tail_quantile(ts, probs))
  out <- list(n = n, status = ts$status, reasons = paste(ts$reasons$light$check, collapse = ", "),
              k = ts$n_tail, u = ts$threshold, alpha = ts$estimate[[1]],
              lo = ts$conf.int[1], hi = ts$conf.int[2], epd = ts$second_order$alpha,
              lr = ts$alternatives, fits = ts$light$fits, q = tq, hill = NA, fpot = NA, fpot_q = c(NA, NA),
              pl = NA, pl_k = NA, pl_q = c(NA, NA), time = t_q, pl_time = NA,
              emp = unname(stats::quantile(x, probs, type = 7)))
  if (is.finite(ts$threshold)) {
    z <- sort(x[x >= ts$threshold])
    out$hill <- (length(z) - 1) / sum(log(z[-1] / z[1]))
    if (requireNamespace("evd", quietly = TRUE)) {
      # the generalised Pareto fit to the excesses of the values at or above
      # the start (fpot counts values above its threshold: just below it)
      th <- ts$threshold * (1 - 1e-9)
      g <- tryCatch(suppressWarnings(evd::fpot(x, th, model = "gpd", std.err = FALSE)),
                    error = function(e) NULL)
      if (!is.null(g)) {
        sc <- g$estimate[["scale"]]
        xi <- g$estimate[["shape"]]
        rate <- sum(x > th) / n
        out$fpot <- 1 / xi
        out$fpot_q <- th + sc / xi * ((rate / (1 - probs))^xi - 1)
      }
    }
  }
  if (have_pl) {
    t0 <- proc.time()[[3]]
    m <- poweRlaw::conpl$new(x)
    # (candidates up to the largest value: its default stops at 1e5)
    e <- suppressWarnings(poweRlaw::estimate_xmin(m, xmax = 2 * max(x)))
    out$pl_time <- proc.time()[[3]] - t0
    out$pl <- e$pars - 1
    out$pl_k <- sum(x >= e$xmin)
    out$pl_q <- e$xmin * (out$pl_k / (n * (1 - probs)))^(1 / out$pl)
  }
  out
}
real_lines <- character(0)
if (do_real) {
  real <- lapply(names(real_sets), function(nm) {
    cat(sprintf("real data: %s\n", nm))
    tryCatch(real_one(real_sets[[nm]]()), error = function(e) {
      cat(sprintf("  error: %s\n", conditionMessage(e)))
      NULL
    })
  })
  names(real) <- names(real_sets)
  real <- Filter(Negate(is.null), real)
  sg <- function(v) ifelse(is.na(v), "", format(signif(v, 3)))
  inside <- function(v, lo, hi) ifelse(is.na(v) | is.na(lo), "", ifelse(lo <= v & v <= hi, "in", "out"))
  real_lines <- c(
    "## Real data beside the peers",
    "",
    "quorlin's start (values at or above it), status (and the checks that failed), alpha with its 95% interval, and at the same start: Hill's estimate, the extended Pareto fit, `evd::fpot`'s generalised Pareto fit (1 / shape); poweRlaw's `estimate_xmin()` at its own start (continuous power law; values at or above it). The likelihood-ratio tests at the start: log-likelihood ratio against the lognormal and the Weibull tail truncated at the start (positive favours the Pareto tail) and Vuong's two-sided p-value; and the log-likelihood ratios over the values above the start against the gamma, lognormal and Weibull distributions fitted to the whole sample (the Pareto tail is preferred above log(k) / 2).",
    "",
    md_table(data.frame(
      data = names(real), n = vapply(real, function(r) r$n, 0),
      start = vapply(real, function(r) sprintf("%s (%s)", sg(r$u), r$k), ""),
      status = vapply(real, function(r) if (nzchar(r$reasons)) sprintf("%s (%s)", r$status, r$reasons) else r$status, ""),
      alpha = vapply(real, function(r) sprintf("%s (%s-%s)", sg(r$alpha), sg(r$lo), sg(r$hi)), ""),
      Hill = vapply(real, function(r) sg(r$hill), ""),
      `extended Pareto` = vapply(real, function(r) sg(r$epd), ""),
      fpot = vapply(real, function(r) sg(r$fpot), ""),
      poweRlaw = vapply(real, function(r) sprintf("%s (%s)", sg(r$pl), r$pl_k), ""),
      `LR lognormal` = vapply(real, function(r) sprintf("%s (p %s)", sg(r$lr$loglik_ratio[1]), sg(r$lr$p.value[1])), ""),
      `LR Weibull` = vapply(real, function(r) sprintf("%s (p %s)", sg(r$lr$loglik_ratio[2]), sg(r$lr$p.value[2])), ""),
      `LR whole-sample gamma, lognormal, Weibull` = vapply(real, function(r) {
        if (is.null(r$fits) || !nrow(r$fits)) "" else paste(vapply(r$fits$loglik_ratio, sg, ""), collapse = ", ")
      }, ""),
      `quorlin s` = vapply(real, function(r) f2(r$time, 2), ""),
      `poweRlaw s` = vapply(real, function(r) f2(r$pl_time, 1), ""),
      check.names = FALSE)),
    "",
    "The 99.9% quantile: quorlin's estimate and 95% interval, and each peer's estimate with whether it lies inside that interval (poweRlaw: Weissman's formula at its start and alpha; fpot: the generalised Pareto quantile at quorlin's start; empirical: type 7).",
    "",
    md_table(data.frame(
      data = names(real),
      quorlin = vapply(real, function(r) sprintf("%s (%s-%s)", sg(r$q$estimate[2]), sg(r$q$lower[2]), sg(r$q$upper[2])), ""),
      poweRlaw = vapply(real, function(r) sprintf("%s %s", sg(r$pl_q[2]), inside(r$pl_q[2], r$q$lower[2], r$q$upper[2])), ""),
      fpot = vapply(real, function(r) sprintf("%s %s", sg(r$fpot_q[2]), inside(r$fpot_q[2], r$q$lower[2], r$q$upper[2])), ""),
      empirical = vapply(real, function(r) sprintf("%s %s", sg(r$emp[2]), inside(r$emp[2], r$q$lower[2], r$q$upper[2])), ""),
      check.names = FALSE)))
}

# ---- against the targets ------------------------------------------------------
all_s <- rbind(summ, summ_other)
hv <- all_s[is.finite(all_s$alpha), ]
lt <- all_s[!is.finite(all_s$alpha), ]
cover_by_n <- tapply(hv$cover, hv$n, mean, na.rm = TRUE)
old_cover_by_n <- if (!is.null(hv$old_cover)) tapply(hv$old_cover, hv$n, mean, na.rm = TRUE)
pure <- hv[hv$group == "pure Pareto", ]
big <- hv[hv$n >= 1000, ]
clean <- all_s[all_s$group %in% c("pure Pareto", "spliced, 30% tail", "spliced, 5% tail") &
                 all_s$k_true >= 100, ]
stretched <- lt[lt$n >= 1000 & grepl("^Weibull shape 0|^lognormal sdlog", lt$cell), ]
time_now <- tapply(all_s$time, all_s$n, mean)
plc <- summ[is.finite(summ$alpha) & is.finite(summ$pl_rmse), ]
wsum <- function(v, w) sum(v * w, na.rm = TRUE) / sum(w[!is.na(v)])
target_lines <- c(
  "## Against the targets",
  "",
  md_table(data.frame(
    measure = c("alpha rms error at most poweRlaw's (cells at n = 1000, poweRlaw's samples)",
                sprintf("alpha coverage, pooled over the heavy cells at n = %s", names(cover_by_n)),
                "alpha coverage, lowest cell at n >= 1000",
                sprintf("alpha coverage of the interval before the start's uncertainty was joined, pooled at n = %s", names(old_cover_by_n)),
                "the same, lowest cell at n >= 1000",
                "median interval width in the pure Pareto cells, against the interval before (mean ratio over cells and sizes)",
                "alpha inside the range of its own estimates (T at the start and the ten candidates above)",
                "alpha inside the range of the maximum-likelihood estimates there",
                "the level reported before (GLS of T) inside the range of T's estimates",
                "Weibull shape < 1 and lognormal samples given \"pareto\", n >= 1000",
                "clean Pareto tails of 100+ values given \"pareto\"",
                "clean Pareto tails of 100+ values found",
                sprintf("seconds per sample at n = %s (before: the last full run)", names(time_now))),
    value = c(sprintf("%d of %d", sum(plc$q_rmse_pl_samples <= plc$pl_rmse, na.rm = TRUE), nrow(plc)),
              pct(cover_by_n),
              sprintf("%s (%s)", pct(min(big$cover, na.rm = TRUE)), big$cell[which.min(big$cover)][1]),
              pct(old_cover_by_n),
              sprintf("%s (%s)", pct(min(big$old_cover, na.rm = TRUE)), big$cell[which.min(big$old_cover)][1]),
              sprintf("%s x (%s)", f2(mean(pure$width / pure$old_width), 3),
                      paste(sprintf("n = %d: %s", pure$n, f2(pure$width / pure$old_width, 2)), collapse = ", ")),
              pct(wsum(all_s$in_range, all_s$in_range_n)),
              pct(wsum(all_s$ml_in_range, all_s$in_range_n)),
              pct(wsum(all_s$gls_in_range, all_s$in_range_n)),
              pct(wsum(stretched$pareto, stretched$samples)),
              pct(wsum(clean$pareto, clean$samples)),
              pct(wsum(clean$found, clean$samples)),
              sprintf("%s (%s)", f2(time_now, 3),
                      if (is.null(time_before)) "" else f2(time_before[names(time_now)], 3))),
    check.names = FALSE)),
  "",
  "Seconds per sample are wall-clock times of `tail_start()` with its whole-sample checks on a machine shared by several jobs; the times before come from the last full run (whatever its build and machine) and are not a paired comparison; the section \"Speed against the build before\" is, where the run had a build to pair with.",
  "",
  "The reported alpha is that of T over the tail's pairs, T at the start itself, so it lies inside the range of T's estimates along its tail by construction; the next row measures it against the maximum-likelihood estimates there, and the row after the level reported before, a generalised least squares fit across T's estimates.",
  "",
  "## Estimators at the same start",
  "",
  "Rms error of alpha, mean over the heavy cells of each size (the start chosen by the default rule): the reported estimate (T over the tail), the maximum-likelihood estimate at the same start, the generalised least squares level of T reported before, the extended Pareto fit (second-order, rho = -1), Hill's estimate, and poweRlaw at its own start (where run).",
  "",
  md_table({
    e <- do.call(rbind, lapply(split(hv, hv$n), function(d) data.frame(
      n = d$n[1], cells = nrow(d), `reported (T)` = f2(mean(d$rmse, na.rm = TRUE), 3),
      `maximum likelihood` = f2(mean(d$rmse_ml, na.rm = TRUE), 3),
      `GLS level (before)` = f2(mean(d$rmse_gls, na.rm = TRUE), 3),
      `extended Pareto` = f2(mean(d$rmse_epd, na.rm = TRUE), 3),
      Hill = f2(mean(d$rmse_hill, na.rm = TRUE), 3),
      poweRlaw = f2(if (any(is.finite(d$pl_rmse))) mean(d$pl_rmse, na.rm = TRUE) else NA, 3),
      check.names = FALSE)))
    e
  }),
  "",
  "Second-order cells (Burr and |t|) at each size: coverage and rms error of the reported alpha.",
  "",
  md_table({
    so <- hv[hv$group == "Pareto-type", ]
    data.frame(n = so$n, cell = so$cell, found = pct(so$found), pareto = pct(so$pareto),
               `alpha rmse` = f2(so$rmse, 3), `extended Pareto rmse` = f2(so$rmse_epd, 3),
               `alpha cover` = pct(so$cover), check.names = FALSE)
  }),
  "",
  "Light and stretched tails at each size: the share given status \"pareto\".",
  "",
  md_table(data.frame(n = lt$n, cell = lt$cell, samples = lt$samples, found = pct(lt$found),
                      pareto = pct(lt$pareto), check.names = FALSE)),
  "",
  "Alpha coverage by cell at each size: the interval reported (joined with the exact intervals at the higher candidates, down to a quarter of the values) and the interval at the chosen start alone, as reported before; the median width of each.",
  "",
  md_table(data.frame(n = hv$n, cell = hv$cell, samples = hv$samples, cover = pct(hv$cover),
                      `cover before` = pct(hv$old_cover), width = f2(hv$width, 3),
                      `width before` = f2(hv$old_width, 3), check.names = FALSE)))
rep_lines <- append(rep_lines, c(reduced_note, "", target_lines, ""), after = 8)
if (length(real_lines)) rep_lines <- c(rep_lines, "", real_lines)
writeLines(rep_lines, "validation/TAIL-START.md")
cat(sprintf("written validation/TAIL-START.md (%.1f minutes)\n", minutes))
