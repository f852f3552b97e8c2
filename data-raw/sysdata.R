# Makes R/sysdata.rda, tables the package would otherwise compute in each
# session on first use, with the same bits (the tests compare them):
#   * null_start_table: the covariance of T at a Pareto tail's candidate
#     starts on the grid of alpha that the tail start's tests read
#     (null_start_compute(), R/tail-start-tests.R);
#   * lnorm_table_levels: the lognormal's level on the grid of log(sdlog)
#     behind level_of_shape() and lnorm_sdlog() (lnorm_grid_levels(),
#     R/levels.R).
# Run from the package root with the package installed from this source:
# Rscript data-raw/sysdata.R
ns <- asNamespace("quorlin")
null_start_table <- lapply(stats::setNames(ns$null_start_grid, ns$null_start_grid),
                           ns$null_start_compute)
lnorm_table_levels <- ns$lnorm_grid_levels()
save(null_start_table, lnorm_table_levels, file = "R/sysdata.rda", compress = "xz")
