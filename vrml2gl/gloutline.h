// A face's outline on a grid of whole numbers, where how its edges meet is
// decided exactly: the count of those meetings, which decides whether the
// face is tessellated, and the triangulation of large faces, which works on
// the same corners.
#pragma once
#include <cstddef>
#include <vector>

#include "vrml2gl/glexact.h"

namespace faceset {

// A corner's coordinates are floats, and every float is a whole number of
// steps of 2^-149 and below 2^128: the outline is moved to begin at 0 and
// put on the coarsest grid of steps of a power of two on which each of its
// corners lies exactly, so that corners a float tells apart stay apart and
// every turn of its edges is judged as the floats have it. On most faces the
// corners lie below 2^62 steps: the turn of three corners fits in 128 bits,
// that of points where edges cross in 512. Else they lie below 2^278 (2^128
// across in steps of 2^-149), in five 64-bit words, and the turns fit in 10
// and 40 words.
constexpr int kNarrowBits = 62;
struct GridPoint {
  long long x = 0, y = 0;
  bool operator==(const GridPoint&) const = default;
};
struct WideGridPoint {
  Int<5> x, y;
  bool operator==(const WideGridPoint&) const = default;
};

// The outline on its grid. A corner that repeats the one before it is
// dropped, and so are last corners that repeat the first.
struct GridOutline {
  std::vector<GridPoint> corners;          // on a grid of fewer than 2^62 steps
  std::vector<WideGridPoint> wideCorners;  // or, past that, here
  std::vector<int> origin;                 // per corner kept, its number in the face
  bool wide = false;
  int bits = 0;            // of the largest coordinate on the grid
  int step = 0;            // the grid's step is 2^step
  float low[2] = {0, 0};   // where the grid's 0 lies
  int scale = 0;           // the tessellator's coordinates are floats times 2^scale
  std::size_t size() const { return origin.size(); }
};

// The corners of the n points (x, y pairs), taken as floats, on their grid;
// false when a coordinate is not a number.
bool snapOutline(const double* xy, int n, GridOutline& out);

// Corner k of the outline as the tessellator gets it, which works in
// doubles: its offset from the grid's 0, or the float itself when that
// offset is no double, scaled by a power of two to about 2^24 across, so
// that the tessellator sees exactly the corners the count judged.
void tessellatorPoint(const GridOutline& outline, std::size_t k, double xy[2]);

// 1 when the outline goes round counter-clockwise (its area is positive),
// -1 clockwise, 0 when its area is none.
int turnOf(const GridOutline& outline);

// How the edges of a closed outline meet. Crossings: pairs of edges that
// cross inside both, and pairs of passages of the outline through one point
// (a corner it visits again, or a corner on another edge) whose directions
// interleave round it; passages that meet there without interleaving only
// touch and are not counted. Overlaps: pairs of edges that run along one
// another for a stretch, as the two sides of a bridge of no width do.
// Touches: edges that run on through a point where the outline has a corner.
struct EdgeMeetings {
  long crossings = 0;
  long overlaps = 0;
  long touches = 0;
  // More overlaps or touches than `maxLaps`: an outline that runs along
  // itself too often to be tessellated.
  bool lapped(long maxLaps) const { return overlaps > maxLaps || touches > maxLaps; }
};

// Overlaps, and touches, the tessellator is given per corner of a face. An
// outline that never crosses itself has about one per bridge of no width
// joining a hole to its rim; one that goes round the same points again and
// again has as many as the squares of its laps.
constexpr long kLapsPerCorner = 2;

// Counts the meetings of the outline at a cost that grows with the corners,
// the crossings, and the overlaps and touches found, times a logarithm; many
// edges through one point are weighed together, never pair by pair. The
// count stops once its crossings pass maxCrossings, or its overlaps or its
// touches pass maxLaps; each is exact while within its limits. `seed` shapes
// the sweep's tree (0: one drawn at random) and never the count.
EdgeMeetings countMeetings(const GridOutline& outline, long maxCrossings, long maxLaps,
                           unsigned seed = 0);
// Bytes the count holds per corner of the outline while it runs, with the
// outline's own on a wide grid.
std::size_t countingBytes(std::size_t corners, bool wide = false);
// The same of the n points (x, y pairs); false when a coordinate is not a
// number.
bool countMeetings(const double* xy, int n, long maxCrossings, long maxLaps, EdgeMeetings& met,
                   unsigned seed = 0);

// Outlines of more corners than this are triangulated by a sweep of their
// own: the tessellator's work on a face grows far faster than its corners
// (on a comb or a zigzag of 256 corners it costs a few microseconds per
// corner; of 50,000, a minute).
constexpr int kTessellatorCorners = 256;
// What the tessellator holds per point of a face while it works on it: its
// mesh of vertices, edges and regions, and a record of each point.
constexpr std::size_t kTessellatorBytesPerPoint = 512;

// The triangles that cover where the outline goes round an odd number of
// times, as the tessellator's odd winding rule has it (an edge walked twice,
// as a bridge to a hole is, counts twice), made in one sweep whose work grows
// as n log n with the corners, crossings and touches. Each corner is a kept
// corner's number, or ~k for the k-th point made where edges cross. Every
// triangle turns as the outline does (its area's sign); none is flat.
struct OutlineTriangles {
  struct Made {
    int edge = 0;     // the kept corner the crossed edge starts from
    double t = 0.0;   // how far along that edge, from 0 to 1
  };
  std::vector<int> corners;  // three per triangle
  std::vector<Made> made;
};
// `crossings` is how often the outline crosses itself, as its count found:
// the sweep takes room for as many points made before it begins.
void triangulate(const GridOutline& outline, std::size_t crossings, OutlineTriangles& out, unsigned seed = 0);

// Bytes triangulate holds while it runs, given its outline's corners and
// crossings, besides the three corners per triangle it returns (room for
// corners + 2 * crossings triangles). What it needs past them it charges to
// the world's budget itself.
std::size_t triangulationBytes(std::size_t corners, std::size_t crossings, bool wide = false);

// The work on faces since the program started: faces handed to the
// tessellator, the crossings of edges it resolved, faces too large for it
// triangulated by a sweep of their own, and the edges and pairs of edges the
// sweeps weighed.
struct TessellationCounts {
  unsigned long faces = 0;
  unsigned long crossings = 0;
  unsigned long swept = 0;
  unsigned long sweepSteps = 0;
};
TessellationCounts& tessellationCounts();

}  // namespace faceset
