/*
 * Builds an Extrusion's geometry once into generated coordinate, index and texture-coordinate
 * fields, then hands the node to the indexed face set renderer; it also draws an ElevationGrid
 * directly as triangle strips. extrusion::build places every cross-section at every spine point
 * along computed Z and spine-direction axes, writes the side quads as triangle pairs, and makes
 * caps as a fan, from the face judge's sweep, or through the GLU tessellator. The tessellator
 * callbacks reach the CapWriter through the file-level gCap pointer, which is set for the duration
 * of one build. GLExtrusionProcess::render sizes the output fields before the build, trims them to
 * what was written, and clears them if the build throws.
 */
#include "vrml2gl/glextrusion.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <new>
#include <vector>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrmath.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glfaceset.h"
#include "vrml2gl/glfacerules.h"
#include "vrml2gl/glpace.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"

namespace {

// Sweeps of more points than this are not built: a few thousand values in a
// hostile file would otherwise ask for gigabytes (a build keeps about 100
// bytes per point).
constexpr std::int64_t kMaxSweepPoints = std::int64_t{1} << 20;

// The cap tessellator's state during one build.
struct CapWriter {
  // out is the index list being written, set by the caps lambda for each list; position is the
  // next free entry in it, and capacity is the list's size in entries.
  std::int32_t* out = nullptr;
  int position = 0;
  int capacity = 0;
  GLenum type = 0;
  std::vector<int> buffer;  // the current primitive's vertices, however many
  // Set when the buffer could not grow: nothing may unwind through the
  // tessellator, so the build learns of it afterwards.
  bool outOfMemory = false;

  void triangle(int a, int b, int c) {
    // A triangle takes four entries: three corners and the -1 that closes the face. A triangle
    // that would not fit is dropped rather than written past capacity.
    if (position + 4 > capacity) return;
    out[position++] = a;
    out[position++] = b;
    out[position++] = c;
    out[position++] = -1;
  }
};
// The GLU callbacks here receive no user pointer, so they find the current build's writer through
// this. build sets it, and the Tessellator guard clears it.
CapWriter* gCap = nullptr;

void capBegin(GLenum type) {
  gCap->type = type;
  gCap->buffer.clear();
}
// Each vertex's data is an int index passed as a pointer by the caps lambda; here it is turned
// back into an int.
void capVertex(void* data) {
  try {
    gCap->buffer.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
  } catch (const std::bad_alloc&) {
    gCap->outOfMemory = true;
  }
}
void capEnd() {
  CapWriter& w = *gCap;
  const int* b = w.buffer.data();
  const int n = static_cast<int>(w.buffer.size());
  // Each primitive the tessellator reports is split into separate triangles, as GL would draw
  // them.
  if (w.type == GL_TRIANGLES) {
    for (int k = 0; k + 2 < n; k += 3) w.triangle(b[k], b[k + 1], b[k + 2]);
  } else if (w.type == GL_TRIANGLE_STRIP) {
    for (int k = 0; k + 2 < n; ++k) {
      // Odd triangles of a strip swap their last two corners so that every triangle keeps the
      // first one's winding: the strip 0,1,2,3 gives (0,1,2) and then (1,3,2).
      if (k % 2 == 0) w.triangle(b[k], b[k + 1], b[k + 2]);
      else w.triangle(b[k], b[k + 2], b[k + 1]);
    }
  } else if (w.type == GL_TRIANGLE_FAN) {
    // A fan over 0..4 gives (0,1,2), (0,2,3) and (0,3,4).
    for (int k = 1; k + 1 < n; ++k) w.triangle(b[0], b[k], b[k + 1]);
  }
  w.buffer.clear();
}

Vector3f vec(const float* p) { return Vector3f(p[0], p[1], p[2]); }

// The axis-angle rotation; the axis is used as given.
Vector3f rotate(const Vector3f& v, const Vector3f& a, float angle) {
  // This is the Rodrigues rotation matrix, computed in double and rounded to float per component;
  // an axis that is not of unit length also scales the result.
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  const double x = a.x, y = a.y, z = a.z;
  return Vector3f(
      static_cast<float>((t * x * x + c) * v.x + (t * x * y - s * z) * v.y + (t * x * z + s * y) * v.z),
      static_cast<float>((t * x * y + s * z) * v.x + (t * y * y + c) * v.y + (t * y * z - s * x) * v.z),
      static_cast<float>((t * x * z - s * y) * v.x + (t * y * z + s * x) * v.y + (t * z * z + c) * v.z));
}

// Compares with exact float equality, so -0 matches 0 and a NaN never matches.
bool same(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

namespace extrusion {

// s holds 3*S floats, cs 2*N, scale 2*scaleCount and orientation 4*orientationCount. out needs
// room for S*N points and N+S*N texture coordinates, and capacity entries in each index list. It
// returns the entries written to coordIndex and throws bad_alloc if the cap buffer could not grow.
int build(const float* s, int S, const float* cs, int N, const float* scale, int scaleCount,
          const float* orientation, int orientationCount, bool beginCap, bool endCap,
          Output& out) {
  out.texCoordCount = 0;
  // An empty spine or cross-section writes nothing and leaves texCoordCount at zero.
  if (S < 1 || N < 1) return 0;
  const std::int64_t points = std::int64_t{S} * N;
  auto sp = [&](int i) { return vec(s + 3 * i); };

  // A path is closed when its first and last points are exactly equal, as in a square
  // cross-section of five points whose last point repeats the first.
  const bool spineClosed = S > 1 && same(s, s + 3 * (S - 1), 3);
  const bool crossClosed = N > 1 && same(cs, cs + 2 * (N - 1), 2);
  // The last ring reuses the first only when scale and orientation also match at both ends;
  // otherwise the two end rings can differ in shape.
  const bool loops = spineClosed &&
                     (scaleCount < 2 || same(scale, scale + 2 * (scaleCount - 1), 2)) &&
                     (orientationCount < 2 ||
                      same(orientation, orientation + 4 * (orientationCount - 1), 4));

  // Z axes.
  std::vector<Vector3f> Z(static_cast<std::size_t>(S));
  // A spine of one or two points has no bend from which to take a Z axis.
  bool straight = S < 3;
  if (!straight) {
    std::vector<Vector3f> raw(static_cast<std::size_t>(S));
    auto zAt = [&](int i) {
      Vector3f a, b, r;
      // The ends use their neighbours across the join; these values are kept only when the spine
      // is closed.
      if (i == 0 || i == S - 1) {
        a.difference(sp(1), sp(0));
        b.difference(sp(S - 2), sp(0));
      } else {
        a.difference(sp(i + 1), sp(i));
        b.difference(sp(i - 1), sp(i));
      }
      r.cross(a, b);
      return r;
    };
    // The raw Z at an inner point is the cross product of its forward and backward differences,
    // which is zero where the spine runs straight through that point.
    for (int i = 1; i < S - 1; ++i) raw[i] = zAt(i);
    raw[0] = spineClosed ? zAt(0) : raw[1];
    raw[S - 1] = spineClosed ? zAt(S - 1) : raw[S - 2];
    bool found = false;
    Vector3f previous;
    // A zero Z takes the previous point's Z, and leading zeros take the first one found. A Z
    // pointing more than 90 degrees from the previous one is flipped, so a zigzag in one plane
    // keeps a single side.
    for (int i = 0; i < S; ++i) {
      if (raw[i].length() == 0.0f) {
        if (found) Z[i] = previous;
        continue;
      }
      Vector3f n = raw[i];
      n.normalize();
      if (found && Vector3f::dot(n, previous) < 0.0f) n *= -1.0f;
      if (!found)
        for (int k = 0; k < i; ++k) Z[k] = n;
      Z[i] = n;
      previous = n;
      found = true;
    }
    // A spine with no bend anywhere falls back to the straight case.
    straight = !found;
  }
  if (straight) {
    // This finds the first spine point that differs from the first; if every point is the same, Z
    // stays (0,0,1).
    int other = 1;
    while (other < S && same(s, s + 3 * other, 3)) ++other;
    Vector3f z(0, 0, 1);
    if (other < S) {
      Vector3f y0;
      y0.difference(sp(other), sp(0));
      y0.normalize();
      // Z is (0,0,1) turned by the rotation that takes +Y to the spine direction y0. The axis is Y
      // × y0 = (z, 0, -x), and the angle is acos(y0.y), clamped so rounding cannot leave the range
      // of acos. Straight up needs no turn, and straight down flips Z.
      if (y0.x == 0.0f && y0.y == 1.0f && y0.z == 0.0f) {
        z = Vector3f(0, 0, 1);
      } else if (y0.y == -1.0f) {
        z = Vector3f(0, 0, -1);
      } else {
        Vector3f axis(y0.z, 0, -y0.x);
        axis.normalize();
        z = rotate(Vector3f(0, 0, 1), axis, std::acos(std::max(-1.0f, std::min(1.0f, y0.y))));
      }
    }
    for (Vector3f& v : Z) v = z;
  }

  // The cross-section at every spine point.
  for (int i = 0; i < S; ++i) {
    Vector3f y;
    // Y is the spine direction at the point: a central difference inside, a difference across the
    // join when closed, and a one-sided difference at open ends. A zero length, as for a single
    // point, becomes +Y.
    if (S == 1) y = Vector3f(0, 0, 0);
    else if (i > 0 && i < S - 1) y.difference(sp(i + 1), sp(i - 1));
    else if (spineClosed) y.difference(sp(1), sp(S - 2));
    else if (i == 0) y.difference(sp(1), sp(0));
    else y.difference(sp(S - 1), sp(S - 2));
    if (y.length() == 0.0f) y = Vector3f(0, 1, 0);
    Vector3f z = Z[i], x;
    // X = Y × Z. The points lie in the plane of X and Z through the spine point, with the
    // cross-section's first coordinate along X and its second along Z.
    x.cross(y, z);
    x.normalize();
    y.normalize();
    if (orientationCount > 0) {
      // The index is clamped to the last value given, so one value serves every spine point; with
      // two orientations on a five-point spine, points 1 to 4 use the second.
      const float* o = orientation + 4 * std::min(i, orientationCount - 1);
      if (o[3] != 0.0f) {
        Vector3f axis(o[0], o[1], o[2]);
        x = rotate(x, axis, o[3]);
        y = rotate(y, axis, o[3]);
        z = rotate(z, axis, o[3]);
      }
    }
    float kx = 1.0f, ky = 1.0f;
    if (scaleCount > 0) {
      const float* k = scale + 2 * std::min(i, scaleCount - 1);
      kx = k[0], ky = k[1];
    }
    const Vector3f at = sp(i);
    for (int j = 0; j < N; ++j) {
      const float cx = cs[2 * j] * kx, cz = cs[2 * j + 1] * ky;
      // Points are laid out ring by ring, so cross-section point j at spine point i is entry
      // i*N+j.
      float* p = out.points + 3 * (static_cast<std::size_t>(i) * N + j);
      p[0] = at.x + cx * x.x + cz * z.x;
      p[1] = at.y + cx * x.y + cz * z.y;
      p[2] = at.z + cx * x.z + cz * z.z;
    }
  }

  // Side faces, two triangles per quad, the diagonal alternating.
  auto sides = [&](std::int32_t* list, int base, bool wrap, int& at) {
    for (int i = 0; i + 1 < S; ++i) {
      for (int j = 0; j + 1 < N; ++j) {
        const int r0 = base + i * N;
        const int r1 = (wrap && loops && i + 1 == S - 1) ? base : base + (i + 1) * N;
        const int a = j;
        const int b = (wrap && crossClosed && j + 1 == N - 1) ? 0 : j + 1;
        // A quad needs eight entries; the list stops at the first quad that would not fit.
        if (at + 8 > out.capacity) return;
        int t[6];
        // The diagonal alternates like a checkerboard. When i+j is even, the triangles share the
        // edge r0+a to r1+b; when it is odd, they share r0+b to r1+a.
        if ((i + j) % 2 == 0) {
          const int e[6] = {r0 + a, r1 + b, r1 + a, r0 + a, r0 + b, r1 + b};
          std::copy(e, e + 6, t);
        } else {
          const int e[6] = {r0 + a, r0 + b, r1 + a, r1 + a, r0 + b, r1 + b};
          std::copy(e, e + 6, t);
        }
        for (int q = 0; q < 2; ++q) {
          list[at++] = t[3 * q];
          list[at++] = t[3 * q + 1];
          list[at++] = t[3 * q + 2];
          list[at++] = -1;
        }
      }
    }
  };

  // Deletes the tessellator and clears gCap on every way out of build, including an exception.
  struct Tessellator {
    GLUtesselator* t = gluNewTess();
    ~Tessellator() {
      gCap = nullptr;
      if (t) gluDeleteTess(t);
    }
  } owned;
  GLUtesselator* tess = owned.t;
  CapWriter writer;
  writer.capacity = out.capacity;
  gCap = &writer;
  // If gluNewTess failed, the tessellator path of the caps lambda draws nothing.
  if (tess) {
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&capBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&capVertex));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&capEnd));
  }
  // The last corner of a cap leaves out a repeated closing point: a closed five-point
  // cross-section uses corners 0 to 3, so capLast is 3.
  const int capLast = crossClosed ? N - 2 : N - 1;
  // Caps are made on the corners of the cross-section on the grid, which the
  // count judges. The tessellator draws nothing of an outline whose edges
  // cross, after a search for the crossings that takes minutes on a few
  // thousand random points: such caps are left out before it starts.
  faceset::FaceSpending spending;  // built once: nothing to give back
  faceset::FaceJudge judge(0, spending);
  faceset::GridOutline capOutline;
  faceset::OutlineTriangles swept;  // of a cap too large for the tessellator
  VRBudgetHold capHold;
  bool capsDrawable = false, capsSwept = false, capsFanned = false;
  if ((beginCap || endCap) && capLast >= 0) {
    const int corners = capLast + 1;
    // The cross-section is copied into doubles for snapping; if it does not snap, no cap is drawn.
    const std::vector<double> xy(cs, cs + 2 * corners);
    if (faceset::snapOutline(xy.data(), corners, capOutline)) {
      faceset::EdgeMeetings met;
      // The verdict picks the way caps are made: kSweep uses the sweep's own triangles,
      // kTessellator uses GLU, and kSpent uses a plain fan. kCrosses, kLapped and kLeftOut leave
      // both caps out.
      switch (judge.judge(capOutline, corners, corners > 3, capHold, met)) {
        case faceset::FaceVerdict::kSweep:
          // A sweep that grows too large throws VRWorldTooLarge; the caps are then left out, but
          // the sides are still built.
          try {
            judge.sweep(capOutline, met, swept);
            capsDrawable = capsSwept = true;
          } catch (const VRWorldTooLarge&) {
            faceset::sayLeftOut("Extrusion cap of " + std::to_string(corners) + " points", 0);
          }
          break;
        case faceset::FaceVerdict::kTessellator: capsDrawable = true; break;
        case faceset::FaceVerdict::kCrosses: break;
        case faceset::FaceVerdict::kSpent: capsDrawable = capsFanned = true; break;
        case faceset::FaceVerdict::kLapped:
          std::cerr << "Extrusion cap of " << corners
                    << " points runs along its own edges too often to tell whether it crosses itself: not drawn"
                    << std::endl;
          break;
        case faceset::FaceVerdict::kLeftOut:
          faceset::sayLeftOut("Extrusion cap of " + std::to_string(corners) + " points", 0);
          break;
      }
    }
  }
  // Writes into list from at and advances at. For coordIndex the bases are the first and last
  // rings. For texCoordIndex both bases are 0, so both caps index the first N texture coordinates.
  auto caps = [&](std::int32_t* list, int& at, int beginBase, int endBase) {
    if (!capsDrawable) return;
    writer.out = list;
    writer.position = at;
    if (capsFanned) {
      // The begin cap lists the corners the other way round.
      for (int k = 1; beginCap && k < capLast; ++k)
        writer.triangle(beginBase + capLast, beginBase + capLast - k, beginBase + capLast - k - 1);
      for (int k = 1; endCap && k < capLast; ++k) writer.triangle(endBase, endBase + k, endBase + k + 1);
    } else if (capsSwept) {
      // The triangles turn as the cross-section does: the begin cap, listed
      // the other way round, turns them back.
      const std::vector<int>& c = swept.corners;
      const std::vector<int>& j = capOutline.origin;
      // The sweep's corners are outline positions; origin maps each back to its cross-section
      // index.
      for (std::size_t k = 0; beginCap && k + 2 < c.size(); k += 3)
        writer.triangle(beginBase + j[c[k]], beginBase + j[c[k + 2]], beginBase + j[c[k + 1]]);
      for (std::size_t k = 0; endCap && k + 2 < c.size(); k += 3)
        writer.triangle(endBase + j[c[k]], endBase + j[c[k + 1]], endBase + j[c[k + 2]]);
    } else if (tess) {
      // The begin cap lists the corners the other way round.
      auto data = [&](int base) {
        // Each outline corner travels to capVertex as base plus its cross-section index, carried
        // in the pointer value.
        return [&capOutline, base](std::size_t k) {
          return reinterpret_cast<void*>(static_cast<std::intptr_t>(base + capOutline.origin[k]));
        };
      };
      if (beginCap) judge.tessellate(tess, capOutline, true, nullptr, data(beginBase));
      if (endCap) judge.tessellate(tess, capOutline, false, nullptr, data(endBase));
    }
    at = writer.position;
  };

  int written = 0;
  // coordIndex holds the sides first, then the caps.
  sides(out.coordIndex, 0, true, written);
  caps(out.coordIndex, written, 0, (S - 1) * N);

  // Texture coordinates: the cap's first when a cap is drawn, then the
  // sides' by length along the spine and around the cross-section.
  const bool anyCap = beginCap || endCap;
  // When a cap is drawn, its texture coordinates take the first N entries and the sides'
  // coordinates follow them.
  const int base = anyCap ? N : 0;
  {
    if (anyCap) {
      // The cross-section's bounding box maps x onto s from 0 to 1 and flips the second coordinate
      // into t: for x in [-1,1], x = 0 gives s = 0.5.
      float lo[2] = {cs[0], cs[1]}, hi[2] = {cs[0], cs[1]};
      for (int j = 1; j < N; ++j)
        for (int a = 0; a < 2; ++a) {
          lo[a] = std::min(lo[a], cs[2 * j + a]);
          hi[a] = std::max(hi[a], cs[2 * j + a]);
        }
      for (int j = 0; j < N; ++j) {
        out.texCoords[2 * j] = (cs[2 * j] - lo[0]) / (hi[0] - lo[0]);
        out.texCoords[2 * j + 1] = 1.0f - (cs[2 * j + 1] - lo[1]) / (hi[1] - lo[1]);
      }
    }
    // T is the running length along the spine and U the running length around the cross-section;
    // dividing by the totals makes both run from 0 to 1. A spine at heights 0, 1 and 3 gives t
    // values of 0, 1/3 and 1.
    std::vector<float> T(static_cast<std::size_t>(S), 0.0f), U(static_cast<std::size_t>(N), 0.0f);
    for (int i = 1; i < S; ++i) {
      Vector3f d;
      d.difference(sp(i), sp(i - 1));
      T[i] = T[i - 1] + d.length();
    }
    for (int j = 1; j < N; ++j)
      U[j] = U[j - 1] + std::hypot(cs[2 * j] - cs[2 * j - 2], cs[2 * j + 1] - cs[2 * j - 1]);
    for (int i = 0; i < S; ++i)
      for (int j = 0; j < N; ++j) {
        float* t = out.texCoords + 2 * (base + static_cast<std::size_t>(i) * N + j);
        t[0] = U[j] / U[N - 1];
        t[1] = T[i] / T[S - 1];
      }
    // N cap coordinates, when a cap is drawn, followed by S*N side coordinates.
    out.texCoordCount = base + static_cast<int>(points);
    int texWritten = 0;
    sides(out.texCoordIndex, base, false, texWritten);
    caps(out.texCoordIndex, texWritten, 0, 0);
  }

  // The out-of-memory flag is raised only after both lists are written and the tessellator guard
  // has run; render's Unfinished guard then clears the fields.
  if (writer.outOfMemory) throw std::bad_alloc();
  // render trims both index lists to this count.
  return written;
}

}  // namespace extrusion

void GLExtrusionProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  VRField* existing = node->field("coord", false);
  if (!existing || existing->isDefault()) {
    // Built once; the fields made here mark it done.
    node->field("coord", true);
    auto* spine = dynamic_cast<MFVec3f*>(node->field("spine", false));
    auto* cross = dynamic_cast<MFVec2f*>(node->field("crossSection", false));
    auto* scale = dynamic_cast<MFVec2f*>(node->field("scale", false));
    auto* orientation = dynamic_cast<MFRotation*>(node->field("orientation", false));
    auto* beginCap = dynamic_cast<SFBool*>(node->field("beginCap", false));
    auto* endCap = dynamic_cast<SFBool*>(node->field("endCap", false));
    VRNode* coordNode = faceset::generatedNode(node, "coord", "Coordinate");
    auto* coordIndex = dynamic_cast<MFInt32*>(node->field("coordIndex", true));
    VRNode* texNode = faceset::generatedNode(node, "texCoord", "TextureCoordinate");
    auto* texCoordIndex = dynamic_cast<MFInt32*>(node->field("texCoordIndex", true));
    auto* points = coordNode ? dynamic_cast<MFVec3f*>(coordNode->field("point", true)) : nullptr;
    auto* texCoords = texNode ? dynamic_cast<MFVec2f*>(texNode->field("point", true)) : nullptr;
    const int S = spine ? spine->count() : 0;
    const int N = cross ? cross->count() : 0;
    const std::int64_t sweep = std::int64_t{S} * N;
    // The size is checked before any field is resized.
    if (sweep > kMaxSweepPoints) {
      std::cerr << "Extrusion of " << S << " spine points by " << N
                << " cross-section points is larger than " << kMaxSweepPoints
                << " points: not drawn" << std::endl;
    } else if (points && coordIndex && texCoords && texCoordIndex && sweep > 0) {
      // The index lists get room for ten entries per point, which bounds
      // the sides and both caps; the points and coordinates what they need.
      const int n = static_cast<int>(sweep);
      // A build cut short by memory leaves no half-made lists behind.
      struct Unfinished {
        VRMField* lists[4];
        bool done = false;
        ~Unfinished() {
          if (!done)
            for (VRMField* f : lists) faceset::clear(*f);
        }
      } unfinished{{points, texCoords, coordIndex, texCoordIndex}};
      // The texture coordinates get N more than the points, for the cap entries that come first.
      faceset::resize(*points, n);
      faceset::resize(*texCoords, n + N);
      faceset::resize(*coordIndex, 10 * n);
      faceset::resize(*texCoordIndex, 10 * n);
      extrusion::Output out;
      out.points = points->values();
      out.coordIndex = coordIndex->values();
      out.texCoords = texCoords->values();
      out.texCoordIndex = texCoordIndex->values();
      out.capacity = 10 * n;
      const int written = extrusion::build(
          spine->values(), S, cross->values(), N, scale ? scale->values() : nullptr,
          scale ? scale->count() : 0, orientation ? orientation->values() : nullptr,
          orientation ? orientation->count() : 0, beginCap ? beginCap->value : true,
          endCap ? endCap->value : true, out);
      faceset::resize(*coordIndex, written);
      faceset::resize(*texCoordIndex, written);
      faceset::resize(*texCoords, out.texCoordCount);
      unfinished.done = true;
      // Every generated face is a triangle, so each one is convex.
      if (auto* convex = dynamic_cast<SFBool*>(node->field("convex", true))) convex->value = true;
    }
  }
  // The generated face set is rendered on every draw pass, whether it was built on this call or
  // earlier.
  GLIndexedFaceSetProcess::renderFaceSet(node);
}

void GLElevationGridProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* height = dynamic_cast<MFFloat*>(node->field("height", false));
  auto* ccwField = dynamic_cast<SFBool*>(node->field("ccw", false));
  auto* cpvField = dynamic_cast<SFBool*>(node->field("colorPerVertex", false));
  auto* npvField = dynamic_cast<SFBool*>(node->field("normalPerVertex", false));
  auto* solidField = dynamic_cast<SFBool*>(node->field("solid", false));
  auto* xDimField = dynamic_cast<SFInt32*>(node->field("xDimension", false));
  auto* zDimField = dynamic_cast<SFInt32*>(node->field("zDimension", false));
  auto* xSpacingField = dynamic_cast<SFFloat*>(node->field("xSpacing", false));
  auto* zSpacingField = dynamic_cast<SFFloat*>(node->field("zSpacing", false));
  const int xDim = xDimField ? xDimField->value : 0;
  const int zDim = zDimField ? zDimField->value : 0;
  const float xSpacing = xSpacingField ? xSpacingField->value : 0.0f;
  const float zSpacing = zSpacingField ? zSpacingField->value : 0.0f;
  const int heights = height ? height->count() : 0;
  if (xDim <= 0 || zDim <= 0) return;
  const std::int64_t vertices64 = std::int64_t{xDim} * zDim;
  // The product is taken in 64 bits, so a large xDim times zDim cannot overflow int before the
  // comparison.
  if (heights < vertices64) {
    // Drawing nothing keeps every read inside the heights.
    std::cerr << "We don't have enough heights" << std::endl;
    return;
  }
  // If the triangle spending is refused, nothing is drawn.
  if (!spendTriangles(gridTriangles(xDim, zDim))) return;
  const int vertices = static_cast<int>(vertices64);
  const int cells = (xDim - 1) * (zDim - 1);
  const bool ccw = ccwField ? ccwField->value : true;
  const bool colorPerVertex = cpvField ? cpvField->value : true;
  bool normalPerVertex = npvField ? npvField->value : true;
  VRWorldState* ws = currentWorldState();
  const float* h = height->values();

  auto* colors = dynamic_cast<MFColor*>(
      faceset::arrayOf(dynamic_cast<SFNode*>(node->field("color", false)), "Color", "color"));
  const int colorCount = colors ? colors->count() : 0;
  // Colours are used only when there are enough of them: one per vertex, or one per cell when
  // colorPerVertex is false. Otherwise colour material is turned off.
  const bool colorsUsed = colors && (colorPerVertex ? colorCount >= vertices : colorCount >= cells);
  if (colorsUsed) {
    glstate::diffuseFollowsColour();
    glstate::colourChanged();  // per cell or per vertex
  } else {
    glstate::setEnabled(GL_COLOR_MATERIAL, false);
  }

  auto vertex = [&](int x, int z) {
    return Vector3f(x * xSpacing, h[x + z * xDim], z * zSpacing);
  };
  auto* normals = dynamic_cast<MFVec3f*>(
      faceset::arrayOf(dynamic_cast<SFNode*>(node->field("normal", false)), "Normal", "vector"));
  const int normalCount = normals ? normals->count() : 0;
  const bool normalsGiven =
      normals && (normalPerVertex ? normalCount >= vertices : normalCount >= cells);
  // Without enough given normals, per-vertex normals are made and normalPerVertex is switched to
  // true. They are only computed when there is no world state or it is active; otherwise they stay
  // zero.
  if (!normalsGiven) {
    auto* npv = dynamic_cast<SFBool*>(node->field("normalPerVertex", true));
    VRNode* holder = faceset::generatedNode(node, "normal", "Normal");
    normals = holder ? dynamic_cast<MFVec3f*>(holder->field("vector", true)) : nullptr;
    if (normals && npv) {
      faceset::resize(*normals, vertices);
      float* n = normals->values();
      std::fill(n, n + 3 * static_cast<std::size_t>(vertices), 0.0f);
      if (!ws || ws->active) {
        npv->value = true;
        for (int z = 0; z + 1 < zDim; ++z)
          for (int x = 0; x + 1 < xDim; ++x) {
            Vector3f c;
            // The cell's normal comes from its triangle at corner (x,z), with the corner order
            // chosen by ccw so the normal faces the front.
            if (ccw) c.triangleNormal(vertex(x + 1, z), vertex(x, z), vertex(x, z + 1));
            else c.triangleNormal(vertex(x, z + 1), vertex(x, z), vertex(x + 1, z));
            // A short or zero normal is replaced by straight up.
            if (c.lengthSquared() < 0.5f) c = Vector3f(0, 1, 0);
            // Each cell adds its normal to its four corners, so an inner vertex sums four cells
            // before normalizing.
            for (int v : {x + z * xDim, x + 1 + z * xDim, x + 1 + (z + 1) * xDim, x + (z + 1) * xDim}) {
              n[3 * v] += c.x, n[3 * v + 1] += c.y, n[3 * v + 2] += c.z;
            }
          }
        for (int v = 0; v < vertices; ++v) {
          Vector3f s(n[3 * v], n[3 * v + 1], n[3 * v + 2]);
          s.normalize();
          n[3 * v] = s.x, n[3 * v + 1] = s.y, n[3 * v + 2] = s.z;
        }
      }
      normalPerVertex = npv->value;
    } else {
      normals = nullptr;
    }
  }

  const float* tex = nullptr;
  // Texture coordinates are sent only while texturing is on and 2D textures are enabled. Given
  // coordinates are used when there is one per vertex; otherwise they are generated as x/(xDim-1),
  // so xDim = 5 gives 0, 0.25, 0.5, 0.75 and 1, and a single column gets 0.
  if (ws && ws->texturing && glstate::isEnabled(GL_TEXTURE_2D)) {
    auto* given = dynamic_cast<MFVec2f*>(faceset::arrayOf(
        dynamic_cast<SFNode*>(node->field("texCoord", false)), "TextureCoordinate", "point"));
    if (given && given->count() >= vertices) {
      tex = given->values();
    } else if (VRNode* holder = faceset::generatedNode(node, "texCoord", "TextureCoordinate")) {
      if (auto* made = dynamic_cast<MFVec2f*>(holder->field("point", true))) {
        faceset::resize(*made, vertices);
        float* t = made->values();
        for (int z = 0; z < zDim; ++z)
          for (int x = 0; x < xDim; ++x) {
            t[2 * (x + z * xDim)] = xDim > 1 ? static_cast<float>(x) / (xDim - 1) : 0.0f;
            t[2 * (x + z * xDim) + 1] = zDim > 1 ? static_cast<float>(z) / (zDim - 1) : 0.0f;
          }
        tex = t;
      }
    }
  }

  glFrontFace(ccw ? GL_CCW : GL_CW);
  // A missing solid field counts as solid, and back faces are culled.
  if (!solidField || solidField->value) {
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }

  const float* cv = colorsUsed ? colors->values() : nullptr;
  const float* nv = normals ? normals->values() : nullptr;
  // The grid was counted whole as it was spent for; a grid of more triangles
  // than the driver is let queue goes in parts, as a face set's (glpace.h).
  std::uint64_t sent = 0;
  for (int z = 0; z + 1 < zDim; ++z) {
    // Rows are sent until kTrianglesAhead triangles are queued; then the driver catches up before
    // the next row. Each row adds 2*(xDim-1) triangles.
    if (sent >= kTrianglesAhead) {
      glpace::catchUp();
      sent = 0;
    }
    sent += 2 * static_cast<std::uint64_t>(xDim - 1);
    for (int x = 0; x + 1 < xDim; ++x) {
      const int cell = x + z * (xDim - 1);
      // Each cell is its own four-corner strip, in the order (x,z), (x,z+1), (x+1,z), (x+1,z+1),
      // which draws two triangles.
      glBegin(GL_TRIANGLE_STRIP);
      // Texture coordinates take the place of colours, so per-cell and per-vertex colours are sent
      // only when there is no texture.
      if (!tex && cv && !colorPerVertex) glColor3fv(cv + 3 * cell);
      if (nv && !normalPerVertex) glNormal3fv(nv + 3 * cell);
      const int corner[4][2] = {{x, z}, {x, z + 1}, {x + 1, z}, {x + 1, z + 1}};
      for (const auto& xz : corner) {
        const int v = xz[0] + xz[1] * xDim;
        if (tex) glTexCoord2fv(tex + 2 * v);
        else if (cv && colorPerVertex) glColor3fv(cv + 3 * v);
        if (nv && normalPerVertex) glNormal3fv(nv + 3 * v);
        glVertex3f(xz[0] * xSpacing, h[v], xz[1] * zSpacing);
      }
      glEnd();
    }
  }

  // Leaves the colour white and colour material off for whatever is drawn next.
  if (colorsUsed) {
    glstate::setColour(1, 1, 1);
    glstate::setEnabled(GL_COLOR_MATERIAL, false);
  }
  // While bounds are being collected, every grid vertex is added to the box.
  if (ws && ws->collecting)
    for (int z = 0; z < zDim; ++z)
      for (int x = 0; x < xDim; ++x) accumulateBox(x * xSpacing, h[x + z * xDim], z * zSpacing);
}
