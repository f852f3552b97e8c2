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

// The partners of the rows of one column (a threshold under one pair
// rule): each row k >= first_row() has the partners [start(k), n) less k,
// start(k) the first position i with pass(i, k) (false below it, true from
// it on), never increasing with k. first_row() == n: no row has any.
class PartnerColumn {
 public:
  virtual ~PartnerColumn() = default;
  virtual int first_row() const = 0;
  virtual bool pass(int i, int k) const = 0;
  // Every row has the same start (T's rule): its moments are taken about
  // the start, once a block; otherwise about the smallest value, since the
  // start moves with the row.
  virtual bool fixed_start() const { return false; }
};

// Per-observation sums of many columns at once, in blocks of rows, by sums
// of exponentials. One set of nodes, from the range of the whole sample's
// pair sums, serves every column: each node's exponentials at the rows are
// taken twice in all (once for the suffix sums kept at the blocks' edges
// and at each column's start in each block, once within the block), and
// once more at the positions a column's start passes over within a block.
// A row then costs five dot products over the nodes per column. x[0..n)
// sorted ascending, every value positive and finite. (T's columns, whose
// rows all have the same start, cost nothing beyond the rows.)
//
// A row's sums in a column do not depend on the other columns or on the
// blocks: the nodes come from the sample alone (but for a sample spanning
// more than 120 decades, where they come from the lowest first row), the
// blocks' edges are multiples of kNestedBlock, and a suffix sum is the same
// chain of additions from the top wherever it is taken up. They are those
// of expsum_rows() with another set of nodes, moments about the row's start
// (T) or the smallest value (G, S), the exponentials from neg_exp()
// (negexp.h: within about one unit in the last place, rather than libm's
// half) and the sums over the nodes taken as dot products in double: a_k
// within a few 1e-15 relative and v_k within a few 1e-14 (make
// bench-accuracy), not the same bits.
//
// Use: prepare(m) for every node m (any order, any thread), then block(b)
// for any block (any order, any thread). A column with few rows against the
// nodes, or a sample too wide for them, is summed pair by pair.
//
// The suffix sums at each column's start in each block cost about 48 bytes
// per node, block and column: O(n m) over a grid. Made with keep_heads
// false, the sums keep them only at the blocks' edges and at each column's
// first start, and each column's walk down its starts is carried on from
// block to block, blocks ascending (block_nodes() for a run of blocks, then
// per column advance_head() and block_column() through them): the same
// chain of additions, so the same bits, in O(n + nodes x columns) memory
// and no more work, with the columns of a run of blocks on the threads
// rather than the blocks.
constexpr int kNestedBlock = 2048;
// A start that moves is carried down node by node over chunks of this many
// rows, its exponentials taken in batches of at most this many positions.
constexpr int kNestedChunk = 256;
constexpr int kNestedBatch = 1024;

class NestedSums {
 public:
  NestedSums(const double* x, int n,
             const std::vector<const PartnerColumn*>& cols,
             bool keep_heads = true);
  int columns() const { return static_cast<int>(col_.size()); }
  int nodes() const { return static_cast<int>(node_.size()); }
  int blocks() const { return static_cast<int>(edge_.size()) - 1; }
  int block_from(int b) const { return edge_[b]; }
  int block_to(int b) const { return edge_[b + 1]; }
  // bytes kept between prepare() and the blocks, for a memory estimate
  // (log_range: log of the largest over the smallest value; < 0 if
  // unknown)
  // (keep_heads false: the suffix sums at the edges and the first starts
  // alone, and those carried to the starts of `run` blocks at a time)
  static double kept_bytes(double n, double columns, double log_range,
                           bool keep_heads = true, double run = 0);
  bool keeps_heads() const { return keep_heads_; }

  void prepare(int m, const ExpsumProgress& progress = ExpsumProgress());

  // The sums of the rows [from, to) of block b: entry (k - from) * J + j
  // (J = columns()) of sc.a and sc.v is row k's sum in column j and of
  // sc.start its start, for the rows k >= first_row() of the column (the
  // others are not set); a row without partners has start n and sums 0.
  struct Scratch {
    std::vector<long double> a, v, p, u, carry, fcar, yl;
    std::vector<double> e1, e2, z, zb, eb, yd;
    std::vector<int> start, pk, slot;
    int fq = 0;
  };
  void block(int b, Scratch& sc,
             const ExpsumProgress& progress = ExpsumProgress()) const;

  // The same in two parts, for sums that are not kept at every block:
  // block_nodes(b) the nodes' terms at the block's rows (into blk), then
  // block_column(b, j) each column's rows (into blk's a, v and start; sc:
  // the calling thread's buffers) from `carry`, the 3 nodes() suffix sums
  // at the column's start in the block, which it leaves where its walk
  // down the starts ended: at the returned position (-1: the column has no
  // row in b, or is summed pair by pair, and carry is not used).
  void block_nodes(int b, Scratch& blk,
                   const ExpsumProgress& progress = ExpsumProgress()) const;
  int block_column(int b, int j, Scratch& blk, Scratch& sc, long double* carry,
                   const ExpsumProgress& progress = ExpsumProgress()) const;

  // A column's suffix sums carried down from its first start, block by
  // block (blocks ascending: its starts never rise): at position `at`.
  struct HeadCarry {
    int at = -1;  // (-1: not started)
    std::vector<long double> s;
    std::vector<long double> yl;
    std::vector<double> yd, e;
  };
  // Carries c down to column j's start in block b (from its first start,
  // the first time); false where the column has no row in b or is summed
  // pair by pair. Then block_column(b, j, ..., c.s.data()), and c.at set
  // to the position it returns: the same chain of additions as the kept
  // sums, so the same bits.
  bool advance_head(int j, int b, HeadCarry& c,
                    const ExpsumProgress& progress = ExpsumProgress()) const;

 private:
  struct Node {
    double t, W1, W2;
    int top;  // positions at or above it add nothing (t y > the cut)
  };
  const double* x_;
  int n_;
  bool keep_heads_;
  std::vector<const PartnerColumn*> col_;
  std::vector<int> first_, edge_;
  std::vector<char> by_nodes_;  // column j by the nodes, else pair by pair
  long double x0_ = 0, scale_ = 1;
  std::vector<Node> node_;
  int mp_ = 0;  // the nodes rounded up to even
  // each column's start at its first row in each block (-1: no row there):
  // head_[b * J + j]
  std::vector<int> head_;
  // positions at which each node's suffix sums are kept (the blocks'
  // edges and the heads), ascending; rec_[(m * P + p) * 3 + i]
  std::vector<int> pos_;
  std::vector<long double> rec_;

  long double y(int i) const {
    return (static_cast<long double>(x_[i]) - x0_) * scale_;
  }
  // y over positions [lo, hi) into yl[0..), and rounded to double into yd
  void fill_y(int lo, int hi, long double* yl, double* yd) const {
    for (int t = lo; t < hi; ++t) {
      yl[t - lo] = y(t);
      yd[t - lo] = static_cast<double>(yl[t - lo]);
    }
  }
  int pos_index(int p) const;
  void direct_row(int k, int s, long double& a, long double& v) const;
};

}  // namespace quorlin

#endif
