// The sweep over a face's outline that the count of its meetings and its
// triangulation share: exact predicates on whole-number corners, the order
// of the edges across the sweep line, and the walk from stop to stop.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <type_traits>
#include <vector>

#include "vrml2gl/gloutline.h"

namespace faceset::sweep {

// Coordinates as whole numbers of words, and their signs.
inline Int<1> exact(long long v) { return Int<1>(v); }
template <int N>
const Int<N>& exact(const Int<N>& v) {
  return v;
}

// The signs of a x b and of a . b for directions a and b between corners.
inline int crossSign(long long ax, long long ay, long long bx, long long by) {
  const __int128 v = static_cast<__int128>(ax) * by - static_cast<__int128>(ay) * bx;
  return (v > 0) - (v < 0);
}
inline int dotSign(long long ax, long long ay, long long bx, long long by) {
  const __int128 v = static_cast<__int128>(ax) * bx + static_cast<__int128>(ay) * by;
  return (v > 0) - (v < 0);
}
template <int N>
int crossSign(const Int<N>& ax, const Int<N>& ay, const Int<N>& bx, const Int<N>& by) {
  return (mul(ax, by) - mul(ay, bx)).sign();
}
template <int N>
int dotSign(const Int<N>& ax, const Int<N>& ay, const Int<N>& bx, const Int<N>& by) {
  return (mul(ax, bx) + mul(ay, by)).sign();
}

template <class P>
inline bool sweptBefore(const P& a, const P& b) {
  return a.x < b.x || (a.x == b.x && a.y < b.y);
}

template <class P>
inline int turn(const P& o, const P& a, const P& b) {
  return crossSign(a.x - o.x, a.y - o.y, b.x - o.x, b.y - o.y);
}

// An edge from the corner the sweep meets first to the other.
template <class P>
struct SweptEdge {
  P from, to;
};

// a's direction turns left into b's: a lies below b just right of a point
// both pass through.
template <class P>
bool below(const SweptEdge<P>& a, const SweptEdge<P>& b) {
  return crossSign(a.to.x - a.from.x, a.to.y - a.from.y, b.to.x - b.from.x, b.to.y - b.from.y) > 0;
}

template <class P>
SweptEdge<P> edgeOf(const P* corners, int m, int i) {
  const P& a = corners[i];
  const P& b = corners[(i + 1) % m];
  return sweptBefore(a, b) ? SweptEdge<P>{a, b} : SweptEdge<P>{b, a};
}

// The widths of the exact numbers on a grid of points P: the product of two
// differences of coordinates, and a coordinate times such a product.
template <class P>
struct Exact {
  using Coordinate = std::remove_cvref_t<decltype(exact(P().x))>;
  using Product = decltype(mul(Coordinate(), Coordinate()));
  using Numerator = decltype(mul(Coordinate(), Product()));
};

inline long double nearest(long long v) { return static_cast<long double>(v); }
template <int N>
long double nearest(const Int<N>& v) {
  return toLongDouble(v);
}

// A place where the sweep stops: a corner, or a point where two edges
// cross, at (x / d, y / d) with d > 0, which lies within 2^-62 of its size
// of (nearX, nearY).
template <class P>
struct SweepPoint {
  bool atCorner = true;
  P corner;
  typename Exact<P>::Numerator x, y;
  typename Exact<P>::Product d;
  long double nearX = 0, nearY = 0;
};

// Where the sweep's points lie to within a few units of the last place of a
// long double: comparisons farther apart than this share of their sizes are
// decided on them, nearer ones exactly.
constexpr long double kNear = 1.0L / (1ULL << 56);

template <class P>
long double nearX(const SweepPoint<P>& p) {
  return p.atCorner ? nearest(p.corner.x) : p.nearX;
}
template <class P>
long double nearY(const SweepPoint<P>& p) {
  return p.atCorner ? nearest(p.corner.y) : p.nearY;
}

template <class P>
SweepPoint<P> at(const P& g) {
  SweepPoint<P> p;
  p.corner = g;
  return p;
}

template <class P>
typename Exact<P>::Numerator xOf(const SweepPoint<P>& p) {
  return p.atCorner ? typename Exact<P>::Numerator(exact(p.corner.x)) : p.x;
}
template <class P>
typename Exact<P>::Numerator yOf(const SweepPoint<P>& p) {
  return p.atCorner ? typename Exact<P>::Numerator(exact(p.corner.y)) : p.y;
}
template <class P>
typename Exact<P>::Product dOf(const SweepPoint<P>& p) {
  return p.atCorner ? typename Exact<P>::Product(1) : p.d;
}

// -1 or 1 as u lies below or above v, when near values that lie within
// `near` of their size tell; else 2.
inline int nearCompare(long double u, long double v, long double near = kNear) {
  const long double apart = u - v, size = (std::fabs(u) + std::fabs(v)) * near;
  return apart > size ? 1 : apart < -size ? -1 : 2;
}

template <class P>
int compareApart(const SweepPoint<P>& a, const SweepPoint<P>& b);

// -1, 0 or 1 as a comes before b in the sweep, at it or after it.
template <class P>
inline int compare(const SweepPoint<P>& a, const SweepPoint<P>& b) {
  if (a.atCorner && b.atCorner) return sweptBefore(a.corner, b.corner) ? -1 : a.corner == b.corner ? 0 : 1;
  return compareApart(a, b);
}

template <class P>
int compareApart(const SweepPoint<P>& a, const SweepPoint<P>& b) {
  const int x = nearCompare(nearX(a), nearX(b));
  if (x != 2) return x;
  const auto ax = mul(xOf(a), dOf(b)), bx = mul(xOf(b), dOf(a));
  if (!(ax == bx)) return ax < bx ? -1 : 1;
  const int y = nearCompare(nearY(a), nearY(b));
  if (y != 2) return y;
  const auto ay = mul(yOf(a), dOf(b)), by = mul(yOf(b), dOf(a));
  return ay < by ? -1 : ay == by ? 0 : 1;
}

template <class P>
inline bool isCorner(const SweepPoint<P>& p, const P& g) {
  if (p.atCorner) return p.corner == g;
  return p.x == mul(exact(g.x), p.d) && p.y == mul(exact(g.y), p.d);
}

template <class P>
int sideOfCrossing(const SweptEdge<P>& e, const SweepPoint<P>& p);

// 1 when p lies above the edge's line (left of from -> to), -1 below.
template <class P>
inline int sideOf(const SweptEdge<P>& e, const SweepPoint<P>& p) {
  return p.atCorner ? turn(e.from, e.to, p.corner) : sideOfCrossing(e, p);
}

template <class P>
int sideOfCrossing(const SweptEdge<P>& e, const SweepPoint<P>& p) {
  const auto ex = exact(e.to.x - e.from.x), ey = exact(e.to.y - e.from.y);
  {
    const long double dx = nearest(ex), dy = nearest(ey), fx = nearest(e.from.x), fy = nearest(e.from.y);
    const long double v = dx * (p.nearY - fy) - dy * (p.nearX - fx);
    const long double size =
        (std::fabs(dx) * (std::fabs(p.nearY) + std::fabs(fy)) + std::fabs(dy) * (std::fabs(p.nearX) + std::fabs(fx))) *
        kNear;
    if (v > size) return 1;
    if (v < -size) return -1;
  }
  return (mul(ex, p.y - mul(exact(e.from.y), p.d)) - mul(ey, p.x - mul(exact(e.from.x), p.d))).sign();
}

// The point where two edges cross inside both.
template <class P>
SweepPoint<P> crossingOf(const SweptEdge<P>& a, const SweptEdge<P>& b) {
  const auto ax = exact(a.to.x - a.from.x), ay = exact(a.to.y - a.from.y);
  const auto bx = exact(b.to.x - b.from.x), by = exact(b.to.y - b.from.y);
  SweepPoint<P> p;
  p.atCorner = false;
  p.d = mul(ax, by) - mul(ay, bx);
  const auto t = mul(exact(b.from.x - a.from.x), by) - mul(exact(b.from.y - a.from.y), bx);
  p.x = mul(exact(a.from.x), p.d) + mul(t, ax);
  p.y = mul(exact(a.from.y), p.d) + mul(t, ay);
  if (p.d.negative()) p.x = -p.x, p.y = -p.y, p.d = -p.d;
  const long double d = toLongDouble(p.d);
  p.nearX = toLongDouble(p.x) / d;
  p.nearY = toLongDouble(p.y) / d;
  return p;
}

// The turn of three stops, exactly: 1 counter-clockwise, -1 clockwise. The
// determinant of the points in homogeneous coordinates.
template <class P>
int turn(const SweepPoint<P>& a, const SweepPoint<P>& b, const SweepPoint<P>& c) {
  if (a.atCorner && b.atCorner && c.atCorner) return turn(a.corner, b.corner, c.corner);
  const auto ax = xOf(a), ay = yOf(a), bx = xOf(b), by = yOf(b), cx = xOf(c), cy = yOf(c);
  const auto ad = dOf(a), bd = dOf(b), cd = dOf(c);
  return (mul(mul(by, cd), ax) - mul(mul(cy, bd), ax) - mul(mul(bx, cd), ay) + mul(mul(cx, bd), ay) +
          mul(mul(ad, bx), cy) - mul(mul(ad, cx), by))
      .sign();
}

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
template <class P>
struct Stop {
  const SweepPoint<P>* p = nullptr;
  bool corner = false;
  const int* corners = nullptr;  // the outline's corners at p
  int cornerCount = 0;
  const SweptEdge<P>* edges = nullptr;
  int below = -1;  // the edge just below p that does not pass through it
  const std::vector<int>* through = nullptr;  // edges from before p through it, bottom up
  const std::vector<int>* going = nullptr;    // edges going on from p, bottom up
};

// Bytes a sweep keeps per corner while it runs (the crossings it finds
// ahead add a pair each).
template <class P>
constexpr std::size_t kBytesPerCorner = sizeof(SweptEdge<P>) + 5 * sizeof(int) + sizeof(unsigned) + 1;
// And per crossing it finds ahead: the pair, with room for its queue to grow.
constexpr std::size_t kBytesPerCrossingAhead = 2 * (2 * sizeof(int) + 2 * sizeof(double));

// Walks the outline's stops from left to right (from the bottom up at one
// x): its corners and the points where its edges cross. At each, all the
// edges through the point are taken out of the order together and handed
// to visit with those that begin there; those that go on are put back in
// their order just after it, and an edge that then lies next to another is
// weighed against it for a crossing ahead. The work at a point grows with
// the edges through it, times a logarithm, never with their pairs. Stops
// when visit answers false; answers whether it went to the end.
template <class P, class Visit>
bool walk(const P* corners, int m, unsigned seed, Visit&& visit);

// Counts weighed pairs of edges into the tessellation counts.
void countSteps(std::size_t steps);

template <class P, class Visit>
bool walk(const P* corners, int m, unsigned seed, Visit&& visit) {
  const auto size = static_cast<std::size_t>(m);
  std::vector<SweptEdge<P>> edges(size);
  for (int i = 0; i < m; ++i) edges[i] = edgeOf(corners, m, i);
  std::vector<int> sorted(size);
  for (int i = 0; i < m; ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
    return sweptBefore(corners[a], corners[b]) || (corners[a] == corners[b] && a < b);
  });
  // Two edges that cross ahead, and where to within a few units of the last
  // place of a double.
  struct Pair {
    int a, b;
    double x, y;
  };
  static_assert(2 * sizeof(Pair) == kBytesPerCrossingAhead);
  auto crossing = [&](const Pair& c) { return crossingOf(edges[c.a], edges[c.b]); };
  constexpr long double kNearDouble = 1.0L / (1ULL << 50);
  auto later = [&](const Pair& c, const Pair& d) {
    const int x = nearCompare(c.x, d.x, kNearDouble);
    return x == 2 ? compare(crossing(c), crossing(d)) > 0 : x > 0;
  };
  // -1, 0 or 1 as the crossing ahead comes before the point, at it or after.
  auto aheadOf = [&](const Pair& c, const SweepPoint<P>& q) {
    const int x = nearCompare(c.x, nearX(q), kNearDouble);
    return x != 2 ? x : compare(crossing(c), q);
  };
  std::priority_queue<Pair, std::vector<Pair>, decltype(later)> ahead(later);
  SweepOrder order(m, seedOf(seed));
  int root = -1;
  std::vector<int> through, going;
  std::size_t steps = 0;
  auto weigh = [&](int a, int b, const SweepPoint<P>& p) {
    if (a < 0 || b < 0) return;
    ++steps;
    const SweptEdge<P>& ea = edges[a];
    const SweptEdge<P>& eb = edges[b];
    const int a1 = turn(ea.from, ea.to, eb.from), a2 = turn(ea.from, ea.to, eb.to);
    const int b1 = turn(eb.from, eb.to, ea.from), b2 = turn(eb.from, eb.to, ea.to);
    if (a1 * a2 < 0 && b1 * b2 < 0) {
      const SweepPoint<P> c = crossingOf(ea, eb);
      if (compare(c, p) > 0)
        ahead.push({a, b, static_cast<double>(c.nearX), static_cast<double>(c.nearY)});
    }
  };
  int next = 0;  // in `sorted`
  bool whole = true;
  SweepPoint<P> p;  // the stop
  while (next < m || !ahead.empty()) {
    bool corner = next < m;
    if (corner) {
      p.atCorner = true;
      p.corner = corners[sorted[next]];
    }
    if (!ahead.empty() && (!corner || aheadOf(ahead.top(), p) < 0)) {
      p = crossing(ahead.top());
      corner = false;
    }
    while (!ahead.empty() && aheadOf(ahead.top(), p) == 0) ahead.pop();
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
    Stop<P> stop;
    stop.p = &p;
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
