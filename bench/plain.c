/* The plainest tight loops doing the same arithmetic as the package, in the
 * same order: a copy, a C library sort, and nested loops over the pairs. The
 * benchmark compares the package with these. No R allocation inside loops. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Two comparisons give -1, 0 or 1; a difference converted to int would lose small gaps, as 0.2 -
   0.7 truncates to 0. */
static int cmp(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Leaves R's vector untouched; the caller owns the buffer and must free it. */
static double *sorted_copy(SEXP x) {
  int n = LENGTH(x);
  double *s = (double *)malloc(sizeof(double) * (n > 0 ? n : 1));
  memcpy(s, REAL(x), sizeof(double) * n);
  qsort(s, n, sizeof(double), cmp);
  return s;
}

/* Two pointers over ascending s (positive values for products). If s[lo] passes with b, so does
   everything between them, so the whole run is added at once. For {1, 2, 4} and u = 4, 1 + 4
   passes: K = 3/5 + 2/6, q = 2; then 1 + 2 fails and the scan ends. */
static double scan(const double *s, int n, double u, int product, double *Q) {
  int lo = 0, hi = n - 1;
  double K = 0.0, q = 0.0;
  while (lo < hi) {
    double b = s[hi];
    int pass = product ? (s[lo] * b > u) : (s[lo] + b > u);
    if (pass) {
      for (int i = lo; i < hi; ++i) K += (b - s[i]) / (s[i] + b);
      q += (double)(hi - lo);
      --hi;
    } else {
      /* s[lo] failed with the largest value left, so it fails with the smaller ones too. */
      ++lo;
    }
  }
  *Q = q;
  return K;
}

SEXP plain_scan(SEXP x, SEXP u, SEXP product) {
  int n = LENGTH(x);
  double *s = sorted_copy(x), Q;
  double K = scan(s, n, asReal(u), asInteger(product), &Q);
  free(s);
  /* With n >= 2 but no passing pair this is 0/0, hence NaN rather than NA. */
  return ScalarReal(n < 2 ? NA_REAL : K / Q);
}

static double tsum(const double *s, int n, double u, int *m_out) {
  int first = 0;
  while (first < n && !(s[first] >= u)) ++first;
  double K = 0.0;
  for (int p = first; p < n - 1; ++p)
    for (int q = p + 1; q < n; ++q) K += (s[q] - s[p]) / (s[q] + s[p]);
  *m_out = n - first;
  return K;
}

SEXP plain_t(SEXP x, SEXP u) {
  int n = LENGTH(x), m;
  double *s = sorted_copy(x);
  double K = tsum(s, n, asReal(u), &m);
  free(s);
  /* Twice K over m(m - 1) is the mean over unordered pairs. The factors are doubles because the
     int product overflows from m = 46342. */
  return ScalarReal(m <= 1 ? NA_REAL : (K + K) / ((double)m * (double)(m - 1)));
}

SEXP plain_trec(SEXP x) {
  int n = LENGTH(x);
  double *s = sorted_copy(x);
  SEXP out = PROTECT(allocMatrix(REALSXP, n - 1, 2));
  double *cx = REAL(out), *ct = REAL(out) + (n - 1);
  ct[n - 2] = (s[n - 1] - s[n - 2]) / (s[n - 1] + s[n - 2]);
  /* Each step extends the mean over the pairs above k by the row of s[k]. With h = 1, w1 = 1 and
     w2 = 1/3, so ct[k] = (A + ct[k + 1]) / 3, the mean of three pairs. */
  for (int k = n - 3; k >= 0; --k) {
    double f = s[k], A = 0.0;
    for (int j = k + 1; j < n; ++j) A += (s[j] - f) / (s[j] + f);
    double h = (double)(n - 2 - k);
    double w1 = 2.0 / (h * (h + 1.0)), w2 = h / (h + 2.0);
    /* volatile forces rounding to double before the addition, which rules out a fused
       multiply-add. */
    volatile double prod = w1 * A;
    ct[k] = w2 * (prod + ct[k + 1]);
  }
  for (int k = 0; k < n - 1; ++k) cx[k] = s[k];
  free(s);
  UNPROTECT(1);
  return out;
}

/* Unbiased variance of G: per-observation sums over all n(n-1) ordered
 * pairs, tested one by one. */
SEXP plain_var_unbiased_g(SEXP x, SEXP u_) {
  int n = LENGTH(x);
  double u = asReal(u_), Q;
  double *s = sorted_copy(x);
  double K = scan(s, n, u, 0, &Q);
  double pn = ((double)(n - 1) * n) * 0.5, p = Q / pn, theta = K / Q, U = K / pn;
  long double Sa2 = 0, Saw = 0, Sw2 = 0, Sa = 0, Sw = 0, Sv = 0;
  for (int k = 0; k < n; ++k) {
    long double a = 0, v = 0, w = 0;
    for (int i = 0; i < n; ++i) {
      if (i == k || !(s[k] + s[i] > u)) continue;
      double h = fabs(s[i] - s[k]) / (s[k] + s[i]);
      volatile double hh = h * h;
      a += h; v += hh; w += 1;
    }
    /* a * a also contains each kernel times itself; Sv, Sa and Sw collect those diagonal terms for
       the subtractions below. */
    Sa2 += a * a; Saw += a * w; Sw2 += w * w; Sa += a; Sw += w; Sv += v;
  }
  free(s);
  /* D is zero for n = 2 or 3, so a finite result needs n >= 4. */
  long double N = n, D = (((N - 1) * N) * (N - 2)) * (N - 3);
  long double E = 4 * N - 6, F = (N - 2) * (N - 3);
  long double U2 = U * U, Up = U * p, p2 = p * p, np = (double)n / p;
  long double VU = (4 * Sa2 - 2 * Sv) / D - E * U2 / F;
  long double CUp = (4 * Saw - 2 * Sa) / D - E * Up / F;
  long double Vp = (4 * Sw2 - 2 * Sw) / D - E * p2 / F;
  /* Linearised variance of the ratio U / p; its 1 / p^2 times the scale n p leaves the factor n /
     p. */
  long double L = (VU - CUp * ((long double)theta + theta)) + (long double)(theta * theta) * Vp;
  return ScalarReal((double)(L * np));
}

/* Skips non-finite entries: 1, NA, 3 gives k = 2 and (10 - 8) / 1 = 2. Callers must check k, as
   fewer than two values give no variance. */
static double onepass_var(const double *v, int B, int *k_out) {
  int k = 0; double s1 = 0, s2 = 0;
  for (int b = 0; b < B; ++b) {
    if (!R_FINITE(v[b])) continue;
    ++k; s1 += v[b];
    volatile double sq = v[b] * v[b];
    s2 += sq;
  }
  *k_out = k;
  double mean = s1 / k;
  volatile double km = ((double)k * mean) * mean;
  return (s2 - km) / (double)(k - 1);
}

/* Jackknife of G: a fresh copy of each leave-one-out sample, scanned. */
SEXP plain_jack_g(SEXP x, SEXP u_) {
  int n = LENGTH(x), k;
  double u = asReal(u_), Q;
  double *s = sorted_copy(x);
  double *L = (double *)malloc(sizeof(double) * n), *vals = (double *)malloc(sizeof(double) * n);
  double Qf; scan(s, n, u, 0, &Qf);
  double p = Qf / (((double)(n - 1) * n) * 0.5);
  for (int i = 0; i < n; ++i) {
    int m = 0;
    /* Dropping one value keeps the order, so no new sort is needed before the scan. */
    for (int j = 0; j < n; ++j) if (j != i) L[m++] = s[j];
    double K = scan(L, n - 1, u, 0, &Q);
    vals[i] = Q != 0 ? K / Q : NA_REAL;
  }
  double W = onepass_var(vals, n, &k);
  free(s); free(L); free(vals);
  double nm1 = (double)n - 1.0;
  /* The jackknife factor (n - 1)^2 / n times n p leaves (n - 1)^2 p. */
  return ScalarReal(k < 2 || !R_FINITE(W) ? NA_REAL : ((nm1 * nm1) * p) * W);
}

/* Bootstrap of G: B resamples drawn with unif_rand, each sorted with qsort
 * and scanned. */
SEXP plain_boot_g(SEXP x, SEXP u_, SEXP B_) {
  int n = LENGTH(x), B = asInteger(B_), k;
  double u = asReal(u_), Q;
  double *s = sorted_copy(x);
  double *r = (double *)malloc(sizeof(double) * n), *vals = (double *)malloc(sizeof(double) * B);
  double Qf; scan(s, n, u, 0, &Qf);
  double p = Qf / (((double)(n - 1) * n) * 0.5);
  /* Loads R's generator state; unif_rand needs it first, and PutRNGstate stores the advanced state
     afterwards. */
  GetRNGstate();
  for (int b = 0; b < B; ++b) {
    for (int i = 0; i < n; ++i) {
      int j = (int)floor(unif_rand() * (double)n);
      /* A draw just below 1 times n can round up to n, one past the end. */
      if (j == n) j = n - 1;
      r[i] = s[j];
    }
    qsort(r, n, sizeof(double), cmp);
    double K = scan(r, n, u, 0, &Q);
    vals[b] = Q != 0 ? K / Q : NA_REAL;
  }
  PutRNGstate();
  double W = onepass_var(vals, B, &k);
  free(s); free(r); free(vals);
  return ScalarReal(k < 2 || !R_FINITE(W) ? NA_REAL : ((double)n * p) * W);
}
