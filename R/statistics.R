#' Pairwise tail statistics at one threshold
#'
#' The mean ratio kernel \eqn{(b - a) / (a + b)}{(b - a) / (a + b)} over the pairs of sample
#' values \eqn{a \le b}{a <= b} that qualify at the threshold `u`:
#' * `g_scalar()`: pairs whose sum exceeds `u` (G, flat in `u` for gamma
#'   samples);
#' * `s_scalar()`: pairs whose product exceeds `u` (S, flat for lognormal
#'   samples);
#' * `t_scalar()`: pairs of values that are both at least `u` (T, flat for
#'   Pareto samples).
#'
#' The `_comp()` forms return three components: the statistic, the kernel sum
#' divided by the number of all pairs \eqn{n(n-1)/2}{n(n-1)/2}, and the pair share, the
#' fraction of all pairs that qualify.
#'
#' These are thin interfaces to the compiled routines. `x` must be a numeric
#' (double or integer) or logical vector and `u` a single number (`NA`
#' allowed); anything else is refused with an error naming the argument
#' before the compiled code is called. The values reach the compiled code
#' unchanged: no check of positivity or finiteness is made here (see
#' [tail_curve()] for the checked interface).
#'
#' @section Long calls:
#' The cost grows with the number of qualifying pairs, up to
#' \eqn{n^2/2}{n^2/2}. Every long loop checks for a user interrupt (or a
#' limit set with [setTimeLimit()]) a few times a second, so a call can be
#' stopped at any sample size; R is then usable as before and its random
#' numbers continue from the draws already made.
#'
#' @section Near the ends of the double range:
#' The routines compute in plain double arithmetic on the values as given,
#' with one exception: where the sum (or difference) of a pair of finite
#' values overflows (values near `.Machine$double.xmax`), its kernel is
#' formed on the pair halved, which is exact there, so it is the kernel of
#' the same pair at any smaller scale rather than 0. Every other kernel is
#' the plain quotient. A pair product that underflows or overflows makes the
#' pair test of S follow IEEE arithmetic. The statistics are scale-free:
#' multiplying such a sample by a power of two \eqn{c}{c}, which is exact,
#' brings it to a moderate scale first (with `u` times \eqn{c}{c} for G and
#' T, \eqn{c^2}{c^2} for S).
#'
#' @section Pairs and missing values:
#' G and S find their pairs with a two-pointer scan over the sorted sample:
#' starting from the largest value, all pairs ending at a value are taken at
#' once as soon as the smallest remaining partner passes the test. For G, and
#' for S on positive samples, these are exactly the pairs that pass the test.
#' With zero or negative values the product is not monotone along the sorted
#' sample and S counts the pairs the scan visits; the statistics are meant for
#' positive samples.
#'
#' A sample of fewer than two values gives `NA` (`c(NA, NA, NA)` for the
#' components). When no pair qualifies, G and S give `NaN` (the quotient
#' 0/0) and components `c(NaN, 0, 0)`, while T gives `NA` whenever fewer than
#' two values are at least `u`. `NA` and `NaN` values in `x` are never part
#' of a qualifying pair, but they count in the sample size \eqn{n}{n} and so in
#' the second and third components. A threshold of `NA` or `NaN` qualifies
#' no pair. Infinite values give `NaN` kernels with finite partners.
#'
#' @param x A numeric vector: the sample. It is not modified.
#' @param u A single threshold.
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return `g_scalar()`, `s_scalar()`, `t_scalar()`: a single number.
#'   `g_comp()`, `s_comp()`, `t_comp()`: an unnamed numeric vector of length
#'   3.
#' @seealso [t_rec()] for T at every order statistic, [var_gamma()] for the
#'   variance and [ci_gamma()] for bands.
#' @examples
#' x <- c(4, 1, 3, 2)
#' g_scalar(x, 4)   # pairs (1,4), (2,3), (2,4), (3,4): 67/210
#' g_comp(x, 4)
#' s_scalar(x, 4)   # (1,4) has product 4 and does not qualify: 71/315
#' t_scalar(c(1, 2, 4), 2)   # the pair (2, 4): 1/3
#' t_comp(c(1, 2, 4), 1)
#'
#' # Flat for the right family: T on a Pareto sample with tail index 1
#' set.seed(1)
#' y <- 1 / runif(2000)
#' sapply(c(2, 5, 20), function(u) t_scalar(y, u))
#' @name pair_statistics
NULL

#' @rdname pair_statistics
#' @export
g_scalar <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_g_scalar`, x, u)
}

#' @rdname pair_statistics
#' @export
g_comp <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_g_comp`, x, u)
}

#' @rdname pair_statistics
#' @export
s_scalar <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_s_scalar`, x, u)
}

#' @rdname pair_statistics
#' @export
s_comp <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_s_comp`, x, u)
}

#' @rdname pair_statistics
#' @export
t_scalar <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_t_scalar`, x, u)
}

#' @rdname pair_statistics
#' @export
t_comp <- function(x, u, ...) {
  refuse_unused(...)
  check_point_args(x, u)
  .Call(`_quorlin_t_comp`, x, u)
}

#' T at every order statistic
#'
#' T over the values from each order statistic to the top of the sample: the
#' curve of T against the threshold, taken at the sample's own values. It is
#' computed by a backward recursion that visits every pair of values once, so
#' it costs \eqn{O(n^2)}{O(n^2)} where calling [t_scalar()] at every order statistic
#' would cost \eqn{O(n^3)}{O(n^3)}.
#'
#' Row \eqn{k}{k} covers the positions \eqn{k, \dots, n}{k, ..., n} of the sorted sample.
#' Where values are tied only the first row of a tie group covers all values
#' at or above that value (and equals [t_scalar()] there up to rounding); the
#' later rows of the group cover fewer. `NA` and `NaN` values are sorted
#' before all numbers and propagate: the rows that include them are `NaN`.
#' A pair of zeros makes its row, and every row below it, `NaN`.
#'
#' @inheritParams pair_statistics
#' @param ... Not used: an argument the function does not take is an error
#'   (class `quorlin_error_input`) that names it.
#' @return A numeric matrix with \eqn{n - 1}{n - 1} rows and 2 columns, named
#'   `threshold` and `T`: the order statistics but the largest, ascending,
#'   and T from each of them up. A
#'   sample of fewer than two values gives a 0 x 2 matrix.
#' @examples
#' t_rec(c(4, 1, 2))   # rows (1, 19/45) and (2, 1/3)
#'
#' set.seed(1)
#' y <- 1 / runif(500)   # Pareto, tail index 1: T near 0.386
#' r <- t_rec(y)
#' plot(r[, 1], r[, 2], log = "x", type = "l", xlab = "threshold", ylab = "T")
#' @export
t_rec <- function(x, ...) {
  refuse_unused(...)
  check_values(x)
  r <- .Call(`_quorlin_t_rec`, x)
  colnames(r) <- c("threshold", "T")
  r
}

# The checks of the arguments of a statistic at one threshold.
check_point_args <- function(x, u) {
  check_values(x)
  check_point(u)
}
