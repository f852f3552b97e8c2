# (Ran on the code of the commit after 7271c44; the settings it varies have since been fixed.)
# Pilot: how far below the start the dependence factors are measured
# (reach) and a t allowance for the factors' own error, on the cells where
# the 99.9% quantile's interval fell short (validation/SERIES.md).
suppressMessages(library(quorlin))
R <- as.integer(commandArgs(TRUE)[1])
marx <- function(n, alpha, theta) {
  a <- 1 - theta; z <- -1 / log(runif(n)); x <- numeric(n); x[1] <- z[1]
  for (t in 2:n) x[t] <- max(a * x[t - 1], (1 - a) * z[t]); x^(1 / alpha) }
cells <- data.frame(alpha = c(1.2, 2, 1.2, 2), theta = c(0.25, 0.5, 0.25, 1), n = c(3000, 3000, 20000, 3000))
variants <- list(c(2, 0, "own"), c(2, 1, "geo"), c(2, 1, "max"))
for (ci in seq_len(nrow(cells))) {
  cl <- cells[ci, ]
  qt <- (-log(0.999))^(-1 / cl$alpha)
  hit <- do.call(rbind, parallel::mclapply(1:R, function(r) {
    set.seed(31000 * ci + r)
    x <- marx(cl$n, cl$alpha, cl$theta)
    s <- quorlin:::series_input(x, per_year = 365)
    fit0 <- tail_start(x)
    if (!is.finite(fit0$threshold)) return(rep(NA, 2 * length(variants)))
    unlist(lapply(variants, function(v) {
      assignInNamespace("series_spread_reach", as.integer(v[[1]]), "quorlin")
      assignInNamespace("series_spread_t", v[2] == 1, "quorlin")
      assignInNamespace("series_alpha_factor", v[3], "quorlin")
      f <- quorlin:::series_tail_start(fit0, s)
      q <- suppressWarnings(tail_quantile(f, 0.999))
      c(f$conf.int[1] <= cl$alpha && cl$alpha <= f$conf.int[2], q$lower <= qt && qt <= q$upper)
    }))
  }, mc.cores = 2, mc.set.seed = FALSE))
  cm <- round(100 * colMeans(hit, na.rm = TRUE), 1)
  names(cm) <- paste0(rep(c("a", "q"), length(variants)), "_r", rep(sapply(variants, `[`, 1), each = 2),
                      "_t", rep(sapply(variants, `[`, 2), each = 2), rep(sapply(variants, `[`, 3), each = 2))
  print(cbind(cl, t(cm)))
}
