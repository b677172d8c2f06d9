// The count of the places where the edges of a face's outline meet, made
// before the face goes to the tessellator: a sweep from left to right that
// stops at each corner and at each crossing it finds.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "vrml2gl/glsweep.h"

namespace faceset {
namespace {

using namespace sweep;

// Outlines of up to this many corners weigh every pair of edges.
constexpr int kPairwiseCorners = 16;

enum Meeting { kApart, kTouch, kAlong, kCross };

// kAlong: on one line with a stretch in common.
template <class P>
Meeting meeting(const SweptEdge<P>& a, const SweptEdge<P>& b) {
  const int a1 = turn(a.from, a.to, b.from), a2 = turn(a.from, a.to, b.to);
  const int b1 = turn(b.from, b.to, a.from), b2 = turn(b.from, b.to, a.to);
  if (a1 * a2 < 0 && b1 * b2 < 0) return kCross;
  if (a1 * a2 > 0 || b1 * b2 > 0) return kApart;
  if (a1 == 0 && a2 == 0) {
    const P& from = sweptBefore(a.from, b.from) ? b.from : a.from;
    const P& to = sweptBefore(a.to, b.to) ? a.to : b.to;
    return sweptBefore(from, to) ? kAlong : from == to ? kTouch : kApart;
  }
  return kTouch;
}

template <class P>
bool strictlyInside(const SweptEdge<P>& e, const P& p) {
  return turn(e.from, e.to, p) == 0 && sweptBefore(e.from, p) && sweptBefore(p, e.to);
}

// A direction from a point, by its angle from the x axis.
template <class P>
struct Direction {
  decltype(P().x) x, y;
};

template <class P>
Direction<P> towards(const P& a, const P& from) {
  return {a.x - from.x, a.y - from.y};
}

template <class C>
bool negative(const C& v) {
  return v < C(0);
}

template <class P>
bool angleBefore(const Direction<P>& a, const Direction<P>& b) {
  using C = decltype(P().x);
  const bool lowerA = negative(a.y) || (a.y == C(0) && negative(a.x));
  const bool lowerB = negative(b.y) || (b.y == C(0) && negative(b.x));
  return lowerA != lowerB ? lowerB : crossSign(a.x, a.y, b.x, b.y) > 0;
}

// The outline going through a point: the directions it comes from and goes to.
template <class P>
struct Passage {
  Direction<P> from, to;
};

// The pairs of passages through one point that cross there: those whose
// directions interleave round it. Passages that share a direction run along
// one another from there, which the point cannot tell apart from a touch:
// they are not counted (their overlap is). Numbered by their places round
// the point, passages are chords of a circle; each is weighed against the
// chords that begin before it through a count of their ends by place, so
// m passages cost m log m and never their pairs.
template <class P>
class Interleavings {
 public:
  long count(const std::vector<Passage<P>>& passages) {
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
    Direction<P> d;
    int passage;
  };
  struct Chord {
    int from, to;
  };
  std::vector<End> ends_;
  std::vector<Chord> chords_;
  std::vector<int> ended_;
};

bool past(const EdgeMeetings& met, long maxCrossings, long maxLaps) {
  return met.crossings > maxCrossings || met.lapped(maxLaps);
}

template <class P>
Passage<P> passageAt(const P* corners, int m, int c) {
  return {towards(corners[(c + m - 1) % m], corners[c]), towards(corners[(c + 1) % m], corners[c])};
}

// An edge that runs on through a point.
template <class P>
Passage<P> passageAlong(const SweptEdge<P>& e) {
  return {towards(e.from, e.to), towards(e.to, e.from)};
}

template <class P>
EdgeMeetings meetingsOfAllPairs(const P* corners, int m, long maxCrossings, long maxLaps) {
  EdgeMeetings met;
  if (m == 2) {  // there and back
    met.overlaps = 1;
    return met;
  }
  bool shared = false;  // a point where the outline passes more than once
  // Neighbours run along one another where the outline turns back, and the
  // nearer of their far corners lies on the other.
  for (int c = 0; c < m; ++c) {
    const Passage<P> p = passageAt(corners, m, c);
    if (crossSign(p.from.x, p.from.y, p.to.x, p.to.y) == 0 && dotSign(p.from.x, p.from.y, p.to.x, p.to.y) > 0)
      ++met.overlaps, shared = true;
  }
  for (int i = 0; i < m; ++i)
    for (int j = i + 2; j < m - (i == 0); ++j) {
      ++tessellationCounts().sweepSteps;
      const SweptEdge<P> a = edgeOf(corners, m, i), b = edgeOf(corners, m, j);
      const Meeting how = meeting(a, b);
      if (how == kAlong) {
        ++met.overlaps;
        shared = true;
      } else if (how == kCross) {
        // where they cross at a corner, its passages are weighed below
        const bool atCorner = std::any_of(corners, corners + m, [&](const P& q) {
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
  std::vector<Passage<P>> passages;
  Interleavings<P> interleavings;
  for (int k = 0; k < m; ++k) {
    const P& p = corners[k];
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

// At each stop of the sweep, counts the pairs of edges through the point
// that begin to run along one another there, the edges that run on through a
// corner, and the passages that cross.
template <class P>
EdgeMeetings sweepMeetings(const P* corners, int m, long maxCrossings, long maxLaps, unsigned seed) {
  // Per edge at the current stop: whether it came before the stop and runs
  // on through it, or begins there.
  enum Role : char { kRunsOn, kBegins };
  std::vector<char> role(static_cast<std::size_t>(m));
  std::vector<Passage<P>> passages;
  Interleavings<P> interleavings;
  EdgeMeetings met;
  auto pairs = [](long k) { return k * (k - 1) / 2; };
  walk(corners, m, seed, [&](const Stop<P>& stop) {
    const std::vector<int>& going = *stop.going;
    passages.clear();
    long runsOn = 0;
    for (int e : *stop.through) {
      const SweptEdge<P>& edge = stop.edges[e];
      if (isCorner(*stop.p, edge.to)) continue;
      role[e] = kRunsOn;
      ++runsOn;
      passages.push_back(passageAlong(edge));
    }
    for (int k = 0; k < stop.cornerCount; ++k) passages.push_back(passageAt(corners, m, stop.corners[k]));
    for (int e : going)
      if (isCorner(*stop.p, stop.edges[e].from)) role[e] = kBegins;
    if (stop.corner) met.touches += runsOn;
    // Edges on one line going on from p run along one another from here on,
    // unless both came before it.
    for (std::size_t i = 0, j = 0; i < going.size(); i = j) {
      long old = 0;
      for (j = i; j < going.size() && !below(stop.edges[going[i]], stop.edges[going[j]]); ++j)
        old += role[going[j]] == kRunsOn;
      met.overlaps += pairs(static_cast<long>(j - i)) - pairs(old);
    }
    if (past(met, maxCrossings, maxLaps)) return false;
    if (passages.size() > 1) met.crossings += interleavings.count(passages);
    return !past(met, maxCrossings, maxLaps);
  });
  return met;
}

}  // namespace

std::size_t countingBytes(std::size_t corners, bool wide) {
  // The sweep's own, a role per edge, and passages through a point; a wide
  // outline's corners beside.
  return wide ? corners * (sweep::kBytesPerCorner<WideGridPoint> + 1 + sizeof(Passage<WideGridPoint>) +
                           sizeof(WideGridPoint))
              : corners * (sweep::kBytesPerCorner<GridPoint> + 1 + sizeof(Passage<GridPoint>));
}

namespace {

// A float that is not 0 as m 2^e with m odd.
struct Bits {
  long long m = 0;
  int e = 0;
};

Bits bitsOf(float v) {
  const auto u = std::bit_cast<std::uint32_t>(v);
  const int exponent = static_cast<int>(u >> 23 & 0xFF);
  std::uint32_t m = u & 0x7FFFFF;
  int e = -149;  // below 2^-126 the floats are whole numbers of 2^-149
  if (exponent != 0) m |= 0x800000, e = exponent - 150;
  const int zeros = __builtin_ctz(m);
  const Bits b{static_cast<long long>(m >> zeros), e + zeros};
  return u >> 31 ? Bits{-b.m, b.e} : b;
}

// v in steps of 2^step, where v is a whole number of them below 2^128.
Int<5> wideSteps(float v, int step) {
  if (v == 0) return {};
  const Bits b = bitsOf(v);
  Int<5> r(b.m < 0 ? -b.m : b.m);
  int shift = b.e - step;  // below 2^128 in steps of at least 2^-149, so below 2^277
  for (; shift >= 64; shift -= 64) {
    for (int i = 4; i > 0; --i) r.w[i] = r.w[i - 1];
    r.w[0] = 0;
  }
  if (shift > 0) {
    for (int i = 4; i > 0; --i) r.w[i] = r.w[i] << shift | r.w[i - 1] >> (64 - shift);
    r.w[0] <<= shift;
  }
  return b.m < 0 ? -r : r;
}

// Appends a corner unless it repeats the one before.
template <class P>
void keep(std::vector<P>& corners, std::vector<int>& origin, const P& g, int i) {
  if (corners.empty() || !(g == corners.back())) {
    corners.push_back(g);
    origin.push_back(i);
  }
}

template <class P>
void dropLastRepeatingFirst(std::vector<P>& corners, std::vector<int>& origin) {
  while (corners.size() > 1 && corners.back() == corners.front()) {
    corners.pop_back();
    origin.pop_back();
  }
}

}  // namespace

bool snapOutline(const double* xy, int n, GridOutline& out) {
  out.corners.clear();
  out.wideCorners.clear();
  out.origin.clear();
  out.wide = false;
  float lo[2] = {HUGE_VALF, HUGE_VALF}, hi[2] = {-HUGE_VALF, -HUGE_VALF};
  int step = INT_MAX, top = INT_MIN;  // every coordinate is a whole number of 2^step, below 2^top
  for (int i = 0; i < 2 * n; ++i) {
    const auto v = static_cast<float>(xy[i]);
    if (!std::isfinite(v)) return false;
    lo[i % 2] = std::min(lo[i % 2], v);
    hi[i % 2] = std::max(hi[i % 2], v);
    if (v != 0) {
      const Bits b = bitsOf(v);
      step = std::min(step, b.e);
      top = std::max(top, b.e + 64 - __builtin_clzll(static_cast<unsigned long long>(b.m < 0 ? -b.m : b.m)));
    }
  }
  if (step == INT_MAX) step = top = 0;  // every corner at the origin
  out.step = step;
  out.low[0] = lo[0], out.low[1] = lo[1];
  // The tessellator's coordinates lie within about 2^24.
  int exponent = 0;
  std::frexp(std::max(double{hi[0]} - lo[0], double{hi[1]} - lo[1]), &exponent);
  out.scale = 24 - exponent;
  auto corner = [&](int i, int a) { return static_cast<float>(xy[2 * i + a]); };
  if (top - step + 1 <= kNarrowBits) {
    // Each coordinate and its offset from the lowest within 2^62 steps.
    auto steps = [&](float v) {
      if (v == 0) return 0LL;
      const Bits b = bitsOf(v);
      return b.m * (1LL << (b.e - step));
    };
    const long long low[2] = {steps(lo[0]), steps(lo[1])};
    long long most = 0;
    for (int i = 0; i < n; ++i) {
      const GridPoint g{steps(corner(i, 0)) - low[0], steps(corner(i, 1)) - low[1]};
      most = std::max({most, g.x, g.y});
      keep(out.corners, out.origin, g, i);
    }
    out.bits = most == 0 ? 0 : 64 - __builtin_clzll(static_cast<unsigned long long>(most));
    dropLastRepeatingFirst(out.corners, out.origin);
    return true;
  }
  const Int<5> low[2] = {wideSteps(lo[0], step), wideSteps(lo[1], step)};
  int bits = 0;
  for (int i = 0; i < n; ++i) {
    const WideGridPoint g{wideSteps(corner(i, 0), step) - low[0], wideSteps(corner(i, 1), step) - low[1]};
    bits = std::max({bits, bitLength(g.x), bitLength(g.y)});
    keep(out.wideCorners, out.origin, g, i);
  }
  out.bits = bits;
  if (bits <= kNarrowBits) {
    // Far from the origin, but not far across: the narrow grid holds it.
    for (const WideGridPoint& g : out.wideCorners)
      out.corners.push_back({static_cast<long long>(g.x.w[0]), static_cast<long long>(g.y.w[0])});
    out.wideCorners.clear();
  } else {
    out.wide = true;
  }
  dropLastRepeatingFirst(out.corners, out.origin);
  dropLastRepeatingFirst(out.wideCorners, out.origin);
  return true;
}

void tessellatorPoint(const GridOutline& o, std::size_t k, double xy[2]) {
  static_assert(std::numeric_limits<long double>::digits >= 64, "corners of 62 bits are long doubles");
  for (int a = 0; a < 2; ++a) {
    if (!o.wide) {
      const long long v = a == 0 ? o.corners[k].x : o.corners[k].y;
      // The offset, when a double holds it, else the float: low plus the
      // offset, whose sum is the float exactly.
      xy[a] = o.bits <= 53 ? std::ldexp(static_cast<double>(v), o.step + o.scale)
                           : static_cast<double>(std::ldexp(static_cast<long double>(v), o.step) + o.low[a]) *
                                 std::ldexp(1.0, o.scale);
    } else {
      const Int<5>& v = a == 0 ? o.wideCorners[k].x : o.wideCorners[k].y;
      const Int<5> at = v + wideSteps(o.low[a], o.step);  // the float in steps: few bits
      xy[a] = std::ldexp(static_cast<double>(toLongDouble(at)), o.step + o.scale);
    }
  }
}

EdgeMeetings countMeetings(const GridOutline& outline, long maxCrossings, long maxLaps, unsigned seed) {
  const int m = static_cast<int>(outline.size());
  if (m < 2) return {};
  if (outline.wide) {
    const WideGridPoint* corners = outline.wideCorners.data();
    return m <= kPairwiseCorners ? meetingsOfAllPairs(corners, m, maxCrossings, maxLaps)
                                 : sweepMeetings(corners, m, maxCrossings, maxLaps, seed);
  }
  const GridPoint* corners = outline.corners.data();
  return m <= kPairwiseCorners ? meetingsOfAllPairs(corners, m, maxCrossings, maxLaps)
                               : sweepMeetings(corners, m, maxCrossings, maxLaps, seed);
}

bool countMeetings(const double* xy, int n, long maxCrossings, long maxLaps, EdgeMeetings& met,
                   unsigned seed) {
  met = {};
  GridOutline outline;
  if (!snapOutline(xy, n, outline)) return false;
  met = countMeetings(outline, maxCrossings, maxLaps, seed);
  return true;
}

}  // namespace faceset
