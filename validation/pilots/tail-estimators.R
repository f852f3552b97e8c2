# Pilot: alpha at the chosen start (maximum likelihood, its interval
# joined with the extended Pareto fit's), the likelihood-ratio tests
# against lognormal and Weibull tails, and a variant whose start moves up
# to the first candidate where those tests do not prefer an alternative.
# Seeded; a few minutes on one core.
#   QUORLIN_PILOT_R=20 QUORLIN_PILOT_NS=300,1000 Rscript validation/pilots/tail-estimators.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
ns_env <- asNamespace("quorlin")
R <- as.integer(Sys.getenv("QUORLIN_PILOT_R", "20"))
ns <- as.integer(strsplit(Sys.getenv("QUORLIN_PILOT_NS", "300,1000"), ",")[[1]])
set.seed(20261217)
rburr <- function(n, c, k) ((1 - runif(n))^(-1 / k) - 1)^(1 / c)
spl <- function(n, a, sh) { k <- rbinom(1, n, sh); c(qlnorm(runif(n - k) * (1 - sh)), qlnorm(1 - sh) / runif(k)^(1 / a)) }
cells <- list(
  "lnorm body, P2 above 70%" = list(a = 2, sim = function(n) spl(n, 2, .3)),
  "lnorm body, P1.2 above 70%" = list(a = 1.2, sim = function(n) spl(n, 1.2, .3)),
  "lnorm body, P2 above 95%" = list(a = 2, sim = function(n) spl(n, 2, .05)),
  "Pareto 1.2" = list(a = 1.2, sim = function(n) 1 / runif(n)^(1 / 1.2)),
  "Pareto 3" = list(a = 3, sim = function(n) 1 / runif(n)^(1 / 3)),
  "Burr 2, 0.75" = list(a = 1.5, sim = function(n) rburr(n, 2, 0.75)),
  "Burr 3, 1" = list(a = 3, sim = function(n) rburr(n, 3, 1)),
  "|t2|" = list(a = 2, sim = function(n) abs(rt(n, 2))),
  "|t4|" = list(a = 4, sim = function(n) abs(rt(n, 4))),
  "Weibull 0.5" = list(a = Inf, sim = function(n) rweibull(n, 0.5)),
  "Weibull 0.7" = list(a = Inf, sim = function(n) rweibull(n, 0.7)),
  "Weibull 0.8" = list(a = Inf, sim = function(n) rweibull(n, 0.8)),
  "lognormal 1" = list(a = Inf, sim = function(n) rlnorm(n)))
rows <- list()
t0 <- Sys.time()
for (n in ns) for (nm in names(cells)) for (r in seq_len(R)) {
  x <- cells[[nm]]$sim(n)
  f <- tail_start(x)
  cd <- f$candidates
  j <- which(cd$chosen)
  rec <- data.frame(n = n, cell = nm, a = cells[[nm]]$a, status = f$status, k = f$n_tail,
                    est = f$estimate[[1]], lo = f$conf.int[1], hi = f$conf.int[2],
                    T_start = if (length(j)) cd$alpha[j] else NA,
                    kB = NA, estB = NA, loB = NA, hiB = NA, statusB = NA)
  if (length(j)) {
    # variant B: move up while an alternative is preferred
    other <- f$reasons$code[!f$reasons$code %in% c("few", "lnorm", "weibull")]
    jb <- NA
    for (i in j:nrow(cd)) {
      if (cd$n_tail[i] < ns_env$lr_min_tail) break
      u <- cd$threshold[i]
      lr <- ns_env$tail_lr_tests(x[x >= u], u)
      if (all(lr$preferred == "pareto")) { jb <- i; break }
    }
    i <- if (is.na(jb)) j else jb
    u <- cd$threshold[i]
    ta <- ns_env$tail_alpha_at(x[x >= u], u)
    rec$kB <- cd$n_tail[i]; rec$estB <- ta$estimate; rec$loB <- ta$conf.int[1]; rec$hiB <- ta$conf.int[2]
    rec$statusB <- if (!is.na(jb) && length(other) == 0) "pareto" else "not_distinguished"
  }
  rows[[length(rows) + 1]] <- rec
}
d <- do.call(rbind, rows)
saveRDS(d, "/tmp/tail-pilot2.rds")
cat(sprintf("%.1f min\n", as.numeric(difftime(Sys.time(), t0, units = "mins"))))
rm2 <- function(e, a) sqrt(mean((e - a)^2, na.rm = TRUE))
cv <- function(lo, hi, a) mean(lo <= a & a <= hi, na.rm = TRUE)
s <- do.call(rbind, lapply(split(d, ~ n + cell, drop = TRUE), function(g) {
  a <- g$a[1]
  data.frame(n = g$n[1], cell = g$cell[1], found = mean(g$status %in% c("pareto", "not_distinguished")),
             pareto = mean(g$status == "pareto"), pareto_B = mean(g$statusB == "pareto", na.rm = TRUE) * mean(!is.na(g$statusB)),
             k = median(g$k, na.rm = TRUE), kB = median(g$kB, na.rm = TRUE),
             rm = if (is.finite(a)) rm2(g$est, a) else NA, rm_T = if (is.finite(a)) rm2(g$T_start, a) else NA,
             rmB = if (is.finite(a)) rm2(g$estB, a) else NA,
             cov = if (is.finite(a)) cv(g$lo, g$hi, a) else NA, covB = if (is.finite(a)) cv(g$loB, g$hiB, a) else NA)
}))
print(format(s, digits = 3), row.names = FALSE)
