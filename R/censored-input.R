# Claims as they are recorded: the one place where a sample with limits,
# censoring flags or deductibles is read and checked. Every tail function
# that takes `censored`, `limit` or `deductible` (or a survival::Surv of
# type "right" as `x`) passes them here first.

# A condition for an inconsistent record: class quorlin_error_incomplete
# (then quorlin_error_input, quorlin_error), `arg` the argument at fault,
# `index` and `value` the first offending value (NA where the fault is not
# one value's).
stop_incomplete <- function(arg, index, value, fmt, ...) {
  cnd <- quorlin_condition(c("quorlin_error_incomplete", "quorlin_error_input"),
                           sprintf(fmt, ...), arg)
  cnd$index <- index
  cnd$value <- value
  stop(cnd)
}

format_record <- function(v) format(signif(v, 7), big.mark = ",", scientific = FALSE, trim = TRUE)

# A vector given per value (or as one number for all): recycled to n, with
# an error naming `arg` when its length is neither.
per_value <- function(v, n, arg) {
  if (length(v) == 1L) return(rep(v, n))
  if (length(v) != n) {
    stop_incomplete(arg, NA_integer_, NA_real_,
                    "`%s` must hold one value or one per value of `x` (%d), not %d.",
                    arg, n, length(v))
  }
  v
}

# Reads x with its record: `x` numeric (or a right-censored survival::Surv,
# whose status 0 marks a value censored at its time), `censored` NULL or a
# logical per value (TRUE: the value is a lower bound), `limit` NULL or one
# number or one per value (Inf or NA: none; a value at its limit is
# censored), `deductible` NULL or one number or one per value (each value
# was recorded only because it is at or above it). Returns NULL when the
# record is complete (nothing censored, no deductible above 0), so that
# the caller takes its plain path with the sample as it is (never for a
# Surv); otherwise a
# list of the values `x` (doubles, missing ones dropped with na.rm), flags
# `observed` (FALSE where censored), `limit` and `deductible` per value
# (Inf and 0 where there is none), `left` (TRUE for a value below its
# detection limit, recorded at the limit: from a Surv of type "left"; such
# values count in n only), and `fixed_limits`, the limits shared by more
# than one value.
incomplete_sample <- function(x, censored = NULL, limit = NULL, deductible = NULL,
                              na.rm = FALSE) {
  from_surv <- inherits(x, "Surv")
  left <- NULL
  if (from_surv) {
    type <- attr(x, "type")
    if (!(identical(type, "right") || identical(type, "left"))) {
      stop_incomplete("x", NA_integer_, NA_real_,
                      "`x` is a survival::Surv of type \"%s\"; only right-censored records (type \"right\") and values below detection limits (type \"left\") are read.",
                      format(type))
    }
    if (!is.null(censored) || !is.null(limit)) {
      arg <- if (!is.null(censored)) "censored" else "limit"
      stop_incomplete(arg, NA_integer_, NA_real_,
                      "`x` is a survival::Surv, which carries the censoring: give `%s` only with a plain numeric `x`.",
                      arg)
    }
    m <- unclass(x)
    if (identical(type, "left")) {
      # below its detection limit: the value counts in n only
      left <- m[, "status"] == 0
      censored <- rep(FALSE, nrow(m))
    } else {
      censored <- m[, "status"] == 0
    }
    x <- as.double(m[, "time"])
  }
  if (is.null(censored) && is.null(limit) && is.null(deductible)) return(NULL)
  if (!is.numeric(x) || is.factor(x) || is.matrix(x)) {
    # the plain check gives the message for anything else
    check_sample(x, na.rm = na.rm)
  }
  n <- length(x)
  if (!is.null(censored)) {
    if (!is.logical(censored) && !(is.numeric(censored) && all(censored %in% c(0, 1)))) {
      stop_incomplete("censored", NA_integer_, NA_real_,
                      "`censored` must be TRUE or FALSE per value (TRUE where the value is a lower bound), not %s.",
                      describe(censored))
    }
    censored <- per_value(as.logical(censored), n, "censored")
    if (anyNA(censored)) {
      i <- which(is.na(censored))[1]
      stop_incomplete("censored", i, NA_real_,
                      "`censored` is NA at value %d; say TRUE or FALSE for each value.", i)
    }
  }
  if (is.logical(limit) && length(limit) && all(is.na(limit))) limit <- as.double(limit)
  if (is.logical(deductible) && length(deductible) && all(is.na(deductible))) {
    deductible <- as.double(deductible)
  }
  if (!is.null(limit)) {
    if (!is.numeric(limit) || is.factor(limit)) {
      stop_incomplete("limit", NA_integer_, NA_real_,
                      "`limit` must be numeric (Inf or NA where there is none), not %s.", describe(limit))
    }
    limit <- per_value(as.double(limit), n, "limit")
    limit[is.na(limit)] <- Inf
    if (any(limit <= 0)) {
      i <- which(limit <= 0)[1]
      stop_incomplete("limit", i, limit[i], "`limit` must be positive; value %d has limit %s.",
                      i, format_record(limit[i]))
    }
  }
  if (!is.null(deductible)) {
    if (!is.numeric(deductible) || is.factor(deductible)) {
      stop_incomplete("deductible", NA_integer_, NA_real_,
                      "`deductible` must be numeric, not %s.", describe(deductible))
    }
    deductible <- per_value(as.double(deductible), n, "deductible")
    if (anyNA(deductible) || any(!is.finite(deductible)) || any(deductible < 0)) {
      i <- which(is.na(deductible) | !is.finite(deductible) | deductible < 0)[1]
      stop_incomplete("deductible", i, deductible[i],
                      "`deductible` must be a finite number of at least 0; value %d has %s.",
                      i, format_record(deductible[i]))
    }
  }
  # missing values: dropped with their records (or refused, as for any sample)
  miss <- is.na(x)
  if (any(miss) && isTRUE(na.rm)) {
    keep <- !miss
    x <- x[keep]
    if (!is.null(censored)) censored <- censored[keep]
    if (!is.null(limit)) limit <- limit[keep]
    if (!is.null(deductible)) deductible <- deductible[keep]
    if (!is.null(left)) left <- left[keep]
  }
  x <- check_sample(x, na.rm = FALSE, min_n = 2)
  n <- length(x)
  limit <- limit %||% rep(Inf, n)
  deductible <- deductible %||% rep(0, n)
  flagged <- censored %||% rep(FALSE, n)
  over <- x > limit & !flagged
  if (any(over)) {
    i <- which(over)[1]
    stop_incomplete("limit", i, x[i],
                    "Value %d (%s) is above its limit (%s) but not flagged as censored; a capped value cannot exceed its limit.",
                    i, format_record(x[i]), format_record(limit[i]))
  }
  cens <- flagged | x >= limit
  if (!is.null(censored) && any(!is.finite(limit)) && !all(is.infinite(limit))) {
    # limits given for some values: a censored value needs its own
    bad <- cens & !is.finite(limit)
    if (any(bad)) {
      i <- which(bad)[1]
      stop_incomplete("limit", i, x[i],
                      "Value %d (%s) is flagged as censored but has no limit; give its limit, or Inf with `censored` alone.",
                      i, format_record(x[i]))
    }
  }
  below <- x < deductible
  if (any(below)) {
    i <- which(below)[1]
    stop_incomplete("deductible", i, x[i],
                    "Value %d (%s) is below its deductible (%s); a recorded value is at or above it.",
                    i, format_record(x[i]), format_record(deductible[i]))
  }
  # (a Surv with nothing censored is read all the same: its values are not
  # a plain sample)
  if (!any(cens) && all(deductible == 0) && !from_surv) return(NULL)
  lim_fin <- limit[is.finite(limit) & cens]
  tab <- table(lim_fin)
  fixed <- sort(as.double(names(tab)[tab > 1]))
  list(x = x, observed = !cens, left = left %||% rep(FALSE, n), limit = limit,
       deductible = deductible,
       fixed_limits = fixed)
}

# A record before a family's curve or test: no series' time with it, only
# the Pareto family defined on it; a record that is truncated only gives the
# values at or above its largest deductible, whose T is exact. NULL where
# censored values need the record's own path.
record_as_sample <- function(rec, x, family, time, per_year) {
  check_no_series_record(x, time, per_year)
  if (family != "pareto") stop_withheld(rec, family)
  if (all(rec$observed)) rec$x[rec$x >= max(rec$deductible)]
}
