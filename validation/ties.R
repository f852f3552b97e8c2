# Where ties change the answer: samples of each family, rounded to a unit
# that leaves a chosen share of distinct values, against the same samples
# unrounded. For each share: how far the family's curve moves (the largest
# shift over the default grid, in standard errors of the unrounded curve),
# how often the family's own whole-curve test rejects it at 5% (the
# unrounded samples: about 5%), and, for the Pareto samples, how far the
# tail start's alpha moves (in half-widths of its interval). On real data
# sets: the same questions, each data set against itself with its ties
# broken at random inside the rounding unit. The share below which the
# answers move is where the package's ties warning starts (R/notices.R).
# Seeded sample by sample. Writes validation/TIES.md.
#
#   Rscript validation/ties.R                 # make validate-ties
#   QUORLIN_TIES_R=20 Rscript validation/ties.R   # pilot
#
# QUORLIN_TIES_CORES: cells side by side on forked workers (2).

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_TIES_R", "100"))
R_default <- 100L
cores <- as.integer(Sys.getenv("QUORLIN_TIES_CORES", "2"))
ns <- c(100L, 300L, 1000L, 8000L)
shares <- c(1, 0.5, 0.3, 0.2, 0.1, 0.05, 0.03, 0.02, 0.01)
seed <- 20270104L

gens <- list(
  gamma = function(n) stats::rgamma(n, shape = 2),
  lnorm = function(n) stats::rlnorm(n, sdlog = 1),
  pareto = function(n) 1 / stats::runif(n)^(1 / 1.5)
)

# Values rounded to multiples of h (none below h): what a recording unit does.
round_to <- function(x, h) pmax(round(x / h), 1) * h

# The unit that leaves about `share` of the n values distinct.
unit_for_share <- function(x, share) {
  if (share >= 1) return(0)
  n <- length(x)
  target <- max(4, round(share * n))
  lo <- log(min(diff(sort(x))[diff(sort(x)) > 0]))
  hi <- log(diff(range(x)))
  for (i in 1:50) {
    mid <- (lo + hi) / 2
    d <- length(unique(round_to(x, exp(mid))))
    if (d > target) lo <- mid else hi <- mid
  }
  exp(hi)
}

# The measures on one sample (x0 unrounded, x its rounded or tie-broken copy).
measure <- function(x0, x, family) {
  q <- function(expr) suppressWarnings(suppressMessages(expr))
  c0 <- q(tail_curve(x0, family, n_grid = 10))
  c1 <- q(tail_curve(x, family, thresholds = c0$threshold))
  se <- (c0$upper - c0$lower) / (2 * stats::qnorm(0.975))
  shift <- suppressWarnings(max(abs(c1$estimate - c0$estimate) / se, na.rm = TRUE))
  t1 <- q(tail_test(x, family, B = 99))
  t0 <- q(tail_test(x0, family, B = 99))
  a_shift <- NA_real_
  if (family == "pareto") {
    s0 <- q(tail_start(x0, B = 99))
    s1 <- q(tail_start(x, B = 99))
    half <- diff(s0$conf.int) / 2
    if (is.finite(s0$estimate) && is.finite(s1$estimate) && is.finite(half)) {
      a_shift <- unname(abs(s1$estimate - s0$estimate) / half)
    }
  }
  c(shift = if (is.finite(shift)) shift else NA_real_,
    p0 = t0$p.value, p1 = t1$p.value, alpha_shift = a_shift)
}

cells <- expand.grid(family = names(gens), n = ns, stringsAsFactors = FALSE)
run_cell <- function(i) {
  family <- cells$family[i]
  n <- cells$n[i]
  out <- vector("list", R)
  for (r in seq_len(R)) {
    set.seed(seed + 1000L * i + r)
    x0 <- gens[[family]](n)
    rows <- lapply(shares, function(sh) {
      h <- unit_for_share(x0, sh)
      x <- if (h > 0) round_to(x0, h) else x0
      m <- measure(x0, x, family)
      data.frame(family = family, n = n, target = sh,
                 share = length(unique(x)) / n, t(m), check.names = FALSE)
    })
    out[[r]] <- do.call(rbind, rows)
  }
  do.call(rbind, out)
}

parts <- parallel::mclapply(seq_len(nrow(cells)), run_cell, mc.cores = cores,
                            mc.set.seed = FALSE)
failed <- vapply(parts, inherits, NA, "try-error")
if (any(failed)) stop("cells failed: ", paste(unique(unlist(parts[failed])), collapse = "; "))
res <- do.call(rbind, parts)

# ---- real data sets with ties: each against itself with ties broken ---------
real <- list()
add_real <- function(name, x) {
  x <- x[is.finite(x) & x > 0]
  if (length(x) >= 50) real[[name]] <<- x
}
if (requireNamespace("extRemes", quietly = TRUE)) {
  e <- new.env()
  utils::data("Fort", package = "extRemes", envir = e)
  add_real("Fort precipitation (extRemes)", e$Fort$Prec)
}
if (requireNamespace("poweRlaw", quietly = TRUE)) {
  e <- new.env()
  for (nm in c("native_american", "swiss_prot")) {
    ok <- tryCatch({
      utils::data(list = nm, package = "poweRlaw", envir = e)
      TRUE
    }, warning = function(w) FALSE, error = function(e) FALSE)
    if (ok && exists(nm, envir = e)) {
      v <- get(nm, envir = e)
      num <- if (is.data.frame(v)) v[[which(vapply(v, is.numeric, NA))[1]]] else v
      add_real(sprintf("%s (poweRlaw)", nm), as.numeric(num))
    }
  }
}
add_real("rivers (datasets)", datasets::rivers)
e <- new.env()
if (requireNamespace("evd", quietly = TRUE)) {
  utils::data("oxford", package = "evd", envir = e)
  add_real("oxford (evd)", as.numeric(e$oxford))
}

# Ties broken at random: each value spread uniformly over the half-unit
# either side, the unit being the smallest gap between distinct values.
break_ties <- function(x) {
  u <- sort(unique(x))
  h <- min(diff(u))
  y <- x + stats::runif(length(x), -h / 2, h / 2)
  y[y <= 0] <- x[y <= 0]
  y
}
real_rows <- lapply(names(real), function(nm) {
  x <- real[[nm]]
  rows <- lapply(1:5, function(r) {
    set.seed(seed + r)
    y <- break_ties(x)
    vapply(c("gamma", "lnorm", "pareto"), function(f) {
      m <- measure(y, x, f)
      c(m[["shift"]], m[["p1"]], m[["p0"]])
    }, numeric(3))
  })
  shift <- apply(simplify2array(lapply(rows, function(m) m[1, ])), 1, median)
  p_tied <- rows[[1]][2, ]
  p_broken <- apply(simplify2array(lapply(rows, function(m) m[3, ])), 1, stats::median)
  data.frame(data = nm, n = length(x), distinct = length(unique(x)),
             share = length(unique(x)) / length(x),
             family = names(shift), shift = shift, p_tied = p_tied,
             p_broken = p_broken, stringsAsFactors = FALSE)
})
real_tab <- do.call(rbind, real_rows)

# ---- the report -----------------------------------------------------------
agg <- do.call(rbind, lapply(split(res, list(res$family, res$n, res$target), drop = TRUE),
                             function(d) {
  data.frame(family = d$family[1], n = d$n[1], target = d$target[1],
             share = mean(d$share),
             shift_median = stats::median(d$shift, na.rm = TRUE),
             shift_q90 = stats::quantile(d$shift, 0.9, na.rm = TRUE, names = FALSE),
             reject0 = mean(d$p0 < 0.05, na.rm = TRUE),
             reject1 = mean(d$p1 < 0.05, na.rm = TRUE),
             alpha_shift = stats::median(d$alpha_shift, na.rm = TRUE))
}))
agg <- agg[order(agg$family, agg$n, -agg$target), ]

# Where the answers move: the largest share of distinct values at which a
# curve moves by half a standard error in the median sample, or the test's
# rejections rise above 10% (twice the level), or alpha moves by a quarter
# of its interval's half-width.
moves <- with(agg, shift_median > 0.5 | reject1 > 0.10 |
                (!is.na(alpha_shift) & alpha_shift > 0.25))
agg$moves <- moves
first_move <- do.call(rbind, lapply(split(agg, list(agg$family, agg$n), drop = TRUE),
                                    function(d) {
  d <- d[order(-d$target), ]
  # the largest share from which every smaller one moves as well
  k <- which(rev(cumprod(rev(d$moves))) == 1)
  data.frame(family = d$family[1], n = d$n[1],
             from = if (length(k)) d$share[min(k)] else NA_real_)
}))
by_n <- tapply(first_move$from, first_move$n, max, na.rm = TRUE)

fmt <- function(v, d = 2) ifelse(is.na(v), "-", formatC(v, format = "f", digits = d))
lines <- c(
  "# Where ties change the answer",
  "",
  sprintf("Written by `make validate-ties` (validation/ties.R) on %s, in %.1f min.",
          format(Sys.Date()), as.numeric(difftime(Sys.time(), t_start, units = "mins"))),
  if (R < R_default) sprintf(paste0(
    "**A smaller run than the target's**: %d samples per cell (the target runs %d)."),
    R, R_default),
  "",
  paste0("Samples of each family (gamma shape 2, lognormal sdlog 1, Pareto alpha 1.5), ",
         sprintf("%d per cell, ", R),
         "rounded to the unit that leaves the share of distinct values shown, against ",
         "the same samples unrounded. `shift`: the largest move of the family's curve ",
         "over its default grid (10 thresholds), in standard errors of the unrounded ",
         "curve (median and 90th percentile over the samples); `reject`: how often ",
         "the family's own whole-curve test (B = 99) rejects at 5%, unrounded and ",
         "rounded; `alpha`: the median move of the tail start's alpha, in half-widths ",
         "of its interval (Pareto samples). A cell *moves* when the median curve moves ",
         "by more than half a standard error, the rejections pass 10%, or alpha moves ",
         "by more than a quarter of its half-width."),
  "",
  "| family | n | distinct share | shift median | shift q90 | reject unrounded | reject rounded | alpha | moves |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---|",
  sprintf("| %s | %d | %s | %s | %s | %s | %s | %s | %s |", agg$family, agg$n,
          fmt(agg$share, 3), fmt(agg$shift_median), fmt(agg$shift_q90),
          fmt(agg$reject0), fmt(agg$reject1), fmt(agg$alpha_shift),
          ifelse(agg$moves, "yes", "")),
  "",
  "## From which share the answers move",
  "",
  "The largest share of distinct values from which every smaller share moves:",
  "",
  "| family | n | from share |",
  "|---|---:|---:|",
  sprintf("| %s | %d | %s |", first_move$family, first_move$n, fmt(first_move$from, 3)),
  "",
  sprintf("Over the families, by sample size: %s.",
          paste(sprintf("n = %s: %s", names(by_n), fmt(by_n, 3)), collapse = "; ")),
  "",
  "## Real data sets with ties",
  "",
  paste0("Each data set against itself with its ties broken at random (each value ",
         "spread uniformly over half the smallest gap either side; five draws, ",
         "medians): the curve's move in standard errors of the tie-broken curve, and ",
         "the test's p-value on the data as recorded and tie-broken."),
  "",
  "| data | n | distinct | share | family | shift | p recorded | p tie-broken |",
  "|---|---:|---:|---:|---|---:|---:|---:|",
  sprintf("| %s | %d | %d | %s | %s | %s | %s | %s |", real_tab$data, real_tab$n,
          real_tab$distinct, fmt(real_tab$share, 3), real_tab$family,
          fmt(real_tab$shift), fmt(real_tab$p_tied, 3), fmt(real_tab$p_broken, 3))
)
writeLines(lines, "validation/TIES.md")
saveRDS(list(cells = res, summary = agg, first_move = first_move, real = real_tab),
        "validation/cache/ties.rds")
cat(lines, sep = "\n")
