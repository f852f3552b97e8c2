# Pilot (not a target measurement): why clean spliced Pareto tails and
# light-tailed samples get the status they get from tail_start(), with the
# checks behind each "not_distinguished". Rscript validation/pilots/clean-tail.R
# [n] [tail share] [samples per cell]; the cells of validation/tail-start.R.
library(quorlin)
args <- commandArgs(TRUE)
nn <- if (length(args) >= 1) as.integer(args[1]) else 1000L
share <- if (length(args) >= 2) as.numeric(args[2]) else 0.3
R <- if (length(args) >= 3) as.integer(args[3]) else 20L
checks_of <- function(ts) {
  r <- ts$reasons$light
  if (is.null(r) || !nrow(r)) return("")
  paste(unique(ifelse(is.na(r$family), r$check, paste(r$check, r$family))), collapse = "; ")
}
bodies <- list(lognormal = function(p) qlnorm(p, 0, 1), gamma = function(p) qgamma(p, 2),
               Weibull = function(p) qweibull(p, 0.8))
rows <- list()
for (b in names(bodies)) for (a in c(1.2, 2, 3)) {
  set.seed(1000 + 10 * a + match(b, names(bodies)))
  qb <- bodies[[b]]
  v <- qb(1 - share)
  for (r in seq_len(R)) {
    k <- rbinom(1, nn, share)
    ts <- tail_start(c(qb(runif(nn - k) * (1 - share)), v / runif(k)^(1 / a)))
    rows[[length(rows) + 1]] <- data.frame(cell = sprintf("%s body, Pareto %.1f", b, a),
                                           status = ts$status, checks = checks_of(ts))
  }
}
light <- list(`lognormal sdlog 1` = function(n) rlnorm(n), `Weibull 0.5` = function(n) rweibull(n, 0.5),
              `Weibull 0.7` = function(n) rweibull(n, 0.7), `Weibull 0.8` = function(n) rweibull(n, 0.8),
              `gamma 2` = function(n) rgamma(n, 2))
for (g in names(light)) {
  set.seed(77 + match(g, names(light)))
  for (r in seq_len(R)) {
    ts <- tail_start(light[[g]](nn))
    rows[[length(rows) + 1]] <- data.frame(cell = g, status = ts$status, checks = checks_of(ts))
  }
}
d <- do.call(rbind, rows)
cat(sprintf("n = %d, tail share %g, %d samples per cell\n\n", nn, share, R))
print(table(d$cell, d$status))
cat("\nchecks behind \"not_distinguished\":\n")
print(sort(table(d$checks[d$status == "not_distinguished"]), decreasing = TRUE))
