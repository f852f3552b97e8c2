# Input checks of the user-facing functions. Each stops with a message that
# names the argument and says what was expected.

stop_input <- function(...) stop(sprintf(...), call. = FALSE)

# The sample: numeric, NA only with na.rm = TRUE, finite, strictly positive,
# at least `min_n` values. Returns the values as doubles without attributes.
check_sample <- function(x, na.rm = FALSE, min_n = 2) {
  if (!is.numeric(x) || is.object(x) && !inherits(x, c("numeric", "integer"))) {
    stop_input("`x` must be a numeric vector, not %s.", describe(x))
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
  sprintf("a %s %s", typeof(x), if (is.list(x)) "list" else "vector")
}

check_count <- function(value, name, min = 0, max = Inf) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      value != round(value) || value < min || value > max) {
    limits <- if (is.finite(max)) sprintf("from %s to %s", format(min), format(max))
              else sprintf("of at least %s", format(min))
    stop_input("`%s` must be a single whole number %s.", name, limits)
  }
  invisible(as.integer(value))
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level >= 1) {
    stop_input("`level` must be a single number strictly between 0 and 1, such as 0.95.")
  }
  invisible(level)
}

check_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) ||
      any(probs < 0 | probs >= 1)) {
    stop_input("`probs` must be probabilities in [0, 1) without NA.")
  }
  invisible(probs)
}

# Limits of the friendly interface. Everything is interruptible now (the
# compiled code polls for an interrupt between thresholds and between
# resamples), so these only keep memory in bounds: the bootstrap keeps B
# statistics per threshold (8 B m bytes), and a grid of m thresholds costs
# O(n m) memory and time. (The compiled routines themselves take any size.)
max_thresholds <- 100000L
max_B <- 1000000L

check_thresholds <- function(thresholds) {
  if (!is.numeric(thresholds) || length(thresholds) == 0 || anyNA(thresholds) ||
      any(!is.finite(thresholds))) {
    stop_input("`thresholds` must be a non-empty vector of finite numbers.")
  }
  if (length(thresholds) > max_thresholds) {
    stop_input(paste0("`thresholds` has %d values; at most %d are supported here ",
                      "(far more than a plot can show). Call ci_gamma() and its siblings ",
                      "directly for larger grids."), length(thresholds), max_thresholds)
  }
  invisible(thresholds)
}

# The bootstrap needs enough replicates for a variance; the others ignore B.
check_B <- function(B, method) {
  if (method != "bootstrap") return(1000L)
  check_count(B, "B", min = 20, max = max_B)
}
