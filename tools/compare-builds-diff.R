# Compares two files of tools/compare-builds.R entry by entry with
# identical() and lists every entry that differs, with where it differs.
#   Rscript tools/compare-builds-diff.R base.rds new.rds
args <- commandArgs(trailingOnly = TRUE)
a <- readRDS(args[1])
b <- readRDS(args[2])
where <- function(x, y, path = "") {
  if (identical(x, y)) return(character(0))
  if (is.list(x) && is.list(y) && !is.data.frame(x)) {
    keys <- union(names(x), names(y))
    if (is.null(keys)) keys <- seq_len(max(length(x), length(y)))
    out <- unlist(lapply(keys, function(k) {
      xi <- if (is.character(k) && !(k %in% names(x))) NULL else x[[k]]
      yi <- if (is.character(k) && !(k %in% names(y))) NULL else y[[k]]
      where(xi, yi, paste0(path, "$", k))
    }))
    if (!length(out)) {
      ax <- attributes(x)
      ay <- attributes(y)
      return(paste0(path, " (attributes: ",
                    paste(setdiff(union(names(ax), names(ay)),
                                  names(ax)[vapply(names(ax), function(n)
                                    identical(ax[[n]], ay[[n]]), NA)]),
                          collapse = ", "), ")"))
    }
    return(out)
  }
  path
}
keys <- union(names(a), names(b))
diffs <- 0
for (k in keys) {
  w <- where(a[[k]], b[[k]], "")
  if (length(w)) {
    diffs <- diffs + 1
    cat(sprintf("%s: %s\n", k, paste(utils::head(w, 8), collapse = " ")))
  }
}
cat(sprintf("%d of %d entries differ\n", diffs, length(keys)))
