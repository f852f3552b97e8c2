// The poll that does nothing, for code that must stay free of R (the fast
// backend's sums, which tools/expsum-check.cpp builds without R) and for
// loops that run where no check may be made. interrupt.h has the polls that
// check for an interrupt; all of them take add(work).
#ifndef QUORLIN_POLL_H
#define QUORLIN_POLL_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorlin {

struct NoPoll {
  void add(double) {}
};

// v = n copies of value, the memory touched in steps of 2^20 elements with
// the poll told the bytes before each step: the first touch of a large
// allocation can take seconds where page faults are costly, and a user
// should not wait for it.
template <class T, class Poll>
void fill_polled(std::vector<T>& v, std::size_t n, const T& value,
                 Poll&& poll) {
  v.clear();
  v.reserve(n);
  const std::size_t step = std::size_t(1) << 20;
  while (v.size() < n) {
    const std::size_t next = std::min(n, v.size() + step);
    poll.add(static_cast<double>((next - v.size()) * sizeof(T)));
    v.resize(next, value);
  }
}

}  // namespace quorlin

#endif
