# Pilot (not a target measurement): alpha's coverage by the status the
# sample was given, on the samples of validation/tail-start.R (its cells
# and seeds) at n = 1000 and 5000: does the status flag the samples whose
# interval misses? Writes validation/pilots/COVERAGE-BY-STATUS.md.
#   QUORLIN_PILOT_CORES=8 Rscript validation/pilots/coverage-by-status.R
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
cores <- as.integer(Sys.getenv("QUORLIN_PILOT_CORES", "2"))
t0 <- Sys.time()
seed <- 20261217L
source("validation/tail-cells.R")
heavy <- which(vapply(cells, function(cl) is.finite(cl$alpha), TRUE))
R_at <- c(`1000` = 60L, `5000` = 20L)
jobs <- expand.grid(i = heavy, n = as.integer(names(R_at)))
d <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  i <- jobs$i[j]
  n <- jobs$n[j]
  do.call(rbind, lapply(seq_len(R_at[[as.character(n)]]), function(r) {
    set.seed(sample_seed(n, i, r))
    f <- tail_start(cells[[i]]$sim(n))
    if (!is.finite(f$threshold)) return(NULL)
    a <- cells[[i]]$alpha
    data.frame(n = n, cell = names(cells)[i], pareto = f$status == "pareto",
               cover = f$conf.int[1] <= a && a <= f$conf.int[2], stringsAsFactors = FALSE)
  }))
}, mc.cores = cores))
pct <- function(v) if (length(v)) sprintf("%.0f%%", 100 * mean(v)) else ""
by_cell <- split(d, list(d$n, d$cell), drop = TRUE)
rows <- do.call(rbind, lapply(by_cell, function(b) {
  data.frame(n = b$n[1], cell = b$cell[1], found = nrow(b), `given pareto` = pct(b$pareto),
             `cover, all found` = pct(b$cover), `cover, pareto` = pct(b$cover[b$pareto]),
             `cover, not pareto` = pct(b$cover[!b$pareto]), all = mean(b$cover),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
rows <- rows[order(rows$all), ]
low <- rows[rows$all < 0.85, setdiff(names(rows), "all")]
pooled <- do.call(rbind, lapply(split(d, d$n), function(b) {
  data.frame(n = b$n[1], `cover, all found` = pct(b$cover), `cover, pareto` = pct(b$cover[b$pareto]),
             `cover, not pareto` = pct(b$cover[!b$pareto]), check.names = FALSE)
}))
md <- function(m) c(paste("|", paste(names(m), collapse = " | "), "|"),
                    paste("|", paste(rep("---", ncol(m)), collapse = " | "), "|"),
                    apply(m, 1, function(r) paste("|", paste(gsub("|", "\\|", trimws(r), fixed = TRUE), collapse = " | "), "|")))
writeLines(c(
  "# Alpha's coverage by status (pilot)", "",
  sprintf(paste("Written by `validation/pilots/coverage-by-status.R` on the samples of",
                "validation/tail-start.R (its cells and seeds; 60 samples a cell at n = 1000,",
                "20 at 5000), the heavy-tailed cells and the starts found; %.1f minutes on %d cores.",
                "A pilot, not a target measurement. Coverage of the 95%% interval for alpha."),
          as.numeric(difftime(Sys.time(), t0, units = "mins")), cores), "",
  "Pooled over the heavy-tailed cells:", "", md(pooled), "",
  "The cells below 85% over all found starts:", "", md(low), ""),
  "validation/pilots/COVERAGE-BY-STATUS.md")
