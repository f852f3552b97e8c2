# Input checks of the user-facing functions. Each stops with a message that
# names the argument and says what was expected.

stop_input <- function(...) stop(sprintf(...), call. = FALSE)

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
    stop_input("`x` holds %s, not plain numbers. %s", what, hint)
  }
  if (is.matrix(x) && min(dim(x)) > 1) {
    stop_input(paste0("`x` is a %d x %d matrix; pass one sample, e.g. `x[, 1]`, ",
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
    stop_input("`x` must be a numeric vector, not %s.%s", describe(x), hint)
  }
  if (!is.logical(na.rm) || length(na.rm) != 1 || is.na(na.rm)) {
    stop_input("`na.rm` must be TRUE or FALSE.")
  }
  if (length(x) >= 2^31) {
    stop_input("`x` has %.0f values; samples of 2^31 values or more are not supported.",
               length(x))
  }
  x <- as.double(x)
  missing <- is.na(x)
  if (any(missing)) {
    if (!na.rm) {
      stop_input("`x` has %d missing value%s; use `na.rm = TRUE` to drop them.",
                 sum(missing), if (sum(missing) == 1) "" else "s")
    }
    x <- x[!missing]
  }
  if (any(is.infinite(x))) {
    stop_input("`x` has %d infinite value%s; the statistics need finite values.",
               sum(is.infinite(x)), if (sum(is.infinite(x)) == 1) "" else "s")
  }
  if (any(x <= 0)) {
    stop_input(paste0(
      "`x` has %d zero or negative value%s; the statistics are defined for ",
      "positive samples. Drop them (e.g. `x[x > 0]`) or shift the data first."),
      sum(x <= 0), if (sum(x <= 0) == 1) "" else "s")
  }
  if (length(x) < min_n) {
    stop_input("`x` has %d usable value%s; at least %d are needed.",
               length(x), if (length(x) == 1) "" else "s", min_n)
  }
  x
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  # a classed object (a Date, a difftime, a model) by its class, not by the
  # type it is stored in ("a double vector" would say nothing of a Date)
  if (is.object(x)) return(sprintf("a <%s> object", class(x)[1]))
  if (is.list(x)) return("a list")
  sprintf("a %s vector", typeof(x))
}

check_count <- function(value, name, min = 0, max = Inf) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      value != round(value) || value < min || value > max) {
    limits <- if (is.finite(max)) sprintf("from %s to %s", format(min, scientific = FALSE),
                                          format(max, scientific = FALSE, big.mark = ""))
              else sprintf("of at least %s", format(min))
    stop_input("`%s` must be a single whole number %s.", name, limits)
  }
  invisible(as.integer(value))
}

# A probability strictly inside (0, 1): a confidence level, or a test's
# alpha. A percentage (95) gets a hint.
check_level <- function(level, name = "level", example = 0.95) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1) {
    hint <- if (is.numeric(level) && length(level) == 1 && !is.na(level) &&
                level > 1 && level < 100) sprintf(" (%g%% is %g)", level, level / 100) else ""
    stop_input("`%s` must be a single number strictly between 0 and 1, such as %g%s.",
               name, example, hint)
  }
  invisible(level)
}

check_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) ||
      any(probs < 0 | probs >= 1)) {
    stop_input("`probs` must be probabilities in [0, 1) without NA.")
  }
  if (is.unsorted(probs, strictly = TRUE)) {
    stop_input("`probs` must be increasing, without repeats (got %s); try `sort(unique(probs))`.",
               paste(format(probs), collapse = ", "))
  }
  invisible(probs)
}

check_tail_threshold <- function(tail_threshold) {
  if (!is.numeric(tail_threshold) || length(tail_threshold) != 1 ||
      !is.finite(tail_threshold) || tail_threshold <= 0) {
    stop_input("`tail_threshold` must be a single positive number.")
  }
  invisible(tail_threshold)
}

check_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) ||
      seed != round(seed) || abs(seed) > .Machine$integer.max) {
    stop_input("`seed` must be a single whole number, such as 1.")
  }
  as.integer(seed)
}

# Limits of the friendly interface: they keep memory in bounds (the
# bootstrap keeps B statistics per threshold, 8 B m bytes, and a grid of m
# thresholds costs O(n m) memory and time). One range for B everywhere.
max_thresholds <- 100000L
B_range <- c(19L, 100000L)

check_thresholds <- function(thresholds) {
  if (!is.numeric(thresholds) || length(thresholds) == 0 || anyNA(thresholds) ||
      any(!is.finite(thresholds))) {
    stop_input("`thresholds` must be a non-empty vector of finite numbers.")
  }
  if (any(thresholds <= 0)) {
    stop_input("`thresholds` must be positive (the smallest is %s).",
               format(min(thresholds)))
  }
  if (length(thresholds) > max_thresholds) {
    stop_input(paste0("`thresholds` has %d values; at most %d are supported here ",
                      "(far more than a plot can show). Call ci_gamma() and its siblings ",
                      "directly for larger grids."), length(thresholds), max_thresholds)
  }
  invisible(thresholds)
}

# Replicates of a bootstrap (variance or test): one range everywhere.
check_B <- function(B) {
  check_count(B, "B", min = B_range[1], max = B_range[2])
}

# One choice among `choices`, for arguments whose default is the vector of
# choices (the first is then taken). Case-insensitive; a unique prefix of a
# choice or of an alias is enough. `aliases` maps other spellings to choices.
match_choice <- function(arg, choices, name, aliases = NULL) {
  if (identical(arg, choices)) return(choices[1])
  shown <- paste0('"', choices, '"', collapse = ", ")
  if (!is.character(arg) || length(arg) != 1 || is.na(arg)) {
    stop_input("`%s` must be one of %s.", name, shown)
  }
  table <- c(stats::setNames(choices, choices), aliases)
  key <- tolower(trimws(arg))
  hit <- unique(table[names(table) == key])
  if (length(hit) == 0) hit <- unique(table[startsWith(names(table), key)])
  if (length(hit) == 1 && nzchar(key)) return(unname(hit))
  close <- names(table)[utils::adist(key, names(table))[1, ] <= 2]
  hint <- if (length(close)) sprintf(' Did you mean "%s"?', table[[close[1]]]) else ""
  stop_input('`%s` must be one of %s, not "%s".%s', name, shown, arg, hint)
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

# x sorted, without a copy when it already is.
sorted <- function(x) if (is.unsorted(x)) sort(x) else x

# Warnings about a sample that the statistics can take but may misjudge: s
# sorted, in canonical units. One warning, naming each problem and what
# would help.
warn_sample <- function(s) {
  n <- length(s)
  msgs <- character(0)
  distinct <- sum(diff(s) > 0) + 1
  if (distinct > 1 && distinct <= n / 2 && distinct < max(20, sqrt(n))) {
    msgs <- c(msgs, sprintf(paste0(
      "only %d distinct values among %d: heavy ties (rounded or discrete data). ",
      "The statistics assume a continuous distribution; tied values make the ",
      "curves step and the tests unreliable."), distinct, n))
  }
  ratio <- s[n] / s[1]
  if (distinct > 1 && ratio < 1.5) {
    msgs <- c(msgs, sprintf(paste0(
      "the largest value is only %s times the smallest: the data look shifted ",
      "far from zero. G, S and T are free of scale but not of location; ",
      "subtract the natural origin first if there is one."),
      format(signif(ratio, 3))))
  }
  rp <- range_problem(s)
  if (!is.null(rp)) msgs <- c(msgs, paste0(rp, "; S cannot be formed."))
  if (length(msgs)) warning(paste(msgs, collapse = "\n"), call. = FALSE)
  invisible(msgs)
}
