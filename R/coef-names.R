# The names of a diagnostic's parameters. coef(d) gives the three families'
# whole-sample parameters named by family (gamma, lnorm, pareto), so that
# the whole sample's Pareto alpha is not taken for the tail's, which is
# coef(d$tail_start). The names of earlier releases (shape, sdlog, alpha,
# tail_alpha) still index the result, with a warning of class
# quorlin_warning_deprecated, for one release.

# The old names and what they are now.
renamed_coef <- c(shape = "gamma", sdlog = "lnorm", alpha = "pareto")

warn_renamed <- function(old, new) {
  quorlin_warning("deprecated", class = "deprecatedWarning", old = old, new = new,
    message = sprintf(paste0(
      "%s is an old name: use %s. coef(d) and confint(d) name the whole sample's ",
      "parameters by family (gamma, lnorm, pareto); the upper tail's alpha is ",
      "coef(d$tail_start). The old names stop working in the next release."), old, new))
}

# Old names in an index of coef(d): mapped to the new ones, with a warning.
coef_index <- function(x, i) {
  if (!is.character(i)) return(list(x = x, i = i))
  old <- i %in% names(renamed_coef)
  tail <- i == "tail_alpha"
  if (any(old)) {
    first <- i[old][1]
    warn_renamed(sprintf('coef(d)[["%s"]]', first),
                 sprintf('coef(d)[["%s"]]', renamed_coef[[first]]))
    i[old] <- renamed_coef[i[old]]
  }
  if (any(tail)) {
    warn_renamed('coef(d)[["tail_alpha"]]', "coef(d$tail_start)")
    x <- c(x, tail_alpha = attr(x, "tail_alpha") %||% NA_real_)
  }
  list(x = x, i = i)
}

plain_coef <- function(x) stats::setNames(as.vector(unclass(x)), names(x))

#' @export
`[.quorlin_coef` <- function(x, i, ...) {
  r <- coef_index(plain_coef_keep(x), if (missing(i)) seq_along(x) else i)
  plain_coef(r$x)[r$i, ...]
}

#' @export
`[[.quorlin_coef` <- function(x, i, ...) {
  r <- coef_index(plain_coef_keep(x), i)
  plain_coef(r$x)[[r$i, ...]]
}

#' @export
print.quorlin_coef <- function(x, ...) {
  refuse_unused(..., .pass = c("digits", "quote", "na.print", "print.gap", "right",
                               "max", "width", "useSource"))
  print(plain_coef(x), ...)
  invisible(x)
}

# The values with the tail's alpha kept, for coef_index().
plain_coef_keep <- function(x) {
  structure(plain_coef(x), tail_alpha = attr(x, "tail_alpha"))
}
