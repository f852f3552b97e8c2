# Real censored and truncated records beside the peers (make
# validate-censored-witnesses): copula::loss with its policy limits,
# ReIns::soa recorded above 25,000. For each, tail_start() on the record,
# and at the same start ReIns::cHill and ReIns::cEPD (censored Hill and
# extended Pareto), ReIns::cQuant; the lognormal fitted by
# fitdistrplus::fitdistcens to the whole record (and, for the truncated
# record, fitted with its truncation by fitdistrplus::fitdist); the
# Kaplan-Meier quantiles. Where quorlin and a peer disagree the report says
# which answer the record itself supports. Deterministic; writes
# validation/CENSORED-WITNESSES.md.

suppressPackageStartupMessages({
  library(quorlin)
  library(ReIns)
})
options(quorlin.threads = 1L)
`%||%` <- function(a, b) if (is.null(a)) b else a
head_commit <- function() {
  h <- tryCatch(suppressWarnings(system("git rev-parse --short HEAD", intern = TRUE,
                                        ignore.stderr = TRUE)), error = function(e) character(0))
  if (length(h) == 1) h else "unknown"
}
big <- function(v, d = 4) format(signif(v, d), big.mark = ",", scientific = FALSE, trim = TRUE)
probs <- c(0.99, 0.999)

data(loss, package = "copula")
lim <- loss$limit
lim[lim < 0] <- NA
data(soa, package = "ReIns")
records <- list(
  loss = list(name = "copula::loss", what = "1,500 liability losses, 34 capped at their policy limits",
              x = as.double(loss$loss), censored = loss$censored == 1, limit = lim, d = 0),
  soa = list(name = "ReIns::soa", what = "75,789 group medical claims, recorded above 25,000",
             x = as.double(soa$size), censored = rep(FALSE, nrow(soa)), limit = NULL, d = 25000))

# a lognormal truncated at d, for fitdistrplus::fitdist
dtlnorm <- function(x, meanlog, sdlog) {
  dlnorm(x, meanlog, sdlog) / plnorm(tl_d, meanlog, sdlog, lower.tail = FALSE)
}
ptlnorm <- function(q, meanlog, sdlog) {
  s0 <- plnorm(tl_d, meanlog, sdlog, lower.tail = FALSE)
  pmax(0, 1 - plnorm(q, meanlog, sdlog, lower.tail = FALSE) / s0)
}
qtlnorm <- function(p, meanlog, sdlog) {
  s0 <- plnorm(tl_d, meanlog, sdlog, lower.tail = FALSE)
  qlnorm((1 - p) * s0, meanlog, sdlog, lower.tail = FALSE)
}

# the quantile of the record at p: Kaplan-Meier (per payment above d)
km_quantile <- function(x, cens, p) {
  km <- survival::survfit(survival::Surv(x, !cens) ~ 1)
  vapply(p, function(q) {
    j <- which(km$surv <= 1 - q)
    if (length(j)) km$time[j[1]] else NA_real_
  }, 0)
}

rows <- list()
notes <- character(0)
for (r in records) {
  fit <- suppressWarnings(tail_start(r$x, censored = if (any(r$censored)) r$censored,
                                     limit = r$limit, deductible = if (r$d > 0) r$d))
  cens <- r$censored
  o <- order(r$x)
  xs <- r$x[o]
  cs <- cens[o]
  k <- fit$n_tail
  h <- cHill(xs, cs)
  e <- cEPD(xs, cs)
  a_hill <- 1 / h$gamma1[k - 1L]
  a_epd <- 1 / e$gamma1[k - 1L]
  # Wald interval of cHill at that k: alpha (1 +- z / sqrt(exact values))
  r_exact <- sum(!cs[xs >= fit$threshold])
  hill_int <- a_hill * (1 + c(-1, 1) * qnorm(0.975) / sqrt(r_exact))
  cq <- vapply(1 - probs, function(p) cQuant(xs, cs, h$gamma1, p)$Q[k - 1L], 0)
  q <- suppressWarnings(tail_quantile(fit, probs))
  cd <- data.frame(left = r$x, right = ifelse(cens, NA, r$x))
  fl <- fitdistrplus::fitdistcens(cd, "lnorm")
  lq <- qlnorm(probs, fl$estimate[["meanlog"]], fl$estimate[["sdlog"]])
  tq <- c(NA_real_, NA_real_)
  if (r$d > 0) {
    # per payment: the untruncated lognormal's quantiles given a loss above d
    s0 <- plnorm(r$d, fl$estimate[["meanlog"]], fl$estimate[["sdlog"]], lower.tail = FALSE)
    lq <- qlnorm((1 - probs) * s0, fl$estimate[["meanlog"]], fl$estimate[["sdlog"]],
                 lower.tail = FALSE)
    tl_d <- r$d
    ft <- fitdistrplus::fitdist(r$x, "tlnorm", start = as.list(fl$estimate))
    tq <- qtlnorm(probs, ft$estimate[["meanlog"]], ft$estimate[["sdlog"]])
  }
  kq <- km_quantile(r$x, cens, probs)
  rows[[r$name]] <- data.frame(
    data = sprintf("%s (%s)", r$name, r$what), start = big(fit$threshold, 6), k = k,
    censored_tail = fit$incomplete$n_censored_tail %||% 0L,
    alpha = sprintf("%.2f (%.2f-%.2f)", fit$estimate, fit$conf.int[1], fit$conf.int[2]),
    cHill = sprintf("%.2f (%.2f-%.2f)", a_hill, hill_int[1], hill_int[2]),
    cEPD = sprintf("%.2f", a_epd),
    q99 = big(q$estimate[1]),
    q999 = sprintf("%s (%s-%s)", big(q$estimate[2]), big(q$lower[2], 3), big(q$upper[2], 3)),
    cQuant = paste(big(cq), collapse = " / "),
    lnorm = paste(big(lq), collapse = " / "),
    lnorm_trunc = if (r$d > 0) paste(big(tq), collapse = " / ") else "-",
    km = paste(big(kq), collapse = " / "), stringsAsFactors = FALSE)
  # where quorlin and a peer disagree: is the peer's 99.9% quantile inside
  # quorlin's interval; and which of them the record's own quantile
  # (Kaplan-Meier) is nearer, at 99.9% where at least 10 values lie above
  # it, else at 99%
  jp <- if (length(r$x) * (1 - probs[2]) >= 10) 2L else 1L
  peers <- list(cQuant = cq, lognormal = lq)
  if (r$d > 0) peers$`truncated lognormal` <- tq
  for (pn in names(peers)) {
    v <- peers[[pn]]
    if (v[2] >= q$lower[2] && v[2] <= q$upper[2]) next
    nearer <- if (abs(log(q$estimate[jp] / kq[jp])) < abs(log(v[jp] / kq[jp]))) "quorlin's" else paste0(pn, "'s")
    notes <- c(notes, sprintf("- %s: %s's 99.9%% quantile %s lies outside quorlin's interval %s-%s (quorlin %s). At %g%%%s, the record's own quantile (Kaplan-Meier, %s) is nearer %s (quorlin %s, %s %s).",
                              r$name, pn, big(v[2]), big(q$lower[2], 3), big(q$upper[2], 3),
                              big(q$estimate[2]), 100 * probs[jp],
                              if (jp == 1L) " (fewer than 10 values lie above the 99.9% quantile)" else "",
                              big(kq[jp]), nearer, big(q$estimate[jp]), pn, big(v[jp])))
  }
  if (!(a_hill >= fit$conf.int[1] && a_hill <= fit$conf.int[2])) {
    notes <- c(notes, sprintf("- %s: cHill's alpha %.2f at the same start lies outside quorlin's interval %.2f-%.2f.",
                              r$name, a_hill, fit$conf.int[1], fit$conf.int[2]))
  }
  if (abs(log(a_hill / fit$estimate[[1]])) > 0.1) {
    notes <- c(notes, sprintf("- %s: quorlin's alpha %.2f and cHill's %.2f differ by more than 10%% at the same start; cEPD, which allows for second-order bias, gives %.2f, %s.",
                              r$name, fit$estimate[[1]], a_hill, a_epd,
                              if (abs(a_epd - fit$estimate[[1]]) < abs(a_epd - a_hill))
                                "nearer quorlin's" else "nearer cHill's"))
  }
}
tab <- do.call(rbind, rows)

# fitdistrplus' censored data sets: what each holds
censored_sets <- vapply(c("salinity", "smokedfish", "fluazinam"), function(nm) {
  e <- new.env()
  utils::data(list = nm, package = "fitdistrplus", envir = e)
  d <- get(nm, e)
  l <- d$left
  r <- d$right
  exact <- !is.na(l) & !is.na(r) & l == r
  sprintf("- %s: %d values; %d exact (%d distinct), %d right-censored, %d left-censored (below a detection limit), %d intervals.",
          nm, nrow(d), sum(exact), length(unique(l[exact])), sum(!is.na(l) & is.na(r)),
          sum(is.na(l) & !is.na(r)), sum(!is.na(l) & !is.na(r) & l < r))
}, "")
cols <- names(tab)
out <- c(
  "# Real censored and truncated records beside the peers",
  "",
  sprintf("Generated by `make validate-censored-witnesses` (validation/censored-witnesses.R) on %s, commit %s.",
          format(Sys.Date()), head_commit()),
  "",
  "start, k, censored_tail: tail_start() on the record (the values at or above the start, the censored ones among them); alpha: its estimate and 95% interval; cHill (its Wald interval on the exact values) and cEPD: ReIns at the same k; q99, q999: tail_quantile() (the 95% interval for 99.9%); cQuant: ReIns::cQuant with cHill at the same k (99% / 99.9%); lnorm: fitdistrplus::fitdistcens lognormal on the whole record (for soa, which it cannot take as truncated, its quantiles given a loss above 25,000); lnorm_trunc: the lognormal truncated at 25,000 fitted by fitdistrplus::fitdist; km: Kaplan-Meier quantiles. With a deductible every quantile is per payment (given a loss above it).",
  "",
  paste0("| ", paste(cols, collapse = " | "), " |"),
  paste0("|", paste(rep("---", length(cols)), collapse = "|"), "|"),
  apply(tab, 1, function(v) paste0("| ", paste(v, collapse = " | "), " |")),
  "",
  "## Where quorlin and a peer disagree",
  "",
  if (length(notes)) notes else "- Every peer's 99.9% quantile lies inside quorlin's interval, and cHill's alpha within 10% of quorlin's.",
  "",
  "## Not in the table",
  "",
  "fitdistrplus' censored sets, and why none fits the tail question (tail_start() reads exact values, right-censored ones and values below detection limits, not intervals, and needs at least 40 distinct values):",
  "",
  censored_sets)
writeLines(out, "validation/CENSORED-WITNESSES.md")
cat(out, sep = "\n")
