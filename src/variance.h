// The variance of a family's statistic at one threshold, on a sample that is
// already sorted: shared by the variance routines and the bands.
#ifndef QUORLIN_VARIANCE_H
#define QUORLIN_VARIANCE_H

#include <string>

#include "family.h"
#include "interrupt.h"
#include "sample.h"

namespace quorlin {

// n * p times the variance of the statistic of Fam at u, by the named
// method, for a sample of two or more values whose prologue (statistic, pair
// share, U) the caller has already computed with Fam::prologue. Fam is one
// of Gamma, Lnorm, ParetoStrict (family.h). `poll` is the caller's: a band
// counts the work of all its thresholds on one poll.
template <class Fam>
double variance_after(const Sorted& s, double u, const Prologue& pr,
                      const std::string& method, int B, InterruptPoll& poll);

}  // namespace quorlin

#endif
