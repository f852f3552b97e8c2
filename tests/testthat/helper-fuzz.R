# Hostile inputs for every routine. Each generator takes a length and returns
# an R object; run_fuzz() calls a routine with a random pick of arguments and
# checks that it returns a value of the documented shape or raises an R
# error, and that no argument changed.

fuzz_numbers <- function(n) {
  pool <- c(NA, NaN, Inf, -Inf, 0, -0, 5e-324, 2.2e-308, 1e308, -1e308, -1,
            1, 2, 2, 3.5, 1e-10, 1e10)
  v <- sample(c(pool, stats::rexp(20)), n, replace = TRUE)
  if (n > 0 && stats::runif(1) < 0.5) v <- v * stats::runif(n)
  v
}

fuzz_samples <- list(
  null = function(n) NULL,
  logical = function(n) sample(c(TRUE, FALSE, NA), n, replace = TRUE),
  integer = function(n) sample(c(-3L, 0L, 1L, 5L, NA), n, replace = TRUE),
  double = function(n) fuzz_numbers(n),
  positive = function(n) stats::rlnorm(n),
  ties = function(n) sample(c(1, 2, 3), n, replace = TRUE),
  complex = function(n) complex(real = fuzz_numbers(n), imaginary = 1),
  character = function(n) as.character(fuzz_numbers(n)),
  list = function(n) as.list(fuzz_numbers(n)),
  raw = function(n) as.raw(sample(0:255, n, replace = TRUE)),
  func = function(n) function(x) x,
  env = function(n) new.env(),
  factor = function(n) factor(sample(letters[1:3], n, replace = TRUE)),
  named = function(n) stats::setNames(stats::rexp(n), sprintf("v%d", seq_len(n))),
  matrix = function(n) matrix(stats::rexp(2 * ceiling(n / 2)), 2),
  attributes = function(n) structure(stats::rexp(n), class = "myclass", units = "m"),
  altrep_int = function(n) seq_len(n),
  altrep_range = function(n) 1:3000,
  altrep_dbl = function(n) seq(0.5, by = 1, length.out = n),
  # the ends of the double range: pair sums that overflow, products that
  # underflow, and samples spanning six hundred decades
  huge = function(n) stats::runif(n, 1e307, 1.79e308),
  denormal = function(n) stats::runif(n) * 1e-310,
  wide = function(n) 10^stats::runif(n, -300, 300)
)

fuzz_thresholds <- list(
  function() 1, function() 0, function() -1, function() NA_real_,
  function() NaN, function() Inf, function() -Inf, function() 1e308,
  function() TRUE, function() 2L, function() NA, function() 1 + 1i,
  function() "1", function() NULL, function() c(1, 2), function() list(1),
  function() as.raw(1), function() stats::rexp(1) * 3
)

fuzz_grids <- list(
  function() c(0.5, 1, 2), function() numeric(0), function() c(1, NA, 1, NaN),
  function() c(Inf, -Inf, 0), function() rep(1, 5), function() 1:3,
  function() "a", function() NULL, function() list(1, 2),
  function() c(TRUE, FALSE), function() stats::rexp(7)
)

fuzz_methods <- list(
  function() "unbiased", function() "bootstrap", function() "jackknife",
  function() "Unbiased", function() "unbiased ", function() " bootstrap",
  function() "boot", function() "jack", function() "", function() "JACKKNIFE",
  function() NA_character_, function() c("unbiased", "bootstrap"),
  function() 1, function() NULL, function() character(0)
)

fuzz_B <- list(
  function() 0L, function() 1L, function() -1L, function() NA_integer_,
  function() 3L, function() 10, function() 2.7, function() "5", function() NULL,
  function() c(1L, 2L), function() TRUE, function() -.Machine$integer.max,
  function() NA_real_, function() 19L, function() 18, function() 100001,
  function() 1e9
)

fuzz_levels <- list(
  function() 0.95, function() NA_real_, function() 0, function() 1,
  function() 2, function() -1, function() -0.5, function() "0.9",
  function() c(0.9, 0.95), function() NULL, function() NaN
)

fuzz_families <- list(
  function() "gamma", function() "lnorm", function() "pareto",
  function() "pareto_strict", function() "Gamma", function() "",
  function() NA_character_, function() c("gamma", "lnorm"), function() 1,
  function() NULL
)

fuzz_flags <- list(
  function() TRUE, function() FALSE, function() NA, function() 1, function() 0,
  function() "TRUE", function() NULL, function() c(TRUE, FALSE), function() 2.5
)

fuzz_backends <- list(
  function() "auto", function() "exact", function() "fast", function() "",
  function() NA_character_, function() 1, function() NULL,
  function() c("auto", "fast")
)

fuzz_threads <- list(
  function() 1L, function() 2L, function() 0L, function() -1L,
  function() NA_integer_, function() 2.5, function() "2", function() NULL,
  function() c(1L, 2L), function() .Machine$integer.max
)

pick <- function(pool) pool[[sample.int(length(pool), 1)]]()

# A copy that shares no memory with the original, so that a change made in
# place to the original shows; environments and functions are compared by
# identity.
deep_copy <- function(args) {
  lapply(args, function(v) {
    if (is.environment(v) || is.function(v)) v else unserialize(serialize(v, NULL))
  })
}

# Coercion warnings (e.g. imaginary parts discarded) are R's own and expected.
quietly <- function(expr) {
  tryCatch(suppressWarnings(expr), error = function(e) e)
}

# The documented shape of each routine's result for an input of n values
# and a grid of m thresholds.
fuzz_routines <- list(
  g_scalar = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 1),
  g_comp = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 3),
  s_scalar = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 1),
  s_comp = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 3),
  t_scalar = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 1),
  t_comp = list(args = c("x", "u"), shape = function(v, n, m) length(v) == 3),
  t_rec = list(args = "x", shape = function(v, n, m)
    identical(dim(v), c(as.integer(max(n - 1, 0)), 2L))),
  var_gamma = list(args = c("x", "u", "method", "B"), shape = function(v, n, m) length(v) == 1),
  var_lnorm = list(args = c("x", "u", "method", "B"), shape = function(v, n, m) length(v) == 1),
  var_pareto = list(args = c("x", "u", "method", "B"), shape = function(v, n, m) length(v) == 1),
  ci_gamma = list(args = c("x", "grid", "method", "B", "level"),
                  shape = function(v, n, m) identical(dim(v), c(2L, as.integer(m)))),
  ci_lnorm = list(args = c("x", "grid", "method", "B", "level"),
                  shape = function(v, n, m) identical(dim(v), c(2L, as.integer(m)))),
  ci_pareto = list(args = c("x", "grid", "method", "B", "level"),
                   shape = function(v, n, m) identical(dim(v), c(2L, as.integer(m)))),
  # the curve engine, through its internal R functions
  curve_engine = list(
    args = c("x", "family", "grid", "jackknife", "covariance", "B", "backend", "threads"),
    type = "list",
    shape = function(v, n, m) {
      is.list(v) && identical(names(v), c("threshold", "estimate", "pairs", "share",
                                          "exceedances", "var_unbiased", "var_jackknife",
                                          "var_bootstrap", "cov", "backend")) &&
        all(lengths(v[c(1:8, 10)]) == m) && (is.null(v$cov) || identical(dim(v$cov), c(m, m)))
    }),
  curve_replicates = list(
    args = c("x", "family", "grid", "B", "backend", "threads"),
    shape = function(v, n, m) is.matrix(v) && ncol(v) == m),
  # the pair counts behind the threshold grids
  count_pairs = list(args = c("x", "grid", "family"),
                     shape = function(v, n, m) is.double(v) && length(v) == m)
)

# One call of a compiled routine through its thin R function with hostile
# arguments. Returns NULL when all is well, else a description of the fault.
fuzz_one <- function(name, max_n) {
  expect <- fuzz_routines[[name]]
  kind <- sample(names(fuzz_samples), 1)
  n <- sample(c(0:5, sample.int(max_n, 1)), 1)
  x <- fuzz_samples[[kind]](n)
  n <- length(x)
  args <- list(x = x, u = pick(fuzz_thresholds), grid = pick(fuzz_grids),
               method = pick(fuzz_methods), B = pick(fuzz_B),
               level = pick(fuzz_levels), family = pick(fuzz_families),
               jackknife = pick(fuzz_flags), covariance = pick(fuzz_flags),
               backend = pick(fuzz_backends), threads = pick(fuzz_threads))[expect$args]
  # the bootstrap costs B resamples: keep the fuzz bounded in time
  if (!is.null(args$B) && is.numeric(args$B) && length(args$B) == 1 &&
      !is.na(args$B) && args$B > 50) args$B <- 50L
  # and the jackknife n scans: keep it to small samples
  if (identical(args$method, "jackknife") && n > 1000) args$method <- "unbiased"
  # the engine visits every pair at low thresholds (exactly, or by the plain
  # loops that stand in for the fast backend): keep its samples moderate
  if ("backend" %in% expect$args) {
    if (n > 3000) args$x <- x <- x[1:3000]
    if (n > 1000) args$B <- 1L
  }
  before <- deep_copy(args)
  result <- quietly(do.call(name, unname(args)))
  fault <- NULL
  if (!identical(args, before)) fault <- "an argument changed"
  if (!inherits(result, "error")) {
    m <- if (!is.null(args$grid) && is.atomic(args$grid)) length(args$grid) else NA
    type_ok <- if (identical(expect$type, "list")) is.list(result) else is.double(result)
    if (!type_ok || !expect$shape(result, length(x), m)) {
      fault <- "result of the wrong shape"
    }
  } else if (!nzchar(conditionMessage(result))) {
    fault <- "error without a message"
  }
  if (is.null(fault)) return(NULL)
  sprintf("%s(x = <%s, %d>): %s", name, kind, length(x), fault)
}

run_fuzz <- function(calls, max_n, seed) {
  set.seed(seed)
  faults <- character(0)
  for (i in seq_len(calls)) {
    name <- sample(names(fuzz_routines), 1)
    f <- fuzz_one(name, max_n)
    if (!is.null(f)) faults <- c(faults, f)
  }
  faults
}

# The friendly interface: a curve, or an error with a message.
fuzz_friendly <- function(calls, seed) {
  set.seed(seed)
  faults <- character(0)
  for (i in seq_len(calls)) {
    kind <- sample(names(fuzz_samples), 1)
    n <- sample(c(0:5, 30, 200), 1)
    x <- fuzz_samples[[kind]](n)
    if (kind == "altrep_range") x <- 1:300
    args <- list(x = x, family = sample(c("gamma", "lnorm", "pareto", "par", "x"), 1),
                 method = sample(c("unbiased", "jack", "boot", "b", "nonsense", NA), 1),
                 B = pick(list(function() 20, function() 5, function() NA, function() 1e9,
                               function() "a")),
                 level = pick(fuzz_levels), n_grid = sample(c(1, 5, 0, NA), 1),
                 na.rm = sample(list(TRUE, FALSE, NA, "yes"), 1)[[1]])
    before <- deep_copy(args)
    result <- quietly(do.call(tail_curve, args))
    if (!identical(args, before)) faults <- c(faults, paste("tail_curve changed", kind))
    if (!inherits(result, c("error", "quorlin_curve"))) {
      faults <- c(faults, paste("tail_curve returned", class(result)[1]))
    }
    if (inherits(result, "error") && !nzchar(conditionMessage(result))) {
      faults <- c(faults, "tail_curve error without a message")
    }
  }
  faults
}
