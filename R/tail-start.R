# Where the Pareto tail starts: ordered tests of a flat T along a grid of
# candidate starts (tail-start-tests.R), a stopping rule with a stated
# error rate (tail-start-rule.R), alpha at the start with an interval
# allowing for second-order bias (tail-fit-alpha.R,
# tail-fit-second-order.R), the likelihood-ratio tests against lognormal
# and Weibull tails (tail-fit-lr.R), and a check that the tail is told
# apart from a light one (tail-light.R). This file holds the exported
# function and the steps of the procedure.

# Candidate starts fall by a factor 2^(1/4) in their number of values; the
# test of a start uses every second one above it (a factor sqrt(2)), at
# most `start_test_max` of them, down to `start_floor` values. The lowest
# candidate has 2 start_floor values: with 30 (60 values at the least) a
# tail of 50 values was found in a quarter to a half of the samples, and
# then too low, where the body bends T (validation/TAIL-START.md).
start_step <- 2^(1 / 4)

start_test_max <- 6L

start_floor <- 20L

# A Pareto tail with alpha above this is light enough to pass for any light
# tail at the sizes seen in practice; an upper limit above it means the
# sample cannot tell a Pareto tail from a light one.
light_alpha_max <- 20

#' Where does the Pareto tail start?
#'
#' Finds the lowest threshold above which T is flat, that is, above which
#' the sample is consistent with a Pareto tail, estimates the tail index
#' alpha there with an interval that allows for second-order bias, and says
#' when the data cannot tell a Pareto tail from a light (lognormal,
#' stretched-exponential, gamma) one.
#'
#' @section The procedure:
#' Candidate starts are the order statistics whose numbers of values at or
#' above them fall by a factor \eqn{2^{1/4}}{2^(1/4)} from the whole sample
#' down to 40 values. One call of the curve engine gives T and the
#' covariance of the estimates at all of them. Each candidate is tested for
#' a flat T above it by a flat-level test of its own: a constant
#' level fitted by generalised least squares to T at the candidate and at
#' up to five higher candidates whose counts fall by a factor
#' \eqn{\sqrt 2}{sqrt(2)} (down to 20 values), the residual quadratic form
#' referred to the chi-square distribution. The hypotheses are nested (a
#' Pareto tail above a threshold is Pareto above every higher one), so the
#' p-values, ordered from the lowest candidate up, go to a sequential
#' stopping rule:
#' * `"forwardstop"` (the default): reject the first \eqn{\hat k}{k} candidates,
#'   \eqn{\hat k}{k} the largest \eqn{k}{k} with
#'   \eqn{-\frac1k\sum_{i \le k}\log(1 - p_i) \le q}{-(1/k) sum(log(1 - p[1:k])) <= q};
#'   this controls the false discovery rate of the rejected starts at `q`
#'   for independent p-values (G'Sell et al., 2016);
#' * `"strongstop"`: the largest \eqn{k}{k} with
#'   \eqn{\exp(\sum_{j \ge k} \log(p_j)/j) \le q k / m}{exp(sum over j >= k of log(p[j])/j) <= q k / m},
#'   which controls the family-wise error rate at `q`;
#' * `"first"`: the first candidate whose p-value is at least `q`.
#'
#' The rule's start is the first candidate not rejected. Where the rule
#' rejects every candidate, the start is that of the top run of candidates
#' whose own tests pass (p at least `q`), or, where the top candidate
#' itself fails, of the top run of candidates none of which is rejected at
#' the level \eqn{q / m}{q / m} (\eqn{m}{m} candidates): a long run of
#' rejected low candidates cannot reject high ones that pass, and one chance
#' rejection among the small top candidates does not void a flat top. Where
#' there is no such run either, no Pareto tail is
#' found (status `"not_found"`), and the reasons say how T bends over the
#' top candidates. From the rule's start, the start moves up
#' to the first candidate with at least 100 values where neither a
#' lognormal nor a Weibull tail fits better than the Pareto one (see
#' below): a start in the body, where the tail bends, is told that way.
#'
#' How far the start depends on the rule is kept as `stability`: the start
#' that ForwardStop at `q` = 0.05, 0.1 and 0.2 and StrongStop at 0.1 choose
#' (each with the same exceptions and move-up), shown by `print()` as a
#' range ("131k-608k across rules") and by `plot()` as a band.
#'
#' @section Alpha and its interval:
#' Alpha is that of the level T takes over the pairs of the \eqn{k}{k} values
#' at or above the start: T is flat above the start of a Pareto tail, so its
#' value there is the tail's level, and alpha is the index whose Pareto tail
#' has that level. It is the estimate [tail_test()] gives for the tail above
#' that start; being T at the start itself, it never leaves the range of T's
#' estimates along the tail as a fitted combination of them can. In the
#' validation (validation/ALPHA-ESTIMATORS.md) its mean rms error over the
#' cells was below that of the maximum-likelihood estimate
#' \eqn{k / \sum \log(x_i / u)}{k / sum(log(x / u))} at the same start at
#' n = 300 (0.46 against 0.49), about the same at 1000 (0.300 against 0.296)
#' and above it at 5000 (0.184 against 0.172), where long clean tails favour
#' maximum likelihood; that estimate is kept in the candidates (`alpha_ml`). The interval joins three: T's own (T
#' \eqn{\pm}{+/-} z times its standard error, through the same map), the
#' exact interval of a Pareto tail above \eqn{u}{u} (the sum of the
#' logarithms of the \eqn{k - 1}{k - 1} values above \eqn{u}{u} is gamma
#' with shape \eqn{k - 1}{k - 1} and rate alpha), and the Wald interval on
#' the log scale of the extended Pareto fit (Beirlant, Joossens and Segers,
#' 2009; second-order parameter \eqn{\rho = -1}{rho = -1}) at the level
#' \eqn{2\,conf.level - 1}{2 conf.level - 1} (90% beside a 95% interval), an allowance for the bias
#' of a tail that is Pareto only to first order (Burr, Student t). A second
#' extended fit, with \eqn{\rho = -1/2}{rho = -1/2} (a slower second-order
#' term, as Student's t with 4 degrees of freedom has), adds its interval at
#' the same level where it improves on the Pareto tail's likelihood at 20%
#' (a likelihood-ratio test of its second-order term) and pins alpha down
#' (the standard error of its log alpha at most 0.4). In small
#' tails the extended fits are uncertain and the interval wide. The start
#' is itself uncertain (a start chosen in the body, below a short tail,
#' biases alpha), so the interval is joined, too, with the exact intervals
#' at every higher candidate start with at least a quarter of the chosen
#' start's values. The extended
#' fit's alpha and whole interval are kept as `second_order`, the second
#' fit's as `second_order$slow`. For the
#' quantiles, the whole procedure is repeated on `B` replicates of the
#' curve, drawn from the normal distribution with the estimates' covariance:
#' each replicate chooses its own start by the same rule (moved up as far as
#' the sample's), and carries the number of values above it (binomial) and
#' alpha (the sample's alpha at its start times a draw of the exact pivot of
#' a Pareto tail's alpha), from which [tail_quantile()] takes its intervals.
#'
#' @section Pareto, light or stretched?:
#' A tail whose alpha is large looks, in a finite sample, much like an
#' exponential (light) tail, the top of a lognormal sample looks much like
#' a Pareto tail with a small alpha, and so does a stretched exponential
#' (a Weibull tail with shape below 1) over a finite range. The status is
#' `"pareto"` only when the data tell the tail apart from these:
#' * above the chosen start, a generalised Pareto distribution fitted by
#'   maximum likelihood to the excesses rejects an exponential tail (shape
#'   0) by a one-sided likelihood-ratio test at `light_level`;
#' * the interval's upper end for alpha stays below `light_alpha`;
#' * above the start, the log-excesses \eqn{L = \log(x/u)}{L = log(x / u)} of
#'   the \eqn{m}{m} values above it vary as a Pareto tail's do: the
#'   coefficient-of-variation test, the score test of a truncated Weibull
#'   tail's shape at its Pareto limit (del Castillo and Puig, 1999;
#'   Malevergne, Pisarenko and Sornette, 2011),
#'   \eqn{Z = \sqrt m\,(\overline{L^2} / (2 \bar L^2) - 1)}{Z = sqrt(m) (mean(L^2) / (2 mean(L)^2) - 1)},
#'   whose null distribution is free of alpha, does not fall below its 5\%
#'   point (fitted to simulated quantiles for each \eqn{m}{m}; -1.43 at
#'   100 values, -1.59 at 1000). A bending (lognormal or stretched
#'   exponential) tail's log-excesses vary less, and \eqn{Z}{Z} is negative.
#' * above the start, a lognormal and a Weibull tail, each truncated at the
#'   start and fitted by maximum likelihood to the values there, fit no
#'   better than the Pareto tail (`alternatives`: the log-likelihood
#'   ratio \eqn{R}{R}, Pareto minus the alternative; Vuong's statistic
#'   \eqn{R / (\sqrt k\, s)}{R / (sqrt(k) s)} and its two-sided p-value, as
#'   in Clauset, Shalizi and Newman, 2009), with Schwarz's correction for
#'   the alternative's extra parameter: \eqn{R + \log(k)/2 > 2}{R + log(k)/2 > 2}.
#'   Both alternatives reach a Pareto tail as a limit, so \eqn{R}{R} sits
#'   at 0 in about half of clean Pareto tails and this check alone gives no
#'   positive evidence for one; beside the coefficient-of-variation test it
#'   catches bends that test misses (a lognormal tail above a lighter body).
#'   It is made only where the tail is at most 80\% of the sample: a larger
#'   tail is compared with the same families by the whole-sample fits below;
#' * each of the `light_families` (gamma, lognormal and Weibull), fitted by
#'   maximum likelihood to the whole sample, describes the \eqn{k}{k} values
#'   above the start worse than the Pareto tail: the log-likelihood ratio
#'   over those values (Pareto tail minus the family's density truncated at
#'   the start; Vuong's statistic and p-value kept as above) exceeds
#'   \eqn{\log(k)/2 + 2}{log(k)/2 + 2}: Schwarz's charge for the Pareto
#'   tail's parameter (the family's parameters come from the whole sample)
#'   and the same margin as above. This is
#'   what tells a stretched exponential or a lognormal sample from a Pareto
#'   tail: in such a sample the family fitted to the body describes the top
#'   too, while a Pareto tail above a light body is far heavier than the
#'   body's fit. Over the tail alone, a truncated Weibull or lognormal tail
#'   can bend to follow a Pareto one, which is why the tests above cannot
#'   do this on their own.
#'
#' Otherwise the status is `"not_distinguished"`, alpha and its interval are
#' still given, `reasons` lists each check that failed (a code and a
#' sentence) and the message says the same in words. Samples too small for
#' the procedure (fewer than 40 distinct values) get status `"too_few"`.
#'
#' @section Censored and truncated records:
#' Claims capped at a policy limit are right-censored: the loss is at least
#' the recorded value. Under a Pareto tail a value censored at \eqn{c}{c}
#' is Pareto above \eqn{c}{c}, so the kernel of each pair that holds a
#' censored value is replaced by its expectation under the tail, and alpha
#' solves \eqn{\hat T(\alpha) = \tau(\alpha)}{T(alpha) = level(alpha)}.
#' With nothing censored this is T itself. Its variance is the Hoeffding
#' projection times the square of the equation's slope factor, and its
#' interval is joined with the Wald interval of the censored maximum
#' likelihood \eqn{r / \sum \log(z_i / u)}{r / sum(log(z / u))} (\eqn{r}{r}
#' exact values). The start is chosen by the same ordered tests and stopping
#' rule, with the nested-tail correlation of a Pareto tail and the censored
#' estimates' variances; the likelihood-ratio and light-tail tests are not
#' run on censored tails (only the interval's upper end is checked), and
#' the result says so. The share above the start is the Kaplan-Meier
#' estimate.
#'
#' Claims recorded only above a deductible are left-truncated. T above a
#' threshold at or above the deductible is exactly the T of the untruncated
#' sample, so the candidates are the values at or above the largest
#' deductible; with no censoring the procedure is that of
#' `tail_start(x[x >= d])`, unchanged. Shares, probabilities and quantiles
#' are then per payment: given a loss at or above the deductible.
#'
#' Inconsistent records stop with a condition of class
#' `quorlin_error_incomplete` whose `arg`, `index` and `value` name the
#' argument and the first offending value.
#'
#' @section Series:
#' A series (a `ts`, or values with `time =` or `per_year =`) gets the same
#' start, alpha and status as its values would as a sample; what its time
#' adds is in `series` (class `quorlin_series_tail_start`): the extremal
#' index above the start, or above the value a tenth of the values exceed
#' where the start is higher (the intervals estimator of Ferro and Segers,
#' 2003, with the percentile interval of their bootstrap of the clusters),
#' and how much the clusters of extremes widen alpha's interval and the
#' replicates behind [tail_quantile()], [tail_prob()] and
#' [return_level()]: the variance factors of alpha's score and of the
#' number of values above the start, summed over the clusters of a
#' declustering by runs (the run length from the extremal index). See
#' [series_input] for what a series is.
#'
#' @section The largest values of a sample:
#' A sample held by a database or a cluster may be too big to bring into R.
#' The start, alpha and its interval depend only on the values at or above
#' the candidate starts and on the sample's size, so `tail_start(top, n =
#' N)` takes the largest values `top` of a sample of `N` values (and
#' [tail_quantile()] and [tail_prob()] take the same arguments). The
#' candidates are those of the whole sample (counts `N`, `N / 2^(1/4)`,
#' ...) that the values given hold; those below them are taken as rejected
#' with p-value 0, as the body of a large sample far from a Pareto tail
#' is. Where the start lies within the values given, the start, `n_tail`,
#' `share`, alpha, `conf.int`, `level`, the second-order fits, the
#' likelihood-ratio and coefficient-of-variation tests, the candidates
#' given (but for `alpha_ml`, whose logarithms are taken in a unit set by
#' the whole sample's median, which agrees to rounding) and the point
#' estimates of [tail_quantile()] and [tail_prob()] are those of
#' `tail_start(x)` to the last bit, given the two smallest values of the
#' sample as `smallest` (the compiled sums take their scale from them;
#' without, results agree to about 1e-15). What is not available from the
#' top: the p-values of the candidates below it (where they are not
#' negligible, ForwardStop's average, and so the start, may differ), the
#' whole-sample fits of `light_families` (their check is not run, so the
#' status may be `"pareto"` where the whole sample's is
#' `"not_distinguished"`), and the replicates, which are drawn with the
#' covariance over the whole grid (the intervals of [tail_quantile()] and
#' [tail_prob()] come from other draws, of the same distribution over the
#' top). Empirical answers below the values given are `NA`, and only a
#' Pareto tail answers beyond them. The result's field `top` says what was
#' given (`n`, `given`, `below`: the candidates below the values given,
#' `lowest`), `within` (whether the two lowest candidates given fail their
#' own tests by far, p below 1e-4, and the rule's start lies above them: a
#' sign, not a proof, since the p-values below the values given are not
#' seen; validation/TOP-START.md measures how often the start is the whole
#' sample's: all of the samples at n = 1e6, about two thirds to all at
#' 1e5, fewer at 1e4), `stability_within` (the same for each row of
#' `stability`) and `not_available`. Where it does not, the start may
#' lie below the values given: a warning of class
#' `quorlin_warning_top_short` says so; give more values. Two percent of
#' the sample covers a Pareto tail of up to about one percent.
#'
#' Selecting the top values where the data live (not run):
#' ```
#' # DuckDB, through DBI
#' con <- DBI::dbConnect(duckdb::duckdb(), "claims.duckdb")
#' N <- DBI::dbGetQuery(con, "SELECT count(*) AS n FROM claims")$n
#' low <- DBI::dbGetQuery(con,
#'   "SELECT amount FROM claims ORDER BY amount LIMIT 2")$amount
#' top <- DBI::dbGetQuery(con, sprintf(
#'   "SELECT amount FROM claims ORDER BY amount DESC LIMIT %d",
#'   ceiling(0.02 * N)))$amount
#' fit <- tail_start(top, n = N, smallest = low)
#'
#' # dplyr on any database table, or sparklyr on a Spark table
#' tbl <- dplyr::tbl(con, "claims")   # or sparklyr::spark_read_parquet(sc, ...)
#' N <- dplyr::pull(dplyr::count(tbl))
#' top <- tbl |> dplyr::slice_max(amount, n = ceiling(0.02 * N), with_ties = FALSE) |>
#'   dplyr::pull(amount)
#' low <- tbl |> dplyr::slice_min(amount, n = 2, with_ties = FALSE) |>
#'   dplyr::pull(amount)
#' tail_quantile(top, c(0.999, 0.9999), n = N, smallest = low)
#' ```
#'
#' @section Invariance:
#' The work is done on a copy of the sample scaled by a power of two (near
#' the reciprocal of its median, as near as keeps every value a normal
#' double), which is exact; thresholds are scaled
#' back exactly. The answer is therefore the same, to the last bit, for
#' `x` and `x * 2^k`, and the same up to rounding for any other positive
#' multiple; it does not depend on the order of `x`. The replicates are
#' drawn from a stream set by `seed`, the sample size and the number of
#' distinct values (scale-free), and the caller's random-number stream is
#' left as it was.
#'
#' @param x A numeric vector of positive values.
#' @param conf.level Confidence level of the interval for alpha.
#' @param rule The stopping rule: `"forwardstop"`, `"strongstop"` or
#'   `"first"`.
#' @param q The error rate of the rule (false discovery rate for
#'   ForwardStop, family-wise error rate for StrongStop, the level of each
#'   test for `"first"`).
#' @param B Replicates of the whole procedure, a whole number from
#'   `r start_B_range[1]` to `r format(start_B_range[2], scientific = FALSE)`:
#'   each has its own start, count above it and alpha, and together they
#'   give the intervals of [tail_quantile()] and [tail_prob()], which carry
#'   the choice of the start. alpha's own interval (`conf.int`) does not use
#'   them (it comes from the tail at the chosen start; see Details), so it
#'   is the same for every `B`.
#' @param light_alpha Upper end of alpha's interval above which the tail is
#'   not told apart from a light one.
#' @param light_level Level of the likelihood-ratio test against an
#'   exponential tail.
#' @param light_families The light-tailed families fitted to the whole
#'   sample whose description of the tail the Pareto tail must beat:
#'   `"gamma"`, `"lnorm"`, `"weibull"` (all three, the default), any of them,
#'   or none (`character(0)`).
#' @param seed Seed of the replicates' own random-number stream.
#' @param na.rm Drop missing values from `x` first?
#' @param censored,limit,deductible The record of each value (see the
#'   section "Censored and truncated records"): `censored` a logical per
#'   value, TRUE where the value is a lower bound; `limit` one number or one
#'   per value (Inf or NA: no limit; a value at its limit is censored);
#'   `deductible` one number or one per value, each value recorded only
#'   because it is at or above it. `x` may also be a `survival::Surv` of
#'   type `"right"`, or of type `"left"` for values below detection limits
#'   (recorded at their limits; they count in n only, and the candidate
#'   starts lie above the largest limit).
#' @param time,per_year A series' time: the dates or date-times (`Date`,
#'   `POSIXct`) of the values, or the number of observations per year (a
#'   `ts` brings its own). See [series_input].
#' @param n The size of the whole sample, where `x` holds only its largest
#'   values (see the section "The largest values of a sample"); `NULL`: `x`
#'   is the whole sample.
#' @param smallest With `n`: the two smallest values of the whole sample,
#'   from which the compiled sums take their scale (optional; without them
#'   results agree to about 1e-15 rather than to the bit).
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A `quorlin_tail_start`: a list with
#' * `threshold`: the start; `n_tail`: values at or above it; `n`: the
#'   sample size; `share`: `n_tail / n`;
#' * `estimate` (named `alpha`) and `conf.int` (with attribute
#'   `conf.level`); `level`: T over the tail (at the start) and its standard
#'   error, from which alpha comes;
#'   `second_order`: the extended Pareto fit's `alpha`, `conf.int` and `rho`,
#'   and `slow`, the same for the fit with rho = -1/2 and its `p.value`;
#' * `alternatives`: a data frame of the likelihood-ratio tests against a
#'   lognormal and a Weibull tail (`alternative`, `loglik_ratio` (positive
#'   favours the Pareto tail), Vuong's `statistic` and two-sided `p.value`,
#'   `p_nested` (the one-sided likelihood-ratio p-value of the Pareto limit),
#'   `corrected` (with Schwarz's correction) and `preferred`);
#'   `rule_start`: the rule's start before it was moved up; `start_by`:
#'   `"rule"` where that is the rule's own start, `"top_run"` where the
#'   rule rejected every candidate and the top run answered (`NA` where no
#'   start was found);
#' * `stability`: a data frame of the start under each of ForwardStop at
#'   `q` = 0.05, 0.1, 0.2 and StrongStop at 0.1 (`label`, `rule`, `q`,
#'   `threshold`, `n_tail`, and `alpha` there; `NA` where the rule finds no
#'   start);
#' * `status`: `"pareto"`, `"not_distinguished"`, `"not_found"` or
#'   `"too_few"`, and `reasons`, the facts behind it: `distinct` and
#'   `needed` (distinct values, and how many the procedure needs), `top`
#'   (values above the highest candidate, for `"not_found"`; `NA` when no
#'   candidate could be tested), `bend` (for `"not_found"`: how T bends over
#'   the top candidates, `direction` `"falling"` (the tail lighter at the
#'   top), `"rising"` (heavier) or `"flat"`, from `alpha_from` over the top
#'   `n_from` values to `alpha_to` over the top `n_to`) and `light`, a
#'   data frame of the checks that could not tell the tail from a light one
#'   (`check`: `"exponential"`, `"interval"`, `"whole"` (the `family`
#'   fitted to the whole sample describes the tail as well; `value` the
#'   log-likelihood ratio), `"cv"` (the coefficient-of-variation test
#'   rejects a Pareto tail; `value` its statistic), `"lnorm"` or
#'   `"weibull"` (that truncated alternative fits as well; `value` Vuong's
#'   p-value); `family`; `value`,
#'   the p-value, the interval's upper end or the ratio). `print()` says in
#'   words what the status means;
#' * `cv`: the coefficient-of-variation test above the start (`statistic`,
#'   `m` the values above the start, `critical` its 5% point, `rejects`);
#' * `light`: the test against a light tail (`xi`, the fitted generalised
#'   Pareto shape; `statistic`; `p.value`) and `fits`, a data frame of the
#'   comparisons with the whole-sample fits of the light-tailed families
#'   (`family`, `loglik_ratio` (positive favours the Pareto tail), Vuong's
#'   `statistic` and two-sided `p.value`, `corrected` (less Schwarz's
#'   charge) and `preferred`; `NA` where a fit failed);
#' * `candidates`: a data frame of the candidate starts (`threshold`,
#'   `n_tail`, `T` and its standard error `se`, `alpha` at T, `alpha_ml`
#'   the maximum-likelihood alpha at the candidate,
#'   `fit_level`, the level of the candidate's test, `statistic`, `df`,
#'   `p.value`, `chosen`);
#' * `x`: the sorted sample, `replicates`: the start, level, alpha, count
#'   and threshold of each replicate (thresholds in the data's units);
#' * `rule`, `q`, `B`, `data.name` and what the methods need.
#' `coef()` gives alpha, `confint()` its interval (at any level; by default
#' the object's `conf.level`),
#' `tidy()` the candidates, `summary()` a one-row table, `plot()` T against
#' the threshold with the start marked.
#' @references Beirlant, J., Joossens, E. and Segers, J. (2009). Second-order
#'   refined peaks-over-threshold modelling for heavy-tailed distributions.
#'   *Journal of Statistical Planning and Inference*, 139, 2800-2815.
#'
#'   del Castillo, J. and Puig, P. (1999). The best test of exponentiality
#'   against singly truncated normal alternatives. *Journal of the American
#'   Statistical Association*, 94, 529-532.
#'
#'   Malevergne, Y., Pisarenko, V. and Sornette, D. (2011). Testing the
#'   Pareto against the lognormal distributions with the uniformly most
#'   powerful unbiased test applied to the distribution of cities.
#'   *Physical Review E*, 83, 036111.
#'
#'   Clauset, A., Shalizi, C. R. and Newman, M. E. J. (2009). Power-law
#'   distributions in empirical data. *SIAM Review*, 51, 661-703.
#'
#'   G'Sell, M. G., Wager, S., Chouldechova, A. and Tibshirani, R.
#'   (2016). Sequential selection procedures and false discovery rate
#'   control. *Journal of the Royal Statistical Society B*, 78, 423-444.
#'
#'   Bader, B., Yan, J. and Zhang, X. (2018). Automated threshold selection
#'   for extreme value analysis via ordered goodness-of-fit tests with
#'   adjustment for false discovery rate. *Annals of Applied Statistics*,
#'   12, 310-329.
#' @seealso [tail_quantile()] and [tail_prob()] for what the tail implies,
#'   [tail_test()] for the test of a given tail.
#' @examples
#' # a lognormal body with a Pareto tail (alpha 1.5) above its 80% quantile
#' set.seed(1)
#' n <- 2000
#' x <- c(rlnorm(0.8 * n), qlnorm(0.8) / runif(0.2 * n)^(1 / 1.5))
#' fit <- tail_start(x)
#' fit
#' confint(fit)
#' plot(fit)
#'
#' # claims capped at a limit of 20 (about 10% of the tail)
#' xc <- pmin(x, 20)
#' tail_start(xc, limit = 20)
#'
#' # the largest half of the values and the sample's size give the same start
#' top <- sort(x, decreasing = TRUE)[1:1000]
#' fit_top <- tail_start(top, n = n, smallest = sort(x)[1:2])
#' identical(fit_top$conf.int, fit$conf.int)
#'
#' # a light tail is not given a confident alpha
#' tail_start(rgamma(2000, 2))$status
#' @export
tail_start <- function(x, conf.level = 0.95,
                       rule = c("forwardstop", "strongstop", "first"),
                       q = 0.1, B = 1000, light_alpha = 20, light_level = 0.05,
                       light_families = c("gamma", "lnorm", "weibull"), seed = 1L,
                       na.rm = FALSE, censored = NULL, limit = NULL, deductible = NULL,
                       time = NULL, per_year = NULL, n = NULL, smallest = NULL, ...) {
  refuse_unused(...)
  data_name <- paste(deparse(substitute(x)), collapse = " ")
  leave_no_new_stream()
  if (!is.null(n) || !is.null(smallest)) {
    return(tail_start_top_call(x, n, smallest, conf.level, rule, q, B, light_alpha,
                               light_level, light_families, seed, na.rm,
                               list(censored = censored, limit = limit,
                                    deductible = deductible, time = time,
                                    per_year = per_year), data_name))
  }
  rec <- incomplete_sample(x, censored, limit, deductible, na.rm)
  sv <- NULL
  if (!is.null(rec)) {
    check_no_series_record(x, time, per_year)
  } else {
    sv <- series_input(x, time, per_year, na.rm)
    x <- if (is.null(sv)) check_sample(x, na.rm = na.rm, min_n = 2) else sv$x
  }
  check_level(conf.level, "conf.level")
  rule <- match_choice(rule, c("forwardstop", "strongstop", "first"), "rule")
  check_level(q, "q", example = 0.1)
  check_count(B, "B", min = start_B_range[1], max = start_B_range[2])
  check_positive(light_alpha, "light_alpha", inf = "Inf to switch the check off")
  check_level(light_level, "light_level", example = 0.05)
  seed <- check_seed(seed)
  light_families <- check_light_families(light_families)
  if (!is.null(rec)) {
    return(tail_start_incomplete(rec, conf.level, rule = rule, q = q, B = B,
                                 light_alpha = light_alpha, light_level = light_level,
                                 light_families = light_families, seed = seed,
                                 data_name = data_name))
  }
  # ties move the tail's alpha too (validation/TIES.md)
  if (length(x) >= 4) warn_sample(sort(x), "ties")
  fit <- tail_start_fit(tail_start_unit(sort(x), 0), conf.level, rule = rule, q = q, B = B,
                        light_alpha = light_alpha, light_level = light_level,
                        seed = seed, data_name = data_name, families = light_families)
  if (is.null(sv)) fit else series_tail_start(fit, sv, seed)
}

# Replicates of the whole procedure: enough for the tails of their
# percentile intervals, few enough to finish.
start_B_range <- c(99L, 1000000L)

# The procedure on a sample in the tail start's working unit: wu from
# tail_start_unit() (the sorted values `y` and the factor `back` to the
# data's units), the only change of unit of a call. No checks of its
# arguments: tail_start() and tail_diagnostic() check them. `families`:
# the light-tailed families fitted to the whole sample whose tails the
# Pareto tail must describe worse (sample_fit_tail_ratios()). The result
# is made in the working unit and put in the data's in one place
# (tail_start_in_data_units()).
tail_start_fit <- function(wu, level = 0.95, rule = "forwardstop", q = 0.1,
                           B = 1000L, light_alpha = light_alpha_max, light_level = 0.05,
                           seed = 1L, data_name = "x", families = light_fit_families,
                           engine = NULL) {
  out <- tail_start_steps(wu$y, level, rule, q, B, light_alpha, light_level, seed,
                          data_name, families, engine)
  tail_start_in_data_units(out, wu$back)
}

# The steps of the procedure on the sorted sample y in the working unit;
# the result in that unit.
tail_start_steps <- function(y, level, rule, q, B, light_alpha, light_level, seed,
                             data_name, families, engine) {
  n <- length(y)
  out <- new_tail_start(n = n, level = level, rule = rule, q = q, B = B,
                        light_alpha = light_alpha, light_level = light_level,
                        data_name = data_name, x = y)
  cn <- start_counts(y)
  out$reasons$distinct <- cn$distinct
  out$reasons$needed <- cn$needed
  if (!cn$enough) return(out)
  g <- start_grid(y)
  e <- engine %||% curve_engine(y, tail_family, g$u, covariance = TRUE)
  cnt <- as.integer(e$exceedances)
  plan <- start_test_plan(cnt, e$estimate, e$cov)
  tests <- start_tests_on(plan, matrix(e$estimate, 1L))
  memo <- new.env(parent = emptyenv())
  ch <- start_choice(y, g$u, cnt, tests, rule, q, memo)
  m <- length(tests$cand)
  out$rule_start <- if (ch$j_rule <= m) g$u[tests$cand[ch$j_rule]] else NA_real_
  out$start_by <- ch$by
  out$candidates <- start_candidates(y, g$u, e, cnt, tests, ch$j)
  out$stability <- start_stability(y, g$u, cnt, tests, out$candidates$alpha, memo)
  out$replicates <- start_replicates(y, g$u, e, cnt, plan, ch, out$candidates$alpha,
                                     rule, q, B, seed)
  if (m == 0) {
    # T's estimated variance is not positive at enough thresholds (a sample
    # spread evenly over many decades): no start can be tested (reasons$top
    # stays NA)
    out$status <- "not_found"
    return(out)
  }
  if (ch$j > m) {
    out$status <- "not_found"
    out$reasons$top <- cnt[tests$cand[m]]
    out$reasons$bend <- start_bend(out$candidates)
    return(out)
  }
  tail_at_start(out, y, g$u[tests$cand[ch$j]], cnt[tests$cand[ch$j]], e,
                tests$cand[ch$j], ch$lr, level, light_alpha, light_level, families)
}

# The chosen start among the candidates (tests: start_tests_on() of the
# sample): the rule's start (`j_rule`), moved up to where a lognormal or
# Weibull tail fits no better than the Pareto one (`j`, and the
# likelihood-ratio tests there, `lr`, or NULL; lr_start()), and whose start
# the rule's is (`by`: "rule", "top_run" or NA).
start_choice <- function(y, u, cnt, tests, rule, q, memo = NULL) {
  cand <- tests$cand
  m <- length(cand)
  j_rule <- start_index(tests$p, rule, q)
  mv <- lr_start(y, u[cand], cnt[cand], j_rule, memo)
  # whose start it is: the rule's own, or the top run's where the rule
  # rejected every candidate (start_index())
  by <- if (j_rule > m) NA_character_ else if (stop_rule(tests$p, rule, q) > m) "top_run" else "rule"
  list(j_rule = j_rule, j = mv$j, lr = mv$lr, by = by)
}

# The candidates as a data frame, the chosen one (index j) marked.
start_candidates <- function(y, u, e, cnt, tests, j) {
  cand <- tests$cand
  est <- e$estimate
  se_all <- sqrt(pmax(diag(e$cov), 0))
  data.frame(
    threshold = u[cand], n_tail = cnt[cand], T = est[cand],
    se = se_all[cand], alpha = pareto_alpha(pmin(pmax(est[cand], 0), 1)),
    alpha_ml = tail_mle_path(y, cnt[cand]),
    fit_level = tests$value, statistic = tests$stat, df = tests$df, p.value = tests$p,
    chosen = seq_along(cand) == j)
}

# Replicates of the whole procedure: B curves drawn from the normal
# distribution with the estimates' covariance, each tested by the sample's
# plan and given its own start by the same rule, moved up as far as the
# sample's was (ch: start_choice()); each carries the number of values at
# or above its start and alpha there (alpha_c: alpha at each candidate).
# A data frame: start, level, alpha, n_tail, threshold. n: the sample's
# size, where y holds only its largest values (tail-start-top.R).
start_replicates <- function(y, u, e, cnt, plan, ch, alpha_c, rule, q, B, seed,
                             n = length(y)) {
  cand <- plan$cand
  m <- length(cand)
  check_memory_for("B", B, start_bytes_per_replicate(length(e$estimate), m))
  seed_b <- start_seed(n, y, seed)
  reps <- with_local_seed(seed_b, {
    Z <- normal_draws(e$estimate, e$cov, B)
    list(Z = Z, u = stats::runif(B), v = stats::runif(B))
  })
  # each replicate's tests and start, a block of replicates at a time (rows
  # of Z, each on its own: the same numbers in any blocks) with a check for
  # an interrupt between blocks (blocks.R); no block of a single row, which
  # start_tests_on() would give as vectors
  b <- column_blocks(B, ncol(reps$Z), least = 2)
  jb <- integer(B)
  lev_b <- rep(NA_real_, B)
  for (i in seq_len(nrow(b))) {
    check_interrupt()
    rows <- b$from[i] - 1 + seq_len(b$count[i])
    rt <- start_tests_on(plan, reps$Z[rows, , drop = FALSE])
    j <- start_index(rt$p, rule = rule, q = q)
    # (each replicate's start moved up as far as the sample's was)
    j[j <= m] <- pmin(j[j <= m] + (ch$j - ch$j_rule), m)
    ok <- j <= m
    jb[rows] <- j
    if (any(ok)) {
      value <- if (is.matrix(rt$value)) rt$value else matrix(rt$value, 1L)
      lev_b[rows[ok]] <- value[cbind(which(ok), j[ok])]
    }
  }
  ok_b <- jb <= m
  # values at or above the replicate's start: binomial, drawn by inversion
  # from the replicate's own uniform
  cnt_b <- rep(NA_real_, B)
  cnt_b[ok_b] <- stats::qbinom(reps$u[ok_b], n, cnt[cand[jb[ok_b]]] / n)
  # and alpha: the sample's alpha at the replicate's start (of T there)
  # times a draw of the exact pivot of a Pareto tail's alpha (alpha sum(log(x
  # / u)) is gamma with shape k - 1), from the replicate's own uniform
  k_b <- cnt[cand[pmin(jb, m)]]
  alpha_b <- rep(NA_real_, B)
  alpha_b[ok_b] <- alpha_c[jb[ok_b]] *
    stats::qgamma(reps$v[ok_b], k_b[ok_b] - 1) / k_b[ok_b]
  data.frame(start = jb, level = lev_b, alpha = alpha_b, n_tail = cnt_b,
             threshold = ifelse(ok_b, u[cand[pmin(jb, m)]], NA_real_))
}

# How T bends over the top of the candidates (cd: the candidates' table),
# for a sample whose every candidate was rejected: T at the top candidate
# against T at the highest candidate with at least bend_span times its
# values (the lowest where none has), "falling" (alpha rising: the tail
# lighter at the top than below, as a lognormal or stretched exponential)
# or "rising" (alpha falling: heavier at the top) where the change exceeds
# the top candidate's standard error, else "flat". NULL with fewer than two
# candidates.
start_bend <- function(cd) {
  m <- nrow(cd)
  if (m < 2) return(NULL)
  below <- which(cd$n_tail >= bend_span * cd$n_tail[m])
  i <- if (length(below)) max(below) else 1L
  d <- cd$T[m] - cd$T[i]
  direction <- if (!is.finite(d) || !is.finite(cd$se[m]) || abs(d) <= cd$se[m]) "flat"
               else if (d < 0) "falling" else "rising"
  list(direction = direction, n_from = cd$n_tail[i], alpha_from = cd$alpha[i],
       n_to = cd$n_tail[m], alpha_to = cd$alpha[m])
}

# The span of the top over which start_bend() reads T's bend: a factor 4 in
# the number of values (eight candidates).
bend_span <- 4

# The tail above the chosen start u (k values, row i of the engine's
# result e) filled into the result `out`: alpha and its interval, the
# second-order fits, the likelihood-ratio tests (lr, where the move-up ran
# them there), the light-tail checks and the status.
tail_at_start <- function(out, y, u, k, e, i, lr, level, light_alpha, light_level,
                          families) {
  n <- length(y)
  z <- y[y >= u]
  out$threshold <- u
  out$n_tail <- k
  out$share <- k / n
  # alpha of T over the tail, and T with its own standard error (a tail of
  # the whole sample: the grid's entry there, which is tail_level(z))
  lev <- if (k == n) tail_level_of(e, i)
  ta <- tail_alpha_at(z, u, level, lev)
  out$level <- ta$level
  out$estimate[] <- ta$estimate
  out$conf.int[] <- join_higher_exact(ta$conf.int, y, k, out$candidates$n_tail, level)
  out$second_order <- list(alpha = ta$epd, conf.int = ta$epd_int, rho = epd_rho,
                           slow = ta$epd_slow)
  out$alternatives <- if (!is.null(lr)) lr else tail_lr_tests(z, u)
  lt <- light_test(z, u)
  lt$fits <- sample_fit_tail_ratios(y, k, families)
  out$light <- lt
  # a stretched tail is told by the coefficient-of-variation test and by
  # the truncated lognormal and Weibull likelihood-ratio tests together:
  # each misses bends the other sees (alternative_checks())
  out$cv <- cv_test(z, u)
  out$reasons$light <- rbind(light_checks(lt, out$conf.int, light_alpha, light_level),
                             cv_checks(out$cv), alternative_checks(out$alternatives, k, n))
  out$status <- if (nrow(out$reasons$light)) "not_distinguished" else "pareto"
  out
}

# Whether a sorted sample has the values, and the distinct values, that
# the lowest candidate start needs: list(distinct, needed, enough).
start_counts <- function(y) {
  needed <- 2L * start_floor
  distinct <- distinct_sorted(y)
  list(distinct = distinct, needed = needed,
       enough = length(y) >= needed && distinct >= needed)
}

# The grid of a sorted sample: thresholds at the order statistics with
# n, n / 2^(1/4), ... values at or above them, down to start_floor values.
start_grid <- function(y) {
  n <- length(y)
  k <- unique(round(n / start_step^(0:ceiling(log(n / start_floor, start_step)))))
  k <- k[k >= start_floor]
  u <- unique(y[n - k + 1L])
  list(u = u)
}

# The start as the tail test of a diagnostic: an "htest" with the fields
# verdict_of() and summary.quorlin_diagnostic() read (statistic, parameter,
# p.value, estimate, conf.int, n, null, reason, tail_threshold, level), plus
# the start's `status` (its reasons stay with the start, put in words by
# tail_reason() when printed). The p-value is that of the flat-level
# test at the chosen start (which the rule did not reject, so it is
# selected, not a test of the tail); where no start was found, the reason
# says so and the p-value is that of the highest candidate.
tail_start_as_test <- function(ts) {
  cd <- ts$candidates
  j <- which(cd$chosen)
  if (length(j) == 0 && nrow(cd) > 0) j <- nrow(cd)
  pick <- function(v) if (length(j)) v[j] else NA_real_
  found <- is.finite(ts$threshold)
  out <- list(
    statistic = c("X-squared" = pick(cd$statistic)),
    parameter = c(df = pick(cd$df)),
    p.value = if (found) pick(cd$p.value) else NA_real_,
    estimate = c(alpha = unname(ts$estimate)),
    conf.int = ts$conf.int,
    tail_values = if (found) ts$x[ts$x >= ts$threshold],
    tail_start = if (found) ts$threshold,
    method = sprintf("Flat-level test of the Pareto family (T statistic) above the start chosen by %s (q = %s)",
                     rule_label(ts$rule), format(ts$q)),
    data.name = ts$data.name,
    level = ts$level,
    thresholds = cd$threshold, estimates = cd$T,
    n = if (found) ts$n_tail else ts$n,
    null = if (found) "chi-square" else NA_character_,
    reason = NA_character_,
    tail_threshold = ts$threshold,
    status = ts$status)
  class(out) <- "htest"
  out
}
