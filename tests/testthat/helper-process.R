# Runs the R code `lines` in a fresh R process that sees this session's
# libraries (the installed package under test among them), optionally behind
# a shell command such as a ulimit; returns what it printed, stderr included.
run_fresh_r <- function(lines, shell_prefix = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  if (is.null(shell_prefix)) {
    system2(rscript, c("--vanilla", script), stdout = TRUE, stderr = TRUE, env = env)
  } else {
    system2("sh", c("-c", shQuote(paste(shell_prefix, rscript, "--vanilla", script))),
            stdout = TRUE, stderr = TRUE, env = env)
  }
}
