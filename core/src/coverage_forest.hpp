// SPDX-License-Identifier: Apache-2.0
// A tier's finite representatives in a forest of static kd-trees, for the coverage index: it
// answers "is there a representative within epsilon" by measuring only those whose trees' boxes
// the state could be within epsilon of. Private to the core.
//
// The forest is a logarithmic one: the newest representatives wait in a short buffer, scanned
// newest first; a full buffer becomes a tree, and a tree as large as the one before it is merged
// with it into one tree built afresh. Every tree holds a run of consecutive representatives, so
// the trees are ordered from the oldest (the largest) to the newest, and a search goes newest
// first. The representatives are store indices: no state is copied.
//
// Why a box never hides a cover. Take a finite state x and a box [lo, hi] holding finite stored
// states. The bound b is the ordered sum (((-0 + g0*g0) + g1*g1) + ...) with g_i = lo_i - x_i when
// x_i < lo_i, x_i - hi_i when x_i > hi_i and 0 otherwise, each rounded as the exact sum rounds.
// For a stored state p in the box the exact sum takes d_i = p_i - x_i rounded, and |d_i| >= g_i:
// rounding is monotone and symmetric, and lo_i <= p_i <= hi_i puts p_i - x_i at least as far from
// zero as g_i on the same side. So each rounded square of the bound is at most the state's, and
// since a rounded addition of non-negative terms is monotone in both operands, every partial sum
// of the bound is at most the state's partial sum. A box whose bound reaches the tier's threshold
// (the smallest sum whose square root is at least epsilon) thus holds no state that covers x, and
// is skipped; everything else is decided by the exact sum. The boxes are kept in single precision,
// rounded outwards, which only widens them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stavelin/large_buffer.hpp"

namespace stavelin::detail {

// One node of a tree: its entries are a run of the forest's entries; an inner node's left child
// is the node after it.
struct ForestNode {
  std::uint32_t begin;
  std::uint32_t count;
  std::uint32_t right;  // the right child's node number; 0 for a leaf
};

// One tree: its entries and its nodes, from its root on.
struct ForestTree {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t first_node;
};

// What a search measured: boxes bounded and stored states summed.
struct ForestWork {
  std::size_t boxes = 0;
  std::size_t states = 0;
};

class TierForest {
 public:
  // The most entries of a leaf; an inner node holds more.
  static constexpr std::size_t kLeafSize = 24;
  // Entries the buffer holds before they become a tree.
  static constexpr std::size_t kBufferSize = 32;

  // Builds the forest afresh over `entries` (store indices of finite states, oldest first) of
  // the store `values` (rows of `dimension` values): one tree over all of them. Throws
  // std::bad_alloc when memory is exhausted, leaving the forest empty.
  void build(const double* values, std::size_t dimension,
             const std::vector<std::uint32_t>& entries);
  // Adds finite stored state k, the newest; may build a tree. Throws std::bad_alloc when memory
  // is exhausted (the forest must then be released).
  void add(const double* values, std::size_t dimension, std::uint32_t k);
  // Number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  // Empties the forest and releases its memory.
  void release() noexcept;

  // Whether `covers(k)` holds for an entry k whose box the finite state x (of `dimension`
  // components) may be within `threshold` of: the buffer newest first, then the trees from the
  // newest, nearer children first. Stops at the first entry that covers.
  template <class Covers>
  bool find(const double* x, std::size_t dimension, double threshold, Covers&& covers,
            ForestWork& work) const {
    for (std::size_t j = entries_.size(); j-- > buffer_begin_;) {
      ++work.states;
      if (covers(entries_[j])) return true;
    }
    // A tree of 2^32 entries is at most 33 levels deep: its nodes split their runs in halves.
    std::uint32_t stack[64];
    for (std::size_t t = trees_.size(); t-- > 0;) {
      const std::uint32_t root = trees_[t].first_node;
      ++work.boxes;
      if (!(bound(root, x, dimension, threshold) < threshold)) continue;
      std::size_t depth = 0;
      stack[depth++] = root;
      while (depth > 0) {
        const std::uint32_t n = stack[--depth];
        const ForestNode& node = nodes_[n];
        if (node.right == 0) {
          work.states += node.count;
          for (std::uint32_t e = node.begin; e < node.begin + node.count; ++e)
            if (covers(entries_[e])) return true;
          continue;
        }
        // Both children bounded here, so that the nearer is searched first and a child out of
        // reach is never stacked.
        work.boxes += 2;
        const double left = bound(n + 1, x, dimension, threshold);
        const double right = bound(node.right, x, dimension, threshold);
        const bool left_near = !(right < left);
        const std::uint32_t near = left_near ? n + 1 : node.right;
        const std::uint32_t far = left_near ? node.right : n + 1;
        if ((left_near ? right : left) < threshold) stack[depth++] = far;
        if ((left_near ? left : right) < threshold) stack[depth++] = near;
      }
    }
    return false;
  }

 private:
  // The ordered sum of squared gaps from x to node n's box, in index order, left as soon as it
  // reaches `threshold` (it is then at least the threshold).
  double bound(std::uint32_t n, const double* x, std::size_t dimension,
               double threshold) const noexcept {
    const float* box = boxes_.data() + std::size_t{n} * 2 * dimension;
    double sum = -0.0;
    for (std::size_t i = 0; i < dimension;) {
      const std::size_t end = i + 4 < dimension ? i + 4 : dimension;
      for (; i < end; ++i) {
        const double low = box[2 * i];
        const double high = box[2 * i + 1];
        const double gap = x[i] < low ? low - x[i] : (x[i] > high ? x[i] - high : 0.0);
        sum += gap * gap;
      }
      if (!(sum < threshold)) return sum;
    }
    return sum;
  }
  void build_tree(const double* values, std::size_t dimension, std::uint32_t begin,
                  std::uint32_t end);
  std::uint32_t build_node(const double* values, std::size_t dimension, std::uint32_t begin,
                           std::uint32_t end, std::vector<double>& box);

  LargeVector<std::uint32_t> entries_;  // the trees' runs (each permuted by its tree), the buffer
  std::size_t buffer_begin_ = 0;
  LargeVector<ForestNode> nodes_;
  LargeVector<float> boxes_;  // per node and component: the low and high end
  std::vector<ForestTree> trees_;
};

}  // namespace stavelin::detail
