# ggplot2 is only suggested: register the autoplot methods when it is (or
# gets) loaded.
.onLoad <- function(libname, pkgname) {
  register <- function(...) {
    ns <- asNamespace("ggplot2")
    registerS3method("autoplot", "quorlin_curve", autoplot.quorlin_curve, envir = ns)
    registerS3method("autoplot", "quorlin_diagnostic", autoplot.quorlin_diagnostic,
                     envir = ns)
  }
  if (isNamespaceLoaded("ggplot2")) register()
  setHook(packageEvent("ggplot2", "onLoad"), register)
  invisible()
}

utils::globalVariables(".data")
