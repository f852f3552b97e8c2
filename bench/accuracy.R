# Accuracy of the fast backend (per-observation sums by sums of
# exponentials, src/expsum.cpp), its thresholds summed together as the
# engine sums them, against the exact one. Writes
# bench/ACCURACY.md. Run from the package root with `make bench-accuracy`
# (quorlin must be installed). Seeded; takes several minutes (the exact
# backend visits every pair).
#
# Columns, each the largest relative error over the thresholds of the row:
#   statistic     estimate, fast against exact backend
#   statistic (loops)  sum of the a_k (twice the kernel sum K of the
#                 estimate), fast against long-double loops (n <= 1e4)
#   a_k, v_k      per-observation sums of the fast backend against
#                 long-double loops over the partners (every observation for
#                 n <= 1e4, 500 drawn at random for n = 1e5), the
#                 thresholds of a row taken together (NestedSums)
#   unbiased      unbiased variance, fast against exact backend
#   covariance    covariance entries, |fast - exact| / (sd_j sd_l)
#   condition     the largest condition number of the unbiased variance's
#                 formula (sum of the magnitudes of its terms over the
#                 result), from the exact per-observation sums of the rows
suppressPackageStartupMessages(library(quorlin))
set.seed(20261216)

src <- readLines(file.path("bench", "expsum-rows.cpp"))
src <- sub('"../src/', paste0('"', normalizePath("src"), "/"), src, fixed = TRUE)
Rcpp::sourceCpp(code = paste(src, collapse = "\n"))

shapes <- list(
  "Pareto 0.3" = function(n) runif(n)^(-1 / 0.3),
  "Pareto 0.8" = function(n) runif(n)^(-1 / 0.8),
  "Pareto 1.5" = function(n) runif(n)^(-1 / 1.5),
  "Pareto 3" = function(n) runif(n)^(-1 / 3),
  "lognormal 1" = function(n) rlnorm(n, 0, 1),
  "lognormal 2" = function(n) rlnorm(n, 0, 2),
  "gamma 0.5" = function(n) rgamma(n, 0.5),
  "gamma 2" = function(n) rgamma(n, 2),
  "1 + Poisson 3 (ties)" = function(n) 1 + rpois(n, 3),
  "1000 + gamma 2" = function(n) 1000 + rgamma(n, 2)
)

thresholds <- function(x, family, probs) {
  q <- unname(stats::quantile(x, probs, type = 1))
  switch(family, gamma = 2 * q, lnorm = q^2, pareto = q)
}

# The condition number of the unbiased variance from per-observation sums.
condition <- function(n, a, v, w) {
  np <- n * (n - 1) / 2
  D <- n * (n - 1) * (n - 2) * (n - 3)
  E <- 4 * n - 6
  F <- (n - 2) * (n - 3)
  U <- sum(a) / 2 / np
  p <- sum(w) / 2 / np
  th <- sum(a) / sum(w)
  terms <- c(4 * sum(a^2) / D, 2 * sum(v) / D, E * U^2 / F,
             2 * th * c(4 * sum(a * w) / D, 2 * sum(a) / D, E * U * p / F),
             th^2 * c(4 * sum(w^2) / D, 2 * sum(w) / D, E * p^2 / F))
  signs <- c(1, -1, -1, -1, 1, 1, 1, -1, -1)
  sum(abs(terms)) / abs(sum(signs * terms))
}

rel <- function(got, ref) max(abs(got / ref - 1))
fmt <- function(e) formatC(e, format = "e", digits = 1)

runs <- list(
  list(n = 1e3, probs = c(0.02, 0.1, 0.3), shapes = names(shapes)),
  list(n = 1e4, probs = c(0.02, 0.1, 0.3), shapes = names(shapes)),
  list(n = 1e5, probs = 0.1,
       shapes = c("Pareto 0.3", "lognormal 2", "1 + Poisson 3 (ties)", "1000 + gamma 2"))
)
# QUORLIN_ACCURACY_QUICK=1: n = 1e3 only, to try the script
if (nzchar(Sys.getenv("QUORLIN_ACCURACY_QUICK"))) runs <- runs[1]
rows <- list()
for (run in runs) {
  n <- run$n
  for (nm in run$shapes) {
    s <- sort(shapes[[nm]](n))
    for (family in c("gamma", "lnorm", "pareto")) {
      u <- thresholds(s, family, run$probs)
      f <- quorlin:::curve_engine(s, family, u, backend = "summed", threads = 2)
      e <- quorlin:::curve_engine(s, family, u, backend = "exact", threads = 2)
      ks <- if (n <= 1e4) seq_len(n) else sort(sample.int(n, 500))
      ea <- ev <- cond <- eK <- 0
      # the thresholds are summed together, as the engine sums them
      nr <- nested_rows(s, u, family, ks)
      for (t in u) {
        r <- nr[, 4 * (match(t, u) - 1) + 1:4, drop = FALSE]
        has <- r[, 2] > 0
        ea <- max(ea, abs(r[has, 1] / r[has, 2] - 1), abs(r[!has, 1]))
        ev <- max(ev, abs(r[has, 3] / r[has, 4] - 1), abs(r[!has, 3]))
        if (n <= 1e4) {
          eK <- max(eK, abs(sum(r[, 1]) / sum(r[, 2]) - 1))
          w <- switch(family,
            gamma = vapply(s, function(xk) sum(s + xk > t), 0),
            lnorm = vapply(s, function(xk) sum(s * xk > t), 0),
            pareto = ifelse(s >= t, sum(s >= t), 0))
          w <- w - switch(family, gamma = 2 * s > t, lnorm = s * s > t, pareto = s >= t)
          cond <- max(cond, condition(n, r[, 2], r[, 4], w))
        }
      }
      sd <- sqrt(abs(diag(e$cov)))
      rows[[length(rows) + 1]] <- data.frame(
        n = format(n, scientific = TRUE), sample = nm, family = family,
        thresholds = length(u),
        statistic = fmt(rel(f$estimate, e$estimate)),
        "statistic (loops)" = if (n <= 1e4) fmt(eK) else "",
        a_k = fmt(ea), v_k = fmt(ev),
        unbiased = fmt(rel(f$var_unbiased, e$var_unbiased)),
        covariance = fmt(max(abs(f$cov - e$cov) / outer(sd, sd))),
        condition = if (n <= 1e4) formatC(cond, format = "g", digits = 2) else "",
        check.names = FALSE)
      cat(n, nm, family, "\n")
    }
  }
}
tab <- do.call(rbind, rows)

md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(r, collapse = " | "), "|")), "")
}
report <- c(
  "# Accuracy of the fast backend", "",
  sprintf("Written by bench/accuracy.R (seed 20261216) on %s, %s; R %s.",
          format(Sys.Date()), Sys.info()[["machine"]], getRversion()), "",
  "The fast backend, each family's thresholds summed together as the engine",
  "sums them.", "",
  "Largest relative error over the thresholds of each row (quantiles 2%, 10%",
  "and 30% of the sample on each family's scale: 2q for gamma, q^2 for",
  "lnorm, q for pareto; 10% only at n = 1e5). statistic, unbiased: fast",
  "against exact backend. statistic (loops): the kernel sum of the",
  "estimate, fast against long-double loops (n <= 1e4). a_k, v_k: the",
  "per-observation sums of the fast",
  "backend against long-double loops over the partners (all observations",
  "for n <= 1e4, 500 drawn at random for n = 1e5), the row's thresholds",
  "taken together as the engine takes them (one set of nodes, dot products",
  "in double over the nodes). covariance: largest",
  "|fast - exact| / (sd_j sd_l) over the entries. condition: the condition",
  "number of the unbiased variance's formula (n <= 1e4); its error is about",
  "this times that of the sums.", "",
  "The exact backend sums kernels in double: on integer data with ties its",
  "own error is about 1e-11 and more, growing with n (the statistic,",
  "unbiased and covariance columns then show the exact backend's error,",
  "not the fast one's; the loops columns are the fast backend's).", "",
  md_table(tab),
  sprintf("Largest a_k error: %s; largest v_k error: %s.",
          fmt(max(as.numeric(tab$a_k))), fmt(max(as.numeric(tab$v_k)))))
writeLines(report, file.path("bench", "ACCURACY.md"))
cat("wrote bench/ACCURACY.md\n")
