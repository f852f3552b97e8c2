// The bootstrap of the curve engine (engine_bootstrap.h), and the
// replicates alone (curve_replicates(), bootstrap_variances()).
#include "engine_bootstrap.h"

#include <algorithm>

#include "engine_run.h"
#include "resample.h"
#include "threads.h"

namespace quorlin {

namespace {

// The statistic of a sorted resample at u, by the backend of that threshold.
template <class Fam>
double resample_statistic(const Sorted& r, double u, bool fast,
                          ThreadScratch& sc, SharedPoll& poll) {
  using E = typename EstimateRule<Fam>::type;
  if (fast) return fast_statistic<E>(r, u, sc, poll);
  return Fam::statistic(Run{r.data(), r.n}, u, poll);
}

}  // namespace

template <class Fam>
void replicates(const Setup& st, const double* u, std::size_t m,
                const std::vector<char>& fast, int B, int threads,
                SharedPoll& poll, std::vector<double>& out) {
  const int n = st.n;
  fill_polled(out, static_cast<std::size_t>(B) * m, NA_REAL, poll);
  if (B == 0 || n == 0 || m == 0) return;
  const double dn = static_cast<double>(n);
  std::vector<int> count(static_cast<std::size_t>(n));
  // a rough count of kernel evaluations per resample, for the block size
  double work = 0;
  for (std::size_t j = 0; j < m; ++j) {
    work += fast[j] ? 64.0 * dn : dn + kExactPairsPerRow * dn;
  }
  // Resamples are drawn on the main thread in blocks of R (at most 2^22
  // values, about 1e8 kernel evaluations); the (threshold, resample) pairs
  // of a block are spread over the threads, each computed whole by one
  // thread into its own slot.
  const std::size_t nz = static_cast<std::size_t>(n);
  const std::size_t Bz = static_cast<std::size_t>(B);
  std::size_t R = std::min<std::size_t>((std::size_t(1) << 22) / nz + 1,
                                        static_cast<std::size_t>(1e8 / work) + 1);
  R = std::min(R, Bz);
  std::vector<Sorted> block(R);
  std::vector<ThreadScratch> scratch;
  for (Sorted& r : block) {
    r.v.resize(nz);
    r.n = n;
    r.nnan = st.s.nnan;
  }
  for (std::size_t b0 = 0; b0 < Bz; b0 += R) {
    const std::size_t rb = std::min(R, Bz - b0);
    poll.part(static_cast<double>(b0) / static_cast<double>(Bz),
              static_cast<double>(b0 + rb) / static_cast<double>(Bz));
    for (std::size_t q = 0; q < rb; ++q) {
      poll.add(dn);
      draw_resample(st.s, count, block[q].v.data());
    }
    const std::size_t tasks = m * rb;
    const int nt = threads_for(threads, tasks, work * rb);
    if (scratch.size() < static_cast<std::size_t>(nt)) scratch.resize(nt);
    for_tasks(tasks, nt, poll, [&](std::size_t t) {
      const std::size_t j = t / rb, q = t % rb;
      out[j * Bz + b0 + q] = resample_statistic<Fam>(
          block[q], u[j], fast[j] != 0, scratch[thread_index()], poll);
    });
  }
}


// The bootstrap variances from a B x m matrix of replicates (engine.h).
template <class Fam>
void replicate_variances(const double* reps, std::size_t B, std::size_t m,
                         double n, const double* share, double* out) {
  for (std::size_t j = 0; j < m; ++j) {
    out[j] = NA_REAL;
    const Prologue pr{NA_REAL, share[j], NA_REAL, NA_REAL};
    if (n < 2 || Fam::early_na(pr)) continue;
    const double W = accurate_two_pass_variance(reps + j * B, B);
    out[j] = scaled<Fam>(n * share[j], W);
  }
}


template <class Fam>
std::vector<double> run_replicates(const Sorted& s, const double* u,
                                   std::size_t m, const EngineOptions& opt) {
  const Choice choice = parse_backend(opt.backend);
  check_fast(choice, s, u, m);
  const Setup st{s, s.n, pairs_of(s.n), all_positive(s)};
  SharedPoll poll;
  std::vector<char> fast(m, 0);
  if (s.n >= 2) {
    int lo = 0;
    for (std::size_t j = 0; j < m; ++j) {
      fast[j] = goes_fast<Fam>(st, u[j], choice, lo, poll) ? 1 : 0;
    }
  }
  std::vector<double> reps;
  replicates<Fam>(st, u, m, fast, opt.B, opt.threads, poll, reps);
  return reps;
}


#define QUORLIN_BOOTSTRAP_FAMILY(Fam)                                        \
  template void replicates<Fam>(const Setup&, const double*, std::size_t,  \
                                const std::vector<char>&, int, int,         \
                                SharedPoll&, std::vector<double>&);         \
  template std::vector<double> run_replicates<Fam>(                         \
      const Sorted&, const double*, std::size_t, const EngineOptions&);    \
  template void replicate_variances<Fam>(const double*, std::size_t,      \
                                         std::size_t, double,              \
                                         const double*, double*);
QUORLIN_BOOTSTRAP_FAMILY(Gamma)
QUORLIN_BOOTSTRAP_FAMILY(Lnorm)
QUORLIN_BOOTSTRAP_FAMILY(Pareto)
QUORLIN_BOOTSTRAP_FAMILY(ParetoStrict)
#undef QUORLIN_BOOTSTRAP_FAMILY

}  // namespace quorlin
