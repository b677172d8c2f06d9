// The count of the places where the edges of a face's outline meet, made
// before the face goes to the tessellator: a sweep from left to right that
// stops at each corner and at each crossing it finds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <queue>
#include <random>
#include <vector>

#include "vrml2gl/glfaceset.h"

namespace faceset {
namespace {

// Corners lie on a grid of whole numbers from 0 to 2^24, so every product
// the sweep forms fits in 128 bits and it decides exactly.
constexpr int kGridBits = 24;
// Outlines of up to this many corners weigh every pair of edges.
constexpr int kPairwiseCorners = 16;

struct GridPoint {
  int x = 0, y = 0;
  bool operator==(const GridPoint&) const = default;
};

bool sweptBefore(GridPoint a, GridPoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

int turn(GridPoint o, GridPoint a, GridPoint b) {
  const long long v = static_cast<long long>(a.x - o.x) * (b.y - o.y) -
                      static_cast<long long>(a.y - o.y) * (b.x - o.x);
  return (v > 0) - (v < 0);
}

// An edge from the corner the sweep meets first to the other.
struct SweptEdge {
  GridPoint from, to;
};

// 1 when a's direction turns left into b's: a lies below b just right of a
// point both pass through.
bool below(const SweptEdge& a, const SweptEdge& b) {
  return static_cast<long long>(a.to.x - a.from.x) * (b.to.y - b.from.y) -
             static_cast<long long>(a.to.y - a.from.y) * (b.to.x - b.from.x) >
         0;
}

enum Meeting { kApart, kTouch, kAlong, kCross };

// kAlong: on one line with a stretch in common.
Meeting meeting(const SweptEdge& a, const SweptEdge& b) {
  const int a1 = turn(a.from, a.to, b.from), a2 = turn(a.from, a.to, b.to);
  const int b1 = turn(b.from, b.to, a.from), b2 = turn(b.from, b.to, a.to);
  if (a1 * a2 < 0 && b1 * b2 < 0) return kCross;
  if (a1 * a2 > 0 || b1 * b2 > 0) return kApart;
  if (a1 == 0 && a2 == 0) {
    const GridPoint from = sweptBefore(a.from, b.from) ? b.from : a.from;
    const GridPoint to = sweptBefore(a.to, b.to) ? a.to : b.to;
    return sweptBefore(from, to) ? kAlong : from == to ? kTouch : kApart;
  }
  return kTouch;
}

bool strictlyInside(const SweptEdge& e, GridPoint p) {
  return turn(e.from, e.to, p) == 0 && sweptBefore(e.from, p) && sweptBefore(p, e.to);
}

// A direction from a point, by its angle from the x axis.
struct Direction {
  long long x = 0, y = 0;
};

Direction operator-(GridPoint a, GridPoint b) { return {a.x - b.x, a.y - b.y}; }

bool angleBefore(Direction a, Direction b) {
  const bool lowerA = a.y < 0 || (a.y == 0 && a.x < 0), lowerB = b.y < 0 || (b.y == 0 && b.x < 0);
  return lowerA != lowerB ? lowerB : a.x * b.y - a.y * b.x > 0;
}

// The outline going through a point: the directions it comes from and goes to.
struct Passage {
  Direction from, to;
};

// The pairs of passages through one point that cross there: those whose
// directions interleave round it. Passages that share a direction run along
// one another from there, which the point cannot tell apart from a touch:
// they are not counted (their overlap is). Numbered by their places round
// the point, passages are chords of a circle; each is weighed against the
// chords that begin before it through a count of their ends by place, so
// m passages cost m log m and never their pairs.
class Interleavings {
 public:
  long count(const std::vector<Passage>& passages) {
    const auto m = static_cast<int>(passages.size());
    ends_.clear();
    for (int i = 0; i < m; ++i) {
      ends_.push_back({passages[i].from, i});
      ends_.push_back({passages[i].to, i});
    }
    std::sort(ends_.begin(), ends_.end(),
              [](const End& a, const End& b) { return angleBefore(a.d, b.d); });
    chords_.assign(static_cast<std::size_t>(m), {-1, -1});
    int place = 0;
    for (std::size_t k = 0; k < ends_.size(); ++k) {
      if (k > 0 && angleBefore(ends_[k - 1].d, ends_[k].d)) ++place;
      Chord& c = chords_[ends_[k].passage];
      (c.from < 0 ? c.from : c.to) = place;  // in order: from <= to
    }
    // a passage that turns back along itself crosses nothing there
    chords_.erase(std::remove_if(chords_.begin(), chords_.end(),
                                 [](const Chord& c) { return c.from == c.to; }),
                  chords_.end());
    std::sort(chords_.begin(), chords_.end(),
              [](const Chord& a, const Chord& b) { return a.from < b.from; });
    // ended_[k]: chords begun before the current place that end at places
    // counted into k, as a Fenwick tree over places 1 .. place + 1.
    ended_.assign(static_cast<std::size_t>(place) + 2, 0);
    auto endedBy = [&](int at) {  // chords ending at places up to `at`
      int sum = 0;
      for (int k = at + 1; k > 0; k -= k & -k) sum += ended_[k];
      return sum;
    };
    long crossings = 0;
    for (std::size_t i = 0, j = 0; i < chords_.size(); i = j) {
      for (j = i; j < chords_.size() && chords_[j].from == chords_[i].from; ++j)
        crossings += endedBy(chords_[j].to - 1) - endedBy(chords_[j].from);
      for (std::size_t k = i; k < j; ++k)
        for (int at = chords_[k].to + 1; at < static_cast<int>(ended_.size()); at += at & -at)
          ++ended_[at];
    }
    return crossings;
  }

 private:
  struct End {
    Direction d;
    int passage;
  };
  struct Chord {
    int from, to;
  };
  std::vector<End> ends_;
  std::vector<Chord> chords_;
  std::vector<int> ended_;
};

// The outline on the grid, scaled by a power of two so that whole numbers
// stay whole, into `out` (room for n corners); sets m to the corners kept.
// A corner that repeats the one before it is dropped, and so are last corners
// that repeat the first. False when a coordinate is not a number.
bool snap(const double* xy, int n, GridPoint* out, int& m) {
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (int i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(xy[i])) return false;
    lo[i % 2] = std::min(lo[i % 2], xy[i]);
    hi[i % 2] = std::max(hi[i % 2], xy[i]);
  }
  const double extent = std::max(hi[0] - lo[0], hi[1] - lo[1]);
  if (!std::isfinite(extent)) return false;
  int exponent = 0;
  std::frexp(extent, &exponent);  // extent < 2^exponent
  // An outline too small for the scale to be a number is one point.
  const double scale = std::ldexp(1.0, kGridBits - exponent);
  m = 0;
  for (int i = 0; i < n; ++i) {
    GridPoint g;
    if (std::isfinite(scale)) {
      g.x = static_cast<int>(std::lround((xy[2 * i] - lo[0]) * scale));
      g.y = static_cast<int>(std::lround((xy[2 * i + 1] - lo[1]) * scale));
    }
    if (m == 0 || !(g == out[m - 1])) out[m++] = g;
  }
  while (m > 1 && out[m - 1] == out[0]) --m;
  return true;
}

using Wide = __int128;

// A place where the sweep stops: a corner, or a point where two edges
// cross, at (x / d, y / d) with d > 0.
struct SweepPoint {
  Wide x, y, d;
};

SweepPoint at(GridPoint g) { return {g.x, g.y, 1}; }

int compare(const SweepPoint& a, const SweepPoint& b) {
  const Wide ax = a.x * b.d, bx = b.x * a.d;
  if (ax != bx) return ax < bx ? -1 : 1;
  const Wide ay = a.y * b.d, by = b.y * a.d;
  return ay < by ? -1 : ay > by ? 1 : 0;
}

bool isCorner(const SweepPoint& p, GridPoint g) { return p.x == Wide(g.x) * p.d && p.y == Wide(g.y) * p.d; }

// 1 when p lies above the edge's line (left of from -> to), -1 below.
int sideOf(const SweptEdge& e, const SweepPoint& p) {
  const Wide v = Wide(e.to.x - e.from.x) * (p.y - Wide(e.from.y) * p.d) -
                 Wide(e.to.y - e.from.y) * (p.x - Wide(e.from.x) * p.d);
  return (v > 0) - (v < 0);
}

// The point where two edges cross inside both.
SweepPoint crossingOf(const SweptEdge& a, const SweptEdge& b) {
  const long long ax = a.to.x - a.from.x, ay = a.to.y - a.from.y;
  const long long bx = b.to.x - b.from.x, by = b.to.y - b.from.y;
  long long d = ax * by - ay * bx;
  const long long t = static_cast<long long>(b.from.x - a.from.x) * by -
                      static_cast<long long>(b.from.y - a.from.y) * bx;
  Wide x = Wide(a.from.x) * d + Wide(t) * ax, y = Wide(a.from.y) * d + Wide(t) * ay;
  if (d < 0) x = -x, y = -y, d = -d;
  return {x, y, d};
}

// A seed for each sweep's priorities, from one drawn at random for the
// process, so that no file can line its edges up in the order of their
// priorities and make the treap below as deep as its edges are many.
unsigned nextSeed() {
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

// The edges across the sweep line from the bottom up, as a treap whose
// nodes are the edges' numbers. The sweep finds its place in it by the side
// of each edge a point lies on, never by weighing edge against edge.
class SweepOrder {
 public:
  explicit SweepOrder(int edges)
      : left_(static_cast<std::size_t>(edges), -1),
        right_(static_cast<std::size_t>(edges), -1),
        priority_(static_cast<std::size_t>(edges)) {
    unsigned state = nextSeed();
    for (unsigned& p : priority_) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      p = state;
    }
  }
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
  int join(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (priority_[a] > priority_[b]) {
      right_[a] = join(right_[a], b);
      return a;
    }
    left_[b] = join(a, left_[b]);
    return b;
  }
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
  void list(int t, std::vector<int>& out) const {
    if (t < 0) return;
    list(left_[t], out);
    out.push_back(t);
    list(right_[t], out);
  }

 private:
  std::vector<int> left_, right_;
  std::vector<unsigned> priority_;
};

bool past(const EdgeMeetings& met, long maxCrossings, long maxLaps) {
  return met.crossings > maxCrossings || met.lapped(maxLaps);
}

SweptEdge edgeOf(const GridPoint* corners, int m, int i) {
  const GridPoint a = corners[i], b = corners[(i + 1) % m];
  return sweptBefore(a, b) ? SweptEdge{a, b} : SweptEdge{b, a};
}

Passage passageAt(const GridPoint* corners, int m, int c) {
  return {corners[(c + m - 1) % m] - corners[c], corners[(c + 1) % m] - corners[c]};
}

// An edge that runs on through a point.
Passage passageAlong(const SweptEdge& e) { return {e.from - e.to, e.to - e.from}; }

EdgeMeetings meetingsOfAllPairs(const GridPoint* corners, int m, long maxCrossings, long maxLaps) {
  EdgeMeetings met;
  if (m == 2) {  // there and back
    met.overlaps = 1;
    return met;
  }
  bool shared = false;  // a point where the outline passes more than once
  // Neighbours run along one another where the outline turns back, and the
  // nearer of their far corners lies on the other.
  for (int c = 0; c < m; ++c) {
    const Passage p = passageAt(corners, m, c);
    if (p.from.x * p.to.y == p.from.y * p.to.x && p.from.x * p.to.x + p.from.y * p.to.y > 0)
      ++met.overlaps, shared = true;
  }
  for (int i = 0; i < m; ++i)
    for (int j = i + 2; j < m - (i == 0); ++j) {
      ++tessellationCounts().sweepSteps;
      const SweptEdge a = edgeOf(corners, m, i), b = edgeOf(corners, m, j);
      const Meeting how = meeting(a, b);
      if (how == kAlong) {
        ++met.overlaps;
        shared = true;
      } else if (how == kCross) {
        // where they cross at a corner, its passages are weighed below
        const bool atCorner = std::any_of(corners, corners + m, [&](GridPoint q) {
          return turn(a.from, a.to, q) == 0 && turn(b.from, b.to, q) == 0;
        });
        met.crossings += !atCorner;
        shared |= atCorner;
      } else if (how == kTouch) {
        shared = true;
      }
      if (past(met, maxCrossings, maxLaps)) return met;
    }
  if (!shared) return met;
  std::vector<Passage> passages;
  Interleavings interleavings;
  for (int k = 0; k < m; ++k) {
    const GridPoint p = corners[k];
    if (std::find(corners, corners + k, p) != corners + k) continue;
    passages.clear();
    for (int i = k; i < m; ++i)
      if (corners[i] == p) passages.push_back(passageAt(corners, m, i));
    for (int i = 0; i < m; ++i)
      if (strictlyInside(edgeOf(corners, m, i), p)) {
        ++met.touches;
        passages.push_back(passageAlong(edgeOf(corners, m, i)));
      }
    if (passages.size() > 1) met.crossings += interleavings.count(passages);
    if (past(met, maxCrossings, maxLaps)) return met;
  }
  return met;
}

// Stops at each corner and at each point where edges cross, in order from
// left to right (from the bottom up at one x). At each, all the edges through
// the point are taken out of the order together and counted there: pairs of
// them that begin to run along one another, edges that run on through a
// corner, and passages that cross; those that go on are put back in their
// order just after it, and an edge that then lies next to another is weighed
// against it for a crossing ahead. The work at a point grows with the edges
// through it, times a logarithm, never with their pairs.
EdgeMeetings sweepMeetings(const GridPoint* corners, int m, long maxCrossings, long maxLaps) {
  const auto size = static_cast<std::size_t>(m);
  std::vector<SweptEdge> edges(size);
  for (int i = 0; i < m; ++i) edges[i] = edgeOf(corners, m, i);
  std::vector<int> sorted(size);
  for (int i = 0; i < m; ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](int a, int b) { return sweptBefore(corners[a], corners[b]); });
  // Crossings ahead, as the pairs of edges that cross there.
  struct Pair {
    int a, b;
  };
  auto crossing = [&](Pair c) { return crossingOf(edges[c.a], edges[c.b]); };
  auto later = [&](Pair c, Pair d) { return compare(crossing(c), crossing(d)) > 0; };
  std::priority_queue<Pair, std::vector<Pair>, decltype(later)> ahead(later);
  SweepOrder order(m);
  int root = -1;
  // Per edge at the current stop: whether it came before the stop and ends
  // there, came before and runs on through it, or begins there.
  enum Role : char { kEnds, kRunsOn, kBegins };
  std::vector<char> role(size);
  std::vector<int> here, going;
  std::vector<Passage> passages;
  Interleavings interleavings;
  EdgeMeetings met;
  auto weigh = [&](int a, int b, const SweepPoint& p) {
    if (a < 0 || b < 0) return;
    ++tessellationCounts().sweepSteps;
    if (meeting(edges[a], edges[b]) == kCross && compare(crossing({a, b}), p) > 0) ahead.push({a, b});
  };
  auto pairs = [](long k) { return k * (k - 1) / 2; };
  int next = 0;  // in `sorted`
  while (next < m || !ahead.empty()) {
    const SweepPoint first = ahead.empty() ? SweepPoint{} : crossing(ahead.top());
    const bool corner = next < m && (ahead.empty() || compare(at(corners[sorted[next]]), first) <= 0);
    const SweepPoint p = corner ? at(corners[sorted[next]]) : first;
    while (!ahead.empty() && compare(crossing(ahead.top()), p) == 0) ahead.pop();
    int lower, through, upper;
    order.split(root, [&](int e) { return sideOf(edges[e], p) > 0; }, lower, through);
    order.split(through, [&](int e) { return sideOf(edges[e], p) == 0; }, through, upper);
    here.clear();
    order.list(through, here);
    passages.clear();
    long runsOn = 0;
    for (int e : here) {
      role[e] = isCorner(p, edges[e].to) ? kEnds : kRunsOn;
      if (role[e] == kRunsOn) ++runsOn, passages.push_back(passageAlong(edges[e]));
    }
    for (; next < m && isCorner(p, corners[sorted[next]]); ++next) {
      const int c = sorted[next];
      passages.push_back(passageAt(corners, m, c));
      for (int e : {c, (c + m - 1) % m})
        if (edges[e].from == corners[c]) {
          role[e] = kBegins;
          here.push_back(e);
        }
    }
    tessellationCounts().sweepSteps += here.size();
    if (corner) met.touches += runsOn;
    // Edges on one line going on from p run along one another from here on,
    // unless both came before it.
    going.clear();
    for (int e : here)
      if (role[e] != kEnds) going.push_back(e);
    std::sort(going.begin(), going.end(), [&](int a, int b) { return below(edges[a], edges[b]); });
    for (std::size_t i = 0, j = 0; i < going.size(); i = j) {
      long old = 0;
      for (j = i; j < going.size() && !below(edges[going[i]], edges[going[j]]); ++j)
        old += role[going[j]] == kRunsOn;
      met.overlaps += pairs(static_cast<long>(j - i)) - pairs(old);
    }
    if (past(met, maxCrossings, maxLaps)) return met;
    if (passages.size() > 1) met.crossings += interleavings.count(passages);
    if (past(met, maxCrossings, maxLaps)) return met;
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
  return met;
}

}  // namespace

bool countMeetings(const double* xy, int n, long maxCrossings, long maxLaps, EdgeMeetings& met) {
  met = {};
  GridPoint few[kPairwiseCorners];
  std::vector<GridPoint> many;
  GridPoint* corners = few;
  if (n > kPairwiseCorners) {
    many.resize(static_cast<std::size_t>(n));
    corners = many.data();
  }
  int m = 0;
  if (!snap(xy, n, corners, m)) return false;
  if (m < 2) return true;
  met = m <= kPairwiseCorners ? meetingsOfAllPairs(corners, m, maxCrossings, maxLaps)
                              : sweepMeetings(corners, m, maxCrossings, maxLaps);
  return true;
}

}  // namespace faceset
