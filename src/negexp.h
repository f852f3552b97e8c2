// exp(-a) for the sums of exponentials: a short table-driven method, in
// plain double arithmetic with every product rounded (no fused
// multiply-add), so that a value has the same bits on every x86-64 machine
// and under every compiler flag, and with no call into libm, so that loops
// over many arguments run without leaving the registers.
#ifndef QUORLIN_NEGEXP_H
#define QUORLIN_NEGEXP_H

#include <cstdint>
#include <cstring>

#include "summation.h"

namespace quorlin {

// 2^(j / 64), j = 0..63, each the double nearest to it.
extern const double kExp2Sixtyfourths[64];

// exp(-a) for 0 <= a <= 700, within about one unit in the last place (0
// beyond 700, and for NaN). a = k ln2 / 64 + r with k an integer and |r| <=
// ln2 / 128 (ln2 / 64 in two parts, the first with 36 significant bits, so
// that k times it is exact); exp(r) by its Taylor polynomial to r^5 (the
// next term is below 4e-17); 2^(k / 64) from the table and an exponent.
inline double neg_exp(double a) {
  if (!(a <= 700.0)) return 0.0;
  const double x = -a;
  const double shifter = 0x1.8p52;  // adding it rounds to an integer
  double kd = rounded(x * 0x1.71547652b82fep+6) + shifter;
  std::uint64_t bits;
  std::memcpy(&bits, &kd, sizeof bits);
  kd -= shifter;
  const std::int32_t k = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  const double r = (x - rounded(kd * 0x1.62e42fefa0000p-7)) -
                   rounded(kd * 0x1.cf79abc9e3b3ap-46);
  double s = 1.0 / 120.0;
  s = rounded(s * r) + 1.0 / 24.0;
  s = rounded(s * r) + 1.0 / 6.0;
  s = rounded(s * r) + 0.5;
  const double p = r + rounded(rounded(r * r) * s);
  const std::int32_t j = k & 63;
  const double t = kExp2Sixtyfourths[j];
  const double m = t + rounded(t * p);
  const std::uint64_t e = static_cast<std::uint64_t>((k - j) / 64 + 1023) << 52;
  double scale;
  std::memcpy(&scale, &e, sizeof scale);
  return rounded(m * scale);
}

// out[i] = neg_exp(t y[i]), the product rounded, for i in [0, n): two
// lanes at a time where the compiler has vector types, the same operations
// as neg_exp() (the same bits).
#if defined(__GNUC__) && defined(__x86_64__)
inline void neg_exp_scaled(double t, const double* y, double* out, int n) {
  typedef double d2 __attribute__((vector_size(16)));
  typedef long long i2 __attribute__((vector_size(16)));
  auto rd = [](d2 v) {
    __asm__("" : "+x"(v));
    return v;
  };
  const d2 tv = {t, t};
  const d2 shifter = {0x1.8p52, 0x1.8p52};
  const d2 inv = {0x1.71547652b82fep+6, 0x1.71547652b82fep+6};
  const d2 hi = {0x1.62e42fefa0000p-7, 0x1.62e42fefa0000p-7};
  const d2 lo = {0x1.cf79abc9e3b3ap-46, 0x1.cf79abc9e3b3ap-46};
  const d2 c5 = {1.0 / 120.0, 1.0 / 120.0}, c4 = {1.0 / 24.0, 1.0 / 24.0},
           c3 = {1.0 / 6.0, 1.0 / 6.0}, c2 = {0.5, 0.5};
  const d2 limit = {700.0, 700.0};
  int i = 0;
  for (; i + 1 < n; i += 2) {
    d2 yv;
    std::memcpy(&yv, y + i, sizeof yv);
    const d2 a = rd(tv * yv);
    const i2 ok = a <= limit;  // all ones where a <= 700
    const d2 x = -(ok ? a : d2{0.0, 0.0});
    d2 kd = rd(x * inv) + shifter;
    i2 bits;
    std::memcpy(&bits, &kd, sizeof bits);
    kd -= shifter;
    const d2 r = (x - rd(kd * hi)) - rd(kd * lo);
    d2 s = c5;
    s = rd(s * r) + c4;
    s = rd(s * r) + c3;
    s = rd(s * r) + c2;
    const d2 p = r + rd(rd(r * r) * s);
    const std::int32_t k0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits[0]));
    const std::int32_t k1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits[1]));
    const std::int32_t j0 = k0 & 63, j1 = k1 & 63;
    const d2 tb = {kExp2Sixtyfourths[j0], kExp2Sixtyfourths[j1]};
    const d2 m = tb + rd(tb * p);
    const i2 e = {static_cast<long long>((k0 - j0) / 64 + 1023) << 52,
                  static_cast<long long>((k1 - j1) / 64 + 1023) << 52};
    d2 scale;
    std::memcpy(&scale, &e, sizeof scale);
    d2 res = rd(m * scale);
    i2 rb;
    std::memcpy(&rb, &res, sizeof rb);
    rb &= ok;
    std::memcpy(out + i, &rb, sizeof rb);
  }
  for (; i < n; ++i) out[i] = neg_exp(rounded(t * y[i]));
}
#else
inline void neg_exp_scaled(double t, const double* y, double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = neg_exp(rounded(t * y[i]));
}
#endif

}  // namespace quorlin

#endif
