# The one vocabulary of input checks. Every user-facing function checks its
# arguments here before any compiled routine runs; a bad argument stops with
# a condition of class `quorlin_error_input` (and `quorlin_error`) whose
# field `arg` names the argument and whose message says what was expected.

# The conditions. `arg` is the argument at fault; the message is sprintf(fmt,
# ...). Classes, most specific first: quorlin_error_input (a bad argument) or
# quorlin_error_object (an object a method cannot use), then quorlin_error,
# so that callers catch them by class rather than by their words.
# The call is that of the package's function the user called (the
# outermost frame of the package's own), shown by its name alone:
# "Error in tail_curve(): `B` must be ...".
quorlin_condition <- function(class, message, arg = NULL, call = entry_call()) {
  structure(class = c(class, "quorlin_error", "error", "condition"),
            list(message = message, call = call, arg = arg))
}

entry_call <- function() {
  ns <- environment(entry_call)
  for (i in seq_len(sys.nframe())) {
    fn <- sys.function(i)
    if (!identical(environment(fn), ns)) next
    head <- sys.call(i)[[1]]
    name <- if (is.name(head)) as.character(head)
            else if (is.call(head) && length(head) == 3 && identical(head[[1]], as.name("::")))
              as.character(head[[3]])
    if (is.null(name)) {
      # called through do.call() with the function itself: its exported name
      hit <- Filter(function(nm) identical(get0(nm, ns), fn), getNamespaceExports(ns))
      name <- if (length(hit)) hit[[1]]
    }
    if (is.null(name)) return(NULL)
    # a method by the generic's name: print(), not print.quorlin_curve()
    name <- sub("\\.(summary\\.)?quorlin_[a-z_]+$", "", name)
    return(as.call(list(as.name(name))))
  }
  NULL
}

stop_input <- function(arg, fmt, ...) {
  stop(quorlin_condition("quorlin_error_input", sprintf(fmt, ...), arg))
}

stop_object <- function(arg, fmt, ...) {
  stop(quorlin_condition("quorlin_error_object", sprintf(fmt, ...), arg))
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.matrix(x) && !is.object(x)) return(sprintf("a %d x %d matrix", nrow(x), ncol(x)))
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  # a classed object (a Date, a difftime, a model) by its class, not by the
  # type it is stored in ("a double vector" would say nothing of a Date)
  if (is.object(x)) return(sprintf("a <%s> object", class(x)[1]))
  if (is.list(x)) return("a list")
  sprintf("a %s vector", typeof(x))
}

# The sample: numeric, NA only with na.rm = TRUE, finite, strictly positive,
# at least `min_n` values. Numeric vectors with attributes (a time series, a
# matrix, a named vector) are taken as their values; dates and durations are
# refused, since their numbers depend on a unit the user should choose.
# Returns the values as doubles without attributes.
check_sample <- function(x, na.rm = FALSE, min_n = 2) {
  if (inherits(x, c("Date", "POSIXt", "difftime"))) {
    what <- if (inherits(x, "difftime")) "durations (difftime)"
            else if (inherits(x, "Date")) "dates (Date)" else "date-times (POSIXct)"
    hint <- if (inherits(x, "difftime")) {
      "Convert them with a unit of your choice, e.g. `as.numeric(x, units = \"days\")`."
    } else {
      paste0("The statistics need positive magnitudes, such as durations: ",
             "`as.numeric(difftime(x, start, units = \"days\"))`.")
    }
    stop_input("x", "`x` holds %s, not plain numbers. %s", what, hint)
  }
  if (is.matrix(x) && min(dim(x)) > 1) {
    stop_input("x", paste0("`x` is a %d x %d matrix; pass one sample, e.g. `x[, 1]`, ",
                      "or `as.vector(x)` to pool its columns."), nrow(x), ncol(x))
  }
  if (!is.numeric(x) || is.factor(x)) {
    hint <- if (is.data.frame(x)) {
      " Pass one column, e.g. `df$loss` or `x[[1]]`."
    } else if (is.list(x)) {
      " Use `unlist(x)`, or `x[[1]]` for its first element."
    } else if (is.factor(x)) {
      " Use `as.numeric(as.character(x))` if its levels are numbers."
    } else if (is.character(x)) {
      " Use `as.numeric(x)` if it holds numbers written as text."
    } else ""
    stop_input("x", "`x` must be a numeric vector, not %s.%s", describe(x), hint)
  }
  if (!is.logical(na.rm) || length(na.rm) != 1 || is.na(na.rm)) {
    stop_input("na.rm", "`na.rm` must be TRUE or FALSE.")
  }
  if (length(x) >= 2^31) {
    stop_input("x", "`x` has %.0f values; samples of 2^31 values or more are not supported.",
               length(x))
  }
  # the copies of the sample (checked, in the working unit, sorted, and the
  # compiled code's own), before any is made
  check_memory_for("x", length(x), per = sample_bytes_per_value)
  x <- as.double(x)
  missing <- is.na(x)
  if (any(missing)) {
    if (!na.rm) {
      stop_input("x", "`x` has %d missing value%s; use `na.rm = TRUE` to drop them.",
                 sum(missing), if (sum(missing) == 1) "" else "s")
    }
    x <- x[!missing]
  }
  if (any(is.infinite(x))) {
    stop_input("x", "`x` has %d infinite value%s; the statistics need finite values.",
               sum(is.infinite(x)), if (sum(is.infinite(x)) == 1) "" else "s")
  }
  if (any(x <= 0)) {
    stop_input("x", paste0(
      "`x` has %d zero or negative value%s; the statistics are defined for ",
      "positive samples. Drop them (e.g. `x[x > 0]`) or shift the data first."),
      sum(x <= 0), if (sum(x <= 0) == 1) "" else "s")
  }
  if (length(x) < min_n) {
    stop_input("x", "`x` has %d usable value%s; at least %d are needed.",
               length(x), if (length(x) == 1) "" else "s", min_n)
  }
  x
}

# A setting (a count, a level, a flag, a choice) is a plain value: one with
# attributes (a matrix, a time series, names, a class) is refused here, at
# the entry, rather than breaking later.
check_plain <- function(value, name) {
  if (!is.null(attributes(value))) {
    what <- if (!is.null(names(value)) && is.null(attr(value, "dim")) && !is.object(value)) {
      "a named vector"
    } else describe(value)
    stop_input(name, "`%s` must be a plain value, not %s; use `as.vector(%s)`.",
               name, what, name)
  }
  invisible(value)
}

# A flag: TRUE or FALSE, nothing else.
check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value) || !is.null(attributes(value))) {
    stop_input(name, "`%s` must be TRUE or FALSE.", name)
  }
  invisible(value)
}

# Digits of a print: a whole number from 1 to 22 (what format() takes).
check_digits <- function(digits) {
  check_count(digits, "digits", min = 1, max = 22)
}

# `digits` passed on in `...` (to a print method that hands it on): checked
# as the methods that take it by name check it.
check_dots_digits <- function(...) {
  dots <- list(...)
  if ("digits" %in% names(dots)) check_digits(dots[["digits"]])
  invisible()
}

# A string argument marked as bytes ("bytes" encoding) is read as its
# characters when they are plain ASCII, and refused otherwise.
plain_string <- function(arg, name) {
  if (is.character(arg) && length(arg) == 1 && !is.na(arg) &&
      identical(Encoding(arg), "bytes")) {
    raw <- charToRaw(arg)
    if (any(raw >= as.raw(0x80))) {
      stop_input(name, "`%s` must be a string of plain characters, not bytes.", name)
    }
    arg <- rawToChar(raw)
  }
  arg
}

check_count <- function(value, name, min = 0, max = Inf) {
  if (is.numeric(value) && length(value) == 1) check_plain(value, name)
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || !is.finite(value) ||
      value != round(value) || value < min || value > max) {
    limits <- if (is.finite(max)) sprintf("from %s to %s", format(min, scientific = FALSE),
                                          format(max, scientific = FALSE, big.mark = ""))
              else sprintf("of at least %s", format(min))
    stop_input(name, "`%s` must be a single whole number %s.", name, limits)
  }
  invisible(as.integer(value))
}

# A probability strictly inside (0, 1): a confidence level, a test's level,
# an error rate. A percentage (95) gets a hint. The one check of such numbers.
check_level <- function(level, name = "level", example = 0.95) {
  if (is.numeric(level) && length(level) == 1) check_plain(level, name)
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1) {
    hint <- if (is.numeric(level) && length(level) == 1 && !is.na(level) &&
                level > 1 && level < 100) sprintf(" (%g%% is %g)", level, level / 100) else ""
    stop_input(name, "`%s` must be a single number strictly between 0 and 1, such as %g%s.",
               name, example, hint)
  }
  invisible(level)
}

# A single positive number; `inf` says whether Inf is allowed (and what it
# means).
check_positive <- function(value, name, inf = NULL) {
  if (is.numeric(value) && length(value) == 1) check_plain(value, name)
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || value <= 0 ||
      (is.null(inf) && !is.finite(value))) {
    stop_input(name, "`%s` must be a single positive number%s.", name,
               if (is.null(inf)) "" else sprintf(" (%s)", inf))
  }
  invisible(value)
}

# Numbers in (0, 1), at least one, without NA: the probabilities of
# quantiles. Percentages get a hint.
# At most this many probabilities or levels at once: each costs a column
# of B replicates.
max_levels <- 10000L

check_open_probs <- function(probs, name = "probs") {
  if (is.numeric(probs)) check_plain(probs, name)
  if (length(probs) > max_levels) {
    stop_input(name, "`%s` has %d values; at most %d are taken at once.", name,
               length(probs), max_levels)
  }
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) ||
      any(probs <= 0 | probs >= 1)) {
    hint <- if (is.numeric(probs) && length(probs) && !anyNA(probs) &&
                all(probs > 1 & probs < 100)) {
      sprintf(" (%g%% is %g)", probs[1], probs[1] / 100)
    } else ""
    stop_input(name, "`%s` must be probabilities strictly between 0 and 1, without NA%s.",
               name, hint)
  }
  invisible(probs)
}

# Positive finite numbers, at least one, without NA: levels in data units.
check_positive_values <- function(value, name) {
  if (is.numeric(value)) check_plain(value, name)
  if (length(value) > max_levels) {
    stop_input(name, "`%s` has %d values; at most %d are taken at once.", name,
               length(value), max_levels)
  }
  if (!is.numeric(value) || length(value) == 0 || anyNA(value) ||
      any(!is.finite(value)) || any(value <= 0)) {
    stop_input(name, "`%s` must be positive finite levels, without NA.", name)
  }
  invisible(value)
}

# The share of the sample that is its tail: in (0, 1].
check_fraction <- function(value, name = "tail_fraction") {
  if (is.numeric(value) && length(value) == 1) check_plain(value, name)
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value) ||
      value <= 0 || value > 1) {
    stop_input(name, "`%s` must be a single number in (0, 1].", name)
  }
  invisible(value)
}

# Arguments that exclude each other.
check_exclusive <- function(a, b, name_a, name_b) {
  if (!is.null(a) && !is.null(b)) {
    stop_input(c(name_a, name_b), "Give `%s` or `%s`, not both.", name_a, name_b)
  }
  invisible()
}

check_seed <- function(seed) {
  if (is.numeric(seed) && length(seed) == 1) check_plain(seed, "seed")
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max) {
    stop_input("seed", "`seed` must be a single whole number, such as 1.")
  }
  as.integer(seed)
}

check_probs <- function(probs) {
  if (is.numeric(probs)) check_plain(probs, "probs")
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) ||
      any(probs < 0 | probs >= 1)) {
    stop_input("probs", "`probs` must be probabilities in [0, 1) without NA.")
  }
  if (is.unsorted(probs, strictly = TRUE)) {
    stop_input("probs", "`probs` must be increasing, without repeats (got %s); try `sort(unique(probs))`.",
               paste(format(probs), collapse = ", "))
  }
  invisible(probs)
}

check_tail_threshold <- function(tail_threshold) {
  if (is.numeric(tail_threshold) && length(tail_threshold) == 1) {
    check_plain(tail_threshold, "tail_threshold")
  }
  if (!is.numeric(tail_threshold) || length(tail_threshold) != 1 ||
      !is.finite(tail_threshold) || tail_threshold <= 0) {
    stop_input("tail_threshold", "`tail_threshold` must be a single positive number.")
  }
  invisible(tail_threshold)
}

# Limits of the friendly interface: they keep memory in bounds (the
# bootstrap keeps B statistics per threshold, 8 B m bytes, and a grid of m
# thresholds costs O(n m) memory and time). One range for B everywhere.
max_thresholds <- 100000L

B_range <- c(19L, 100000L)

check_thresholds <- function(thresholds) {
  if (is.numeric(thresholds)) check_plain(thresholds, "thresholds")
  if (!is.numeric(thresholds) || length(thresholds) == 0 || anyNA(thresholds) ||
      any(!is.finite(thresholds))) {
    stop_input("thresholds", "`thresholds` must be a non-empty vector of finite numbers.")
  }
  if (any(thresholds <= 0)) {
    stop_input("thresholds", "`thresholds` must be positive (the smallest is %s).",
               format(min(thresholds)))
  }
  if (length(thresholds) > max_thresholds) {
    stop_input("thresholds", paste0("`thresholds` has %d values; at most %d are supported here ",
                      "(far more than a plot can show). Call ci_gamma() and its siblings ",
                      "directly for larger grids."), length(thresholds), max_thresholds)
  }
  invisible(thresholds)
}

# The arguments that choose a grid (see default_grid()).
check_grid <- function(n_grid, probs, min_count) {
  check_count(n_grid, "n_grid", min = 1, max = max_thresholds)
  if (!is.null(min_count)) check_count(min_count, "min_count", min = 2)
  if (!is.null(probs)) check_probs(probs)
  invisible()
}

# Replicates of a bootstrap (variance or test): one range everywhere.
check_B <- function(B) {
  check_count(B, "B", min = B_range[1], max = B_range[2])
}

# One progress bar for a whole computation (the three families of the
# diagnostic, or one curve), shown when asked (progress = TRUE) or, by
# default, when the work is estimated at more than about 3 seconds, in
# scripts as well as interactively. The bar moves as each family is done
# and names the family being computed.
check_progress <- function(progress) {
  if (!is.null(progress) && !isTRUE(progress) && !isFALSE(progress)) {
    stop_input("progress", "`progress` must be NULL, TRUE or FALSE.")
  }
  invisible(progress)
}

# One choice among `choices`, for arguments whose default is the vector of
# choices (the first is then taken). Case-insensitive; a unique prefix of a
# choice or of an alias is enough. `aliases` maps other spellings to choices.
match_choice <- function(arg, choices, name, aliases = NULL) {
  if (identical(arg, choices)) return(choices[1])
  check_plain(arg, name)
  arg <- plain_string(arg, name)
  shown <- paste0('"', choices, '"', collapse = ", ")
  if (!is.character(arg) || length(arg) != 1 || is.na(arg)) {
    stop_input(name, "`%s` must be one of %s.", name, shown)
  }
  table <- c(stats::setNames(choices, choices), aliases)
  key <- tolower(trimws(arg))
  hit <- unique(table[names(table) == key])
  if (length(hit) == 0) hit <- unique(table[startsWith(names(table), key)])
  if (length(hit) == 1 && nzchar(key)) return(unname(hit))
  close <- names(table)[utils::adist(key, names(table))[1, ] <= 2]
  hint <- if (length(close)) sprintf(' Did you mean "%s"?', table[[close[1]]]) else ""
  stop_input(name, '`%s` must be one of %s, not "%s".%s', name, shown, arg, hint)
}

match_family <- function(family) {
  aliases <- unlist(lapply(family_names, function(f) {
    stats::setNames(rep(f, length(families[[f]]$aliases)), families[[f]]$aliases)
  }))
  match_choice(family, family_names, "family", aliases)
}

match_method <- function(method) {
  match_choice(method, c("unbiased", "jackknife", "bootstrap"), "method")
}

check_light_families <- function(fams) {
  if (is.null(fams) || length(fams) == 0) return(character(0))
  if (!is.character(fams) || anyNA(fams)) {
    stop_input("light_families", "`light_families` must be a character vector of family names, such as c(\"gamma\", \"lnorm\", \"weibull\").")
  }
  fams <- unique(vapply(fams, function(f) {
    if (tolower(f) == "weibull") "weibull" else match_family(f)
  }, ""))
  heavy <- setdiff(fams, light_fit_families)
  if (length(heavy)) {
    stop_input("light_families", "`light_families` takes light-tailed families only (%s), not %s.",
               paste0('"', light_fit_families, '"', collapse = ", "),
               paste0('"', heavy, '"', collapse = ", "))
  }
  fams
}

# A numeric or logical vector (attributes allowed: a matrix, names).
check_values <- function(x, name = "x") {
  if (!(is.numeric(x) || is.logical(x)) || !is.atomic(x)) {
    stop_input(name, "`%s` must be a numeric vector, not %s.", name, describe(x))
  }
  invisible(x)
}

# A single number (NA allowed: it qualifies no pair).
check_point <- function(u, name = "u") {
  if (!(is.numeric(u) || is.logical(u)) || !is.atomic(u) || length(u) != 1) {
    what <- if (is.atomic(u) && (is.numeric(u) || is.logical(u))) {
      sprintf("%d values", length(u))
    } else describe(u)
    stop_input(name, "`%s` must be a single number, not %s.", name, what)
  }
  invisible(u)
}

# Bootstrap resamples of the thin interfaces: enough for a variance, few
# enough to finish.
routine_B_range <- c(19L, 100000L)

# B for the compiled call: checked with "bootstrap"; otherwise not used (the
# compiled routine then ignores it, and gets 0).
check_routine_B <- function(B, method) {
  if (!identical(method, "bootstrap")) return(0L)
  if (!is.numeric(B) || length(B) != 1 || is.na(B) || B != round(B) ||
      B < routine_B_range[1] || B > routine_B_range[2]) {
    stop_input("B", paste0("`B` must be a single whole number from %d to %d with ",
                           "method = \"bootstrap\"."),
               routine_B_range[1], routine_B_range[2])
  }
  as.integer(B)
}

# The compiled routines judge `method` themselves; their refusal of a name
# they do not know reaches the caller in the package's class, in the
# routine's own words.
with_routine_method <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (startsWith(conditionMessage(e), "Unknown method.")) {
      stop_input("method", "%s", conditionMessage(e))
    }
    stop(e)
  })
}

# The variance method of the thin interfaces: a single string. Its value is
# the compiled routine's to judge (it answers NA for a sample too small for
# any method, and names the methods it knows; NA is the text "NA" to it).
check_routine_method <- function(method) {
  if (!is.character(method) || length(method) != 1) {
    stop_input("method", paste0("`method` must be a single string, one of \"unbiased\", ",
                                "\"bootstrap\" or \"jackknife\", not %s."),
               if (is.character(method)) sprintf("%d strings", length(method))
               else describe(method))
  }
  invisible(method)
}

check_parameter <- function(value, name) {
  if (!is.numeric(value)) {
    stop_input(name, "`%s` must be numeric.", name)
  }
  if (any(!is.na(value) & value < 0)) {
    stop_input(name, "`%s` must not be negative.", name)
  }
  invisible(value)
}
