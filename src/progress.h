// The share of a long compiled call done, told to R as it goes: R sets a
// hook (a function of one number, the share from 0 to 1) around the call,
// and the call's main thread calls it at most a few times a second, at the
// moments it checks for an interrupt. Without a hook nothing is told. The
// hook only reports: the results are the same bits with or without it.
#ifndef QUORLIN_PROGRESS_H
#define QUORLIN_PROGRESS_H

#include <Rinternals.h>

namespace quorlin {

// The hook (R_NilValue: none), kept from the garbage collector while set.
void set_progress_hook(SEXP fun);
bool has_progress_hook();

// From R's main thread: tells the hook that `share` of the call is done,
// unless it was told less than 0.2 s ago (or `force`). An error or an
// interrupt inside the hook ends the hook's call, not the computation: the
// interrupt is seen at the next check.
void tell_progress(double share, bool force = false);

}  // namespace quorlin

#endif
