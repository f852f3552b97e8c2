// Work spread over OpenMP threads, each task whole on one thread, so that
// results never depend on the number of threads; shared by the curve engine
// (tasks: thresholds, or threshold and resample) and the curve bins (tasks:
// samples). No R API is called inside a region except the interrupt check
// of the main thread (interrupt.h). A forked child never opens a region
// (process.h).
#ifndef QUORLIN_THREADS_H
#define QUORLIN_THREADS_H

#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "interrupt.h"
#include "process.h"

namespace quorlin {

// The threads to use for m tasks when `requested` are asked for.
inline int thread_count(int requested, std::size_t m) {
  // a forked child never opens a parallel region (process.h)
  if (in_forked_child()) return 1;
  int t = requested;
  if (static_cast<std::size_t>(t) > m) t = static_cast<int>(std::max<std::size_t>(m, 1));
#ifdef _OPENMP
  // never more threads than the processors OpenMP sees
  return std::max(1, std::min(t, omp_get_num_procs()));
#else
  return 1;
#endif
}

// The index of the calling thread within the region for_tasks() opened:
// 0 to threads - 1 (0 outside a region), for per-thread scratch space.
inline int thread_index() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

// Runs body(j) for j in [0, m) over `threads` threads, each index whole on
// one thread; the indices are handed out in increasing order as threads
// become free. The bodies report their work to `poll`. The main thread,
// once no index is left, checks for an interrupt while the others finish,
// so a long last index does not keep an interrupt waiting. An interrupt
// leaves every body at its next report and is rethrown after the region;
// otherwise an exception thrown by a body is caught in its thread and the
// one of the lowest index rethrown. One thread: a plain loop, no region.
template <class Body>
void for_tasks(std::size_t m, int threads, SharedPoll& poll, Body body) {
#ifdef _OPENMP
  if (threads > 1 && m > 1) {
    std::atomic<std::size_t> next(0), finished(0);
    std::exception_ptr error;
    std::size_t error_at = m;
    poll.enter_region();
#pragma omp parallel num_threads(threads)
    {
      for (;;) {
        const std::size_t j = next.fetch_add(1);
        if (j >= m) break;
        try {
          body(j);
        } catch (...) {
#pragma omp critical(quorlin_engine_error)
          {
            if (j < error_at) {
              error_at = j;
              error = std::current_exception();
            }
          }
        }
        finished.fetch_add(1);
      }
      if (poll.on_main_thread()) {
        while (finished.load() < m) poll.idle();
      }
    }
    poll.leave_region();
    if (poll.stopped()) poll.raise();
    if (error) std::rethrow_exception(error);
    return;
  }
#endif
  (void)threads;
  for (std::size_t j = 0; j < m; ++j) body(j);
}

}  // namespace quorlin

#endif
