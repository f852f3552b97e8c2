# The test suite against the installed package, for memory checkers.
library(testthat)
library(quorlin)
res <- test_dir("tests/testthat", package = "quorlin", load_package = "installed",
                stop_on_failure = TRUE, reporter = "summary")
