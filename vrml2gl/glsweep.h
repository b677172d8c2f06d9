// The sweep over a face's outline that the count of its meetings and its
// triangulation share: exact predicates on whole-number corners, the order
// of the edges across the sweep line, and the walk from stop to stop.
#pragma once
#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

#include "vrml2gl/gloutline.h"

namespace faceset::sweep {

inline bool sweptBefore(GridPoint a, GridPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

inline int turn(GridPoint o, GridPoint a, GridPoint b) {
  const long long v = static_cast<long long>(a.x - o.x) * (b.y - o.y) -
                      static_cast<long long>(a.y - o.y) * (b.x - o.x);
  return (v > 0) - (v < 0);
}

// An edge from the corner the sweep meets first to the other.
struct SweptEdge {
  GridPoint from, to;
};

// a's direction turns left into b's: a lies below b just right of a point
// both pass through.
inline bool below(const SweptEdge& a, const SweptEdge& b) {
  return static_cast<long long>(a.to.x - a.from.x) * (b.to.y - b.from.y) -
             static_cast<long long>(a.to.y - a.from.y) * (b.to.x - b.from.x) >
         0;
}

inline SweptEdge edgeOf(const GridPoint* corners, int m, int i) {
  const GridPoint a = corners[i], b = corners[(i + 1) % m];
  return sweptBefore(a, b) ? SweptEdge{a, b} : SweptEdge{b, a};
}

using Wide = __int128;

// A place where the sweep stops: a corner, or a point where two edges
// cross, at (x / d, y / d) with d > 0.
struct SweepPoint {
  Wide x, y, d;
};

inline SweepPoint at(GridPoint g) { return {g.x, g.y, 1}; }

inline int compare(const SweepPoint& a, const SweepPoint& b) {
  const Wide ax = a.x * b.d, bx = b.x * a.d;
  if (ax != bx) return ax < bx ? -1 : 1;
  const Wide ay = a.y * b.d, by = b.y * a.d;
  return ay < by ? -1 : ay > by ? 1 : 0;
}

inline bool isCorner(const SweepPoint& p, GridPoint g) {
  return p.x == Wide(g.x) * p.d && p.y == Wide(g.y) * p.d;
}

// 1 when p lies above the edge's line (left of from -> to), -1 below.
inline int sideOf(const SweptEdge& e, const SweepPoint& p) {
  const Wide v = Wide(e.to.x - e.from.x) * (p.y - Wide(e.from.y) * p.d) -
                 Wide(e.to.y - e.from.y) * (p.x - Wide(e.from.x) * p.d);
  return (v > 0) - (v < 0);
}

// The point where two edges cross inside both.
SweepPoint crossingOf(const SweptEdge& a, const SweptEdge& b);

// The turn of three stops, exactly: 1 counter-clockwise, -1 clockwise.
int turn(const SweepPoint& a, const SweepPoint& b, const SweepPoint& c);

// A seed for a sweep's priorities: one drawn from a seed random per process
// when `seed` is 0.
unsigned seedOf(unsigned seed);

// The edges across the sweep line from the bottom up, as a treap whose
// nodes are the edges' numbers. The sweep finds its place in it by the side
// of each edge a point lies on, never by weighing edge against edge. Its
// priorities are random, so that no file can line its edges up to make it
// as deep as its edges are many; they shape the tree, never its order.
class SweepOrder {
 public:
  SweepOrder(int edges, unsigned seed);
  // Splits t into the run from the bottom for which `low` holds, and the rest.
  template <class Low>
  void split(int t, const Low& low, int& lower, int& rest) {
    if (t < 0) {
      lower = rest = -1;
    } else if (low(t)) {
      split(right_[t], low, right_[t], rest);
      lower = t;
    } else {
      split(left_[t], low, lower, left_[t]);
      rest = t;
    }
  }
  // a below b.
  int join(int a, int b);
  int single(int e) {
    left_[e] = right_[e] = -1;
    return e;
  }
  int lowest(int t) const {
    while (t >= 0 && left_[t] >= 0) t = left_[t];
    return t;
  }
  int highest(int t) const {
    while (t >= 0 && right_[t] >= 0) t = right_[t];
    return t;
  }
  void list(int t, std::vector<int>& out) const;

 private:
  std::vector<int> left_, right_;
  std::vector<unsigned> priority_;
};

// Edge i joins corner i to corner i + 1.
struct Stop {
  SweepPoint p;
  bool corner = false;
  const int* corners = nullptr;  // the outline's corners at p
  int cornerCount = 0;
  const SweptEdge* edges = nullptr;
  int below = -1;  // the edge just below p that does not pass through it
  const std::vector<int>* through = nullptr;  // edges from before p through it, bottom up
  const std::vector<int>* going = nullptr;    // edges going on from p, bottom up
};

// Bytes a sweep keeps per corner while it runs (the crossings it finds
// ahead add a pair each).
constexpr std::size_t kBytesPerCorner = sizeof(SweptEdge) + 5 * sizeof(int) + sizeof(unsigned) + 1;

// Walks the outline's stops from left to right (from the bottom up at one
// x): its corners and the points where its edges cross. At each, all the
// edges through the point are taken out of the order together and handed
// to visit with those that begin there; those that go on are put back in
// their order just after it, and an edge that then lies next to another is
// weighed against it for a crossing ahead. The work at a point grows with
// the edges through it, times a logarithm, never with their pairs. Stops
// when visit answers false; answers whether it went to the end.
template <class Visit>
bool walk(const GridPoint* corners, int m, unsigned seed, Visit&& visit);

// Counts weighed pairs of edges into the tessellation counts.
void countSteps(std::size_t steps);

template <class Visit>
bool walk(const GridPoint* corners, int m, unsigned seed, Visit&& visit) {
  const auto size = static_cast<std::size_t>(m);
  std::vector<SweptEdge> edges(size);
  for (int i = 0; i < m; ++i) edges[i] = edgeOf(corners, m, i);
  std::vector<int> sorted(size);
  for (int i = 0; i < m; ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
    return sweptBefore(corners[a], corners[b]) || (corners[a] == corners[b] && a < b);
  });
  struct Pair {
    int a, b;
  };
  auto crossing = [&](Pair c) { return crossingOf(edges[c.a], edges[c.b]); };
  auto later = [&](Pair c, Pair d) { return compare(crossing(c), crossing(d)) > 0; };
  std::priority_queue<Pair, std::vector<Pair>, decltype(later)> ahead(later);
  SweepOrder order(m, seedOf(seed));
  int root = -1;
  std::vector<int> through, going;
  std::size_t steps = 0;
  auto weigh = [&](int a, int b, const SweepPoint& p) {
    if (a < 0 || b < 0) return;
    ++steps;
    const SweptEdge &ea = edges[a], &eb = edges[b];
    const int a1 = turn(ea.from, ea.to, eb.from), a2 = turn(ea.from, ea.to, eb.to);
    const int b1 = turn(eb.from, eb.to, ea.from), b2 = turn(eb.from, eb.to, ea.to);
    if (a1 * a2 < 0 && b1 * b2 < 0 && compare(crossing({a, b}), p) > 0) ahead.push({a, b});
  };
  int next = 0;  // in `sorted`
  bool whole = true;
  while (next < m || !ahead.empty()) {
    const SweepPoint first = ahead.empty() ? SweepPoint{} : crossing(ahead.top());
    const bool corner = next < m && (ahead.empty() || compare(at(corners[sorted[next]]), first) <= 0);
    const SweepPoint p = corner ? at(corners[sorted[next]]) : first;
    while (!ahead.empty() && compare(crossing(ahead.top()), p) == 0) ahead.pop();
    int lower, on, upper;
    order.split(root, [&](int e) { return sideOf(edges[e], p) > 0; }, lower, on);
    order.split(on, [&](int e) { return sideOf(edges[e], p) == 0; }, on, upper);
    through.clear();
    order.list(on, through);
    going.clear();
    for (int e : through)
      if (!isCorner(p, edges[e].to)) going.push_back(e);
    const int firstCorner = next;
    for (; next < m && isCorner(p, corners[sorted[next]]); ++next) {
      const int c = sorted[next];
      for (int e : {c, (c + m - 1) % m})
        if (edges[e].from == corners[c]) going.push_back(e), ++steps;
    }
    steps += through.size();
    std::sort(going.begin(), going.end(), [&](int a, int b) { return below(edges[a], edges[b]); });
    Stop stop;
    stop.p = p;
    stop.corner = corner;
    stop.corners = sorted.data() + firstCorner;
    stop.cornerCount = next - firstCorner;
    stop.edges = edges.data();
    stop.below = order.highest(lower);
    stop.through = &through;
    stop.going = &going;
    if (!visit(stop)) {
      whole = false;
      break;
    }
    int block = -1;
    for (int e : going) block = order.join(block, order.single(e));
    if (block < 0) {
      weigh(order.highest(lower), order.lowest(upper), p);
    } else {
      weigh(order.highest(lower), order.lowest(block), p);
      weigh(order.highest(block), order.lowest(upper), p);
    }
    root = order.join(order.join(lower, block), upper);
  }
  countSteps(steps);
  return whole;
}

}  // namespace faceset::sweep
