// The memory estimate of the curve engine (engine_memory.h).
#include "engine_memory.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine_run.h"
#include "expsum.h"
#include "process.h"
#include "threads.h"

namespace quorlin {

// The most the summed thresholds keep of their sums at every block (the
// faster way, O(n m)); beyond it they are streamed in two passes, O(n +
// m^2). 64 MB keeps them for the default grids up to a few million values
// (about 37 MB at 1e6), where keeping saves 15-30% of the summed time;
// beyond, the kept sums would outgrow the sample itself (about 370 MB at
// 1e7) for about 15% of the time (bench/LARGE.md, section 8).
constexpr double kKeptSumsBytes = 64.0 * 1024 * 1024;

// The memory a call will need, estimated before anything is allocated (the
// sorted copy included), and refused beyond what the machine has, naming
// the largest part and the argument that sets it: the covariance (its
// partial sums and the rows of the blocks in flight, and 8 m^2 of result,
// twice over when it goes to R; no per-observation terms), the jackknife's
// rows, the bootstrap replicates (8 B m bytes; twice over when they go to
// R), the grid of thresholds, or the sample and the scratch space of each
// thread.
bool check_engine_memory(const double* x, std::size_t len, std::size_t m,
                         const EngineOptions& opt, bool replicates_only) {
  const double dn = static_cast<double>(len);
  const double dm = static_cast<double>(m);
  const double dB = opt.B > 0 ? static_cast<double>(opt.B) : 0.0;
  // the threads that will run (threads_for(), as the engine asks); each
  // needs its per-value scratch: the exact
  // rows kept for the jackknife (56 bytes a value), the fast rows of a
  // resample (96)
  const int threads = threads_for(opt.threads, m, dn * dm);
  const double per_thread = 16.0 + (opt.jackknife ? 56.0 : 0.0) + (dB > 0 ? 96.0 : 0.0);
  const double sample = 8.0 * dn + per_thread * dn * threads;
  const double grid = dm * (static_cast<double>(engine_point_bytes()) + 160.0);
  // The fast thresholds (a positive sample, a backend other than "exact")
  // are summed together: the nodes keep their sums at the blocks' edges
  // and the columns' starts there, the covariance takes the partial sums
  // of a wave of blocks (48 m^2 bytes each); the exact thresholds' rows
  // are taken a block at a time (48 bytes a row and threshold) for the
  // covariance, as they are where nothing is summed.
  const bool tail_pairs = opt.family == "pareto" || opt.family == "pareto_strict";
  bool nested = opt.backend != "exact" && !replicates_only;
  double lo = 0, hi = 0;
  for (std::size_t i = 0; nested && i < len; ++i) {
    if (!(x[i] > 0) || !std::isfinite(x[i])) nested = false;
    if (i == 0 || x[i] < lo) lo = x[i];
    if (i == 0 || x[i] > hi) hi = x[i];
  }
  // the blocks of rows run on every thread the call may use, in waves of
  // nested_wave() blocks, each with its partial sums (slots of them) and
  // the exact thresholds' rows (no more rows than n)
  const int row_threads = threads_for(opt.threads, std::size_t(1) << 20, dn * dm);
  const int slots = row_threads * (m <= 64 ? 16 : m <= 200 ? 4 : 1);
  const double wave_rows =
      std::min(dn, static_cast<double>(kNestedBlock) *
                       static_cast<double>(nested_wave(row_threads, 0, m)));
  // (the nodes' sums kept at every block, the faster way, up to
  // kKeptSumsBytes and where it fits; else streamed, the same bits in
  // O(n + m^2))
  const double log_range = len > 0 ? std::log(hi) - std::log(lo) : 0.0;
  // (T's columns all start at one position: kept once, not per block)
  const double keep = NestedSums::kept_bytes(dn, dm, log_range, !tail_pairs);
  const bool streamed = opt.stream_heads || opt.backend == "streamed" ||
                        (nested && keep > kKeptSumsBytes);
  const double stream = NestedSums::kept_bytes(
      dn, dm, log_range, false, 2.0 * row_threads);
  double cov = 0.0;
  if (nested) {
    cov = streamed ? stream : keep;
    if (opt.covariance) cov += (48.0 * slots + 16.0) * dm * dm + 48.0 * wave_rows * dm;
    // the jackknife keeps the rows of every fast threshold
    if (opt.jackknife) cov += (tail_pairs ? 8.0 : 12.0) * dn * dm;
  } else if (opt.covariance && !replicates_only) {
    cov = 16.0 * dm * dm +
          48.0 * std::min(dn, static_cast<double>(exact_block_rows(m)) * 4.0 * row_threads) * dm;
  }
  const double reps =
      dB * dm * (replicates_only ? 16.0 : 8.0) +
      (dB > 0 ? std::min(dB * dn, 4194304.0 + dn) * 8.0 + 4.0 * dn : 0.0);
  double total = sample + grid + cov + reps;
  if (total < 1e8) return !streamed;
  const double budget = memory_budget();
  if (total <= budget) return !streamed;
  if (nested && !streamed && stream < keep) {
    // the sums streamed in two passes
    cov += stream - keep;
    total += stream - keep;
    if (total <= budget) return false;
  }
  std::string what;
  const std::string thresholds =
      std::to_string(m) + (m == 1 ? " threshold" : " thresholds");
  if (cov >= reps && cov >= grid && cov >= sample) {
    const std::string part =
        opt.covariance ? "The `covariance`"
                       : (opt.jackknife ? "The `jackknife`" : "The sums");
    what = part + " over " + thresholds + " of " + std::to_string(len) +
           " values (" + format_bytes(cov) + ")";
  } else if (reps >= grid && reps >= sample) {
    what = "`B` = " + std::to_string(opt.B) + " bootstrap resamples at " +
           thresholds + " (" + format_bytes(reps) + ")";
  } else if (grid >= sample) {
    what = "A grid of " + thresholds + " (" + format_bytes(grid) + ")";
  } else {
    what = "A sample of " + std::to_string(len) + " values on " +
           std::to_string(threads) + " threads (" + format_bytes(sample) + ")";
  }
  check_memory(total, what + " with everything else");
  return !streamed;
}

}  // namespace quorlin
