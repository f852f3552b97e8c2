# The test suite against the installed package, for memory checkers. A
# regular expression in QUORLIN_TEST_FILTER picks some test files only (as
# testthat's `filter`), e.g. "reliability|registration".
library(testthat)
library(quorlin)
filter <- Sys.getenv("QUORLIN_TEST_FILTER", "")
res <- test_dir("tests/testthat", package = "quorlin", load_package = "installed",
                stop_on_failure = TRUE, reporter = "summary",
                filter = if (nzchar(filter)) filter else NULL)
