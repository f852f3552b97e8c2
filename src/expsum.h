// Per-observation kernel sums over contiguous partner ranges in O(nodes x n)
// rather than O(pairs), by sums of exponentials. The method and its accuracy
// are described at the top of expsum.cpp.
#ifndef QUORLIN_EXPSUM_H
#define QUORLIN_EXPSUM_H

#include <vector>

namespace quorlin {

// Told the work done as the sums proceed (values or pairs visited), for an
// interrupt poll; it may throw, which abandons the sums. Empty: nothing is
// told. Plain C++, so that the sums build without R.
struct ExpsumProgress {
  void (*report)(void* context, double work) = nullptr;
  void* context = nullptr;
  void operator()(double work) const {
    if (report) report(context, work);
  }
  void add(double work) const { (*this)(work); }
};

// Per-observation kernel sums over contiguous partner ranges, by sums of
// exponentials. x[0..n) sorted ascending, every value positive and finite.
// The partners of observation k are the positions i in [start[k], n) other
// than k; start[k] == n means none. start is nonincreasing in k.
// Writes a[k] = sum of |x_i - x_k| / (x_i + x_k) over the partners and
// v[k] = the sum of the squares, each within about 1e-13 relative.
void expsum_row_sums(const double* x, int n, const int* start, double* a,
                     double* v,
                     const ExpsumProgress& progress = ExpsumProgress());

// The same; with allow_direct false the exponential sums are used whatever
// the number of pairs (up to R = 1e260), for the accuracy harness.
void expsum_row_sums_by(const double* x, int n, const int* start, double* a,
                        double* v, bool allow_direct,
                        const ExpsumProgress& progress = ExpsumProgress());

// The buffers of expsum_rows(), kept between calls on one thread: n values
// each, allocated once.
struct ExpsumScratch {
  std::vector<long double> yl;
  std::vector<double> e, Ah, Al, Vh, Vl, Vmag;
};

// The same for the rows [from, n) alone: rows below `from` have no partners
// (start[k] == n), and their a and v are neither read nor written; start is
// read over [from, n). The work and the memory touched are those of the
// rows from `from` up and their partners, not of n. The results are the
// bits of expsum_row_sums_by() on those rows.
void expsum_rows(const double* x, int n, int from, const int* start,
                 double* a, double* v, bool allow_direct,
                 ExpsumScratch& scratch,
                 const ExpsumProgress& progress = ExpsumProgress());

// The exponential sums behind it, for pair sums scaled to [1, R] with
// log_range = log(R) >= 0:
//   1 / s   ~ sum_m w1[m] exp(-t[m] s),   1 / s^2 ~ sum_m w2[m] exp(-t[m] s).
// w2 is long double: for R beyond about 1e130 it is below the double range.
// Exposed for the accuracy harness (tools/expsum-check.cpp).
struct ExpsumNodes {
  std::vector<double> t, w1;
  std::vector<long double> w2;
};
ExpsumNodes expsum_nodes(double log_range);

// Per-observation sums of nested partner sets, in blocks of rows. For each
// start s_j of an ascending list of distinct positions, every row k >= s_j
// has the partners [s_j, n) less k itself (the rule of T: both values at or
// above a threshold). One set of nodes, from the range of the whole
// sample's pair sums, serves every start, so each node's exponentials are
// taken twice in all (once for the sums at the starts and at the blocks'
// edges, once within each block) however many starts there are; a row then
// costs five dot products over the nodes per start. x[0..n) sorted
// ascending, every value positive and finite.
//
// A row's sums for a start do not depend on the other starts or on the
// blocks: the nodes come from the sample alone (but for a sample spanning
// more than 120 decades, where they come from the lowest start), and the
// blocks' edges are multiples of kNestedBlock. They are those of
// expsum_rows() with another set of nodes and with the sums over the nodes
// taken as dot products in double, after moving the origin to the start:
// a_k within a few 1e-15 relative and v_k within a few 1e-14 (make
// bench-accuracy), not the same bits.
//
// Use: prepare(m) for every node m (any order, any thread), finish(), then
// block(b) for any block (any order, any thread). A start with few partners
// against the nodes, or a sample too wide for them, is summed pair by pair.
constexpr int kNestedBlock = 512;

class NestedSums {
 public:
  NestedSums(const double* x, int n, const std::vector<int>& starts);
  int starts() const { return static_cast<int>(start_.size()); }
  int start(int j) const { return start_[j]; }
  int nodes() const { return static_cast<int>(node_.size()); }
  int blocks() const { return static_cast<int>(edge_.size()) - 1; }
  int block_from(int b) const { return edge_[b]; }
  int block_to(int b) const { return edge_[b + 1]; }
  // bytes kept between prepare() and the blocks, for a memory estimate
  // (log_range: log of the largest over the smallest pair sum; < 0 if
  // unknown)
  static double kept_bytes(double n, double starts, double log_range);

  void prepare(int m, const ExpsumProgress& progress = ExpsumProgress());
  // After every node is prepared, before any block.
  void finish();

  // The sums of the rows [from, to) of block b, into sc.a and sc.v:
  // entry (k - from) * J + j (J = starts()) is row k's sum for start j
  // where s_j <= k (the others are not set).
  struct Scratch {
    std::vector<long double> a, v, p, u;
    std::vector<double> e;
  };
  void block(int b, Scratch& sc,
             const ExpsumProgress& progress = ExpsumProgress()) const;

 private:
  struct Node {
    double t, W1, W2;
    int top;  // positions at or above it add nothing (t y > the cut)
  };
  const double* x_;
  int n_;
  std::vector<int> start_, edge_;
  int j_nodes_ = 0;  // starts [0, j_nodes_) by the nodes, the rest pair by pair
  long double x0_ = 0, scale_ = 1;
  std::vector<Node> node_;
  // positions at which each node's suffix sums are kept: the starts and
  // the blocks' edges, ascending; rec_[(m * P + p) * 3 + i]
  std::vector<int> pos_;
  std::vector<int> start_pos_, edge_pos_;
  std::vector<long double> rec_;
  // W1 and W2 times each node's suffix sums at each start, its moments
  // taken about the start: rw_[(j * 5 + c) * mp_ + m]
  std::vector<double> rw_;
  // the same in long double, without the weights: rz_[(j * M + m) * 3 + c]
  std::vector<long double> rz_;
  int mp_ = 0;

  long double y(int i) const {
    return (static_cast<long double>(x_[i]) - x0_) * scale_;
  }
  void direct_row(int k, int s, long double& a, long double& v) const;
};

}  // namespace quorlin

#endif
