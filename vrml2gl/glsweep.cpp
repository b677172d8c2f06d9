/*
 * Draws the seeds for the sweep's treap priorities, fills those priorities with an xorshift
 * sequence, merges and lists treaps of edge numbers, and adds the sweep's weighed pairs to one
 * process-wide TessellationCounts.
 */
#include "vrml2gl/glsweep.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <random>

namespace faceset::sweep {

// A nonzero seed comes back as given, so a sweep can be repeated. For 0, a shared atomic state is
// seeded once from random_device, or from the steady clock if that throws. Each call then advances
// it by a fixed step and mixes it, so calls made at the same time still get different seeds.
unsigned seedOf(unsigned seed) {
  if (seed != 0) return seed;
  static std::atomic<std::uint64_t> state{[] {
    try {
      return std::uint64_t{std::random_device{}()} << 32 ^ std::random_device{}();
    } catch (const std::exception&) {
      return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }()};
  std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<unsigned>(z ^ (z >> 31)) | 1u;  // never 0, which xorshift keeps
}

SweepOrder::SweepOrder(int edges, unsigned seed)
    : left_(static_cast<std::size_t>(edges), -1),
      right_(static_cast<std::size_t>(edges), -1),
      priority_(static_cast<std::size_t>(edges)) {
  // Or-ing in 1 keeps the xorshift state from starting at 0.
  unsigned state = seed | 1u;
  for (unsigned& p : priority_) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    p = state;
  }
}

// Each node of a lies below each node of b. The node with the higher priority becomes the root,
// and the other tree is merged into its inner side. A tree of -1 is empty.
int SweepOrder::join(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (priority_[a] > priority_[b]) {
    right_[a] = join(right_[a], b);
    return a;
  }
  left_[b] = join(a, left_[b]);
  return b;
}

// This in-order walk appends t's edges from the bottom up.
void SweepOrder::list(int t, std::vector<int>& out) const {
  if (t < 0) return;
  list(left_[t], out);
  out.push_back(t);
  list(right_[t], out);
}

void countSteps(std::size_t steps) { tessellationCounts().sweepSteps += steps; }

}  // namespace faceset::sweep

namespace faceset {

TessellationCounts& tessellationCounts() {
  static TessellationCounts counts;
  return counts;
}

}  // namespace faceset
