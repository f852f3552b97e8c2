# The three families: every fact about a family that the R layer needs, in
# one record each. Every other file reads them from here (`families`);
# a fourth family would be one more record here and one policy in the
# compiled code.
#
# Fields:
#   letter, label, title, colour   how the family is named and drawn
#   aliases                        other spellings `family` arguments accept
#   scale, scale_power             the threshold scale (pair sums, pair
#                                  products, values) and how it scales with
#                                  the data: u -> c^scale_power u under x -> c x
#   on_values                      thresholds on the values themselves, pairs
#                                  of values at or above them (else a strict
#                                  test on a pair's sum or product)
#   multiplies                     pairs are multiplied (their products can
#                                  leave the double range)
#   tail_stable                    the statistic is flat above any threshold
#                                  of its family, so it can judge a tail alone
#   light_tail                     every moment is finite: a sample this
#                                  family fits gives no evidence of a Pareto
#                                  tail, however Pareto-like its top looks
#   anchor, anchor_label           the value that anchors a threshold u (every
#                                  qualifying pair has a member at or above it),
#                                  and back: anchor(u), at_anchor(v)
#   pair                           the pair statistic a threshold is set on
#                                  (sum, product, smaller value)
#   param, level, to_param         the shape parameter and the level maps
#   level_rises                    the level rises with the parameter
#   param_limits                   the parameter range the simulated null uses
#   simulate, quantile             samples and quantiles at scale 1
#   min_grid                       default fewest values above a grid's end
#   band_min                       fewest anchoring values for a simultaneous
#                                  band
#   test_min_n                     fewest values a test needs at all
#   ml                             the maximum-likelihood shape of each column
#                                  of a matrix of samples (scale-free)
#   whole_top, whole_floor,        the whole-curve test's upper thresholds:
#   whole_n_up                     from this share of the sample down to this
#                                  many anchoring values, this many of them
families <- list(
  gamma = list(
    letter = "G", label = "gamma", title = "G: gamma", colour = "#1b6ca8",
    aliases = character(0),
    scale = "pair sum", scale_power = 1, on_values = FALSE, multiplies = FALSE,
    tail_stable = FALSE, light_tail = TRUE,
    anchor = function(u) u / 2, at_anchor = function(v) 2 * v,
    anchor_label = "u/2", pair = function(a, b) a + b,
    param = "shape", level = function(p) gamma_level(p), level_rises = FALSE,
    to_param = function(l) gamma_shape(l), param_limits = c(0.01, 1000),
    simulate = function(n, p) stats::rgamma(n, shape = p),
    quantile = function(pr, p) stats::qgamma(pr, shape = p),
    min_grid = 30, band_min = 100,
    test_min_n = 50, ml = function(Y) ml_gamma(Y),
    whole_top = 1 / 4, whole_floor = 30, whole_n_up = 8L),
  lnorm = list(
    letter = "S", label = "lognormal", title = "S: lognormal", colour = "#2e8b57",
    aliases = c("lognormal", "log-normal", "log normal", "lognorm"),
    scale = "pair product", scale_power = 2, on_values = FALSE, multiplies = TRUE,
    tail_stable = FALSE, light_tail = TRUE,
    anchor = function(u) sqrt(u), at_anchor = function(v) v * v,
    anchor_label = "sqrt(u)", pair = function(a, b) a * b,
    param = "sdlog", level = function(p) lnorm_level(p), level_rises = TRUE,
    to_param = function(l) lnorm_sdlog(l), param_limits = c(0.01, 20),
    simulate = function(n, p) stats::rlnorm(n, 0, p),
    quantile = function(pr, p) stats::qlnorm(pr, 0, p),
    min_grid = 30, band_min = 100,
    test_min_n = 50, ml = function(Y) ml_lnorm(Y),
    whole_top = 1 / 4, whole_floor = 30, whole_n_up = 8L),
  pareto = list(
    letter = "T", label = "Pareto", title = "T: Pareto", colour = "#b8431f",
    aliases = character(0),
    scale = "value", scale_power = 1, on_values = TRUE, multiplies = FALSE,
    tail_stable = TRUE, light_tail = FALSE,
    anchor = function(u) u, at_anchor = function(v) v,
    anchor_label = "u", pair = function(a, b) pmin(a, b),
    param = "alpha", level = function(p) pareto_level(p), level_rises = FALSE,
    to_param = function(l) pareto_alpha(l), param_limits = c(0.05, 1000),
    # 1 / U^(1/alpha) overflows for tiny U and small alpha: drawn as
    # exp(E / alpha), E standard exponential, capped below the double range
    simulate = function(n, p) exp(pmin(stats::rexp(n) / p, 700)),
    quantile = function(pr, p) (1 - pr)^(-1 / p),
    min_grid = 10, band_min = 50,
    test_min_n = 20, ml = function(Y) ml_pareto(Y),
    whole_top = 1 / 2, whole_floor = 15, whole_n_up = 10L)
)

family_names <- names(families)

# Maximum-likelihood shapes of the columns of a matrix of positive samples.
# Gamma: Newton's method on log k - digamma(k) = log(mean) - mean(log),
# from the closed-form start of Minka.
ml_gamma <- function(Y) {
  d <- log_moments(Y, 0L)
  d[!is.finite(d) | d <= 0] <- NA_real_
  k <- (3 - d + sqrt((d - 3)^2 + 24 * d)) / (12 * d)
  for (it in 1:50) {
    step <- (log(k) - digamma(k) - d) / (1 - k * trigamma(k))
    k <- k * exp(-step)
    if (all(!is.finite(step) | abs(step) < 1e-12)) break
  }
  k
}

# Lognormal: the standard deviation of the logarithms (divisor n).
ml_lnorm <- function(Y) log_moments(Y, 1L)

# Pareto with the smallest value as its scale: n / sum(log(x / min)).
ml_pareto <- function(Y) {
  t <- log_moments(Y, 2L)
  ifelse(t > 0, NROW(Y) / t, NA_real_)
}

# Per column of a matrix of samples, or of a vector as one sample (compiled,
# the bits of R's column means and sums without a matrix of logarithms, nor
# a copy of a vector made a matrix): 0L log(colMeans(Y)) - colMeans(log(Y));
# 1L the standard deviation of the logs, divisor n; 2L the sum of the logs'
# excesses over their least.
log_moments <- function(Y, what) {
  if (!is.double(Y)) storage.mode(Y) <- "double"
  if (NROW(Y) == 0) return(rep(NaN, NCOL(Y)))
  .Call(`_quorlin_column_log_moments`, Y, as.integer(NROW(Y)), what)
}

family_labels <- vapply(families, `[[`, "", "label")

family_colours <- vapply(families, `[[`, "", "colour")

param_names <- vapply(families, `[[`, "", "param")

light_tailed <- family_names[vapply(families, `[[`, TRUE, "light_tail")]

# The tail-stable family: the one whose statistic judges a tail alone (T),
# used for every question about the upper tail.
tail_family <- family_names[vapply(families, `[[`, TRUE, "tail_stable")]

# Just below the anchor. A threshold of G or S set at the family's map of a
# value v (2 v, v^2) is put just below it, so that v and every value above
# it anchor qualifying pairs; T's thresholds are the values themselves. The
# grids use a margin of 1e-9; the whole-curve test's thresholds use 2^-30,
# the margin of the compiled bins (src/bins.cpp), so that they name the
# thresholds those bins used. The two margins are kept apart because every
# grid, and so every reported threshold, rests on the first.
anchor_margin <- c(grid = 1e-9, bins = 2^-30)

# The threshold just below the anchor v of a family (see anchor_margin).
below_anchor <- function(family, v, margin = c("grid", "bins")) {
  f <- families[[family]]
  if (f$on_values) return(v)
  f$at_anchor(v) * (1 - anchor_margin[[match.arg(margin)]])
}
