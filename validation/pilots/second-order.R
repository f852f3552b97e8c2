# Pilot (not a target measurement): which allowance for second-order bias
# should alpha's interval make? On the samples of validation/tail-start.R
# (its cells and seeds) at n = 300, 1000 and 5000, and on samples of
# another seed, alpha's 95% interval at the chosen start built as:
#   without:   T's interval and the exact interval of a Pareto tail only;
#   rho = -1:  with the extended Pareto fit at rho = -1 (at the level
#              2 conf.level - 1), the allowance before;
#   always:    with the fits at rho = -1 and rho = -1/2;
#   better:    with the fit at rho = -1 and the one at rho = -1/2 where its
#              likelihood is the higher;
#   p < a:     with the fit at rho = -1, and the one at rho = -1/2 where its
#              likelihood-ratio test of delta = 0 rejects at a;
#   p < 0.2, se <= 0.4: and the standard error of its log alpha is at most
#              0.4 (the package).
# with the ratio of the interval's upper to its lower end.
# Writes validation/pilots/SECOND-ORDER.md.
#   QUORLIN_PILOT_CORES=8 Rscript validation/pilots/second-order.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
cores <- as.integer(Sys.getenv("QUORLIN_PILOT_CORES", "2"))
t0 <- Sys.time()
ns <- asNamespace("quorlin")
have_pl <- FALSE
R_at <- c(`300` = 20L, `1000` = 60L, `5000` = 20L)
levels_p <- c(0.1, 0.2, 0.3)

run_seed <- function(study_seed) {
  seed <<- study_seed
  source("validation/tail-cells.R", local = FALSE)
  over_heavy_samples(R_at, cores, function(x, i, n, r) {
      a <- cells[[i]]$alpha
      f <- tail_start(x, light_families = character(0))
      if (!is.finite(f$threshold)) return(NULL)
      u <- f$threshold
      z <- x[x >= u]
      ly <- ns$tail_log_ratios(z, u)
      ly <- ly[ly > 0]
      k <- length(ly)
      S <- sum(ly)
      ll0 <- k * log(k / S) - (k / S + 1) * S
      lv <- f$level
      zq <- stats::qnorm(0.975)
      t_int <- ns$pareto_alpha(pmin(pmax(lv[["value"]] + c(1, -1) * zq * lv[["se"]], 0), 1))
      exact <- stats::qgamma(c(0.025, 0.975), k) / S
      core <- range(exact, t_int, f$estimate)
      fits <- lapply(c(-1, -1 / 2), function(rho) {
        e <- ns$epd_fit(ly, rho)
        if (is.null(e) || !is.finite(e$se_log)) return(NULL)
        e$int <- e$alpha * exp(c(-1, 1) * stats::qnorm(0.95) * e$se_log)
        e$p <- stats::pchisq(2 * max(e$loglik - ll0, 0), 1, lower.tail = FALSE)
        e
      })
      e1 <- fits[[1]]
      e2 <- fits[[2]]
      better <- !is.null(e2) && (is.null(e1) || e2$loglik > e1$loglik)
      ints <- list(without = core, `rho = -1` = range(core, e1$int),
                   always = range(core, e1$int, e2$int),
                   better = range(core, if (better) e2$int else e1$int))
      for (lp in levels_p) {
        ints[[sprintf("p < %g", lp)]] <- range(core, e1$int, if (!is.null(e2) && e2$p < lp) e2$int)
      }
      ints[["p < 0.2, se <= 0.4"]] <- range(core, e1$int,
                                             if (!is.null(e2) && e2$p < 0.2 && e2$se_log <= 0.4) e2$int)
      out <- data.frame(seed = study_seed, n = n, cell = names(cells)[i], stringsAsFactors = FALSE)
      ints[["reported"]] <- f$conf.int
      for (v in names(ints)) {
        out[[v]] <- ints[[v]][1] <= a && a <= ints[[v]][2]
        out[[paste0("w:", v)]] <- ints[[v]][2] / ints[[v]][1]
      }
      out
  })
}
d <- rbind(run_seed(20261217L), run_seed(777L))
variants <- setdiff(names(d), c("seed", "n", "cell", grep("^w:", names(d), value = TRUE)))

pct <- function(v) sprintf("%.1f%%", 100 * v)
cells_cov <- aggregate(d[variants], d[c("seed", "n", "cell")], mean)
rows <- do.call(rbind, lapply(c(20261217L, 777L), function(sd) {
  do.call(rbind, lapply(variants, function(v) {
    cc <- cells_cov[cells_cov$seed == sd, ]
    pooled <- tapply(cc[[v]], cc$n, mean)
    big <- cc[cc$n >= 1000, ]
    t4 <- cc[grepl("4 df", cc$cell), ]
    data.frame(seed = sd, interval = v,
               pooled = paste(pct(pooled), collapse = " / "),
               `lowest, n >= 1000` = pct(min(big[[v]])),
               `cells below 85%, n >= 1000` = sum(big[[v]] < 0.85),
               `|t4| at 1000 / 5000` = paste(pct(t4[[v]][order(t4$n)][t4$n[order(t4$n)] >= 1000]), collapse = " / "),
               `upper / lower, 90% quantile` = paste(sprintf("%.1f", tapply(d[d$seed == sd, paste0("w:", v)], d$n[d$seed == sd], stats::quantile, 0.9)), collapse = " / "),
               `largest` = paste(sprintf("%.0f", tapply(d[d$seed == sd, paste0("w:", v)], d$n[d$seed == sd], max)), collapse = " / "),
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
}))
minutes <- as.numeric(difftime(Sys.time(), t0, units = "mins"))
lines <- c(
  "# Pilot: the allowance for second-order bias in alpha's interval",
  "",
  sprintf("Written by `validation/pilots/second-order.R` on the samples of `validation/tail-start.R` (its cells and sample seeds, study seed 20261217) and on samples of study seed 777 (%s samples per heavy cell at n = %s); %.1f minutes on %d cores. A pilot, not a target measurement. `reported` is the package's interval (the rule `p < 0.2, se <= 0.4`).",
          paste(R_at, collapse = ", "), paste(names(R_at), collapse = ", "), minutes, cores),
  "",
  "Coverage of alpha's 95% interval: pooled over the heavy cells at n = 300 / 1000 / 5000 (the target is 92-97% at each), the lowest cell at n >= 1000 and how many cells fall below 85% there (the target: none), the |Student t| cell with 4 degrees of freedom (second-order parameter -1/2), and the ratio of the interval's upper end to its lower end over the heavy samples at each n (its 90% quantile and its largest).",
  "",
  md_table(rows),
  "")
writeLines(lines, "validation/pilots/SECOND-ORDER.md")
cat("written validation/pilots/SECOND-ORDER.md\n")
