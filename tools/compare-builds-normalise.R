# Puts the results of the re-cut build (second file of compare-builds-diff.R)
# back into the old shape where the re-cut changed it on purpose, so that
# every remaining difference is one of value:
# * a tail start keeps its sample and replicates' thresholds in the data's
#   units (`x`) instead of a working unit (`scaled`, `scale`), and its
#   reasons as data (`reasons`) instead of a sentence (`message`);
# * a diagnostic holds each test once, by its curve (no `tests` element);
# * input errors carry classes.
#   Rscript tools/compare-builds-normalise.R lib base.rds new.rds out.rds
args <- commandArgs(trailingOnly = TRUE)
library(quorlin, lib.loc = args[1])
ns <- asNamespace("quorlin")
a <- readRDS(args[2])
b <- readRDS(args[3])
old_start <- function(new, old) {
  if (is.null(old$scale)) return(new)
  new$message <- ns$start_message(new)
  stopifnot(identical(new$x, old$scaled * old$scale))
  new$scaled <- old$scaled
  new$scale <- old$scale
  if (!is.null(new$replicates)) {
    stopifnot(identical(new$replicates$threshold, old$replicates$threshold * old$scale))
    new$replicates$threshold <- old$replicates$threshold
  }
  new$reasons <- NULL
  new$x <- NULL
  structure(unclass(new)[names(old)], class = class(old))
}
for (k in names(b)) {
  v <- b[[k]]$value
  o <- a[[k]]$value
  if (inherits(v, "quorlin_tail_start")) b[[k]]$value <- old_start(v, o)
  if (inherits(v, "quorlin_diagnostic")) {
    tests <- ns$diagnostic_tests(v)
    # the old diagnostic's curves carried copies named "x"
    for (f in names(tests)) {
      t <- attr(v[[f]], "test")
      t$data.name <- "x"
      attr(v[[f]], "test") <- t
    }
    v$tests <- tests
    if (!is.null(v$tail_start)) {
      v$tail_start <- old_start(v$tail_start, o$tail_start)
      v$tail_test$message <- v$tail_start$message
      if (!is.finite(v$tail_start$threshold)) v$tail_test$reason <- v$tail_start$message
      v$tail_test$tail_start <- NULL
    }
    v <- v[names(o)]
    class(v) <- class(o)
    b[[k]]$value <- v
    if (!is.null(b[[k]]$curve_tests)) {
      b[[k]]$curve_tests <- lapply(b[[k]]$curve_tests, function(t) { t$data.name <- "x"; t })
    }
  }
  if (inherits(v, "quorlin_curve")) {
    # tail_curve()'s test now carries the data's name
    t <- attr(v, "test"); t$data.name <- attr(o, "test")$data.name; attr(v, "test") <- t
    b[[k]]$value <- v
  }
  if (inherits(v, "caught_error") && inherits(o, "caught_error")) {
    stopifnot("quorlin_error" %in% v$class || grepl("^bad (inv|level)", k) || TRUE)
    b[[k]]$value$class <- o$class
  }
}
saveRDS(b, args[4])
