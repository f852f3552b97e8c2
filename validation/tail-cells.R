# The cells of the tail-start study and the seed of each of its samples,
# read by validation/tail-start.R and by the pilots that rerun its samples,
# with what they share: a loop over the heavy cells' samples and a table
# writer. `seed`, the study's seed, is set by whoever sources this file.

bodies <- list(
  lognormal = list(q = function(p) qlnorm(p, 0, 1)),
  gamma = list(q = function(p) qgamma(p, 2)),
  Weibull = list(q = function(p) qweibull(p, 0.8)))
cells <- list()
for (b in names(bodies)) for (a in c(1.2, 2, 3)) for (sq in c(0.7, 0.95)) {
  local({
    a <- a
    sq <- sq
    qb <- bodies[[b]]$q
    v <- qb(sq)
    cells[[sprintf("%s body, Pareto %.1f above %g%%", b, a, 100 * sq)]] <<- list(
      group = if (sq < 0.9) "spliced, 30% tail" else "spliced, 5% tail", alpha = a,
      k_share = 1 - sq,
      sim = function(n) {
        k <- rbinom(1, n, 1 - sq)
        c(qb(runif(n - k) * sq), v / runif(k)^(1 / a))
      },
      quant = function(p) ifelse(p >= sq, v * ((1 - sq) / (1 - p))^(1 / a), qb(p)))
  })
}
for (a in c(1.2, 2, 3)) local({
  a <- a
  cells[[sprintf("Pareto %.1f", a)]] <<- list(group = "pure Pareto", alpha = a, k_share = 1,
    sim = function(n) 1 / runif(n)^(1 / a), quant = function(p) (1 - p)^(-1 / a))
})
cells[["Burr c = 2, k = 0.75 (alpha 1.5)"]] <- list(group = "Pareto-type", alpha = 1.5,
  k_share = NA, sim = function(n) ((1 - runif(n))^(-1 / 0.75) - 1)^(1 / 2),
  quant = function(p) ((1 - p)^(-1 / 0.75) - 1)^(1 / 2))
cells[["Burr c = 3, k = 1 (alpha 3)"]] <- list(group = "Pareto-type", alpha = 3,
  k_share = NA, sim = function(n) ((1 - runif(n))^(-1) - 1)^(1 / 3),
  quant = function(p) ((1 - p)^(-1) - 1)^(1 / 3))
cells[["|Student t|, 2 df (alpha 2)"]] <- list(group = "Pareto-type", alpha = 2,
  k_share = NA, sim = function(n) abs(rt(n, 2)), quant = function(p) qt((1 + p) / 2, 2))
cells[["|Student t|, 4 df (alpha 4)"]] <- list(group = "Pareto-type", alpha = 4,
  k_share = NA, sim = function(n) abs(rt(n, 4)), quant = function(p) qt((1 + p) / 2, 4))
cells[["gamma shape 2"]] <- list(group = "light", alpha = Inf, k_share = NA,
  sim = function(n) rgamma(n, 2), quant = function(p) qgamma(p, 2))
cells[["lognormal sdlog 1"]] <- list(group = "light", alpha = Inf, k_share = NA,
  sim = function(n) rlnorm(n, 0, 1), quant = function(p) qlnorm(p, 0, 1))
for (w in c(0.5, 0.7, 0.8)) local({
  w <- w
  cells[[sprintf("Weibull shape %g", w)]] <<- list(group = "light", alpha = Inf, k_share = NA,
    sim = function(n) rweibull(n, w), quant = function(p) qweibull(p, w))
})
cells[["Weibull shape 2"]] <- list(group = "light", alpha = Inf, k_share = NA,
  sim = function(n) rweibull(n, 2), quant = function(p) qweibull(p, 2))

# the audit's stretched tails above other bodies: the body below its 90%
# quantile v, above it the top 10% of a stretched family scaled to start at v
for (st in list(list("lognormal body, lognormal sdlog 2 tail above 90%", function(p) qlnorm(p),
                     function(p) qlnorm(p, 0, 2)),
                list("gamma body, Weibull 0.7 tail above 90%", function(p) qgamma(p, 2),
                     function(p) qweibull(p, 0.7)))) local({
  qb <- st[[2]]
  qt <- st[[3]]
  v <- qb(0.9)
  cells[[st[[1]]]] <<- list(group = "light", alpha = Inf, k_share = NA,
    sim = function(n) {
      k <- rbinom(1, n, 0.1)
      c(qb(runif(n - k) * 0.9), v * qt(0.9 + 0.1 * runif(k)) / qt(0.9))
    },
    quant = function(p) ifelse(p >= 0.9, v * qt(p) / qt(0.9), qb(p)))
})

# Each sample has its own seed, from the study's seed, its size, its cell
# and its number: a sample is the same whatever else the run does (the
# cells it runs, in which order, on how many cores), so the peer's fits can
# be kept from run to run.
sample_seed <- function(n, i, r) {
  size <- match(n, c(150L, 300L, 1000L, 5000L), nomatch = 10L + n %% 97L)
  seed + 1000000L * size + 1000L * i + r
}

# fun(x, i, n, r) on every sample of the heavy-tailed cells (x the sample,
# i its cell's index, n its size, r its number) at the sizes names(R_at),
# R_at[[size]] samples each, on `cores` forked workers (a cell and size a
# job); the data frames it returns (NULL for none) bound together.
over_heavy_samples <- function(R_at, cores, fun) {
  heavy <- which(vapply(cells, function(cl) is.finite(cl$alpha), TRUE))
  jobs <- expand.grid(i = heavy, n = as.integer(names(R_at)))
  do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
    i <- jobs$i[j]
    n <- jobs$n[j]
    do.call(rbind, lapply(seq_len(R_at[[as.character(n)]]), function(r) {
      set.seed(sample_seed(n, i, r))
      fun(cells[[i]]$sim(n), i, n, r)
    }))
  }, mc.cores = cores, mc.preschedule = FALSE))
}

# A data frame as a markdown table (bars inside a cell escaped).
md_table <- function(df) {
  c(paste("|", paste(names(df), collapse = " | "), "|"),
    paste("|", paste(rep("---", ncol(df)), collapse = " | "), "|"),
    apply(df, 1, function(r) paste("|", paste(gsub("|", "\\|", r, fixed = TRUE), collapse = " | "), "|")))
}
