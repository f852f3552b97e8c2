# The hostile table: every exported function and method, each argument the
# caller sets, and values of every kind a caller may pass by mistake (the
# value classes of a hostile probe). Each call either returns, or stops
# with a classed condition of the package (`quorlin_error`): an unclassed
# error means that a value got past the checks and failed later, or that a
# check is missing. No call may change its arguments or run for long.

hostile_bytes <- function(s) {
  s <- enc2native(s)
  Encoding(s) <- "bytes"
  s
}

# Values of every kind for an argument whose ordinary value is `v`; for an
# object of the package, damaged copies of it (each method must refuse them
# with a quorlin_error_object, not fail inside).
hostile_values <- function(v) {
  if (is.object(v) && any(grepl("quorlin_", class(v)))) return(hostile_objects_of(v))
  base <- if (is.null(v)) 1 else v
  num <- if (is.numeric(base)) base[1] else 1
  list(
    null = NULL, na = NA, na_real = NA_real_, nan = NaN, yes = "yes",
    empty = numeric(0), list = list(base), func = function() 1,
    true = TRUE, flags = c(TRUE, FALSE), negative = -1, zero = 0, half = 2.5,
    inf = Inf, minus_inf = -Inf, big = 1e300, tiny = 4.9e-324,
    matrix = matrix(base), ts = stats::ts(base), named = stats::setNames(base, "a"),
    classed = structure(base, class = "myclass"),
    bytes = if (is.character(base)) hostile_bytes(base) else hostile_bytes("a"),
    long = rep(num, 1e6)
  )
}

# Each entry: the function, its ordinary arguments, and the arguments the
# table varies (all of them by default). The objects of the methods are made
# once (hostile_objects()).
hostile_table <- function(obj) {
  x <- obj$x
  list(
    g_scalar = list(g_scalar, list(x = x, u = 1)),
    g_comp = list(g_comp, list(x = x, u = 1)),
    s_scalar = list(s_scalar, list(x = x, u = 1)),
    s_comp = list(s_comp, list(x = x, u = 1)),
    t_scalar = list(t_scalar, list(x = x, u = 1)),
    t_comp = list(t_comp, list(x = x, u = 1)),
    t_rec = list(t_rec, list(x = x)),
    var_gamma = list(var_gamma, list(x = x, u = 1, method = "bootstrap", B = 19)),
    var_lnorm = list(var_lnorm, list(x = x, u = 1, method = "unbiased", B = 19)),
    var_pareto = list(var_pareto, list(x = x, u = 1, method = "jackknife", B = 19)),
    ci_gamma = list(ci_gamma, list(x = x, u = c(1, 2), method = "unbiased", B = 19, level = 0.9)),
    ci_lnorm = list(ci_lnorm, list(x = x, u = c(1, 2), method = "bootstrap", B = 19, level = 0.9)),
    ci_pareto = list(ci_pareto, list(x = x, u = c(1, 2), method = "unbiased", B = 19, level = 0.9)),
    gamma_level = list(gamma_level, list(shape = 2)),
    gamma_shape = list(gamma_shape, list(level = 0.3)),
    lnorm_level = list(lnorm_level, list(sdlog = 1)),
    lnorm_sdlog = list(lnorm_sdlog, list(level = 0.3)),
    pareto_level = list(pareto_level, list(alpha = 1.5)),
    pareto_alpha = list(pareto_alpha, list(level = 0.3)),
    default_grid = list(default_grid, list(x = x, family = "gamma", n_grid = 5, probs = NULL,
                                           min_count = NULL)),
    tail_curve = list(tail_curve, list(x = x, family = "gamma", thresholds = NULL, probs = NULL,
                                       method = "unbiased", B = 99, level = 0.9, n_grid = 6,
                                       min_count = NULL, na.rm = FALSE, progress = FALSE,
                                       parallel = FALSE, seed = 1L)),
    tail_diagnostic = list(tail_diagnostic, list(x = x, method = "unbiased", B = 99, level = 0.9,
                                                 n_grid = 6, probs = NULL, min_count = NULL,
                                                 na.rm = FALSE, progress = FALSE,
                                                 order_stats = FALSE, max_order = 50,
                                                 parallel = FALSE, tail_threshold = NULL,
                                                 tail_fraction = NULL, seed = 1L)),
    tail_test = list(tail_test, list(x = x, family = "pareto", tail_threshold = NULL,
                                     tail_fraction = NULL, conf.level = 0.9, B = 99, seed = 1L,
                                     na.rm = FALSE)),
    tail_test_tail = list(tail_test, list(x = x, family = "pareto", tail_threshold = 1,
                                          B = 99)),
    tail_start = list(tail_start, list(x = x, conf.level = 0.9, rule = "forwardstop", q = 0.1,
                                       B = 99, light_alpha = 20, light_level = 0.05,
                                       light_families = c("gamma", "lnorm"), seed = 1L,
                                       na.rm = FALSE)),
    tail_quantile = list(tail_quantile, list(x = obj$start, probs = c(0.99, 0.999),
                                             conf.level = NULL)),
    tail_prob = list(tail_prob, list(x = obj$start, q = c(5, 50), conf.level = NULL)),
    print_curve = list(print, list(x = obj$curve, digits = 4)),
    print_start = list(print, list(x = obj$start, digits = 3)),
    print_diagnostic = list(print, list(x = obj$diagnostic, digits = 3)),
    print_test = list(print, list(x = obj$test, digits = 3)),
    print_answer = list(print, list(x = tail_quantile(obj$start), digits = 3)),
    print_summary_curve = list(print, list(x = summary(obj$curve))),
    print_summary_diagnostic = list(print, list(x = summary(obj$diagnostic), digits = 3)),
    summary_diagnostic = list(summary, list(object = obj$diagnostic, sig.level = 0.05)),
    summary_curve = list(summary, list(object = obj$curve)),
    summary_start = list(summary, list(object = obj$start)),
    plot_curve = list(plot, list(x = obj$curve, xaxis = "native", legend = TRUE, main = NULL,
                                 xlim = NULL, ylim = NULL)),
    plot_diagnostic = list(plot, list(x = obj$diagnostic, xaxis = "native", legend = TRUE,
                                      order_stats = FALSE, layout = "auto", main = NULL,
                                      xlim = NULL, ylim = NULL)),
    plot_start = list(plot, list(x = obj$start, main = NULL, xlim = NULL, ylim = NULL)),
    confint_curve = list(stats::confint, list(object = obj$curve, level = 0.95)),
    confint_diagnostic = list(stats::confint, list(object = obj$diagnostic, level = 0.95)),
    confint_start = list(stats::confint, list(object = obj$start, level = 0.9)),
    quantile_start = list(stats::quantile, list(x = obj$start, probs = c(0.99, 0.999),
                                                names = TRUE, conf.level = 0.9)),
    subset_curve = list(`[`, list(x = obj$curve, 1:3)),
    as_df_diagnostic = list(as.data.frame, list(x = obj$diagnostic, row.names = NULL,
                                                optional = FALSE))
  )
}

hostile_objects <- function() {
  set.seed(43)
  x <- 1 / stats::runif(60)^(1 / 1.5)
  list(x = x,
       curve = tail_curve(x, "gamma", n_grid = 6),
       diagnostic = suppressWarnings(tail_diagnostic(x, B = 99, n_grid = 6, order_stats = FALSE)),
       start = suppressWarnings(tail_start(x, B = 99)),
       test = tail_test(x, "pareto", B = 99))
}

# One hostile call: NULL when all is well, else the fault. A call that runs
# beyond `limit` seconds is a fault (a hang, or work that a check should
# have refused).
hostile_call <- function(name, f, args, arg, value, kind, limit = 20) {
  args[arg] <- list(value)
  before <- lapply(args, function(a) if (is.function(a)) a else unserialize(serialize(a, NULL)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  got <- tryCatch({
    setTimeLimit(elapsed = limit, transient = TRUE)
    utils::capture.output(suppressWarnings(suppressMessages(do.call(f, args))))
    NULL
  }, error = function(e) e, finally = setTimeLimit())
  fault <- NULL
  if (!identical(args, before)) {
    fault <- "an argument changed"
  } else if (inherits(got, "error") && !inherits(got, "quorlin_error")) {
    fault <- if (grepl("time limit", conditionMessage(got))) sprintf("ran beyond %g s", limit)
             else paste("unclassed error:", conditionMessage(got))
  }
  if (is.null(fault)) return(NULL)
  sprintf("%s(%s = <%s>): %s", name, arg, kind, fault)
}

# The table's calls, or a seeded sample of `calls` of them.
run_hostile <- function(calls = Inf, seed = 1, only = NULL) {
  obj <- hostile_objects()
  tab <- hostile_table(obj)
  if (!is.null(only)) tab <- tab[grepl(only, names(tab))]
  cases <- list()
  for (name in names(tab)) {
    args <- tab[[name]][[2]]
    for (arg in names(args)[nzchar(names(args))]) {
      vals <- hostile_values(args[[arg]])
      # (a long sample or grid is no mistake: its cost is the documented one)
      # nor is a long vector for the vectorised levels and parameters
      vectorised <- arg %in% c("x", "u", "thresholds") ||
        name %in% c("gamma_level", "gamma_shape", "lnorm_level", "lnorm_sdlog",
                    "pareto_level", "pareto_alpha")
      kinds <- setdiff(names(vals), if (vectorised) "long")
      for (kind in kinds) {
        cases[[length(cases) + 1]] <- list(name = name, arg = arg, kind = kind)
      }
    }
  }
  # every ordinary call must work, or the hostile ones would prove nothing
  faults <- character(0)
  for (name in names(tab)) {
    grDevices::pdf(NULL)
    ok <- tryCatch({
      utils::capture.output(suppressWarnings(suppressMessages(do.call(tab[[name]][[1]],
                                                                      tab[[name]][[2]]))))
      TRUE
    }, error = function(e) conditionMessage(e))
    grDevices::dev.off()
    if (!isTRUE(ok)) faults <- c(faults, sprintf("%s: the ordinary call fails: %s", name, ok))
  }
  set.seed(seed)
  if (is.finite(calls) && calls < length(cases)) cases <- cases[sort(sample.int(length(cases), calls))]
  for (cs in cases) {
    args <- tab[[cs$name]][[2]]
    value <- hostile_values(args[[cs$arg]])[[cs$kind]]
    fault <- hostile_call(cs$name, tab[[cs$name]][[1]], args, cs$arg, value, cs$kind)
    if (!is.null(fault)) faults <- c(faults, fault)
  }
  attr(faults, "calls") <- length(cases)
  faults
}


hostile_objects_of <- function(v) {
  cls <- class(v)
  parts <- if (is.data.frame(v)) names(v) else names(unclass(v))
  out <- list(
    empty = structure(list(), class = cls),
    first_half = structure(unclass(v)[seq_len(length(parts) %/% 2)], class = cls),
    numbers = structure(list(a = 1, b = 2), class = cls),
    null_parts = structure(lapply(unclass(v), function(p) NULL), class = cls)
  )
  if (!is.data.frame(v)) {
    for (p in intersect(parts, c("x", "n", "candidates", "conf.int", "family", "gamma",
                                 "status", "estimate"))) {
      w <- v
      w[[p]] <- "damaged"
      out[[paste0("damaged_", p)]] <- w
    }
  } else {
    w <- v
    attr(w, "family") <- NULL
    out$no_family <- w
    w <- v
    w$threshold <- NULL
    out$no_threshold <- w
  }
  out
}
