# Quick check of size and coverage of tail_test() in the in-family cells at
# one n (own family only), from the R code of this tree on an installed
# quorlin: K=200 N=200 CORES=2 Rscript validation/check-size.R
suppressPackageStartupMessages(library(quorlin))
ns <- asNamespace("quorlin")
env <- new.env(parent = ns)
sys.source("R/calibrate.R", envir = env)
options(quorlin.threads = 1L)
ratio <- as.numeric(Sys.getenv("RATIO", "0"))
if (ratio > 0) assign("test_floor", function(family, n) {
  if (n < env$asymptotic_n[[family]]) env$boot_min[[family]] else max(env$normal_min[[family]], ceiling(n / ratio))
}, envir = env)
R <- as.integer(Sys.getenv("K", "200")); n <- as.integer(Sys.getenv("N", "200"))
cores <- as.integer(Sys.getenv("CORES", "2"))
fams <- strsplit(Sys.getenv("FAMS", "gamma,lnorm,pareto"), ",")[[1]]
cells <- rbind(data.frame(family = "gamma", param = c(0.5, 2, 5)),
  data.frame(family = "lnorm", param = c(0.5, 1, 1.5)),
  data.frame(family = "pareto", param = c(0.8, 1.5, 3)))
cells <- cells[cells$family %in% fams, ]
RNGkind("L'Ecuyer-CMRG"); set.seed(4242)
t0 <- Sys.time()
out <- do.call(rbind, lapply(seq_len(nrow(cells)), function(i) {
  f <- cells$family[i]; p <- cells$param[i]
  res <- parallel::mclapply(seq_len(R), function(j) {
    x <- env$simulate_family(n, f, p)
    t <- env$run_test(x, f, 0.95, 199L, 1L, "x")
    r <- get("routines", env)[[f]]
    lv <- pmin(pmax(t$level[["value"]] + c(-1, 1) * qnorm(0.975) * t$level[["se"]], 0), 1)
    cin <- sort(r$to_param(lv))
    c(p = t$p.value, stat = t$statistic[[1]], df = t$parameter[[1]], cov = t$conf.int[1] <= p && p <= t$conf.int[2],
      cov_normal = cin[1] <= p && p <= cin[2])
  }, mc.cores = cores, mc.set.seed = TRUE)
  m <- do.call(rbind, res)
  data.frame(n = n, family = f, param = p, samples = R, size = mean(m[, "p"] < 0.05),
             size10 = mean(m[, "p"] < 0.1), mean_stat_over_df = mean(m[, "stat"] / m[, "df"]), df = mean(m[, "df"]), coverage = mean(m[, "cov"]),
             coverage_normal = mean(m[, "cov_normal"]))
}))
print(out, digits = 3)
cat("minutes:", as.numeric(difftime(Sys.time(), t0, units = "mins")), "\n")
