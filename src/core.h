// The statistics of the package on plain C++ types. The R boundary
// (init.cpp) converts R values to these arguments and the results back.
#ifndef QUORLIN_CORE_H
#define QUORLIN_CORE_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quorlin {

using Components = std::array<double, 3>;

// G (pairs whose sum exceeds u) and S (pairs whose product exceeds u).
double g_scalar(const double* x, std::size_t n, double u);
Components g_comp(const double* x, std::size_t n, double u);
double s_scalar(const double* x, std::size_t n, double u);
Components s_comp(const double* x, std::size_t n, double u);

// T (pairs of values >= u).
double t_scalar(const double* x, std::size_t n, double u);
Components t_comp(const double* x, std::size_t n, double u);

// T at every order statistic but the largest: the (n - 1) x 2 matrix in
// column-major order (order statistics, then T), empty for n < 2.
std::vector<double> t_rec(const double* x, std::size_t n);

// n * p times the variance of the statistic at u, by "unbiased", "bootstrap"
// or "jackknife".
double var_gamma(const double* x, std::size_t n, double u,
                 const std::string& method, int B);
double var_lnorm(const double* x, std::size_t n, double u,
                 const std::string& method, int B);
double var_pareto(const double* x, std::size_t n, double u,
                  const std::string& method, int B);

// Pointwise bands over the thresholds u[0..m): the 2 x m matrix in
// column-major order (lower, upper for each threshold).
std::vector<double> ci_gamma(const double* x, std::size_t n, const double* u,
                             std::size_t m, const std::string& method, int B,
                             double confidence);
std::vector<double> ci_lnorm(const double* x, std::size_t n, const double* u,
                             std::size_t m, const std::string& method, int B,
                             double confidence);
std::vector<double> ci_pareto(const double* x, std::size_t n, const double* u,
                              std::size_t m, const std::string& method, int B,
                              double confidence);

// The bands of ci_gamma() and siblings from estimates, pair shares and
// variances computed elsewhere (the curve engine's): the same operations, so
// the same bits where the variances agree. 2 x m, column-major.
std::vector<double> band_from_variances(const double* est, const double* share,
                                        const double* V, std::size_t m,
                                        double n, double confidence);

}  // namespace quorlin

#endif
