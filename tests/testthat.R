library(testthat)
library(quorlin)

test_check("quorlin")
