// Triangles of a face too large for the tessellator, made in the sweep that
// counts where its edges meet. Each stretch of the sweep line that lies
// inside the outline (an odd number of edges below it) is a region whose
// part left of the line is not yet covered: a chain of corners that all
// turn away from it, as in the triangulation of a monotone polygon. A corner
// on a region's edge cuts off what it can see of that chain; a corner inside
// a region splits it along a diagonal to the region's last corner; where two
// regions meet at a corner they go on as one until the next corner joins
// them along a diagonal; a region closes where its two edges meet. Each
// corner and crossing costs the regions it touches, so the triangles come in
// n log n with the sorting of the corners.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "vrml2/vrinput.h"
#include "vrml2gl/glsweep.h"

namespace faceset {
namespace {

using namespace sweep;

// The room the sweep gives its stacks and regions before it begins: about
// two cells per vertex, and a region for every few vertices on outlines
// that wind in and out (a comb has one per four).
constexpr std::size_t kCellsPerVertex = 2;
constexpr std::size_t kVerticesPerRegion = 4;
constexpr std::size_t kCellBytes = 2 * sizeof(int);
constexpr std::size_t kRegionBytes = 2 * 2 * sizeof(int) + sizeof(int);

enum Side : signed char { kLower, kUpper };

template <class P>
class Monotone {
 public:
  // Every list is given the room the caller charged (triangulationBytes)
  // before the sweep begins, so that none grows by doubling past it.
  Monotone(const std::vector<P>& corners, std::size_t crossings, OutlineTriangles& out)
      : corners_(corners), out_(out) {
    const std::size_t m = corners.size(), vertices = m + crossings;
    above_.assign(m, -1);
    source_.reserve(vertices);
    crossings_.reserve(crossings);
    cells_.reserve(kCellsPerVertex * vertices);
    regions_.reserve(vertices / kVerticesPerRegion + 1);
    out.corners.reserve(3 * (m + 2 * crossings));
    out.made.reserve(crossings);
  }

  bool operator()(const Stop<P>& stop) {
    const int v = vertexAt(stop);
    const std::vector<int>& through = *stop.through;
    const std::vector<int>& going = *stop.going;
    const int around = stop.below >= 0 ? above_[stop.below] : -1;
    int low = -1, up = -1;  // the regions below and above the edges going on
    if (!through.empty()) {
      if (around >= 0) {
        deliver(around, v, kUpper);
        low = around;
      }
      for (std::size_t i = 0; i + 1 < through.size(); ++i)
        if (above_[through[i]] >= 0) close(above_[through[i]], v);
      up = above_[through.back()];
      if (up >= 0) deliver(up, v, kLower);
      if (going.empty() && (low >= 0) != (up >= 0)) {
        // Cannot be: every point has an even number of edges.
        if (low >= 0) close(low, v);
        if (up >= 0) close(up, v);
        low = up = -1;
      } else if (going.empty() && low >= 0) {
        regions_[low].b = regions_[up].a;
        regions_[low].merged = true;
      }
    } else if (around >= 0 && !going.empty()) {
      low = around;
      up = split(around, v);
    }
    if (stop.below >= 0) above_[stop.below] = low;
    bool inside = low >= 0;
    for (std::size_t i = 0; i + 1 < going.size(); ++i) {
      inside = !inside;
      above_[going[i]] = inside ? startRegion(v) : -1;
    }
    if (!going.empty()) {
      if ((up >= 0) == inside) {  // cannot be, as above
        if (up >= 0) close(up, v);
        up = inside ? -1 : startRegion(v);
      }
      above_[going.back()] = up;
    }
    return true;
  }

  std::size_t vertices() const { return source_.size(); }

 private:
  // Stacks of vertices are cells that never change, so that the two regions
  // a split makes share what lies below their tops.
  struct Cell {
    int vertex, next;
  };
  // The side of the region its upper cells lie on (the bottom one lies on
  // the other, unless it is alone).
  struct Stack {
    int top = -1;
    Side side = kLower;
  };
  // A region, or two that met at the top vertex of both and are joined to
  // the next vertex: a (below) and b (above).
  struct Region {
    Stack a, b;
    bool merged = false;
  };
  static_assert(sizeof(Cell) == kCellBytes && sizeof(Region) == kRegionBytes);

  int vertexAt(const Stop<P>& stop) {
    if (stop.corner) {
      append(source_, stop.corners[0]);
    } else {
      // The point lies on the edge of the lowest number through it.
      const int e = *std::min_element(stop.through->begin(), stop.through->end());
      const int m = static_cast<int>(corners_.size());
      const P& a = corners_[e];
      const P& b = corners_[(e + 1) % m];
      const auto dx = exact(b.x - a.x), dy = exact(b.y - a.y);
      const bool alongX = !((dx.negative() ? -dx : dx) < (dy.negative() ? -dy : dy));
      // How far along, (p - a) / (b - a) on that axis, from exact parts.
      const long double along =
          alongX ? toLongDouble(stop.p->x - mul(exact(a.x), stop.p->d)) / toLongDouble(mul(exact(dx), stop.p->d))
                 : toLongDouble(stop.p->y - mul(exact(a.y), stop.p->d)) / toLongDouble(mul(exact(dy), stop.p->d));
      append(out_.made, {e, static_cast<double>(along)});
      append(crossings_, *stop.p);
      append(source_, ~static_cast<int>(out_.made.size() - 1));
    }
    return static_cast<int>(source_.size() - 1);
  }

  // The turn of three vertices.
  int turnOf(int a, int b, int c) const {
    const int sa = source_[a], sb = source_[b], sc = source_[c];
    if (sa >= 0 && sb >= 0 && sc >= 0) return turn(corners_[sa], corners_[sb], corners_[sc]);
    return turn(pointOf(sa), pointOf(sb), pointOf(sc));
  }
  SweepPoint<P> pointOf(int source) const { return source >= 0 ? at(corners_[source]) : crossings_[~source]; }

  int push(int below, int vertex) {
    append(cells_, {vertex, below});
    return static_cast<int>(cells_.size() - 1);
  }

  // The triangle, turned counter-clockwise on the grid; flat ones cover
  // nothing.
  void emit(int a, int b, int c) {
    const int t = turnOf(a, b, c);
    if (t == 0) return;
    if (t < 0) std::swap(b, c);
    if (out_.corners.capacity() - out_.corners.size() < 3) grow(out_.corners, 3);
    out_.corners.insert(out_.corners.end(), {source_[a], source_[b], source_[c]});
  }

  // v lies across the region from the stack's chain, or closes it: it sees
  // every vertex of the stack.
  void fan(const Stack& s, int v) {
    for (int c = s.top; cells_[c].next >= 0; c = cells_[c].next)
      emit(cells_[cells_[c].next].vertex, cells_[c].vertex, v);
  }

  void add(Stack& s, int v, Side at) {
    if (cells_[s.top].next < 0) {
      s.top = push(s.top, v);
      s.side = at;
      return;
    }
    if (at != s.side) {
      fan(s, v);
      s.top = push(push(-1, cells_[s.top].vertex), v);
      s.side = at;
      return;
    }
    // On the chain's side: cut off the corners it sees past.
    while (cells_[s.top].next >= 0) {
      const int t = cells_[s.top].vertex, u = cells_[cells_[s.top].next].vertex;
      const int o = turnOf(u, t, v);
      if (at == kLower ? o <= 0 : o >= 0) break;
      emit(u, t, v);
      s.top = cells_[s.top].next;
    }
    s.top = push(s.top, v);
  }

  // v ends the region's lower or upper edge, and the region goes on.
  void deliver(int r, int v, Side at) {
    Region& region = regions_[r];
    if (region.merged) {
      // The diagonal to v closes the part on v's side.
      if (at == kUpper) {
        fan(region.b, v);
      } else {
        fan(region.a, v);
        region.a = region.b;
      }
      region.merged = false;
    }
    add(region.a, v, at);
  }

  void close(int r, int v) {
    fan(regions_[r].a, v);
    if (regions_[r].merged) fan(regions_[r].b, v);
  }

  // v lies inside region r: r goes on below it, the region returned above.
  int split(int r, int v) {
    Region below = regions_[r], above;
    if (below.merged) {
      above.a = below.b;
      add(below.a, v, kUpper);
      add(above.a, v, kLower);
      below.merged = false;
    } else {
      // The diagonal goes to the stack's top, the last vertex of the region;
      // the side of its chain keeps the chain, the other starts anew.
      const Stack s = below.a;
      const int last = cells_[s.top].vertex;
      if (cells_[s.top].next < 0) {
        below.a = {push(s.top, v), kUpper};
        above.a = {push(s.top, v), kLower};
      } else if (s.side == kLower) {
        above.a = s;
        add(above.a, v, kLower);
        below.a = {push(push(-1, last), v), kUpper};
      } else {
        add(below.a, v, kUpper);
        above.a = {push(push(-1, last), v), kLower};
      }
    }
    regions_[r] = below;
    append(regions_, above);
    return static_cast<int>(regions_.size() - 1);
  }

  int startRegion(int v) {
    Region r;
    r.a.top = push(-1, v);
    append(regions_, r);
    return static_cast<int>(regions_.size() - 1);
  }

  // Past the room it was given, a list grows by half again, each step
  // charged before it is taken (the old block lives until the new one is
  // filled).
  template <class T>
  void append(std::vector<T>& list, const T& value) {
    if (list.size() == list.capacity()) grow(list, 1);
    list.push_back(value);
  }
  template <class T>
  void grow(std::vector<T>& list, std::size_t more) {
    const std::size_t had = list.capacity(), room = std::max(list.size() + more, had + had / 2 + 16);
    grown_.hold(grownBytes_ + (had + room) * sizeof(T));
    list.reserve(room);
    grownBytes_ += (room - had) * sizeof(T);
    grown_.hold(grownBytes_);
  }

  const std::vector<P>& corners_;
  OutlineTriangles& out_;
  VRBudgetHold grown_;
  std::size_t grownBytes_ = 0;
  std::vector<int> source_;               // per vertex: a kept corner, or ~ a made point
  std::vector<SweepPoint<P>> crossings_;  // per made point
  std::vector<Cell> cells_;
  std::vector<Region> regions_;
  std::vector<int> above_;  // per edge: the region above it, or -1 outside
};

template <class P>
void triangulateOn(const std::vector<P>& corners, std::size_t crossings, OutlineTriangles& out, unsigned seed) {
  const int m = static_cast<int>(corners.size());
  Monotone<P> monotone(corners, crossings, out);
  walk(corners.data(), m, seed, monotone);
}

// The sign of the outline's area, summed in `Sum`.
template <class P, class Sum>
int turnOn(const std::vector<P>& corners) {
  const std::size_t m = corners.size();
  Sum area;
  for (std::size_t i = 0; i < m; ++i) {
    const P& a = corners[i];
    const P& b = corners[(i + 1) % m];
    area = area + mul(exact(a.x), exact(b.y)) - mul(exact(a.y), exact(b.x));
  }
  return area.sign();
}

}  // namespace

void triangulate(const GridOutline& outline, std::size_t crossings, OutlineTriangles& out, unsigned seed) {
  // What a larger face before left is given back: the room is this face's.
  out.corners = {};
  out.made = {};
  if (outline.size() < 3) return;
  if (outline.wide) triangulateOn(outline.wideCorners, crossings, out, seed);
  else triangulateOn(outline.corners, crossings, out, seed);
  // Triangles turn as the outline does.
  if (turnOf(outline) < 0)
    for (std::size_t k = 0; k < out.corners.size(); k += 3) std::swap(out.corners[k + 1], out.corners[k + 2]);
  ++tessellationCounts().swept;
}

int turnOf(const GridOutline& outline) {
  // Products of 125 bits (557 on a wide grid), summed over fewer than 2^31 corners.
  return outline.wide ? turnOn<WideGridPoint, Int<11>>(outline.wideCorners)
                      : turnOn<GridPoint, Int<3>>(outline.corners);
}

std::size_t triangulationBytes(std::size_t corners, std::size_t crossings, bool wide) {
  // The walk's own (a crossing ahead with room to grow), then the room the
  // sweep gives its lists: per corner the region above its edge, per vertex
  // its source and its cells, the regions, and per point made its place and
  // where it lies.
  const std::size_t perCorner = wide ? kBytesPerCorner<WideGridPoint> : kBytesPerCorner<GridPoint>;
  const std::size_t point = wide ? sizeof(SweepPoint<WideGridPoint>) : sizeof(SweepPoint<GridPoint>);
  const std::size_t vertices = corners + crossings;
  return corners * (perCorner + sizeof(int)) + crossings * (kBytesPerCrossingAhead + point) +
         vertices * (sizeof(int) + kCellsPerVertex * kCellBytes) +
         (vertices / kVerticesPerRegion + 1) * kRegionBytes + crossings * sizeof(OutlineTriangles::Made);
}

}  // namespace faceset
