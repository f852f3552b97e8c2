// Polling for a user interrupt (or an elapsed-time limit set with
// setTimeLimit()) by accumulated work.
//
// Every long loop of the package tells a poll how much work it has done
// (kernel evaluations, roughly, or values visited); the poll checks for an
// interrupt once per `every` units, a few hundredths of a second apart, so
// the checks cost nothing measurable and control comes back well within a
// second at any sample size and any grid. A poll only counts: it never
// touches the sums, so the results are the same bits with or without it.
//
// An interrupt unwinds as a C++ exception (Rcpp's sentinel), which
// BEGIN_RCPP / END_RCPP turn into R's interrupt condition. A limit set with
// setTimeLimit() is an error in R, and stays one: the check catches it,
// the C++ stack unwinds, and the wrapper signals the same condition again,
// so try() and tryCatch(error =) see an ordinary error. Either way the
// destructors on the way free every buffer and the RNGScope of the wrapper
// stores the random-number state back, so R's random stream goes on from
// the draws made so far.
#ifndef QUORLIN_INTERRUPT_H
#define QUORLIN_INTERRUPT_H

#include <Rcpp/Lighter>

#include <atomic>
#include <chrono>
#include <thread>

#include "poll.h"

namespace quorlin {

// Work done at roughly 3 ns a unit: one check per 1e7 units is one every
// few hundredths of a second.
constexpr double kPollEvery = 1e7;

namespace pending {

inline SEXP check_body(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}
inline SEXP keep_condition(SEXP condition, void* held) {
  R_PreserveObject(condition);
  *static_cast<SEXP*>(held) = condition;
  return R_NilValue;
}
inline void check_fn(void* held) {
  R_tryCatchError(check_body, nullptr, keep_condition, held);
}
inline SEXP signal_body(void* condition) {
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), static_cast<SEXP>(condition)));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(1);
  return R_NilValue;
}

}  // namespace pending

// What a check found: nothing, an interrupt, or an error (a time limit),
// whose condition `error` then holds (kept from the garbage collector until
// raise() signals it).
struct PendingStop {
  bool interrupted = false;
  SEXP error = nullptr;

  bool any() const { return interrupted || error != nullptr; }

  // Main thread only; never leaves by a jump, so it may run inside a
  // parallel region. False when something is pending.
  bool check() {
    if (any()) return false;
    if (R_ToplevelExec(pending::check_fn, &error) == FALSE) interrupted = true;
    return !any();
  }

  // Main thread, outside any parallel region: signals what was found, an
  // error as the same condition, through Rcpp's unwinding (the C++ frames
  // are left first), an interrupt as an interrupt.
  [[noreturn]] void raise() {
    if (error != nullptr) {
      const Rcpp::RObject condition(error);
      R_ReleaseObject(error);
      error = nullptr;
      Rcpp::unwindProtect(pending::signal_body,
                          static_cast<void*>(condition.get__()));
    }
    throw Rcpp::internal::InterruptedException();
  }
};

// The poll of the main thread (the thread R runs on), outside any parallel
// region: the check runs R code.
class InterruptPoll {
 public:
  explicit InterruptPoll(double every = kPollEvery) : every_(every) {}
  void add(double work) {
    done_ += work > 0 ? work : 1.0;  // also for a NaN estimate of the work
    if (done_ >= every_) now();
  }
  void now() {
    done_ = 0;
    PendingStop found;
    if (!found.check()) found.raise();
  }

 private:
  double every_;
  double done_ = 0;
};

// The poll of the curve engine, shared by the threads of a parallel region.
// The thread that created it (R's main thread, which is also the first
// thread of every region the engine opens) counts its work and checks for
// an interrupt as InterruptPoll does; when it finds one it raises a flag.
// Every thread looks at the flag whenever it reports work, and leaves its
// loop (by the same exception) once it is raised. The main thread, when it
// runs out of work of its own inside a region, keeps checking while the
// others finish (idle()). R is only ever called from the main thread, and
// from inside a region only through R_ToplevelExec, which returns instead of
// jumping.
class SharedPoll {
 public:
  explicit SharedPoll(double every = kPollEvery)
      : every_(every), main_(std::this_thread::get_id()) {}

  bool on_main_thread() const {
    return std::this_thread::get_id() == main_;
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // From any thread: throws once an interrupt (or a time limit) has been
  // seen. Inside a parallel region every thread leaves by an exception that
  // for_tasks() catches, and the stop is raised after the region (raise());
  // outside one the main thread raises it at once.
  void add(double work) {
    if (stopped()) leave();
    if (!on_main_thread()) return;
    done_ += work > 0 ? work : 1.0;
    if (done_ >= every_) {
      done_ = 0;
      if (!check()) leave();
    }
  }

  // Main thread, waiting inside a region for the other threads: sleeps a
  // moment, so that it sees them finish within about 0.1 ms (a region's
  // end waited on a 5 ms sleep about as long as a block of rows takes at
  // n = 1e5), and checks for an interrupt every 5 ms; never throws (an
  // exception may not leave a region).
  void idle() {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const auto now = std::chrono::steady_clock::now();
    if (now - last_idle_check_ < std::chrono::milliseconds(5)) return;
    last_idle_check_ = now;
    if (!stopped()) check();
  }

  // The bracket of a parallel region (for_tasks()), on the main thread.
  void enter_region() { in_region_ = true; }
  void leave_region() { in_region_ = false; }

  // Main thread, outside any region: signals the stop that was seen.
  [[noreturn]] void raise() { found_.raise(); }

  ~SharedPoll() {
    if (found_.error != nullptr) R_ReleaseObject(found_.error);
  }

 private:
  [[noreturn]] void leave() {
    if (on_main_thread() && !in_region_) raise();
    throw Rcpp::internal::InterruptedException();
  }

  // True when no interrupt is pending; otherwise raises the flag.
  bool check() {
    if (!found_.check()) {
      stop_.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }

  double every_;
  double done_ = 0;
  std::thread::id main_;
  std::atomic<bool> stop_{false};
  bool in_region_ = false;
  PendingStop found_;
  std::chrono::steady_clock::time_point last_idle_check_ = std::chrono::steady_clock::now();
};

}  // namespace quorlin

#endif
