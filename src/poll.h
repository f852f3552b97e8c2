// The poll that does nothing, for code that must stay free of R (the fast
// backend's sums, which tools/expsum-check.cpp builds without R) and for
// loops that run where no check may be made. interrupt.h has the polls that
// check for an interrupt; all of them take add(work).
#ifndef QUORLIN_POLL_H
#define QUORLIN_POLL_H

namespace quorlin {

struct NoPoll {
  void add(double) {}
};

}  // namespace quorlin

#endif
