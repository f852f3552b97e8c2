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
#   anchor, anchor_label           the value that anchors a threshold u (every
#                                  qualifying pair has a member at or above it),
#                                  and back: anchor(u), at_anchor(v)
#   param, level, to_param         the shape parameter and the level maps
#   level_rises                    the level rises with the parameter
#   param_limits                   the parameter range the simulated null uses
#   simulate, quantile             samples and quantiles at scale 1
#   min_grid                       default fewest values above a grid's end
#   normal_min, band_min,          fewest anchoring values for the normal
#   boot_min                       approximation, a simultaneous band, and a
#                                  threshold of the bootstrap statistic
#   test_min_n, asymptotic_n       fewest values a test needs at all, and from
#                                  how many the chi-square null is used
families <- list(
  gamma = list(
    letter = "G", label = "gamma", title = "G: gamma", colour = "#1b6ca8",
    aliases = character(0),
    scale = "pair sum", scale_power = 1, on_values = FALSE, multiplies = FALSE,
    tail_stable = FALSE,
    anchor = function(u) u / 2, at_anchor = function(v) 2 * v,
    anchor_label = "u/2",
    param = "shape", level = function(p) gamma_level(p), level_rises = FALSE,
    to_param = function(l) gamma_shape(l), param_limits = c(0.01, 1000),
    simulate = function(n, p) stats::rgamma(n, shape = p),
    quantile = function(pr, p) stats::qgamma(pr, shape = p),
    min_grid = 30, normal_min = 400, band_min = 100, boot_min = 25,
    test_min_n = 50, asymptotic_n = 1000),
  lnorm = list(
    letter = "S", label = "lognormal", title = "S: lognormal", colour = "#2e8b57",
    aliases = c("lognormal", "log-normal", "log normal", "lognorm"),
    scale = "pair product", scale_power = 2, on_values = FALSE, multiplies = TRUE,
    tail_stable = FALSE,
    anchor = function(u) sqrt(u), at_anchor = function(v) v * v,
    anchor_label = "sqrt(u)",
    param = "sdlog", level = function(p) lnorm_level(p), level_rises = TRUE,
    to_param = function(l) lnorm_sdlog(l), param_limits = c(0.01, 20),
    simulate = function(n, p) stats::rlnorm(n, 0, p),
    quantile = function(pr, p) stats::qlnorm(pr, 0, p),
    min_grid = 30, normal_min = 400, band_min = 100, boot_min = 25,
    test_min_n = 50, asymptotic_n = 1000),
  pareto = list(
    letter = "T", label = "Pareto", title = "T: Pareto", colour = "#b8431f",
    aliases = character(0),
    scale = "value", scale_power = 1, on_values = TRUE, multiplies = FALSE,
    tail_stable = TRUE,
    anchor = function(u) u, at_anchor = function(v) v,
    anchor_label = "u",
    param = "alpha", level = function(p) pareto_level(p), level_rises = FALSE,
    to_param = function(l) pareto_alpha(l), param_limits = c(0.05, 1000),
    # 1 / U^(1/alpha) overflows for tiny U and small alpha: drawn as
    # exp(E / alpha), E standard exponential, capped below the double range
    simulate = function(n, p) exp(pmin(stats::rexp(n) / p, 700)),
    quantile = function(pr, p) (1 - pr)^(-1 / p),
    min_grid = 10, normal_min = 200, band_min = 50, boot_min = 15,
    test_min_n = 20, asymptotic_n = 2000)
)

family_names <- names(families)

# "G (gamma)" and so on.
stat_letter <- function(family) {
  f <- families[[family]]
  sprintf("%s (%s)", f$letter, f$label)
}

family_labels <- vapply(families, `[[`, "", "label")
family_colours <- vapply(families, `[[`, "", "colour")
param_names <- vapply(families, `[[`, "", "param")
