# Which exceptions to the stopping rule keep a start out of the body and
# a flat top in the tail? The candidate rules for choosing the start among
# tail_start()'s candidates, each run as the whole procedure (its status,
# alpha, interval and replicates) on the cells of the tail-start study
# (validation/tail-cells.R, the same samples by the same seeds) and on the
# witnesses named in the tail issue (ReIns soa, poweRlaw population, the
# three fitdistrplus danishmulti columns, Danish fire), with each
# witness's start across rules and levels. Writes validation/START-RULES.md.
#
#   Rscript validation/start-rules.R                      # make validate-start-rules
#   QUORLIN_RULES_R=10 QUORLIN_RULES_R5000=4 Rscript validation/start-rules.R   # pilot
#
# Settings: QUORLIN_RULES_R (samples per cell at n = 150, 300 and 1000,
# 100), QUORLIN_RULES_R5000 (at 5000, 40), QUORLIN_RULES_NS (the sizes),
# QUORLIN_RULES_CORES (forked workers, 2), QUORLIN_RULES_REPORT_ONLY (1: the
# cells' results from the last run, validation/cache/start-rules.rds, the
# witnesses run anew). The report says the scale it ran at.
#
# The rules differ only in the exceptions to ForwardStop (q = 0.1):
#   "top run always": no candidate in the top run of candidates that pass
#     their own tests (p >= q) is rejected, whatever the rule did (the
#     package before this study);
#   "top run if none": the same, only where the rule rejects every
#     candidate;
#   "Bonferroni top run if none": where the rule rejects every candidate,
#     the start of the top run of candidates none of which is rejected at
#     q / m (m candidates);
#   "top run if none, else Bonferroni": where the rule rejects every
#     candidate, the top run of passes at q, and where that is empty the
#     run at q / m;
#   "StrongStop if none": where the rule rejects every candidate,
#     StrongStop's start (at the same q), else the top run's at q.
# Each is put in the place of the package's start_index() for its runs
# (the replicates use it too); the likelihood-ratio move-up follows as in
# the package.

suppressPackageStartupMessages(library(quorlin))
options(quorlin.threads = 1L)
t_start <- Sys.time()
# the commit the build was installed from (the target installs it just before)
commit_at_start <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE),
                            error = function(e) "?")
R <- as.integer(Sys.getenv("QUORLIN_RULES_R", "100"))
R5000 <- as.integer(Sys.getenv("QUORLIN_RULES_R5000", "40"))
ns <- as.integer(strsplit(Sys.getenv("QUORLIN_RULES_NS", "150,300,1000,5000"), ",")[[1]])
cores <- as.integer(Sys.getenv("QUORLIN_RULES_CORES", "2"))
B <- 199L   # replicates: the start, status and interval do not depend on them
seed <- 20261217L
source("validation/tail-cells.R")

ns_q <- asNamespace("quorlin")
stop_rows <- get("stop_rule_rows", ns_q)
last_true <- get("last_true", ns_q)
package_index <- get("start_index", ns_q)

# A start rule: ForwardStop's (or the caller's rule's) index, with the
# exceptions named above.
make_index <- function(cap, pass, fallback = "top") {
  force(cap)
  force(pass)
  force(fallback)
  function(p, rule, q) {
    P <- if (is.matrix(p)) p else matrix(p, 1L)
    j <- stop_rows(P, rule, q)
    m <- ncol(P)
    if (m == 0) return(j)
    top <- switch(pass,
      q = last_true(P < q) + 1L,
      bonferroni = last_true(P < q / m) + 1L,
      # the run at q, or where it is empty, the run at q / m
      q_then_bonferroni = {
        tq <- last_true(P < q) + 1L
        ifelse(tq <= m, tq, last_true(P < q / m) + 1L)
      })
    if (fallback == "strongstop") {
      js <- stop_rows(P, "strongstop", q)
      top <- ifelse(js <= m, js, top)
    }
    capped <- top <= m & (cap == "always" | j > m)
    j[capped] <- pmin(j[capped], top[capped])
    as.integer(j)
  }
}
rules <- list(
  "top run always" = make_index("always", "q"),
  "top run if none" = make_index("all", "q"),
  "Bonferroni top run if none" = make_index("all", "bonferroni"),
  "top run if none, else Bonferroni" = make_index("all", "q_then_bonferroni"),
  "StrongStop if none" = make_index("all", "q", "strongstop"))
use_rule <- function(name) {
  f <- if (is.null(name)) package_index else rules[[name]]
  utils::assignInNamespace("start_index", f, "quorlin")
}

one <- function(x, cl) {
  do.call(rbind, lapply(names(rules), function(rn) {
    use_rule(rn)
    f <- tail_start(x, B = B)
    found <- is.finite(f$threshold)
    # the start in the body: more than 1.5 times the true tail's values
    k_true <- cl$k_share * length(x)
    data.frame(rule = rn, status = f$status, found = found,
               n_tail = if (found) f$n_tail else NA_real_,
               in_body = found && is.finite(k_true) && f$n_tail > 1.5 * k_true,
               alpha = unname(f$estimate), lo = f$conf.int[1], hi = f$conf.int[2],
               stringsAsFactors = FALSE)
  }))
}

report_only <- Sys.getenv("QUORLIN_RULES_REPORT_ONLY", "0") == "1"
jobs <- expand.grid(i = seq_along(cells), n = ns)
res <- if (report_only) readRDS("validation/cache/start-rules.rds")$res else do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  i <- jobs$i[j]
  n <- jobs$n[j]
  reps <- if (n >= 5000) R5000 else R
  out <- do.call(rbind, lapply(seq_len(reps), function(r) {
    set.seed(sample_seed(n, i, r))
    x <- cells[[i]]$sim(n)
    cbind(one(x, cells[[i]]), r = r)
  }))
  cbind(cell = names(cells)[i], group = cells[[i]]$group, true_alpha = cells[[i]]$alpha,
        n = n, out, stringsAsFactors = FALSE)
}, mc.cores = cores, mc.preschedule = FALSE))
use_rule(NULL)
if (report_only) {
  R <- max(res$r[res$n < 5000])
  R5000 <- if (any(res$n >= 5000)) max(res$r[res$n >= 5000]) else 0L
  ns <- sort(unique(res$n))
}

pct <- function(v) if (length(v)) sprintf("%.1f", 100 * mean(v)) else "-"
f3 <- function(v) if (length(v) && any(is.finite(v))) sprintf("%.3f", v) else "-"
heavy <- is.finite(res$true_alpha)
res$covered <- res$found & res$lo <= res$true_alpha & res$true_alpha <= res$hi
res$sq_err <- (res$alpha - res$true_alpha)^2

# one row per rule and size: pooled over the heavy cells and the light ones
summ <- do.call(rbind, lapply(split(res, list(res$rule, res$n), drop = TRUE), function(d) {
  h <- d[is.finite(d$true_alpha), ]
  l <- d[!is.finite(d$true_alpha), ]
  hf <- h[h$found, ]
  cellcov <- tapply(hf$covered, hf$cell, mean)
  spl <- h[h$group %in% c("spliced, 30% tail", "spliced, 5% tail"), ]
  data.frame(rule = d$rule[1], n = d$n[1],
             `heavy: found %` = pct(h$found), `heavy: pareto %` = pct(h$status == "pareto"),
             `alpha coverage % (found)` = pct(hf$covered),
             `lowest cell coverage %` = if (length(cellcov)) sprintf("%.1f", 100 * min(cellcov)) else "-",
             `alpha rms (found)` = f3(sqrt(mean(hf$sq_err))),
             `spliced: start in body %` = pct(spl$in_body[spl$found]),
             `light: pareto %` = pct(l$status == "pareto"),
             `light: found %` = pct(l$found),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
summ <- summ[order(summ$n, match(summ$rule, names(rules))), ]

# the cells where the rules differ most: coverage and body share at n = 1000
n_main <- if (1000 %in% ns) 1000 else max(ns)
by_cell <- do.call(rbind, lapply(split(res[heavy & res$n == n_main, ],
                                       res$cell[heavy & res$n == n_main]), function(d) {
  row <- data.frame(cell = d$cell[1], check.names = FALSE, stringsAsFactors = FALSE)
  for (rn in names(rules)) {
    e <- d[d$rule == rn, ]
    row[[paste(rn, "cov %")]] <- pct(e$covered[e$found])
    row[[paste(rn, "body %")]] <- pct(e$in_body[e$found])
    row[[paste(rn, "pareto %")]] <- pct(e$status == "pareto")
  }
  row
}))

# ---- the witnesses ------------------------------------------------------------
data_of <- function(name, package) {
  e <- new.env()
  utils::data(list = name, package = package, envir = e)
  base::get(name, envir = e)
}
witnesses <- list(
  "SOA group medical claims (ReIns soa$size)" = function() data_of("soa", "ReIns")$size,
  "US cities (poweRlaw population)" = function() data_of("population", "poweRlaw"),
  "Danish building losses (fitdistrplus danishmulti)" = function() data_of("danishmulti", "fitdistrplus")$Building,
  "Danish contents losses (fitdistrplus danishmulti)" = function() data_of("danishmulti", "fitdistrplus")$Contents,
  "Danish profit losses (fitdistrplus danishmulti)" = function() data_of("danishmulti", "fitdistrplus")$Profits,
  "Danish fire (fitdistrplus danishuni)" = function() data_of("danishuni", "fitdistrplus")$Loss)
sg <- function(v) if (is.finite(v)) format(signif(v, 4), big.mark = ",") else "-"
wit <- do.call(rbind, lapply(names(witnesses), function(wn) {
  x <- witnesses[[wn]]()
  x <- x[is.finite(x) & x > 0]
  do.call(rbind, lapply(names(rules), function(rn) {
    use_rule(rn)
    f <- tail_start(x, B = B)
    st <- f$stability
    data.frame(data = wn, rule = rn, n = length(x),
               start = if (is.finite(f$threshold)) sprintf("%s (%d)", sg(f$threshold), f$n_tail) else "-",
               alpha = if (is.finite(f$estimate)) sprintf("%s (%s-%s)", sg(f$estimate),
                                                          sg(f$conf.int[1]), sg(f$conf.int[2])) else "-",
               status = f$status, median = sg(stats::median(x)),
               `across rules` = if (!is.null(st)) paste(sprintf("%s %s", st$label, vapply(st$threshold, sg, "")), collapse = "; ") else "-",
               check.names = FALSE, stringsAsFactors = FALSE)
  }))
}))
use_rule(NULL)

minutes <- if (report_only) readRDS("validation/cache/start-rules.rds")$minutes else
  as.numeric(difftime(Sys.time(), t_start, units = "mins"))
commit <- if (report_only) readRDS("validation/cache/start-rules.rds")$commit else commit_at_start
scale_line <- sprintf(paste0("Scale: %d samples a cell at n = %s, %d at 5000, %d cells (%d heavy), B = %d ",
                             "replicates; %.1f min on %d cores; the cells run on %s."),
                      R, paste(setdiff(ns, 5000), collapse = ", "), R5000, length(cells),
                      sum(vapply(cells, function(cl) is.finite(cl$alpha), TRUE)), B, minutes, cores,
                      paste(commit, collapse = ""))
small <- R < 200 || R5000 < 100
lines <- c(
  "# Exceptions to the stopping rule: the start's rule measured before choosing",
  "",
  "Made by `make validate-start-rules` (validation/start-rules.R).",
  scale_line,
  if (small) paste0("This is smaller than the tail study's target (200 samples a cell at n <= 1000, ",
                    "100 at 5000): the time of one session on 2 cores."),
  "",
  "Each rule is ForwardStop (q = 0.1) with one choice of exceptions, run as the whole",
  "procedure of `tail_start()` (status, alpha, interval) on the same samples:",
  "",
  "* **top run always**: no candidate in the top run of candidates passing their own test",
  "  (p >= q) is rejected, whatever the rule did (the package before this study);",
  "* **top run if none**: the same, only where the rule rejects every candidate;",
  "* **Bonferroni top run if none**: where the rule rejects every candidate, the start of the",
  "  top run of candidates none of which is rejected at q / m (m candidates);",
  "* **top run if none, else Bonferroni**: where the rule rejects every candidate, the top run",
  "  of passes at q, and where a rejection at the very top leaves none, the run at q / m;",
  "* **StrongStop if none**: where the rule rejects every candidate, StrongStop's start.",
  "",
  "\"start in body\": the start has more than 1.5 times the true tail's values (spliced cells).",
  "Coverage: alpha's interval covers the true alpha, among the samples where a start is found.",
  "",
  "## The choice",
  "",
  "The package takes **top run if none, else Bonferroni** (`start_index()`, R/tail-start-rule.R).",
  "Capping every start at the top run of passes (the rule before) carries starts into the",
  "body: poweRlaw's US cities to their median (11,987; the other rules 41,590 with 112 values),",
  "and more of the spliced samples' starts at every size (\"start in body\" below), with a",
  "lower coverage in the worst cell at n = 1000. A top run only where the rule rejects every",
  "candidate keeps the start out of the body, but a rejection at the very top then voids a",
  "flat top (the Danish contents losses: \"not_found\"); the run at q / m answers there (a start",
  "at 88 values). The run at q / m everywhere goes deeper than the run at q where both exist",
  "(more starts in the body, a lower worst-cell coverage), and StrongStop as the fallback",
  "starts the contents losses at 298 values, where T is still falling, and finds a start in",
  "nearly every light-tailed sample (\"light: found %\").",
  "",
  "## Pooled by size",
  "",
  md_table(summ),
  "",
  sprintf("## By cell, n = %d (heavy cells)", n_main),
  "",
  md_table(by_cell),
  "",
  "## Witnesses",
  "",
  "Start (values at or above it), alpha and interval, status under each rule; \"across rules\":",
  "the start under ForwardStop at q = 0.05, 0.1, 0.2 and StrongStop (q = 0.1), as the",
  "object's `stability` gives it.",
  "",
  md_table(wit))
writeLines(lines, "validation/START-RULES.md")
saveRDS(list(res = res, wit = wit, minutes = minutes, commit = commit),
        "validation/cache/start-rules.rds",
        compress = "xz")
cat(scale_line, "\n")
