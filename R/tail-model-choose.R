# Which model answers for a sample's tail: the Pareto tail of tail_start()
# where it found one; else a light-tailed family fitted to the whole
# sample whose whole-curve test does not reject it; else a generalised
# Pareto distribution above a threshold. No model, and so NA answers, only
# where fewer than `answer_min_distinct` distinct values leave nothing to
# fit, or every fit fails.

# The fewest distinct values a sample needs for a model-based answer.
answer_min_distinct <- 30L

# The families fitted to the whole sample that may answer: those with a
# whole-curve test (tail_test()). Their order breaks ties of p-values.
answer_families <- c("lnorm", "gamma")

# The level at which a family's whole-curve test rejects it.
answer_test_level <- 0.05

# Bootstrap replicates of the whole-curve tests behind the choice.
answer_test_B <- 199L

# The number of values above the generalised Pareto's threshold for a
# sample of n: half the sample, at least 20 (all but the smallest value
# where there are fewer than 21) and at most 10 sqrt(n) (316 at 1000, 1000
# at 10^4). A floor of 30 put the threshold of a sample of 40 at its lower
# quartile, where a gamma's or a Frechet's excesses are far from their
# tail's: the 99% quantile's 95% interval covered 87.5% of Frechet (alpha 3)
# samples of 40 and 91.5% of gamma ones, against 93-97% for generalised
# Pareto ones (validation/SHORT-SAMPLES.md, before this floor); with it,
# 91.5% and 96.5%, and 91.5-97.8% in every cell at n = 40, 75 and 150.
gpd_tail_size <- function(n) {
  as.integer(max(min(20L, n - 1L), min(round(n / 2), round(10 * sqrt(n)))))
}

# The model for the tail of a tail start `fit`: a list with `model`
# ("pareto", "lnorm", "gamma", "gpd" or "none"), `reason` (a code:
# "pareto_tail", "family_not_rejected", "no_family", "too_few_distinct",
# "no_fit"), `tests` (the whole-curve tests of answer_families: `family`,
# `p.value`, `reason` (why there is no p-value, NA otherwise)), the fitted
# policies `whole` (the family's, or NULL) and `gpd` (or NULL), `unit` (the
# power of two the fits work in), `distinct`, and `start_status`.
tail_model_of <- function(fit) {
  if (inherits(fit, "quorlin_tail_start_incomplete")) return(record_tail_model(fit))
  y <- fit$x
  n <- length(y)
  out <- list(model = "none", reason = "too_few_distinct", start_status = fit$status,
              tests = data.frame(family = answer_families, p.value = NA_real_,
                                 reason = NA_character_, stringsAsFactors = FALSE),
              whole = NULL, gpd = NULL, unit = 1, distinct = NA_integer_, n = n)
  if (identical(fit$status, "pareto")) {
    out$model <- "pareto"
    out$reason <- "pareto_tail"
    return(out)
  }
  out$distinct <- if (n) distinct_sorted(y) else 0L
  if (out$distinct < answer_min_distinct) return(out)
  w <- tail_model_unit(y)
  s <- model_in_model_units(y, w)
  out$unit <- w
  out$gpd <- gpd_model(s, gpd_tail_size(n))
  # a series: the clusters of extremes widen the tail fit's intervals
  if (!is.null(out$gpd) && !is.null(fit$series)) {
    out$gpd$inflate <- fit$series$spread$replicate_alpha
  }
  for (i in seq_along(answer_families)) {
    # (its notices about the sample are the tail start's to give)
    # (a series: the test's null keeps its dependence, as tail_test()'s does)
    tt <- suppressWarnings(if (is.null(fit$series)) {
      tail_test(y, answer_families[i], B = answer_test_B)
    } else {
      tail_test(fit$series$x, answer_families[i], B = answer_test_B,
                per_year = fit$series$input$per_year)
    })
    out$tests$p.value[i] <- tt$p.value
    out$tests$reason[i] <- tt$reason
  }
  p <- out$tests$p.value
  ok <- is.finite(p) & p >= answer_test_level
  if (any(ok)) {
    # the family whose test is furthest from rejecting it
    i <- which(ok)[which.max(p[ok])]
    fam <- answer_families[i]
    out$whole <- switch(fam, lnorm = lnorm_model(s), gamma = gamma_model(s))
    # a series: its serial dependence widens the whole fit's intervals
    if (!is.null(out$whole) && !is.null(fit$series)) {
      out$whole$inflate <- series_light_inflate(fit$series$x)
    }
    if (!is.null(out$whole)) {
      out$model <- fam
      out$reason <- "family_not_rejected"
      return(out)
    }
  }
  if (!is.null(out$gpd)) {
    out$model <- "gpd"
    out$reason <- "no_family"
  } else {
    out$reason <- "no_fit"
  }
  out
}
