// The pair counts that the threshold grids search on (grid_counts.h).
#include "grid_counts.h"

#include <climits>
#include <cmath>

#include "family.h"
#include "interrupt.h"
#include "sample.h"

namespace quorlin {

namespace {

template <class Fam>
struct CountCall {
  static std::vector<double> call(const Run& r, const double* u,
                                  std::size_t m) {
    std::vector<double> out(m);
    InterruptPoll poll;
    for (std::size_t j = 0; j < m; ++j) {
      out[j] = r.n >= 2 ? Fam::pair_count(r, u[j]) : 0.0;
      poll.add(static_cast<double>(r.n));
    }
    return out;
  }
};

}  // namespace

std::vector<double> pair_counts(const double* x, std::size_t n, const double* u,
                                std::size_t m, const std::string& family) {
  const auto run = by_family<CountCall>(family);
  // the grids search on one sorted sample many times: count on it as it
  // is, without a sorted copy
  bool sorted = n <= static_cast<std::size_t>(INT_MAX);
  for (std::size_t i = 0; sorted && i < n; ++i) {
    sorted = !std::isnan(x[i]) && (i == 0 || x[i - 1] <= x[i]);
  }
  if (sorted) return run(Run{x, static_cast<int>(n)}, u, m);
  const Sorted s = make_sorted(x, n);
  return run(Run{s.data(), s.n}, u, m);
}

}  // namespace quorlin
