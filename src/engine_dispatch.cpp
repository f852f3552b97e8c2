// The curve engine's entry points (engine.h): the options checked, the
// memory estimated, the family's name made a policy, the sample sorted, and
// the engine of that family (engine.cpp) run.
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "engine_memory.h"
#include "engine_run.h"
#include "family.h"
#include "sample.h"

namespace quorlin {

namespace {

// Zero resamples pass, since B = 0 means no bootstrap, while zero threads do not. The family and
// backend names are not examined here.
void check_options(const EngineOptions& opt) {
  if (opt.B < 0) {
    throw std::invalid_argument(
        "`B` must be zero or a positive whole number (the number of "
        "bootstrap resamples).");
  }
  if (opt.threads < 1) {
    throw std::invalid_argument("`threads` must be a positive whole number.");
  }
}


// A struct around a static function, because by_family() takes a class template as its argument
// and a function template cannot be one. The three wrappers differ only in the signature of
// call().
template <class Fam>
struct EngineCall {
  static EngineResult call(const Sorted& s, const double* u, std::size_t m,
                           const EngineOptions& opt) {
    return run_engine<Fam>(s, u, m, opt);
  }
};

template <class Fam>
struct VarianceCall {
  static std::vector<double> call(const double* reps, std::size_t B,
                                  std::size_t m, double n,
                                  const double* share) {
    // Sized before the call because replicate_variances() writes through a bare pointer, one value
    // per threshold.
    std::vector<double> out(m);
    replicate_variances<Fam>(reps, B, m, n, share, out.data());
    return out;
  }
};

template <class Fam>
struct ReplicatesCall {
  static std::vector<double> call(const Sorted& s, const double* u,
                                  std::size_t m, const EngineOptions& opt) {
    return run_replicates<Fam>(s, u, m, opt);
  }
};

}  // namespace

EngineResult curve_engine(const double* x, std::size_t n, const double* u,
                          std::size_t m, const EngineOptions& opt) {
  check_options(opt);
  const auto run = by_family<EngineCall>(opt.family);
  EngineOptions o = opt;
  if (!check_engine_memory(x, n, m, opt, false)) o.stream_heads = true;
  return run(make_sorted(x, n), u, m, o);
}

std::vector<double> bootstrap_variances(const double* reps, std::size_t B,
                                        std::size_t m, double n,
                                        const double* share,
                                        const std::string& family) {
  return by_family<VarianceCall>(family)(reps, B, m, n, share);
}

std::vector<double> curve_replicates(const double* x, std::size_t n,
                                     const double* u, std::size_t m,
                                     const EngineOptions& opt) {
  check_options(opt);
  const auto run = by_family<ReplicatesCall>(opt.family);
  // With true the covariance is left out and the replicates count 16 bytes each instead of 8: B =
  // 1000 at 50 thresholds gives 800,000 bytes, not 400,000.
  check_engine_memory(x, n, m, opt, true);
  return run(make_sorted(x, n), u, m, opt);
}

}  // namespace quorlin
