# Arguments a function does not use. Every exported function and method
# takes `...` only to refuse what lands there: an argument a function does
# not know is an error of class `quorlin_error_input` (field `arg`), naming
# the argument and, where one is near, the argument that was meant. The
# field's synonyms that R users expect are honoured where they are named
# (`conf.level` in confint()).

# Other spellings of the package's arguments, as users of R's modelling and
# resampling functions write them: each maps to the name this package uses.
# A spelling is suggested only where the function has the argument it maps
# to.
argument_synonyms <- c(
  conf.level = "level", conf_level = "level", confidence = "level",
  level = "conf.level", sig.level = "level",
  alpha = "sig.level", significance = "sig.level",
  R = "B", nboot = "B", n_boot = "B", boot = "B", reps = "B", replicates = "B",
  nsim = "B", n_sim = "B",
  threshold = "thresholds", thresholds = "u", u = "thresholds",
  p = "probs", prob = "probs", probabilities = "probs",
  tail = "tail_fraction", fraction = "tail_fraction",
  k = "tail_fraction", start = "tail_threshold",
  dist = "family", distribution = "family", model = "family",
  type = "method", variance = "method",
  ngrid = "n_grid", grid = "n_grid", nthresh = "n_grid",
  narm = "na.rm", na_rm = "na.rm",
  verbose = "progress", quiet = "progress",
  cores = "parallel", ncores = "parallel", threads = "parallel"
)

# Advice for arguments that belong elsewhere: where a user who passes
# `name` to `fn` should look instead. Keys are "fn:name"; "*:name" for any
# function.
argument_advice <- c(
  "summary:level" = paste0(
    "the confidence level of the bands and intervals is fixed when the object is ",
    "made (tail_diagnostic(x, level = ), tail_curve(x, level = )); confint(d, level = ) ",
    "gives intervals at another level, and `sig.level` sets the level of the tests"),
  "summary:conf.level" = paste0(
    "confint(object, level = ) gives intervals at another level"),
  "tail_quantile:B" = paste0(
    "the replicates of the interval belong to the tail start: ",
    "tail_quantile(tail_start(x, B = ), ...)"),
  "tail_prob:B" = paste0(
    "the replicates of the interval belong to the tail start: ",
    "tail_prob(tail_start(x, B = ), ...)"),
  "quantile:type" = paste0(
    "the tail's quantiles come from its Pareto fit, not from one of ",
    "stats::quantile()'s types; use stats::quantile(x$x, type = ) for the sample's"),
  "quantile:na.rm" = "the tail start has already dropped missing values (tail_start(x, na.rm = ))",
  "tidy:conf.int" = paste0(
    "the bands and intervals are always in the result, at the level the object was ",
    "made with"),
  "tidy:conf.level" = paste0(
    "the bands are at the level the object was made with (its `level`); ",
    "confint() gives intervals at another level"),
  "coef:complete" = "every parameter is always reported (NA where it cannot be estimated)"
)

# Refuses the arguments in `...` of the calling function, whose formals
# are the arguments it takes. `.pass` names arguments it hands on to
# another function (print.data.frame()'s, graphical parameters), which are
# let through; `.more` says so in the message.
refuse_unused <- function(..., .pass = character(0), .more = NULL) {
  if (...length() == 0L) return(invisible())
  exprs <- as.list(substitute(list(...)))[-1L]
  given <- names(exprs)
  if (is.null(given)) given <- rep("", length(exprs))
  keep <- !(given %in% .pass)
  if (!any(keep)) return(invisible())
  call <- user_call(sys.call(-1L))
  known <- setdiff(names(formals(sys.function(-1L))), "...")
  if (length(.pass) && length(.pass) <= 8L) known <- c(known, .pass)
  stop_unused(given[keep], exprs[keep], call_name(call), known, .more, call)
}

# The error for arguments `given` (names, "" where unnamed; `exprs` their
# expressions) that `fn` does not take; `known` are those it does.
stop_unused <- function(given, exprs, fn, known, more = NULL, call = NULL) {
  named <- nzchar(given)
  if (!any(named)) {
    values <- vapply(exprs, function(e) deparse(e, width.cutoff = 40L)[1L], "")
    n <- length(values)
    stop(unused_condition(
      arg = "...",
      message = sprintf(paste0(
        "%s() was given %d unnamed argument%s it does not use (%s). ",
        "Name the arguments after the first; %s() takes %s."),
        fn, n, if (n == 1L) "" else "s", paste(values, collapse = ", "),
        fn, takes(known, more)),
      call = call))
  }
  bad <- given[named][1L]
  others <- setdiff(given[named], bad)
  others <- if (length(others)) {
    sprintf(" (nor is %s)", paste0("`", others, "`", collapse = ", "))
  } else ""
  advice <- argument_advice[c(paste0(fn, ":", bad), paste0("*:", bad))]
  advice <- advice[!is.na(advice)]
  near <- nearest_argument(bad, known)
  hint <- if (length(advice)) {
    paste0(": ", advice[[1L]], if (!is.null(near)) sprintf("; did you mean `%s`?", near)
                               else ".")
  } else if (!is.null(near)) {
    sprintf("; did you mean `%s`?", near)
  } else {
    sprintf("; it takes %s.", takes(known, more))
  }
  stop(unused_condition(
    arg = bad,
    message = sprintf("`%s` is not an argument of %s()%s%s", bad, fn, others, hint),
    call = call))
}

# For the plot methods: graphical parameters (see ?par) go on to
# plot.window(); anything else is refused.
refuse_non_graphical <- function(...) {
  if (...length() == 0L) return(invisible())
  exprs <- as.list(substitute(list(...)))[-1L]
  given <- names(exprs)
  if (is.null(given)) given <- rep("", length(exprs))
  keep <- !(given %in% graphical_parameters())
  if (!any(keep)) return(invisible())
  call <- user_call(sys.call(-1L))
  known <- setdiff(names(formals(sys.function(-1L))), c("...", "y"))
  stop_unused(given[keep], exprs[keep], call_name(call), known,
              "graphical parameters (see ?par)", call)
}

graphical_parameters <- function() {
  c(names(graphics::par(no.readonly = FALSE)), "asp", "log")
}

# The argument among `known` that `bad` most likely meant: a synonym the
# function has, a unique case-insensitive prefix, or the nearest name within
# two edits.
nearest_argument <- function(bad, known) {
  if (!length(known)) return(NULL)
  syn <- unname(argument_synonyms[names(argument_synonyms) == bad])
  syn <- intersect(syn, known)
  if (length(syn)) return(syn[1L])
  low <- tolower(known)
  key <- tolower(bad)
  if (key %in% low) return(known[match(key, low)])
  pre <- known[startsWith(low, key) | startsWith(key, low)]
  if (length(pre) == 1L && nchar(key) >= 2L) return(pre)
  d <- utils::adist(key, low)[1L, ]
  if (min(d) <= min(2L, max(1L, nchar(key) - 1L))) return(known[which.min(d)])
  NULL
}

takes <- function(known, more = NULL) {
  shown <- if (length(known)) paste0("`", known, "`", collapse = ", ") else "no other arguments"
  if (!is.null(more)) paste(shown, more, sep = " and ") else shown
}

# The call as the user wrote it: a method's call under its generic's name.
user_call <- function(call) {
  if (is.call(call) && is.name(call[[1L]])) {
    call[[1L]] <- as.name(sub("\\.quorlin_.*$", "", as.character(call[[1L]])))
  }
  call
}

call_name <- function(call) {
  f <- if (is.call(call)) call[[1L]] else NULL
  if (is.name(f)) return(sub("\\.quorlin_.*$", "", as.character(f)))
  if (is.call(f) && identical(f[[1L]], as.name("::"))) return(as.character(f[[3L]]))
  "this function"
}

unused_condition <- function(arg, message, call) {
  structure(class = c("quorlin_error_unused_argument", "quorlin_error_input",
                      "quorlin_error", "error", "condition"),
            list(message = message, call = call, arg = arg))
}

# A confidence level given as `level` or as its synonym `conf.level` (the
# name tail_start(), tail_test() and htest objects use): the value to use.
# Both at once is an error; any other argument in `...` is refused.
level_or_synonym <- function(level, level_missing, ...) {
  call <- user_call(sys.call(-1L))
  exprs <- as.list(substitute(list(...)))[-1L]
  given <- names(exprs)
  if (is.null(given)) given <- rep("", length(exprs))
  syn <- given %in% c("conf.level", "conf_level")
  if (any(!syn)) {
    stop_unused(given[!syn], exprs[!syn], call_name(call), c("parm", "level"), NULL, call)
  }
  if (any(syn)) {
    if (!level_missing || sum(syn) > 1L) {
      stop(unused_condition(
        arg = c("level", given[syn][1L]),
        message = sprintf("Give the confidence level once, as `level` (or `%s`), not both.",
                          given[syn][1L]),
        call = call))
    }
    level <- list(...)[[which(syn)]]
  }
  level
}

# What print() and as.data.frame() of a curve hand on to the data frame's
# methods (data.frame() itself calls as.data.frame(x, optional = TRUE)).
print_data_frame_args <- c("quote", "right", "max", "na.print", "print.gap", "width")

as_data_frame_args <- c("row.names", "optional", "stringsAsFactors", "col.names",
                        "cut.names", "fix.empty.names", "check.names")
