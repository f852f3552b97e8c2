# How often tail_start(top, n = N, smallest) gives the whole sample's start
# and interval, and how well its `within` tells when: seeded samples of a
# lognormal body with a Pareto tail (alpha 1.5) in its top `tail` share,
# each started on the whole sample and on its top `top` share. Per cell:
# the share of samples whose whole-sample start lies among the candidates
# the top holds; among those, the share with the start, alpha and
# interval identical(); the share `within` calls inside; and the samples
# where `within` says inside but the answer differs (false), or outside
# where it agrees (missed). Writes validation/TOP-START.md.
#
#   Rscript validation/top-start.R                  # make validate-top
#   QUORLIN_TOP_R=10 Rscript validation/top-start.R # pilot
#
# QUORLIN_TOP_CORES: samples side by side on forked workers (2).

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
t_start <- Sys.time()
R <- as.integer(Sys.getenv("QUORLIN_TOP_R", "50"))
R_default <- 50L
cores <- as.integer(Sys.getenv("QUORLIN_TOP_CORES", "2"))
seed <- 20270104L
cells <- expand.grid(top = c(0.02, 0.05), tail = c(0.005, 0.02), n = c(1e4, 1e5, 1e6))

one <- function(n, tail, top, r) {
  set.seed(seed + r + round(1e3 * tail) * 1e4 + round(1e3 * top) * 1e5 + log10(n) * 1e6)
  k <- round(tail * n)
  x <- c(stats::rlnorm(n - k), stats::qlnorm(1 - tail) / stats::runif(k)^(1 / 1.5))
  y <- sort(x)
  m <- ceiling(top * n)
  full <- suppressWarnings(tail_start(x))
  part <- suppressWarnings(tail_start(y[(n - m + 1):n], n = n, smallest = y[1:2]))
  inside <- is.finite(full$threshold) && nrow(part$candidates) > 0 &&
    full$n_tail <= max(part$candidates$n_tail)
  same <- identical(full$threshold, part$threshold) &&
    identical(full$conf.int, part$conf.int) && identical(full$estimate, part$estimate)
  # what the rule did not see: the sum of -log(1 - p) over the candidates
  # below the top (ForwardStop's share of them)
  cd <- full$candidates
  below <- cd$n_tail > m
  c(inside = inside, same = same, within = isTRUE(part$top$within),
    unseen = sum(-log1p(-cd$p.value[below])))
}

rows <- lapply(seq_len(nrow(cells)), function(i) {
  cl <- cells[i, ]
  res <- parallel::mclapply(seq_len(R), function(r) one(cl$n, cl$tail, cl$top, r),
                            mc.cores = cores, mc.set.seed = FALSE)
  M <- do.call(rbind, res)
  ins <- M[, "inside"] == 1
  data.frame(n = format(cl$n, scientific = FALSE), tail = cl$tail, top = cl$top, samples = R,
             start_in_top = sprintf("%.0f%%", 100 * mean(ins)),
             identical_given_in_top = if (any(ins)) sprintf("%.0f%%", 100 * mean(M[ins, "same"] == 1)) else "-",
             within_true = sprintf("%.0f%%", 100 * mean(M[, "within"] == 1)),
             false_within = sum(M[, "within"] == 1 & M[, "same"] == 0),
             missed = sum(M[, "within"] == 0 & M[, "same"] == 1),
             unseen_median = signif(stats::median(M[, "unseen"]), 2),
             stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)
md_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|"),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}
mins <- as.numeric(difftime(Sys.time(), t_start, units = "mins"))
report <- c("# The tail start from the largest values", "",
  sprintf("Run on %s, commit %s, %d samples a cell%s, %d cores, %.1f min.",
          format(Sys.Date()), system("git rev-parse --short HEAD", intern = TRUE), R,
          if (R < R_default) sprintf(" (a pilot: the study's size is %d)", R_default) else "",
          cores, mins), "",
  paste0("A lognormal body with a Pareto tail (alpha 1.5) in its top `tail` share; ",
         "`tail_start(x)` against `tail_start(top, n = N, smallest)` on its top `top` share. ",
         "`start_in_top`: the whole sample's start among the candidates the top holds; ",
         "`identical_given_in_top`: of those, start, alpha and interval identical(); ",
         "`within_true`: the top's `within`; `false_within`: samples `within` calls inside ",
         "whose answer differs; `missed`: samples it calls outside whose answer agrees; ",
         "`unseen_median`: the median over the samples of the sum of -log(1 - p) over the ",
         "whole sample's candidates below the top, which ForwardStop averages and the top ",
         "takes as 0."), "",
  md_table(tab))
writeLines(report, "validation/TOP-START.md")
cat(report, sep = "\n")
