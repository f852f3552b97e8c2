# Makes R/sysdata.rda: the covariance of T at a Pareto tail's candidate
# starts on the grid of alpha that the tail start's tests read
# (null_start_compute(), R/start_tests.R), so that a session does not
# compute them on first use. Run from the package root with the package
# installed from this source: Rscript data-raw/null-start.R
ns <- asNamespace("quorlin")
null_start_table <- lapply(stats::setNames(ns$null_start_grid, ns$null_start_grid),
                           ns$null_start_compute)
save(null_start_table, file = "R/sysdata.rda", compress = "xz")
