// The ratio kernel and every order in which the package adds kernels up.
// Each order is written once, here; the rounding of a result follows from
// its order, so a sum that must keep its bits keeps its helper:
//
//   sum_in_order      one double accumulator, terms in increasing index:
//                     the pair scan, the exceedances of T, T's recursion
//   sum_four_way      four interleaved double partial sums, combined as
//                     (p0 + p1) + (p2 + p3): the curve in bins
//   ExtendedRowSums   the sum of kernels and of their squares in long
//                     double, terms in the order given: the rows of the
//                     unbiased variance and the fast backend's pair-by-pair
//                     rows
//   compensated_add   a two-sum into a (high, low) pair of doubles: the
//                     fast backend's sums over its nodes
//
// Plain C++ without R, so that the fast backend builds without it
// (tools/expsum-check.cpp).
#ifndef QUORLIN_SUMMATION_H
#define QUORLIN_SUMMATION_H

#include <cmath>
#include <cstddef>
#include <cstring>

namespace quorlin {

typedef long double ext;

// Returns v, rounded to double and opaque to the optimiser. Wrapping a
// product in it keeps the compiler from fusing that product with a later
// addition into one multiply-add (which GCC does by default whenever the
// target has FMA, e.g. with -march=native), so results do not depend on the
// user's compiler flags.
inline double rounded(double v) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("" : "+x"(v));
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__("" : "+w"(v));
#else
  volatile double t = v;
  v = t;
#endif
  return v;
}

// A branch taken only near the ends of the double range.
#if defined(__GNUC__)
#define QUORLIN_RARELY(cond) __builtin_expect(!!(cond), 0)
#else
#define QUORLIN_RARELY(cond) (cond)
#endif

// The ratio kernel, the one place it is written: (b - a) / (a + b) for a
// pair a <= b, with no guard on the denominator (a zero sum gives Inf or
// NaN by IEEE arithmetic, an infinite value NaN). Where a + b or b - a of
// two finite values overflows (values near the largest double), the kernel
// is formed on the pair halved instead: both values are then at least
// 2^970 in magnitude, so halving them and their sum and difference is
// exact, and the quotient is the kernel's correctly rounded value, as for
// the sample times any power of two (rather than 0 or NaN). Every other
// pair gets the plain quotient, bit for bit. T is double, or long double
// for the pair-by-pair sums of the fast backend (which never overflow
// there).
template <class T>
inline T ratio_kernel(T a, T b) {
  using std::isinf;
  const T num = b - a;
  const T den = a + b;
  if (QUORLIN_RARELY(isinf(den) || isinf(num))) {
    using std::isfinite;
    if (isfinite(a) && isfinite(b)) {
      const T ha = a * T(0.5), hb = b * T(0.5);
      return (hb - ha) / (ha + hb);
    }
  }
  return num / den;
}

// The same kernel for a pair in either order: |a - b| / (b + a), the terms
// of the per-observation sums (a the partner, b the observation). The
// operands keep this order (it decides which NaN a NaN result carries), and
// an overflowing sum or difference of finite values is met as above.
template <class T>
inline T ratio_kernel_unordered(T a, T b) {
  using std::fabs;
  using std::isinf;
  const T num = fabs(a - b);
  const T den = b + a;
  if (QUORLIN_RARELY(isinf(den) || isinf(num))) {
    using std::isfinite;
    if (isfinite(a) && isfinite(b)) {
      const T ha = a * T(0.5), hb = b * T(0.5);
      return fabs(ha - hb) / (hb + ha);
    }
  }
  return num / den;
}

// K + term(lo) + term(lo + 1) + ... + term(hi - 1), added one by one in that
// order into one double.
template <class Term>
inline double sum_in_order(int lo, int hi, double K, Term term) {
  for (int i = lo; i < hi; ++i) K += term(i);
  return K;
}

// term(lo) + ... + term(hi - 1) in four interleaved partial sums (the terms
// lo, lo + 4, ... in the first, and so on), combined as (p0 + p1) + (p2 +
// p3): a fixed order, while four divisions stay in flight.
template <class Term>
inline double sum_four_way(int lo, int hi, Term term) {
  double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
  int i = lo;
  for (; i + 3 < hi; i += 4) {
    p0 += term(i);
    p1 += term(i + 1);
    p2 += term(i + 2);
    p3 += term(i + 3);
  }
  if (i < hi) p0 += term(i);
  if (i + 1 < hi) p1 += term(i + 1);
  if (i + 2 < hi) p2 += term(i + 2);
  return (p0 + p1) + (p2 + p3);
}

// A row's kernels h, added in the order given: a = the sum of h and v = the
// sum of h^2, both held in long double. A double kernel's square is rounded
// to double before it is added; a long double kernel's is formed in long
// double (x87: no fused multiply-add).
class ExtendedRowSums {
 public:
  void add(double h) {
    a_ += h;
    v_ += rounded(h * h);
  }
  void add(ext h) {
    a_ += h;
    v_ += h * h;
  }
  ext a() const { return a_; }
  ext v() const { return v_; }

 private:
  ext a_ = 0, v_ = 0;
};

// (hi + lo) += b by a two-sum: hi holds the rounded sum, lo the roundings.
inline void compensated_add(double& hi, double& lo, double b) {
  const double s = hi + b;
  const double bb = s - hi;
  lo += (hi - (s - bb)) + (b - bb);
  hi = s;
}

// acc[t] += s * v[t], each product rounded, for t in [from, to): two lanes
// of SSE2 at a time where the compiler has vector types (the same
// operations lane by lane, so the same bits as one at a time).
inline void add_products(double* acc, double s, const double* v,
                         std::size_t from, std::size_t to) {
  std::size_t t = from;
#if defined(__GNUC__) && defined(__x86_64__)
  typedef double d2 __attribute__((vector_size(16)));
  const d2 sv = {s, s};
  for (; t + 1 < to; t += 2) {
    d2 x, a;
    std::memcpy(&x, v + t, sizeof x);
    std::memcpy(&a, acc + t, sizeof a);
    d2 p = sv * x;
    __asm__("" : "+x"(p));
    a += p;
    std::memcpy(acc + t, &a, sizeof a);
  }
#endif
  for (; t < to; ++t) acc[t] += rounded(s * v[t]);
}

}  // namespace quorlin

#endif
