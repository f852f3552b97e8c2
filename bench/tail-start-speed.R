# tail_start() against the build before a change, paired: rounds of two
# fresh R processes, one per build, taking turns (which goes first
# alternates), each timing the same seeded samples (the tail study's cells
# at n = 150, 1000 and 5000, its default settings) several times over and
# keeping its median; the ratio of each round's two medians is the paired
# figure, so that the machine's drift moves both. Writes
# bench/TAIL-START-SPEED.md.
#
#   QUORLIN_SPEED_BEFORE=<library with the build before> Rscript bench/tail-start-speed.R
#   (make bench-tail-start builds both; QUORLIN_SPEED_BEFORE_REF, a git
#   ref, is the build before: main by default)
#   QUORLIN_SPEED_ROUNDS (rounds, 7), QUORLIN_SPEED_REPS (timings a sample, 5)

after <- Sys.getenv("QUORLIN_SPEED_AFTER")
before <- Sys.getenv("QUORLIN_SPEED_BEFORE")
before_ref <- Sys.getenv("QUORLIN_SPEED_BEFORE_REF", "main")
rounds <- as.integer(Sys.getenv("QUORLIN_SPEED_ROUNDS", "7"))
reps <- as.integer(Sys.getenv("QUORLIN_SPEED_REPS", "5"))
if (!nzchar(after) || !nzchar(before)) stop("QUORLIN_SPEED_AFTER and QUORLIN_SPEED_BEFORE name the two libraries")

# what each process runs: every sample timed `reps` times, the median of
# each kept, printed as one line of numbers
worker <- sprintf('
suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
seed <- 20261217L
source("validation/tail-cells.R")
picks <- list(c("Pareto 2.0", 150), c("lognormal body, Pareto 2.0 above 70%%", 1000),
              c("gamma body, Pareto 3.0 above 95%%", 1000), c("Weibull shape 0.7", 1000),
              c("lognormal body, lognormal sdlog 2 tail above 90%%", 1000),
              c("lognormal body, Pareto 2.0 above 70%%", 5000))
xs <- lapply(picks, function(p) { set.seed(sample_seed(as.integer(p[2]), match(p[1], names(cells)), 1L)); cells[[p[1]]]$sim(as.integer(p[2])) })
invisible(tail_start(xs[[1]]))
med <- vapply(xs, function(x) stats::median(vapply(seq_len(%d), function(i) {
  t0 <- proc.time()[[3]]; tail_start(x); proc.time()[[3]] - t0 }, 0)), 0)
cat(format(med, digits = 6), "\\n")', reps)
script <- tempfile(fileext = ".R")
writeLines(worker, script)
labels <- c("Pareto 2, n = 150", "lognormal body, Pareto 2 above 70%, n = 1000",
            "gamma body, Pareto 3 above 95%, n = 1000", "Weibull shape 0.7, n = 1000",
            "lognormal body, lognormal sdlog 2 tail above 90%, n = 1000",
            "lognormal body, Pareto 2 above 70%, n = 5000")
run <- function(lib) {
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
t_start <- Sys.time()
A <- B <- matrix(NA_real_, rounds, length(labels))
for (r in seq_len(rounds)) {
  if (r %% 2) { A[r, ] <- run(after); B[r, ] <- run(before) }
  else { B[r, ] <- run(before); A[r, ] <- run(after) }
}
ratio <- A / B
f3 <- function(v) formatC(v, format = "f", digits = 3)
tab <- data.frame(sample = labels, before = f3(apply(B, 2, stats::median)),
                  after = f3(apply(A, 2, stats::median)),
                  ratio = f3(apply(ratio, 2, stats::median)),
                  "ratio range" = paste(f3(apply(ratio, 2, min)), f3(apply(ratio, 2, max)), sep = "-"),
                  check.names = FALSE)
total <- rowSums(A) / rowSums(B)
md <- c(paste0("| ", paste(names(tab), collapse = " | "), " |"),
        paste0("|", paste(rep("---", ncol(tab)), collapse = "|"), "|"),
        apply(tab, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
lines <- c("# tail_start() against the build before", "",
  sprintf("Written by bench/tail-start-speed.R (`make bench-tail-start`) in %.1f minutes; the build before: %s. %d rounds of two fresh R processes taking turns (the first of a round alternating), each timing `tail_start()` with its defaults (B = 1000, the whole-sample checks) %d times on each sample and keeping the median; one thread, a machine shared with other jobs.",
          as.numeric(difftime(Sys.time(), t_start, units = "mins")), before_ref, rounds, reps), "",
  "Seconds a call (medians over the rounds) and the ratio after / before, the median and range of the rounds' ratios:", "",
  md, "",
  sprintf("All six samples together: ratio %s (range %s-%s over the rounds).",
          f3(stats::median(total)), f3(min(total)), f3(max(total))), "")
writeLines(lines, "bench/TAIL-START-SPEED.md")
cat(lines, sep = "\n")
