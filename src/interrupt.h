// Coarse polling for a user interrupt (or an elapsed-time limit set with
// setTimeLimit()). Call only from the main thread, never inside a parallel
// region: the check runs R code. An interrupt unwinds as a C++ exception
// (Rcpp's sentinel), which BEGIN_RCPP / END_RCPP turn into R's interrupt
// condition; the destructors on the way free every buffer and the RNGScope
// of the wrapper stores the random-number state back.
#ifndef QUORLIN_INTERRUPT_H
#define QUORLIN_INTERRUPT_H

#include <Rcpp/Lighter>

namespace quorlin {

// Checks once per `every` units of work (kernel evaluations, roughly): a
// few hundredths of a second apart, so the checks cost nothing measurable.
class InterruptPoll {
 public:
  explicit InterruptPoll(double every = 1e7) : every_(every) {}
  void add(double work) {
    done_ += work > 0 ? work : 1.0;  // also for a NaN estimate of the work
    if (done_ >= every_) now();
  }
  void now() {
    done_ = 0;
    Rcpp::checkUserInterrupt();
  }

 private:
  double every_;
  double done_ = 0;
};

}  // namespace quorlin

#endif
