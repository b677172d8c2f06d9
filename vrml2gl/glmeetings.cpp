// The count of the places where the edges of a face's outline meet, made
// before the face goes to the tessellator: a sweep from left to right that
// stops at each corner and at each crossing it finds.
#include <algorithm>
#include <cmath>
#include <vector>

#include "vrml2gl/glsweep.h"

namespace faceset {
namespace {

using namespace sweep;

// Outlines of up to this many corners weigh every pair of edges.
constexpr int kPairwiseCorners = 16;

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

bool past(const EdgeMeetings& met, long maxCrossings, long maxLaps) {
  return met.crossings > maxCrossings || met.lapped(maxLaps);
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

// At each stop of the sweep, counts the pairs of edges through the point
// that begin to run along one another there, the edges that run on through a
// corner, and the passages that cross.
EdgeMeetings sweepMeetings(const GridPoint* corners, int m, long maxCrossings, long maxLaps,
                           unsigned seed) {
  // Per edge at the current stop: whether it came before the stop and runs
  // on through it, or begins there.
  enum Role : char { kRunsOn, kBegins };
  std::vector<char> role(static_cast<std::size_t>(m));
  std::vector<Passage> passages;
  Interleavings interleavings;
  EdgeMeetings met;
  auto pairs = [](long k) { return k * (k - 1) / 2; };
  walk(corners, m, seed, [&](const Stop& stop) {
    const std::vector<int>& going = *stop.going;
    passages.clear();
    long runsOn = 0;
    for (int e : *stop.through) {
      const SweptEdge& edge = stop.edges[e];
      if (isCorner(stop.p, edge.to)) continue;
      role[e] = kRunsOn;
      ++runsOn;
      passages.push_back(passageAlong(edge));
    }
    for (int k = 0; k < stop.cornerCount; ++k) passages.push_back(passageAt(corners, m, stop.corners[k]));
    for (int e : going)
      if (isCorner(stop.p, stop.edges[e].from)) role[e] = kBegins;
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

std::size_t countingBytes(std::size_t corners) {
  // The sweep's own, a role per edge, and passages through a point.
  return corners * (sweep::kBytesPerCorner + 1 + sizeof(Passage));
}

bool snapOutline(const double* xy, int n, GridOutline& out) {
  out.corners.clear();
  out.origin.clear();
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
  for (int i = 0; i < n; ++i) {
    GridPoint g;
    if (std::isfinite(scale)) {
      g.x = static_cast<int>(std::lround((xy[2 * i] - lo[0]) * scale));
      g.y = static_cast<int>(std::lround((xy[2 * i + 1] - lo[1]) * scale));
    }
    if (out.corners.empty() || !(g == out.corners.back())) {
      out.corners.push_back(g);
      out.origin.push_back(i);
    }
  }
  while (out.corners.size() > 1 && out.corners.back() == out.corners.front()) {
    out.corners.pop_back();
    out.origin.pop_back();
  }
  return true;
}

EdgeMeetings countMeetings(const GridOutline& outline, long maxCrossings, long maxLaps, unsigned seed) {
  const GridPoint* corners = outline.corners.data();
  const int m = static_cast<int>(outline.corners.size());
  if (m < 2) return {};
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
