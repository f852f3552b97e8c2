# Units. Every entry point works on the sample in one canonical unit
# (canonical()); everything an object keeps is in the data's units, converted
# back here. No internal unit leaves an object.
#
# Work in a canonical unit. The statistics are free of scale, but their
# computation is not quite: a grid searched in absolute units, pair sums that
# overflow near the top of the double range, products that underflow near
# its bottom. So the friendly functions work on the sample times 2^-e, e
# chosen from the binary exponents of its smallest and largest values so
# that the two sit symmetrically about 1. Multiplying by a power of two is
# exact, and e moves by exactly j when the data are multiplied by 2^j, so
# every answer is the same for x and 2^j x to the last bit; for other factors
# the answers differ only by rounding in the last bits.

# The binary exponent of each positive finite value: v = m 2^e, 1 <= m < 2.
binary_exponent <- function(v) {
  e <- floor(log2(v))
  # log2() may round across an integer: put it right with exact steps
  # (in two steps where 2^-e is not a normal double: a subnormal v)
  m <- v * 2^-e
  far <- is.finite(e) & abs(e) > 1000
  m[far] <- mapply(times_pow2, v[far], -e[far])
  e + (m >= 2) - (m < 1)
}

# The exponent of the canonical unit of a positive sample (see above).
canonical_exponent <- function(x) {
  r <- range(x)
  e <- binary_exponent(r)
  floor((e[1] + e[2]) / 2)
}

# x times 2^-e, done in two steps where 2^-e itself would not be a normal
# double. At e = 0, x itself: the same values (a product by 1 is exact)
# without a copy of n values.
times_pow2 <- function(x, e) {
  if (e == 0) return(x)
  if (abs(e) <= 1000) return(x * 2^e)
  h <- trunc(e / 2)
  (x * 2^h) * 2^(e - h)
}

# The sample in its canonical unit, with the exponent to undo it: a
# threshold u of a family on the canonical scale is u * 2^(e * scale_power)
# in the data's units.
canonical <- function(x) {
  e <- canonical_exponent(x)
  list(x = times_pow2(x, -e), e = e)
}

# A threshold of G or S beyond the largest double in the data's unit (a
# pair sum or product of values near 1e308) is NA there, not Inf: it is
# finite, only not representable.
to_data_units <- function(u, family, e) {
  out <- times_pow2(u, e * families[[family]]$scale_power)
  out[is.infinite(out) & is.finite(u)] <- NA_real_
  out
}

to_canonical_units <- function(u, family, e) {
  times_pow2(u, -e * families[[family]]$scale_power)
}

# A curve computed in canonical units, put back in the data's.
curve_in_data_units <- function(cv, e) {
  family <- attr(cv, "family")
  # the log of the thresholds in a moderate unit: near the ends of the
  # double range the thresholds themselves may not be representable in the
  # data's unit (pair sums and products of values near 1e308 overflow)
  attr(cv, "log_threshold") <- log10(cv$threshold)
  cv$threshold <- to_data_units(cv$threshold, family, e)
  t <- attr(cv, "test")
  if (!is.null(t)) attr(cv, "test") <- test_in_data_units(t, family, e)
  cv
}

# A test made in canonical units, put back in the data's: every field in
# the data's units. The family's thresholds (of pair sums or products: its
# power of the unit), and for a test of a tail (values in the data's units,
# power 1) its start `tail_threshold` and, where the tail's alpha was added
# (with_tail_alpha()), `tail_start` and the tail's values `tail_values`.
# Every other field is free of the unit.
test_in_data_units <- function(t, family, e) {
  t$thresholds <- to_data_units(t$thresholds, family, e)
  for (f in c("tail_threshold", "tail_start", "tail_values")) {
    if (!is.null(t[[f]])) t[[f]] <- to_data_units(t[[f]], tail_family, e)
  }
  t
}

# A diagnostic made in canonical units, put back in the data's: its three
# curves (each with its test), the thresholds of T at the order statistics
# and the test of a tail given by threshold or fraction. (The tail start and
# the test made from it come from tail_start_fit(), in the data's units.)
diagnostic_in_data_units <- function(d, e) {
  for (f in family_names) d[[f]] <- curve_in_data_units(d[[f]], e)
  if (!is.null(d$order_stats)) {
    d$order_stats$threshold <- to_data_units(d$order_stats$threshold, tail_family, e)
  }
  if (!is.null(d$tail_test)) d$tail_test <- test_in_data_units(d$tail_test, tail_family, e)
  d
}

# A tail start made in its working unit (tail_start_unit()), put back in
# the data's by the exact factor `back`: the start and the rule's start,
# the sorted sample, and the thresholds of the candidates, the replicates
# and the starts across rules (stability). Every other field is free of the unit (alpha and its
# intervals, T, counts, p-values, log-likelihood ratios).
tail_start_in_data_units <- function(ts, back) {
  ts$threshold <- ts$threshold * back
  ts$rule_start <- ts$rule_start * back
  ts$x <- ts$x * back
  if (!is.null(ts$candidates)) ts$candidates$threshold <- ts$candidates$threshold * back
  if (!is.null(ts$replicates)) ts$replicates$threshold <- ts$replicates$threshold * back
  if (!is.null(ts$stability)) ts$stability$threshold <- ts$stability$threshold * back
  ts
}

# Whether the pair products of S, of a sample in canonical units, can be
# formed in doubles. The canonical unit puts the smallest and largest values
# about 1 / sqrt(r) and sqrt(r) from 1, r = max / min, so products span
# about 1 / r to r: only a range beyond about 1e307 is out of reach (the
# sums of G and the values of T are fine at any range). NULL when they can,
# else what goes wrong.
range_problem <- function(s) {
  lo <- s[1]
  hi <- s[length(s)]
  what <- if (!is.finite(hi * hi)) "overflow"
          else if (lo * lo < .Machine$double.xmin) "underflow"
  if (is.null(what)) return(NULL)
  sprintf(paste0("the values span %s orders of magnitude, beyond what products ",
                 "of two doubles can hold (they %s)"),
          format(round(log10(hi) - log10(lo))), what)
}

# x sorted, without a copy when it already is.
sorted <- function(x) if (is.unsorted(x)) sort(x) else x

# The number of distinct values of a sorted sample (NA if one is NaN), in
# one compiled pass: sum(diff(s) > 0) + 1 without its three vectors of n.
distinct_sorted <- function(s) .Call(`_quorlin_count_distinct`, s)

# The tail start's working unit: the sample (sorted, in the unit 2^e: the
# canonical one, or e = 0 the data's) times an exact power of two that
# brings its median near 1,
# so that every product of the procedure is exact; `back` returns to the
# data's units. It never leaves tail_start_fit(): the result is in the
# data's units. The power is kept within +-1023 so that it and its
# reciprocal are finite (a median below 2^-1023 or near the largest double
# would make one of them Inf); a subnormal sample's scaled median is then
# within 2^51 of 1. Nor may the power push the largest value to where
# the sum of two overflows, or the smallest below the normal doubles: a
# sample spreading more than about 300 decades to one side of its median
# has its median moved less far (the powers are those of the values'
# binary exponents, so the unit still moves exactly with the data's).
tail_start_unit <- function(s, e) {
  n <- length(s)
  ends <- binary_exponent(times_pow2(s[c(1L, n)], e))
  e2 <- -round(log2(times_pow2(s[(n + 1L) %/% 2L], e)))
  e2 <- min(max(e2, -1022 - ends[1]), 1021 - ends[2])
  e2 <- min(max(e2, -1023), 1023)
  list(y = times_pow2(s, e + e2), back = 2^-e2, power = e + e2)
}

# The models that answer beyond a Pareto tail (tail-model-fit.R) are
# fitted in a working unit w of their own, a power of two
# (tail_model_unit()). These put their answers in the data's units, and a
# level asked about in the data's units in theirs: a value (a quantile, an
# interval's end, a level, a threshold) is v * w; a generalised Pareto's
# scale, kept in units of its threshold u, is scale * u * w; a lognormal's
# meanlog moves by log(w) and a gamma's rate by 1 / w. Shapes, sdlog and
# probabilities are free of the unit.
model_in_data_units <- function(v, w) v * w

model_in_model_units <- function(v, w) v / w

# The generalised Pareto fit g of a tail answer, in the data's units.
gpd_in_data_units <- function(g, w) {
  list(threshold = model_in_data_units(g$threshold, w), n_tail = g$k,
       shape = g$par[["shape"]], scale = model_in_data_units(g$par[["scale"]] * g$threshold, w))
}

# A whole-sample family's parameters in the data's units.
whole_in_data_units <- function(m, w) {
  switch(m$family,
    lnorm = c(meanlog = m$par[["scale"]] + log(w), sdlog = m$par[["shape"]]),
    gamma = c(shape = m$par[["shape"]], rate = m$par[["scale"]] / w))
}
