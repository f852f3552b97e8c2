routine <- function(name, ...) .Call(paste0("_quorlin_", name), ..., PACKAGE = "quorlin")

test_that("the R functions check their arguments before the compiled code, naming them", {
  x <- c(3, 1, 4, 1, 5)
  cases <- list(
    # call, message (a regular expression)
    list(quote(g_scalar("a", 1)), "^`x` must be a numeric vector, not a character vector[.]$"),
    list(quote(t_rec(list(1, 2))), "^`x` must be a numeric vector, not a list[.]$"),
    list(quote(s_comp(factor(1:3), 1)), "^`x` must be a numeric vector, not a factor[.]$"),
    list(quote(t_comp(NULL, 1)), "^`x` must be a numeric vector, not NULL[.]$"),
    # a classed object is named by its class, not by its storage type
    list(quote(g_scalar(as.Date("2020-01-01") + 0:9, 1)),
         "^`x` must be a numeric vector, not a <Date> object[.]$"),
    list(quote(t_rec(structure(list(1, 2), class = "lossdata"))),
         "^`x` must be a numeric vector, not a <lossdata> object[.]$"),
    list(quote(g_comp(c(3, 1, 4), as.POSIXct("2020-01-01", tz = "UTC"))),
         "^`u` must be a single number, not a <POSIXct> object[.]$"),
    list(quote(g_comp(x, c(1, 2))), "^`u` must be a single number, not 2 values[.]$"),
    list(quote(t_scalar(x, numeric(0))), "^`u` must be a single number, not 0 values[.]$"),
    list(quote(s_scalar(x, "1")), "^`u` must be a single number, not a character vector[.]$"),
    list(quote(var_gamma(x, 1 + 1i)), "^`u` must be a single number, not a complex vector[.]$"),
    list(quote(ci_lnorm(x, "a")), "^`u` must be a numeric vector, not a character vector[.]$"),
    list(quote(var_pareto(x, 1, "bootstrap", 18)), "^`B` must be a single whole number from 19 to 100000"),
    list(quote(var_lnorm(x, 1, "bootstrap", 100001)), "^`B` must be"),
    list(quote(var_gamma(x, 1, "bootstrap", NA)), "^`B` must be"),
    list(quote(var_gamma(x, 1, "bootstrap", -1)), "^`B` must be"),
    list(quote(ci_gamma(x, 1, "bootstrap", 20.5)), "^`B` must be"),
    list(quote(ci_pareto(x, 1, "bootstrap", "50")), "^`B` must be"),
    list(quote(ci_lnorm(x, 1, "bootstrap", c(20, 30))), "^`B` must be"),
    list(quote(ci_gamma(x, 1, level = 1)), "^`level` must be a single number strictly between 0 and 1"),
    list(quote(ci_gamma(x, 1, level = 0)), "^`level` must be"),
    list(quote(ci_lnorm(x, 1, level = NA)), "^`level` must be"),
    list(quote(ci_pareto(x, 1, level = 95)), "^`level` must be"),
    list(quote(ci_pareto(x, 1, level = c(0.9, 0.95))), "^`level` must be"),
    list(quote(ci_gamma(x, 1, "jackknife", level = "0.9")), "^`level` must be")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
  }
  # B is checked with "bootstrap" only; the other methods ignore it
  expect_identical(var_gamma(x, 1, "unbiased", "no"), var_gamma(x, 1, "unbiased"))
  expect_identical(ci_lnorm(x, 1, "jackknife", NA), ci_lnorm(x, 1, "jackknife"))
  # what passes reaches the routines unchanged: the same bits as a direct call
  set.seed(5)
  a <- ci_pareto(x, c(1, 3), "bootstrap", 19, 0.9)
  set.seed(5)
  expect_identical(unname(a), routine("ci_pareto", x, c(1, 3), "bootstrap", 19L, 0.9))
  expect_identical(g_comp(c(TRUE, FALSE, TRUE), NA), routine("g_comp", c(TRUE, FALSE, TRUE), NA))
  expect_identical(unname(t_rec(matrix(c(4, 1, 2, 8), 2))), routine("t_rec", c(4, 1, 2, 8)))
})

test_that("a negative or NA B reaching the bootstrap of a band routine is an error", {
  x <- c(3, 1, 4, 1, 5, 9)
  for (f in c("ci_gamma", "ci_lnorm", "ci_pareto")) for (B in list(-3L, NA_integer_)) {
    err <- tryCatch(routine(f, x, c(1, 2), "bootstrap", B, 0.9), error = function(e) e)
    expect_identical(conditionMessage(err), "vector::reserve", info = f)
  }
  # where the bootstrap is not reached, B is not looked at (as before)
  expect_identical(routine("ci_pareto", x, c(50, 60), "bootstrap", -1L, 0.9),
                   matrix(NA_real_, 2, 2))
})

test_that("requests beyond the machine's memory are refused up front, naming the argument", {
  x <- c(3, 1, 4, 1, 5, 9, 2, 6)
  u <- seq(1, 8, length.out = 100)
  cases <- list(
    list(quote(quorlin:::curve_replicates(x, "gamma", u, .Machine$integer.max, threads = 1L)),
         "^`B` = 2147483647 bootstrap resamples at 100 thresholds .* TB"),
    list(quote(quorlin:::curve_engine(x, "lnorm", u, covariance = FALSE,
                                      B = .Machine$integer.max, threads = 1L)),
         "^`B` = 2147483647 bootstrap resamples at 100 thresholds"),
    list(quote(quorlin:::curve_engine(rep(x, 1e4), "pareto", seq(1, 8, length.out = 1e6),
                                      covariance = TRUE, threads = 1L)),
         "^The curve's covariance over 1000000 thresholds of 80000 values .* TB")
  )
  args <- c("B", "B", "n_grid")
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "quorlin_error_memory")
    expect_identical(err$arg, args[i])
    expect_match(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    expect_match(conditionMessage(err), "of memory; only .* is available: .*Nothing was computed.")
  }
  # through the friendly functions: the arguments they have
  x <- tailsamples$lnorm[1:100]
  err <- tryCatch(suppressMessages(tail_curve(x, "gamma", method = "bootstrap", B = 1e5,
                                              thresholds = seq(0.5, 3, length.out = 1e5))),
                  error = function(e) e)
  expect_s3_class(err, "quorlin_error_memory")
  expect_identical(err$arg, "B")
  expect_match(conditionMessage(err), "use a smaller `B`, or free memory")
  expect_false(grepl("`covariance`", conditionMessage(err)))
})

test_that("R-side replicates are refused up front beyond the memory, naming `B`", {
  # the estimate refuses what the budget cannot hold, and says what fits
  have <- quorlin:::memory_headroom()
  err <- tryCatch(quorlin:::check_memory_for("B", 1e6, per = 2 * have / 1e6), error = function(e) e)
  expect_s3_class(err, "quorlin_error_memory")
  expect_identical(err$arg, "B")
  expect_match(conditionMessage(err), "^`B` = 1000000 would need .* use `B` = [0-9]+ or less")
  fits <- as.numeric(sub(".*use `B` = ([0-9]+) or less.*", "\\1", conditionMessage(err)))
  expect_lte(fits * 2 * have / 1e6, have)
  expect_gt(fits, 4e5)
  expect_invisible(quorlin:::check_memory_for("B", 10, per = 1e3))
  # each replicate of the test's null and of the tail start is counted
  expect_gt(quorlin:::test_null_bytes_per_replicate(17), 17 * 8)
  expect_gt(quorlin:::start_bytes_per_replicate(27, 23), 8 * (27 + 2 * 23))
})

test_that("the memory budget is 80% of the least of available memory, ulimits and cgroup", {
  GB <- 1e9
  # available, as_limit, as_used, data_limit, data_used, cgroup_limit, cgroup_used
  cases <- list(
    # a 24.7 GB machine, no limits: a 24.0 GB request no longer fits
    list(c(24.7, Inf, 0, Inf, 0, Inf, 0), 0.8 * 24.7),
    # ulimit -v 8 GB, 1.5 GB of address space in use
    list(c(24.7, 8, 1.5, Inf, 0, Inf, 0), 0.8 * 6.5),
    # ulimit -d 4 GB, 1 GB of data in use
    list(c(24.7, Inf, 1.5, 4, 1, Inf, 0), 0.8 * 3),
    # a container: cgroup limit 2 GB, 0.5 GB used
    list(c(24.7, Inf, 1.5, Inf, 1, 2, 0.5), 0.8 * 1.5),
    # a cgroup v1 without a limit (its "unlimited" is about 9.2e18 bytes)
    list(c(24.7, Inf, 1.5, Inf, 1, 9223372036.854771712, 3), 0.8 * 24.7),
    # every limit at once: the least headroom wins
    list(c(10, 9, 1, 7, 1, 6, 1.5), 0.8 * 4.5),
    # a limit already exceeded leaves nothing
    list(c(24.7, 2, 3, Inf, 0, Inf, 0), 0)
  )
  for (case in cases) {
    expect_equal(quorlin:::memory_budget(case[[1]] * GB), case[[2]] * GB,
                 tolerance = 1e-12, info = paste(case[[1]], collapse = " "))
  }
  expect_lt(quorlin:::memory_budget(c(24.7, Inf, 0, Inf, 0, Inf, 0) * GB), 24 * GB)
  # this process: the budget of its own readings, below what is available
  live <- quorlin:::memory_budget()
  expect_identical(names(live), c("available", "as_limit", "as_used", "data_limit",
                                  "data_used", "cgroup_limit", "cgroup_used", "budget"))
  expect_identical(live[["budget"]], quorlin:::memory_budget(live[1:7]))
  expect_lte(live[["budget"]], 0.8 * live[["available"]])
})

test_that("the memory groups are the process's own, for cgroup v1 and v2", {
  dirs <- function(text) .Call("_quorlin_cgroup_dirs", text, PACKAGE = "quorlin")
  v1 <- paste("9:name=systemd:/", "4:memory:/process_api/ab12", "3:cpuset:/", "0::/",
              sep = "\n")
  expect_identical(dirs(v1), c(v1 = "/sys/fs/cgroup/memory/process_api/ab12",
                               v1 = "/sys/fs/cgroup/memory/process_api",
                               v1 = "/sys/fs/cgroup/memory",
                               v2 = "/sys/fs/cgroup"))
  # controllers mounted together, and a v2-only system
  expect_identical(unname(dirs("5:cpu,memory,pids:/a/b\n")),
                   c("/sys/fs/cgroup/memory/a/b", "/sys/fs/cgroup/memory/a",
                     "/sys/fs/cgroup/memory"))
  expect_identical(dirs("0::/user.slice/job.scope\n"),
                   c(v2 = "/sys/fs/cgroup/user.slice/job.scope", v2 = "/sys/fs/cgroup/user.slice",
                     v2 = "/sys/fs/cgroup"))
  # no memory controller, a memory-like name, an empty or broken text
  expect_length(dirs("4:memoryx:/a\n3:cpu:/b\n"), 0)
  expect_length(dirs(""), 0)
  expect_length(dirs("garbage\n::\n"), 0)
})

test_that("a request beyond the address-space ulimit is refused up front", {
  skip_on_os(c("windows", "mac"))
  skip_on_cran()
  skip_under_memcheck()
  # a fresh R process under ulimit -v 3 GB asks for a covariance of 15000
  # thresholds (3.6 GB of result): below the machine's memory, beyond the
  # process's budget
  out <- run_fresh_r(shell_prefix = "ulimit -v 3145728 &&", c(
    "library(quorlin)",
    "b <- quorlin:::memory_budget()",
    "x <- rep(c(3, 1, 4, 1, 5, 9, 2, 6), 1e4)",
    "u <- seq(1, 8, length.out = 15000)",
    "r <- tryCatch(quorlin:::curve_engine(x, 'gamma', u, covariance = TRUE, backend = 'exact', threads = 1L),",
    "              error = function(e) conditionMessage(e))",
    "cat('BUDGET', b[['budget']] < 0.8 * (3 * 2^30 - b[['as_used']]) + 1, '\\n')",
    "cat('RESULT', if (is.character(r)) r else 'computed', '\\n')"
  ))
  skip_if(!any(grepl("^BUDGET", out)), paste("R did not start under ulimit -v:", out[1]))
  expect_true(any(grepl("^BUDGET TRUE", out)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("^RESULT The curve's covariance over 15000 thresholds .* of memory; only .* is available", out)),
              info = paste(out, collapse = "\n"))
  # under ulimit -v 2 GB the replicates of the tail start (about 2 GB at
  # B = 1e6) are refused before they are drawn
  out <- run_fresh_r(shell_prefix = "ulimit -v 2000000 &&", c(
    "library(quorlin)",
    "y <- 1 / runif(2000)^(1 / 1.5)",
    "q <- tryCatch(tail_quantile(y, B = 1e6), quorlin_error_memory = function(e) e$arg)",
    "cat('QUANTILE', if (is.character(q)) q else 'computed', '\\n')",
    # a sample of 1e8 values (a compact sequence: nothing allocated yet)
    "z <- tryCatch(tail_curve(seq_len(1e8)), quorlin_error_memory = function(e) e$arg)",
    "cat('SAMPLE', if (is.character(z)) z else 'computed', '\\n')"
  ))
  skip_if(!any(grepl("^QUANTILE", out)), paste("R did not start under ulimit -v:", out[1]))
  expect_true(any(grepl("^QUANTILE B", out)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("^SAMPLE x", out)), info = paste(out, collapse = "\n"))
})

test_that("a forked child after threaded work in the parent returns the parent's result", {
  skip_on_os("windows")
  skip_on_cran()
  skip_under_memcheck()  # forks under valgrind take minutes
  set.seed(1)
  x <- rlnorm(1e4)
  u <- quantile(x, seq(0.05, 0.95, length.out = 25), names = FALSE)
  f <- function(i) routine("curve_engine", x, u, "gamma", FALSE, FALSE, 0L, "auto", 2L)
  parent <- f(0)   # two threads: the OpenMP runtime has its workers now
  jobs <- lapply(1:2, function(i) parallel::mcparallel(f(i)))
  # a generous guard, so that a hang fails the test instead of the suite
  got <- parallel::mccollect(jobs, wait = TRUE, timeout = 120)
  if (length(got) < 2) {
    for (j in jobs) tools::pskill(j$pid)
    parallel::mccollect(jobs, wait = FALSE)
  }
  expect_length(got, 2)
  for (r in got) expect_identical(r, parent)
  # and through mclapply, with the friendly interface's engine call
  r <- parallel::mclapply(1:2, f, mc.cores = 2)
  for (v in r) expect_identical(v, parent)
})

test_that("a child that loads the package after another package's OpenMP ran in the parent", {
  skip_on_os("windows")
  skip_on_cran()
  skip_under_memcheck()
  # mgcv's parallel Cholesky leaves the OpenMP runtime with workers in the
  # parent; the package is loaded only in the forked child. A fresh R
  # process, since this one has the package loaded already.
  skip_if_not(nzchar(system.file(package = "mgcv")))
  out <- run_fresh_r(c(
    "stopifnot(!'quorlin' %in% loadedNamespaces())",
    "A <- crossprod(matrix(rnorm(400 * 400), 400))",
    "r <- mgcv:::pchol(A, nt = 2)",
    "job <- parallel::mcparallel({",
    "  library(quorlin); options(quorlin.threads = 2)",
    "  x <- (1:2000) / 7",
    "  c(quorlin:::engine_threads(), quorlin:::engine_threads(2L),",
    "    sum(tail_curve(x, 'gamma', n_grid = 10)$estimate))",
    "})",
    "got <- parallel::mccollect(job, wait = FALSE, timeout = 60)",
    "if (is.null(got)) { tools::pskill(job$pid, tools::SIGKILL); cat('HANG\\n') } else",
    "  cat(do.call(sprintf, c('CHILD %.17g %.17g %.17g', as.list(got[[1]]))), '\\n')"
  ))
  line <- grep("^CHILD|^HANG", out, value = TRUE)
  expect_identical(line, sprintf("CHILD %.17g %.17g %.17g ", 1, 1,
                                 sum(tail_curve((1:2000) / 7, "gamma", n_grid = 10)$estimate)),
                   info = paste(out, collapse = "\n"))
})

test_that("long calls stop at an interrupt, leave R usable and the same results after", {
  skip_on_cran()
  skip_under_memcheck()
  set.seed(2)
  big <- rlnorm(1e5)
  small <- rlnorm(300)
  before <- list(t_rec(small), g_comp(small, 0), ci_gamma(small, c(1, 2), "jackknife"))
  # each call runs for many seconds if nothing stops it
  calls <- list(
    t_rec = function() t_rec(big),
    g_comp = function() g_comp(big, 0),
    s_scalar = function() s_scalar(big, 0),
    t_comp = function() t_comp(big, 0),
    var_unbiased = function() var_lnorm(big[1:6e4], 0),
    var_jackknife = function() var_pareto(big[1:5e4], 0, "jackknife"),
    band_many_thresholds = function()
      ci_gamma(rgamma(100, 2), seq(0.1, 5, length.out = 1e6), "jackknife"),
    engine_exact = function() quorlin:::curve_engine(big, "lnorm", c(0.5, 1, 2, 4),
                                                     covariance = FALSE, backend = "exact",
                                                     threads = 2L),
    engine_fast = function() quorlin:::curve_engine(rep(big, 20), "gamma", c(0.1, 0.2),
                                                    covariance = FALSE, backend = "fast",
                                                    threads = 2L)
  )
  for (name in names(calls)) {
    got <- tryCatch({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      calls[[name]]()
      "finished"
    }, error = function(e) conditionMessage(e), interrupt = function(e) "interrupted",
    finally = setTimeLimit())
    # a time limit is R's own error, which tryCatch(error =) catches
    expect_match(got, "time limit", info = name)
  }
  expect_identical(list(t_rec(small), g_comp(small, 0), ci_gamma(small, c(1, 2), "jackknife")),
                   before)
})

test_that("a long sample, sorted in pieces, gives the statistics of its values", {
  skip_on_cran()
  skip_under_memcheck()
  set.seed(8)
  x <- c(rlnorm(2.5e6), rep(2, 1000))
  u <- sort(x, decreasing = TRUE)[300]
  # T over the 300 largest values, pair by pair in plain R
  y <- sort(x[x >= u])
  K <- 0
  for (p in seq_len(length(y) - 1)) {
    b <- y[-seq_len(p)]
    K <- K + sum((b - y[p]) / (b + y[p]))
  }
  expect_equal(t_scalar(x, u), K / choose(length(y), 2), tolerance = 1e-12)
  # the order of the input does not matter, to the bit
  expect_identical(t_comp(rev(x), u), t_comp(x, u))
  expect_identical(g_comp(sample(x), 2 * u), g_comp(x, 2 * u))
})

test_that("the friendly functions leave no random stream in a session that had none", {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv()))
  x <- tailsamples$pareto[1:300]
  calls <- list(
    tail_test = function() tail_test(x, "pareto", B = 99),
    tail_start = function() tail_start(x, B = 99),
    tail_curve = function() tail_curve(x, "gamma", n_grid = 8),
    tail_diagnostic = function() tail_diagnostic(x, B = 99, n_grid = 8),
    tail_quantile = function() tail_quantile(x, B = 99),
    tail_prob = function() tail_prob(x, 50, B = 99)
  )
  for (name in names(calls)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    suppressWarnings(calls[[name]]())
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE), info = name)
  }
})
