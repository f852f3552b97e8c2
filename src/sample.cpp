#include "sample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorlin {

namespace {

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

Sorted make_sorted(const double* x, std::size_t len) {
  if (len > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error(
        "samples of 2^31 values or more are not supported");
  }
  Sorted out;
  out.v.assign(x, x + len);
  out.n = static_cast<int>(len);

  auto first_number = std::partition(out.v.begin(), out.v.end(),
                                     [](double v) { return std::isnan(v); });
  std::sort(out.v.begin(), first_number,
            [](double a, double b) { return bits_of(a) < bits_of(b); });
  std::sort(first_number, out.v.end());
  out.nnan = static_cast<int>(first_number - out.v.begin());
  return out;
}

}  // namespace quorlin
