// Pointwise normal-approximation bands over a grid of thresholds, one driver
// for the three families.
#include <R_ext/Arith.h>

#include <cmath>
#include <string>

#include "core.h"
#include "family.h"
#include "interrupt.h"
#include "process.h"
#include "variance.h"

// Last: Rmath.h defines many short macros.
#include <Rmath.h>

namespace quorlin {

namespace {

// The band at one threshold into col[0..2): estimate -/+ z sqrt(V) /
// sqrt(share * n), clamped to [0, 1]; NA in both where the estimate, share
// or variance cannot be used. A negative V gives NaN limits, clamped to
// (0, 1).
void band_column(double est, double share, double V, double dn, double z,
                 double* col) {
  if (!(R_finite(V) && R_finite(est) && R_finite(share) && share > 0)) {
    col[0] = col[1] = NA_REAL;
    return;
  }
  const double w = (std::sqrt(V) * z) / std::sqrt(share * dn);
  const double lower = est - w;
  const double upper = est + w;
  col[0] = lower > 0 ? lower : 0.0;
  col[1] = upper < 1 ? upper : 1.0;
}

double band_z(double confidence) {
  return Rf_qnorm5(1.0 - rounded((1.0 - confidence) * 0.5), 0.0, 1.0, 1, 0);
}

// Column i of the result holds the lower and upper bound at u[i]:
// estimate -/+ z sqrt(V) / sqrt(share * n), clamped to [0, 1]. A threshold
// whose estimate, share or variance cannot be used gets NA in both rows. The
// sample is sorted once and handed to the variance as it is.
template <class Fam>
std::vector<double> band(const double* x, std::size_t len, const double* u,
                         std::size_t m, const std::string& method, int B,
                         double confidence) {
  // the sorted copy, the bootstrap's scratch and the result (here and in R)
  check_memory(20.0 * static_cast<double>(len) + 32.0 * static_cast<double>(m),
               "A band over " + std::to_string(m) + " thresholds (`u`) of " +
                   std::to_string(len) + " values");
  const Sorted s = make_sorted(x, len);
  std::vector<double> out(2 * m, 0.0);
  const double z = band_z(confidence);
  const double dn = static_cast<double>(s.n);
  // One poll for the whole band: the work of every threshold accumulates,
  // so a long grid of cheap thresholds is checked as often as one costly
  // threshold.
  InterruptPoll poll;

  for (std::size_t i = 0; i < m; ++i) {
    poll.add(dn);
    // The estimate and share are the statistic and pair share that the
    // variance starts from: computed once and handed over.
    Prologue pr{NA_REAL, 0.0 / pairs_of(s.n), NA_REAL, 0.0};
    if (s.n >= 2) pr = Fam::prologue(s, u[i], poll);
    const double est = pr.theta, share = pr.p;
    double V = NA_REAL;
    bool usable;
    if (Fam::variance_first) {
      if (s.n >= 2) V = variance_after<Fam>(s, u[i], pr, method, B, poll);
      usable = R_finite(V) && R_finite(est) && share > 0;
    } else {
      usable = R_finite(est) && R_finite(share) && share > 0;
      if (usable) {
        V = variance_after<Fam>(s, u[i], pr, method, B, poll);
        usable = R_finite(V);
      }
    }
    double* col = out.data() + 2 * i;
    if (!usable) {
      col[0] = col[1] = NA_REAL;
      continue;
    }
    band_column(est, share, V, dn, z, col);
  }
  return out;
}

}  // namespace

std::vector<double> band_from_variances(const double* est, const double* share,
                                        const double* V, std::size_t m,
                                        double n, double confidence) {
  std::vector<double> out(2 * m);
  const double z = band_z(confidence);
  for (std::size_t i = 0; i < m; ++i) {
    band_column(est[i], share[i], V[i], n, z, out.data() + 2 * i);
  }
  return out;
}

std::vector<double> ci_gamma(const double* x, std::size_t n, const double* u,
                             std::size_t m, const std::string& method, int B,
                             double confidence) {
  return band<Gamma>(x, n, u, m, method, B, confidence);
}
std::vector<double> ci_lnorm(const double* x, std::size_t n, const double* u,
                             std::size_t m, const std::string& method, int B,
                             double confidence) {
  return band<Lnorm>(x, n, u, m, method, B, confidence);
}
std::vector<double> ci_pareto(const double* x, std::size_t n, const double* u,
                              std::size_t m, const std::string& method, int B,
                              double confidence) {
  return band<ParetoStrict>(x, n, u, m, method, B, confidence);
}

}  // namespace quorlin
