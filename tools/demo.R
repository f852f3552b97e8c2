# The main job: the three-family tail diagnostic of the bundled samples and
# of base R's river lengths. Writes one PNG per sample and prints the
# summaries. Usage: Rscript tools/demo.R [output directory]
library(quorlin)
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "."
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

samples <- list(
  "tailsamples$gamma (gamma, shape 2)" = tailsamples$gamma,
  "tailsamples$lnorm (lognormal, sdlog 1)" = tailsamples$lnorm,
  "tailsamples$pareto (Pareto, alpha 1.5)" = tailsamples$pareto,
  "rivers (lengths of 141 North American rivers)" = rivers
)
files <- c("gamma", "lnorm", "pareto", "rivers")
for (i in seq_along(samples)) {
  cat("\n==", names(samples)[i], "==\n")
  d <- tail_diagnostic(samples[[i]])
  print(summary(d))
  file <- file.path(out_dir, sprintf("quorlin-%s.png", files[i]))
  grDevices::png(file, width = 1500, height = 560, res = 110)
  plot(d)
  grDevices::dev.off()
  cat("plot written to", file, "\n")
}
