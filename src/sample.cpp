#include "sample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "interrupt.h"

namespace quorlin {

namespace {

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Values sorted at once by std::sort below this count.
constexpr std::size_t kSortPiece = std::size_t(1) << 20;

// Sorts [lo, hi) ascending with an interrupt check between pieces: pieces
// of kSortPiece values sorted by std::sort, then merged pairwise, bottom up.
// Values that compare equal are the same bits except +0 and -0, so any
// correct sort gives the same array as std::sort of the whole range unless
// both zeros are present; then (and for short ranges) that is what runs.
void sort_polled(double* lo, double* hi) {
  const std::size_t count = static_cast<std::size_t>(hi - lo);
  bool neg_zero = false, pos_zero = false;
  if (count > 2 * kSortPiece) {
    for (const double* p = lo; p < hi; ++p) {
      if (*p == 0) (std::signbit(*p) ? neg_zero : pos_zero) = true;
    }
  }
  if (count <= 2 * kSortPiece || (neg_zero && pos_zero)) {
    std::sort(lo, hi);
    return;
  }
  InterruptPoll poll;
  for (std::size_t c = 0; c < count; c += kSortPiece) {
    poll.add(20.0 * static_cast<double>(kSortPiece));
    std::sort(lo + c, lo + std::min(count, c + kSortPiece));
  }
  std::vector<double> buffer(count);
  double* src = lo;
  double* dst = buffer.data();
  for (std::size_t width = kSortPiece; width < count; width *= 2) {
    for (std::size_t i = 0; i < count; i += 2 * width) {
      const std::size_t mid = std::min(count, i + width);
      const std::size_t end = std::min(count, i + 2 * width);
      poll.add(2.0 * static_cast<double>(end - i));
      std::merge(src + i, src + mid, src + mid, src + end, dst + i);
    }
    std::swap(src, dst);
  }
  if (src != lo) std::copy(src, src + count, lo);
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
  sort_polled(out.v.data() + (first_number - out.v.begin()),
              out.v.data() + out.v.size());
  out.nnan = static_cast<int>(first_number - out.v.begin());
  return out;
}

long long count_rises(const double* s, std::size_t len) {
  long long rises = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (std::isnan(s[i])) return -1;
    if (i > 0 && s[i - 1] < s[i]) ++rises;
  }
  return rises;
}

}  // namespace quorlin
