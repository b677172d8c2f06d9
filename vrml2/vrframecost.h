// What drawing a frame costs, in triangles: a world's frame is counted at
// load and refused past the limit, and the renderers spend the same counts
// as they draw. A line segment and a point count as one triangle each.
#pragma once
#include <cstddef>
#include <cstdint>

// The triangles a frame may draw grow with the text its worlds read, so that
// worlds that write their shapes out fit whatever their size, while a small
// text that multiplies through DEF and USE or prototypes gets the least: 512
// (a sphere's) for each node statement read, USE included, in the world's
// file, the prototype files it reads and the Inline worlds the frame draws;
// at least 5,000,000 (three million triangles in one mesh, thousands of
// shared spheres), at most 512 for each of the 200,000 shapes a frame may
// hold. A frame of the least takes a few seconds on a software renderer.
constexpr std::uint64_t kLeastFrameTriangles = 5000000;
constexpr std::uint64_t kTrianglesPerNodeRead = 512;
constexpr std::uint64_t kMostFrameTriangles = kTrianglesPerNodeRead * 200000;
// The rule in force, at load and in every frame; tests change it.
inline std::uint64_t leastFrameTriangles = kLeastFrameTriangles;
inline std::uint64_t trianglesPerNodeRead = kTrianglesPerNodeRead;
inline std::uint64_t mostFrameTriangles = kMostFrameTriangles;

// The triangles a frame of worlds that read `nodesRead` node statements may draw.
inline std::uint64_t frameTriangleAllowance(std::uint64_t nodesRead) {
  const std::uint64_t written = trianglesPerNodeRead && nodesRead > mostFrameTriangles / trianglesPerNodeRead
                                    ? mostFrameTriangles
                                    : nodesRead * trianglesPerNodeRead;
  const std::uint64_t allowed = written > leastFrameTriangles ? written : leastFrameTriangles;
  return allowed < mostFrameTriangles ? allowed : mostFrameTriangles;
}

// A software renderer keeps every triangle it was sent and has not yet
// drawn, from a few hundred bytes to several kilobytes each by the part of
// the screen it covers, and the state of each shape drawn with its own
// transform or material, a few kilobytes; it lets that queue grow for as
// long as they come faster than it draws them: small worlds of large
// triangles or of many shapes left it hundreds of megabytes behind within
// one frame. The renderers wait for it to catch up each time they have sent
// this many triangles in a frame since it last did, a shape counting as
// kTrianglesPerShape more. Each wait splits the frame's drawing into one
// more pass over the screen, so the parts are large enough that real parts
// of a few hundred thousand triangles draw in one.
constexpr std::uint64_t kTrianglesAhead = 262144;
constexpr std::uint64_t kTrianglesPerShape = 64;
// Sent since the renderer last caught up in this frame, on the thread that draws.
inline std::uint64_t trianglesAhead = 0;
// Counts triangles sent; true when the renderer is to be waited for now.
inline bool rendererDue(std::uint64_t triangles) {
  trianglesAhead += triangles;
  if (trianglesAhead < kTrianglesAhead) return false;
  trianglesAhead = 0;
  return true;
}

// Counts of a frame add up without wrapping: a hostile world can name more
// than 2^64 of anything.
constexpr std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The primitives' fixed tessellations: 16 slices; 16 stacks for a sphere, 4
// for a side; a disk of 4 rings whose inner one is a fan.
constexpr std::uint64_t kBoxTriangles = 12;
constexpr std::uint64_t kSphereTriangles = 16 * 16 * 2;
constexpr std::uint64_t kSideTriangles = 16 * 4 * 2;
constexpr std::uint64_t kDiskTriangles = 16 + 16 * 3 * 2;
constexpr std::uint64_t kCylinderTriangles = kSideTriangles + 2 * kDiskTriangles;
constexpr std::uint64_t kConeTriangles = kSideTriangles + kDiskTriangles;

// The triangles of faces of `corners` indices in `faces` groups, `singles`
// of which hold one index: n - 2 a group, none for a group of one or two.
inline std::uint64_t trianglesOfFaces(std::uint64_t corners, std::uint64_t faces, std::uint64_t singles) {
  return corners - 2 * faces + singles;
}

// Runs of an index list, each ended by -1 or the list's end: a run of n
// indices counts n - less (none when that is not positive), for less 1 or
// 2. Without branches, so that lists of millions take a few milliseconds:
// the indices less `less` per run, and a run of one given back for 2.
template <class Int>
std::uint64_t runsLess(const Int* index, std::size_t count, std::uint64_t less) {
  const auto in = [&](std::size_t i) -> std::uint32_t { return i < count && index[i] >= 0; };
  if (count == 0) return 0;
  // The first index, then the inner ones beside their neighbours (counted in
  // 32 bits, chunk by chunk, so the loop runs four indices a step), then the
  // last.
  std::uint64_t indices = in(0), runs = in(0), singles = in(0) & (1 - in(1));
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t start = 1; start + 1 < count; start += kChunk) {
    const std::size_t end = count - 1 - start > kChunk ? start + kChunk : count - 1;
    std::uint32_t here = 0, first = 0, alone = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t at = index[i] >= 0, before = index[i - 1] >= 0, after = index[i + 1] >= 0;
      here += at;
      first += at & ~before;
      alone += at & ~before & ~after;
    }
    indices += here;
    runs += first;
    singles += alone;
  }
  if (count > 1) {
    const std::uint64_t last = in(count - 1), starts = last & (1 - in(count - 2));
    indices += last;
    runs += starts;
    singles += starts;
  }
  return less < 2 ? indices - runs : trianglesOfFaces(indices, runs, singles);
}

// Faces: n - 2 triangles each. Polylines: n - 1 segments each.
template <class Int>
std::uint64_t polygonTriangles(const Int* index, std::size_t count) {
  return runsLess(index, count, 2);
}
template <class Int>
std::uint64_t polylineSegments(const Int* index, std::size_t count) {
  return runsLess(index, count, 1);
}

inline std::uint64_t gridTriangles(std::int64_t x, std::int64_t z) {
  return x > 1 && z > 1 ? 2 * static_cast<std::uint64_t>(x - 1) * static_cast<std::uint64_t>(z - 1) : 0;
}

// Sides between spine points and cross-section points, and two caps.
inline std::uint64_t extrusionTriangles(std::int64_t spine, std::int64_t crossSection) {
  if (spine < 2 || crossSection < 2) return 0;
  const auto s = static_cast<std::uint64_t>(spine), c = static_cast<std::uint64_t>(crossSection);
  return 2 * (s - 1) * (c - 1) + (c > 2 ? 2 * (c - 2) : 0);
}
