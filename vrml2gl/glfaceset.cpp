#include "vrml2gl/glfaceset.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrmath.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glfacerules.h"
#include "vrml2gl/glpace.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"

namespace faceset {
namespace {

// The lists keep their count and storage protected; these reach them
// through pointers to members named in a derived class.
template <class A>
struct Access : A {
  static void setCount(A& f, int count) {
    if (count > 0) (f.*(&Access::makeRoom))(count);
    f.*(&Access::count_) = count;
  }
};

}  // namespace

void resize(VRMFloat3Array& f, int count) { Access<VRMFloat3Array>::setCount(f, count); }
void resize(VRMFloat2Array& f, int count) { Access<VRMFloat2Array>::setCount(f, count); }
void resize(VRMInt32Array& f, int count) { Access<VRMInt32Array>::setCount(f, count); }

void clear(VRMField& f) {
  struct Count : VRMField {
    static void zero(VRMField& m) { m.*(&Count::count_) = 0; }
  };
  if (f.count() != 0) Count::zero(f);
}

VRField* arrayOf(SFNode* holder, const char* typeName, const char* fieldName) {
  if (!holder || !holder->node()) return nullptr;
  VRNode* n = holder->node()->resolveUse();
  if (n->typeName() != typeName) return nullptr;
  return n->field(fieldName, false);
}

VRNode* generatedNode(VRNode* node, const char* fieldName, const char* typeName) {
  auto* holder = dynamic_cast<SFNode*>(node->field(fieldName, true));
  if (!holder) return nullptr;
  if (!holder->node()) {
    if (!findNodeType(node, typeName)) return nullptr;
    // The field takes its node only from a reader; the node statement is
    // read from a small memory file, so the type is found through the
    // field owner's scopes like any node written there.
    static const std::string name = "qm-generated-node.wrl";
    std::string text = std::string("#VRML V2.0 utf8\n") + typeName + " { }\n";
    pf::putMemoryFile(name, std::vector<unsigned char>(text.begin(), text.end()));
    {
      VRInput in(name);
      if (in.checkHeader()) holder->parse(in);
    }
    pf::removeMemoryFile(name);
    if (!holder->node()) return nullptr;
  }
  VRNode* n = holder->node()->resolveUse();
  return n->typeName() == typeName ? n : nullptr;
}

}  // namespace faceset

using faceset::clear;

void GLIndexedFaceSetData::bind(VRNode* n) {
  node = n;
  color = dynamic_cast<SFNode*>(n->field("color", false));
  coord = dynamic_cast<SFNode*>(n->field("coord", false));
  normal = dynamic_cast<SFNode*>(n->field("normal", false));
  texCoord = dynamic_cast<SFNode*>(n->field("texCoord", false));
  ccw = dynamic_cast<SFBool*>(n->field("ccw", false));
  colorIndex = dynamic_cast<MFInt32*>(n->field("colorIndex", false));
  colorPerVertex = dynamic_cast<SFBool*>(n->field("colorPerVertex", false));
  convex = dynamic_cast<SFBool*>(n->field("convex", false));
  coordIndex = dynamic_cast<MFInt32*>(n->field("coordIndex", false));
  creaseAngle = dynamic_cast<SFFloat*>(n->field("creaseAngle", false));
  normalIndex = dynamic_cast<MFInt32*>(n->field("normalIndex", false));
  normalPerVertex = dynamic_cast<SFBool*>(n->field("normalPerVertex", false));
  solid = dynamic_cast<SFBool*>(n->field("solid", false));
  texCoordIndex = dynamic_cast<MFInt32*>(n->field("texCoordIndex", false));
  colors = dynamic_cast<MFColor*>(faceset::arrayOf(color, "Color", "color"));
  points = dynamic_cast<MFVec3f*>(faceset::arrayOf(coord, "Coordinate", "point"));
  normals = dynamic_cast<MFVec3f*>(faceset::arrayOf(normal, "Normal", "vector"));
  texCoords = dynamic_cast<MFVec2f*>(faceset::arrayOf(texCoord, "TextureCoordinate", "point"));
  cosCreaseAngle = std::cos(creaseAngle ? creaseAngle->value : 0.0f);
}

GLNodeData* GLIndexedFaceSetProcess::createData(VRNode*) { return new GLIndexedFaceSetData; }

namespace {

// Counts of one coordIndex.
struct Faces {
  const VRInt* index = nullptr;
  int entries = 0;   // N
  int faces = 0;     // F: groups holding at least one index
  int corners = 0;   // V: non-negative entries
  int largest = -1;  // M
  int singles = 0;   // groups of one index, which make no triangle
};

// Calls face(first, end) for each face of a coordIndex of n entries: its
// corners run from first up to end, where a -1 or the list's end closes it.
// Empty groups are passed over, and so is a rest of fewer than three entries.
template <class F>
void forEachFace(const VRInt* ci, int n, F&& face) {
  int i = 0;
  while (i < n - 2) {
    int end = i;
    while (end < n && ci[end] >= 0) ++end;
    if (end == i) {
      ++i;
      continue;
    }
    face(i, end);
    i = end + 1;
  }
}

Faces scan(const MFInt32& coordIndex) {
  Faces s;
  s.index = coordIndex.values();
  s.entries = coordIndex.count();
  int run = 0;  // indices of the group being read
  for (int i = 0; i < s.entries; ++i) {
    VRInt k = s.index[i];
    if (k < 0) {
      s.singles += run == 1;
      run = 0;
      continue;
    }
    ++s.corners;
    if (k > s.largest) s.largest = k;
    if (run++ == 0) ++s.faces;
  }
  s.singles += run == 1;
  return s;
}

bool flag(const SFBool* f, bool fallback) { return f ? f->value : fallback; }
int countOf(const VRMField* f) { return f ? f->count() : 0; }

// An index list is usable when it is long enough and every value read
// through it lies in the array: per corner the entries beside the corners,
// per face the first F entries.
bool indexUsable(const MFInt32* list, bool perVertex, const Faces& s, int arrayCount) {
  if (!list || list->count() == 0) return false;
  const VRInt* v = list->values();
  if (perVertex) {
    if (list->count() < s.entries) return false;
    for (int i = 0; i < s.entries; ++i)
      if (s.index[i] >= 0 && (v[i] < 0 || v[i] >= arrayCount)) return false;
  } else {
    if (list->count() < s.faces) return false;
    for (int f = 0; f < s.faces; ++f)
      if (v[f] < 0 || v[f] >= arrayCount) return false;
  }
  return true;
}

const Vector3f& pointAt(const float* p, VRInt k, Vector3f& out) {
  out = Vector3f(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  return out;
}

// Flat normals, one per face, or smooth ones per corner across edges
// sharper than the crease angle. Per-face data are numbered by the faces
// that hold indices, so an empty group never reaches past F.
bool generateNormals(GLIndexedFaceSetData& d, const Faces& s) {
  VRNode* node = d.node;
  const bool smooth = (d.creaseAngle ? d.creaseAngle->value : 0.0f) > 0.015f;
  auto* perVertex = dynamic_cast<SFBool*>(node->field("normalPerVertex", true));
  VRNode* holder = faceset::generatedNode(node, "normal", "Normal");
  if (!perVertex || !holder) return false;
  auto* normals = dynamic_cast<MFVec3f*>(holder->field("vector", true));
  if (!normals) return false;
  d.normalPerVertex = perVertex;
  d.normal = dynamic_cast<SFNode*>(node->field("normal", false));
  d.normals = normals;

  const bool ccw = flag(d.ccw, true);
  const float* p = d.points->values();
  const int N = s.entries;
  const VRInt* ci = s.index;
  // The buffers below, charged while they live.
  const VRBudgetHold buffers(
      static_cast<std::size_t>(s.faces) * sizeof(Vector3f) +
      (smooth ? (static_cast<std::size_t>(s.largest) + 2) * 2 * sizeof(int) + s.corners * sizeof(int) : 0));
  std::vector<Vector3f> faceNormal(static_cast<std::size_t>(s.faces), Vector3f(0, 0, 0));
  constexpr int kMaxFacesPerPoint = 16;
  // Faces per point, the first 16 in list order, packed by point.
  std::vector<int> start;
  std::vector<int> faceOf;
  if (smooth) start.assign(static_cast<std::size_t>(s.largest) + 2, 0);

  for (int pass = 0; pass < (smooth ? 2 : 1); ++pass) {
    std::vector<int> fill;
    if (pass == 1) {
      for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
      faceOf.assign(static_cast<std::size_t>(start.back()), -1);
      fill.assign(start.begin(), start.end() - 1);
    }
    int f = 0;
    forEachFace(ci, N, [&](int i, int end) {
      if (pass == 0 && ci[i] >= 0 && ci[i + 1] >= 0 && ci[i + 2] >= 0) {
        Vector3f a, b, c, n;
        pointAt(p, ci[i], a);
        pointAt(p, ci[i + 1], b);
        pointAt(p, ci[i + 2], c);
        if (ccw) n.triangleNormal(a, b, c);
        else n.triangleNormal(c, b, a);
        if (n.lengthSquared() < 0.5f) n = Vector3f(0, 1, 0);
        faceNormal[f] = n;
      }
      if (smooth) {
        for (int j = i; j < end; ++j) {
          int k = ci[j];
          if (pass == 0) {
            if (start[k + 1] < kMaxFacesPerPoint) ++start[k + 1];
          } else if (fill[k] < start[k + 1]) {
            faceOf[fill[k]++] = f;
          }
        }
      }
      ++f;
    });
  }

  if (!smooth) {
    faceset::resize(*normals, s.faces);
    for (int f = 0; f < s.faces; ++f) {
      float* n = normals->values() + 3 * f;
      n[0] = faceNormal[f].x, n[1] = faceNormal[f].y, n[2] = faceNormal[f].z;
    }
    perVertex->value = false;
    return true;
  }
  faceset::resize(*normals, s.corners);
  perVertex->value = true;
  const float cosCrease = d.cosCreaseAngle;
  float* out = normals->values();
  int c = 0, f = 0;
  for (int i = 0; i < N;) {
    int end = i;
    while (end < N && ci[end] >= 0) ++end;
    if (end == i) {
      ++i;
      continue;
    }
    const Vector3f& own = faceNormal[f];
    for (int j = i; j < end; ++j, ++c) {
      Vector3f sum = own;
      int k = ci[j];
      for (int e = start[k]; e < start[k + 1]; ++e) {
        int other = faceOf[e];
        if (other < 0 || other == f) continue;
        if (Vector3f::dot(own, faceNormal[other]) > cosCrease) sum += faceNormal[other];
      }
      sum.normalize();
      out[3 * c] = sum.x, out[3 * c + 1] = sum.y, out[3 * c + 2] = sum.z;
    }
    ++f;
    i = end + 1;
  }
  return true;
}

// Coordinates from the box of the used points: s along its longest side,
// t along the next, both in units of the longest side.
bool generateTexCoords(GLIndexedFaceSetData& d, const Faces& s) {
  VRNode* holder = faceset::generatedNode(d.node, "texCoord", "TextureCoordinate");
  if (!holder) return false;
  auto* tc = dynamic_cast<MFVec2f*>(holder->field("point", true));
  if (!tc) return false;
  d.texCoord = dynamic_cast<SFNode*>(d.node->field("texCoord", false));
  d.texCoords = tc;
  faceset::resize(*tc, s.largest + 1);
  const float* p = d.points->values();
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f}, size[3];
  for (int i = 0; i < s.entries; ++i) {
    VRInt k = s.index[i];
    if (k < 0) continue;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[3 * k + a]);
      hi[a] = std::max(hi[a], p[3 * k + a]);
    }
  }
  for (int a = 0; a < 3; ++a) size[a] = std::max(hi[a] - lo[a], 1e-6f);
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return size[a] > size[b]; });
  const int S = order[0], T = order[1];
  float* out = tc->values();
  for (int i = 0; i < s.entries; ++i) {
    VRInt k = s.index[i];
    if (k < 0) continue;
    out[2 * k] = (p[3 * k + S] - lo[S]) / size[S];
    out[2 * k + 1] = (p[3 * k + T] - lo[T]) / size[S];
  }
  return true;
}

// What one vertex sends.
struct VertexRecord {
  const float* point = nullptr;
  const float* normal = nullptr;
  const float* color = nullptr;
  const float* texCoord = nullptr;
};

// What each point made where edges cross carries in this frame: what the
// corners (`record` of a coordIndex position and corner number) and the
// points made before it that it was made from carry, weighed; its normal
// is made whole again.
template <class Record>
void weighMade(const FaceSetTriangles& t, const Record& record) {
  for (std::size_t m = 0; m < t.madeFrom.size(); ++m) {
    const FaceSetTriangles::MadeFrom& f = t.madeFrom[m];
    float* out = &t.madeData[8 * m];
    std::fill(out, out + 8, 0.0f);
    for (int k = 0; k < 4; ++k) {
      if (f.weight[k] == 0) continue;
      const float* from[3];
      if (f.from[k] >= 0) {
        const VertexRecord r = record(f.face + f.from[k], f.faceCorner + f.from[k], -1);
        from[0] = r.normal, from[1] = r.color, from[2] = r.texCoord;
      } else {
        const float* made = &t.madeData[8 * static_cast<std::size_t>(~f.from[k])];
        from[0] = made, from[1] = made + 3, from[2] = made + 6;
      }
      for (int a = 0; a < 8; ++a) {
        const float* v = from[a < 3 ? 0 : a < 6 ? 1 : 2];
        if (v) out[a] += f.weight[k] * v[a < 3 ? a : a < 6 ? a - 3 : a - 6];
      }
    }
    const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (length > 0)
      for (int a = 0; a < 3; ++a) out[a] /= length;
  }
}

inline void sendVertex(const VertexRecord& r) {
  if (r.normal) glNormal3fv(r.normal);
  if (r.color) glColor3fv(r.color);
  if (r.texCoord) glTexCoord2fv(r.texCoord);
  glVertex3fv(r.point);
}

// Crossings of edges the tessellator may resolve in one face set; a face
// past them is drawn as a fan. Each crossing costs the tessellator tens of
// microseconds, and a face of a few thousand random corners has hundreds of
// thousands of them.
constexpr int kMaxCrossings = 1000;

template <class T>
void keepRoom(FaceSetTriangles& t, std::vector<T>& list, std::size_t more);

// One face through the tessellator, on the corners of its outline on the grid.
struct TessBuild {
  FaceSetTriangles* out = nullptr;
  const VRInt* coordIndex = nullptr;
  const float* points = nullptr;
  int face = 0, faceCorner = 0;  // the face's first coordIndex position and corner number
  std::deque<FaceSetTriangles::Corner> records;  // stable while the face is built
  std::size_t primitiveStart = 0;
  // Set by a callback that ran out of memory, or past the world's budget:
  // nothing may unwind through the tessellator, so the face set learns of it
  // once the polygon is done.
  bool outOfMemory = false;
  bool pastBudget = false;

  const float* pointOf(const FaceSetTriangles::Corner& c) const {
    return c.made < 0 ? points + 3 * coordIndex[c.position]
                      : &out->madePoints[3 * static_cast<std::size_t>(c.made)];
  }
};

void GLAPIENTRY tessBegin(GLenum, void* build) {
  auto* b = static_cast<TessBuild*>(build);
  b->primitiveStart = b->out->corners.size();
}
void GLAPIENTRY tessVertex(void* data, void* build) {
  auto* b = static_cast<TessBuild*>(build);
  if (b->outOfMemory || b->pastBudget) return;
  try {
    keepRoom(*b->out, b->out->corners, 1);
    b->out->corners.push_back(*static_cast<const FaceSetTriangles::Corner*>(data));
  } catch (const VRWorldTooLarge&) {
    b->pastBudget = true;
  } catch (const std::bad_alloc&) {
    b->outOfMemory = true;
  }
}
void GLAPIENTRY tessEnd(void* build) {
  // With an edge-flag callback only separate triangles come; corners short
  // of a whole last triangle are dropped.
  auto* b = static_cast<TessBuild*>(build);
  std::vector<FaceSetTriangles::Corner>& c = b->out->corners;
  c.resize(b->primitiveStart + (c.size() - b->primitiveStart) / 3 * 3);
}
void GLAPIENTRY tessEdgeFlag(GLboolean, void*) {}
// A point where edges cross (or corners meet) lies, and carries what it
// carries, where the weights put it between the points it was made from
// (the tessellator sees the outline on the grid, not in space).
void GLAPIENTRY tessCombine(GLdouble[3], void* from[4], GLfloat weight[4], void** made, void* build) {
  auto* b = static_cast<TessBuild*>(build);
  ++faceset::tessellationCounts().crossings;
  FaceSetTriangles::Corner c;
  FaceSetTriangles::MadeFrom carried;
  carried.face = b->face;
  carried.faceCorner = b->faceCorner;
  double xyz[3] = {0, 0, 0};
  bool first = true;
  for (int i = 0; i < 4; ++i)
    if (from[i]) {
      const auto& source = *static_cast<const FaceSetTriangles::Corner*>(from[i]);
      if (first) c = source, first = false;
      const float* p = b->pointOf(source);
      for (int a = 0; a < 3; ++a) xyz[a] += weight[i] * double{p[a]};
      carried.from[i] = source.made < 0 ? source.position - b->face : ~source.made;
      carried.weight[i] = weight[i];
    }
  std::vector<float>& p = b->out->madePoints;
  c.made = static_cast<int>(p.size() / 3);
  try {
    keepRoom(*b->out, b->out->madeFrom, 1);
    keepRoom(*b->out, p, 3);
    b->out->madeFrom.push_back(carried);
    p.insert(p.end(), {static_cast<float>(xyz[0]), static_cast<float>(xyz[1]), static_cast<float>(xyz[2])});
    b->records.push_back(c);
    *made = &b->records.back();
  } catch (const std::exception& e) {
    (dynamic_cast<const VRWorldTooLarge*>(&e) ? b->pastBudget : b->outOfMemory) = true;
    p.resize(static_cast<std::size_t>(c.made) * 3);
    b->out->madeFrom.resize(static_cast<std::size_t>(c.made));
    *made = from[0];  // some corner's data, for what is drawn of no use
  }
}
void GLAPIENTRY tessError(GLenum, void*) {}

GLUtesselator* tessellator() {
  static GLUtesselator* t = [] {
    GLUtesselator* made = gluNewTess();
    if (made) {
      gluTessCallback(made, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&tessBegin));
      gluTessCallback(made, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&tessVertex));
      gluTessCallback(made, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&tessEnd));
      gluTessCallback(made, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&tessEdgeFlag));
      gluTessCallback(made, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&tessCombine));
      gluTessCallback(made, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&tessError));
    }
    return made;
  }();
  return t;
}

// The axis of the largest part of a normal, z before x before y.
int largestAxis(const double n[3]) {
  int axis = 2;
  if (std::fabs(n[0]) > std::fabs(n[axis])) axis = 0;
  if (std::fabs(n[1]) > std::fabs(n[axis])) axis = 1;
  return axis;
}

// The normal of the largest triangle that the two corners farthest apart
// along the face's widest axis make with a third: it lies across the plane
// of a flat face whatever its outline's turns (none when the corners lie on
// one line).
void widestTriangleNormal(const VRInt* ci, int from, int to, const float* P, double n[3]) {
  int first[3] = {from, from, from}, last[3] = {from, from, from};
  for (int j = from; j < to; ++j)
    for (int a = 0; a < 3; ++a) {
      if (P[3 * ci[j] + a] < P[3 * ci[first[a]] + a]) first[a] = j;
      if (P[3 * ci[j] + a] > P[3 * ci[last[a]] + a]) last[a] = j;
    }
  int wide = 0;
  double extent = -1;
  for (int a = 0; a < 3; ++a) {
    const double e = double{P[3 * ci[last[a]] + a]} - P[3 * ci[first[a]] + a];
    if (e > extent) extent = e, wide = a;
  }
  const float* a = P + 3 * ci[first[wide]];
  const float* b = P + 3 * ci[last[wide]];
  const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
  double largest = 0;
  n[0] = n[1] = n[2] = 0;
  for (int j = from; j < to; ++j) {
    const float* c = P + 3 * ci[j];
    const double v[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double size = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    if (size > largest) largest = size, n[0] = w[0], n[1] = w[1], n[2] = w[2];
  }
}

// The axis a face (coordIndex positions from .. to - 1) is laid flat along:
// the largest part of the sum of its corners' normals, or, when that sum is
// too small to tell from its rounding (a figure-eight whose lobes cancel has
// none), of the normal of its widest triangle.
int flatAxis(const VRInt* ci, int from, int to, const float* P) {
  double n[3] = {0, 0, 0}, size[3] = {0, 0, 0};
  for (int j = from; j < to; ++j) {
    const float* a = P + 3 * ci[j];
    const float* b = P + 3 * ci[j + 1 < to ? j + 1 : from];
    const double term[3] = {(double{a[1]} - b[1]) * (double{a[2]} + b[2]),
                            (double{a[2]} - b[2]) * (double{a[0]} + b[0]),
                            (double{a[0]} - b[0]) * (double{a[1]} + b[1])};
    for (int k = 0; k < 3; ++k) n[k] += term[k], size[k] += std::fabs(term[k]);
  }
  // Each term is off by at most three units of its last place, and the sum
  // by one more per term.
  const double rounding = (to - from + 4) * std::ldexp(1.0, -52) * std::max({size[0], size[1], size[2]});
  if (std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])}) <= rounding)
    widestTriangleNormal(ci, from, to, P, n);
  return largestAxis(n);
}

// The corners of one face (coordIndex positions from .. to - 1) projected
// on the plane the face is most nearly in; false when a coordinate is not a
// number.
bool project(const VRInt* ci, int from, int to, const float* P, std::vector<double>& xy) {
  const int drop = flatAxis(ci, from, to, P);
  const int x = drop == 0 ? 1 : 0, y = drop == 2 ? 1 : 2;
  xy.clear();
  for (int j = from; j < to; ++j) {
    const float* p = P + 3 * ci[j];
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    xy.push_back(p[x]);
    xy.push_back(p[y]);
  }
  return true;
}

void buildTriangles(FaceSetTriangles& t, const Faces& s, const float* P, std::size_t pointFloats);

// What a face set's kept triangles hold: the record and its lists.
std::size_t keptBytes(const FaceSetTriangles& t) {
  return sizeof(FaceSetTriangles) + t.coordIndex.capacity() * sizeof(VRInt) +
         t.points.capacity() * sizeof(float) + t.faceStart.capacity() * sizeof(int) +
         t.corners.capacity() * sizeof(FaceSetTriangles::Corner) + t.madePoints.capacity() * sizeof(float) +
         t.madeFrom.capacity() * sizeof(FaceSetTriangles::MadeFrom) + t.madeData.capacity() * sizeof(float);
}

// Charges what the kept triangles hold beyond what was charged, or gives
// back what they no longer hold.
void chargeKept(FaceSetTriangles& t) {
  const std::size_t bytes = keptBytes(t);
  if (bytes > t.charged) VRLoadBudget::charge(bytes - t.charged);
  else VRLoadBudget::release(t.charged - bytes);
  t.charged = bytes;
}

// Room for `more` elements in a kept list, its growth charged before it is
// made.
template <class T>
void keepRoom(FaceSetTriangles& t, std::vector<T>& list, std::size_t more) {
  const std::size_t need = list.size() + more;
  if (need <= list.capacity()) return;
  const std::size_t had = list.capacity(), grown = std::max(need, had + had / 2);
  // The old block lives until the new one holds its elements.
  VRLoadBudget::charge(grown * sizeof(T));
  try {
    list.reserve(grown);
  } catch (...) {
    VRLoadBudget::release(grown * sizeof(T));
    throw;
  }
  VRLoadBudget::release(had * sizeof(T));
  t.charged += (grown - had) * sizeof(T);
}

// The triangles of every face, walked as the draw walks them: kept from an
// earlier frame when coordIndex and the points are unchanged, else made anew.
// Faces of three corners are their own triangle; a face that crosses itself
// too often, or runs along its own edges more than kLapsPerCorner times per
// corner, is drawn as a fan. What is kept is charged while it is kept, as
// much as its lists hold.
const FaceSetTriangles& trianglesOf(GLIndexedFaceSetData& d, const Faces& s, const float* P,
                                    int pointCount) {
  if (!d.triangles) {
    VRLoadBudget::charge(sizeof(FaceSetTriangles));
    d.triangles = std::make_unique<FaceSetTriangles>();
    d.triangles->charged = sizeof(FaceSetTriangles);
  }
  FaceSetTriangles& t = *d.triangles;
  const std::size_t pointFloats = 3 * static_cast<std::size_t>(pointCount);
  if (!t.faceStart.empty() && t.coordIndex.size() == static_cast<std::size_t>(s.entries) &&
      t.points.size() == pointFloats &&
      std::memcmp(t.coordIndex.data(), s.index, s.entries * sizeof(VRInt)) == 0 &&
      std::memcmp(t.points.data(), P, pointFloats * sizeof(float)) == 0)
    return t;
  t.faceStart.clear();  // no triangles until they are whole
  try {
    buildTriangles(t, s, P, pointFloats);
  } catch (...) {
    t.faceStart.clear();
    throw;
  }
  return t;
}

// How one face becomes triangles.
enum class FaceWay { kFan, kTessellator, kSweep, kLeftOut };

void buildTriangles(FaceSetTriangles& t, const Faces& s, const float* P, std::size_t pointFloats) {
  t.coordIndex.clear();
  t.points.clear();
  t.corners.clear();
  t.madePoints.clear();
  t.madeFrom.clear();
  t.madeData.clear();
  keepRoom(t, t.coordIndex, static_cast<std::size_t>(s.entries));
  keepRoom(t, t.points, pointFloats);
  keepRoom(t, t.faceStart, static_cast<std::size_t>(s.faces) + 1);
  // n - 2 triangles a face; faces whose edges cross make more.
  keepRoom(t, t.corners, 3 * trianglesOfFaces(s.corners, s.faces, s.singles));
  t.coordIndex.assign(s.index, s.index + s.entries);
  t.points.assign(P, P + pointFloats);

  GLUtesselator* tess = tessellator();
  faceset::FaceJudge judge(kMaxCrossings, t.spent);
  faceset::FaceTally fanned, leftOut;
  std::vector<double> xy;
  faceset::GridOutline outline;
  faceset::OutlineTriangles swept;
  const VRInt* ci = s.index;
  const int N = s.entries;
  int c = 0;  // the face's first corner number
  forEachFace(ci, N, [&](int i, int end) {
    t.faceStart.push_back(static_cast<int>(t.corners.size()));
    const int n = end - i;
    FaceWay way = FaceWay::kFan;
    faceset::EdgeMeetings met;
    VRBudgetHold held;
    // A corner that is not a number leaves no shape to tessellate.
    if (n != 3 && project(ci, i, end, P, xy) && faceset::snapOutline(xy.data(), n, outline)) {
      switch (judge.judge(outline, n, true, held, met)) {
        case faceset::FaceVerdict::kTessellator: way = tess ? FaceWay::kTessellator : FaceWay::kFan; break;
        case faceset::FaceVerdict::kSweep: way = FaceWay::kSweep; break;
        case faceset::FaceVerdict::kCrosses:
        case faceset::FaceVerdict::kLapped: fanned.add(n); break;
        case faceset::FaceVerdict::kSpent: break;
        case faceset::FaceVerdict::kLeftOut:
          way = FaceWay::kLeftOut;
          leftOut.add(n);
          break;
      }
    }
    const std::size_t m = outline.size();
    if (way == FaceWay::kFan) {
      if (n >= 3) keepRoom(t, t.corners, 3 * static_cast<std::size_t>(n - 2));
      for (int v = 1; v + 1 < n; ++v)
        for (int k : {0, v, v + 1}) t.corners.push_back({i + k, -1});
    } else if (way == FaceWay::kSweep) {
      judge.sweep(outline, met, swept);
      keepRoom(t, t.corners, swept.corners.size());
      keepRoom(t, t.madePoints, 3 * swept.made.size());
      keepRoom(t, t.madeFrom, swept.made.size());
      const std::size_t firstMade = t.madePoints.size() / 3;
      for (const faceset::OutlineTriangles::Made& made : swept.made) {
        const int from = outline.origin[made.edge], to = outline.origin[(made.edge + 1) % m];
        const float* a = P + 3 * ci[i + from];
        const float* b = P + 3 * ci[i + to];
        for (int k = 0; k < 3; ++k)
          t.madePoints.push_back(static_cast<float>(a[k] + made.t * (double{b[k]} - a[k])));
        // It carries what its edge carries there.
        FaceSetTriangles::MadeFrom carried;
        carried.face = i;
        carried.faceCorner = c;
        carried.from[0] = from, carried.from[1] = to;
        carried.weight[0] = static_cast<float>(1 - made.t), carried.weight[1] = static_cast<float>(made.t);
        t.madeFrom.push_back(carried);
      }
      for (int corner : swept.corners) {
        if (corner >= 0) {
          t.corners.push_back({i + outline.origin[corner], -1});
        } else {
          const int edge = swept.made[~corner].edge;
          t.corners.push_back({i + outline.origin[edge], static_cast<int>(firstMade) + ~corner});
        }
      }
    } else if (way == FaceWay::kTessellator) {
      ++faceset::tessellationCounts().faces;
      TessBuild build;
      build.out = &t;
      build.coordIndex = ci;
      build.points = P;
      build.face = i;
      build.faceCorner = c;
      for (std::size_t k = 0; k < m; ++k) build.records.push_back({i + outline.origin[k], -1});
      // Room for the triangles of the corners and of the crossings counted;
      // the tessellator's callbacks charge what they make beyond it before
      // they take it.
      const auto made = static_cast<std::size_t>(met.crossings);
      keepRoom(t, t.corners, m >= 3 ? 3 * (m - 2 + 2 * made) : 0);
      keepRoom(t, t.madePoints, 3 * made);
      keepRoom(t, t.madeFrom, made);
      judge.tessellate(tess, outline, false, &build, [&](std::size_t k) { return &build.records[k]; });
      if (build.outOfMemory) throw std::bad_alloc();
      if (build.pastBudget) VRLoadBudget::exceeded();
    }
    c += n;
  });
  t.faceStart.push_back(static_cast<int>(t.corners.size()));
  // Lists grown by half again for many faces give back what they have over.
  if (t.corners.capacity() - t.corners.size() > t.corners.size() / 4) t.corners.shrink_to_fit();
  if (t.madePoints.capacity() - t.madePoints.size() > t.madePoints.size() / 4) t.madePoints.shrink_to_fit();
  if (t.madeFrom.capacity() - t.madeFrom.size() > t.madeFrom.size() / 4) t.madeFrom.shrink_to_fit();
  // What the made points carry, weighed anew each frame.
  keepRoom(t, t.madeData, 8 * t.madeFrom.size());
  t.madeData.resize(8 * t.madeFrom.size());
  chargeKept(t);
  if (fanned.faces > 0 && !t.reported) {
    t.reported = true;
    faceset::sayFanned(fanned);
  }
  if (leftOut.faces > 0 && !t.reportedLeftOut) {
    t.reportedLeftOut = true;
    faceset::sayLeftOut("A face of " + std::to_string(leftOut.firstCorners) + " corners", leftOut.faces - 1);
  }
}

}  // namespace

void GLIndexedFaceSetProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* d = static_cast<GLIndexedFaceSetData*>(getNodeData(this, node));
  if (!d || !d->points || d->points->count() == 0 || !d->coordIndex ||
      d->coordIndex->count() == 0 || !trianglesLeft())
    return;
  const Faces s = scan(*d->coordIndex);
  const int pointCount = d->points->count();
  if (s.largest >= pointCount) {
    clear(*d->coordIndex);
    return;
  }
  VRWorldState* ws = currentWorldState();
  if (ws && !ws->active) return;
  if (!spendTriangles(trianglesOfFaces(s.corners, s.faces, s.singles))) return;
  const bool texturing = ws && ws->texturing;
  const bool collecting = ws && ws->collecting;

  // Normals.
  const int normalCount = countOf(d->normals);
  bool normalPerVertex = flag(d->normalPerVertex, true);
  bool normalsGiven = false, normalIndexed = false;
  if (d->normals && indexUsable(d->normalIndex, normalPerVertex, s, normalCount)) {
    normalsGiven = normalIndexed = true;
  } else {
    if (d->normalIndex) clear(*d->normalIndex);
    normalsGiven = d->normals && normalCount >= (normalPerVertex ? s.corners : s.faces);
  }

  // Colours.
  const int colorCount = countOf(d->colors);
  const bool colorPerVertex = flag(d->colorPerVertex, true);
  bool colorsUsed = false, colorIndexed = false;
  if (d->colors && indexUsable(d->colorIndex, colorPerVertex, s, colorCount)) {
    colorsUsed = colorIndexed = true;
  } else {
    if (d->colorIndex) clear(*d->colorIndex);
    colorsUsed = d->colors && (colorPerVertex ? colorCount > s.largest : colorCount >= s.faces);
  }
  if (colorsUsed) {
    glstate::diffuseFollowsColour();
    glstate::colourChanged();  // per face or per vertex
  } else {
    glstate::setEnabled(GL_COLOR_MATERIAL, false);
  }

  // Texture coordinates.
  bool texGiven = false, texIndexed = false;
  if (texturing) {
    const int texCount = countOf(d->texCoords);
    if (d->texCoords && indexUsable(d->texCoordIndex, true, s, texCount)) {
      texGiven = texIndexed = true;
    } else {
      if (d->texCoordIndex) clear(*d->texCoordIndex);
      texGiven = d->texCoords && texCount > s.largest;
    }
  }

  if (!normalsGiven && generateNormals(*d, s)) {
    normalsGiven = true;
    normalPerVertex = d->normalPerVertex->value;
  }
  if (texturing && !texGiven) texGiven = generateTexCoords(*d, s);

  glFrontFace(flag(d->ccw, true) ? GL_CCW : GL_CW);
  if (flag(d->solid, true)) {
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
  } else {
    glDisable(GL_CULL_FACE);
  }

  const VRInt* ci = s.index;
  const int N = s.entries;
  const float* P = d->points->values();
  const float* nv = normalsGiven ? d->normals->values() : nullptr;
  const VRInt* ni = normalIndexed ? d->normalIndex->values() : nullptr;
  const float* cv = colorsUsed ? d->colors->values() : nullptr;
  const VRInt* cx = colorIndexed ? d->colorIndex->values() : nullptr;
  const float* tv = texGiven ? d->texCoords->values() : nullptr;
  const VRInt* ti = texIndexed ? d->texCoordIndex->values() : nullptr;
  const float* faceNormals = normalPerVertex ? nullptr : nv;
  const float* vertexNormals = normalPerVertex ? nv : nullptr;
  const float* faceColors = colorPerVertex ? nullptr : cv;
  const float* vertexColors = colorPerVertex ? cv : nullptr;
  const bool convex = flag(d->convex, true);
  const FaceSetTriangles* triangles = convex ? nullptr : &trianglesOf(*d, s, P, pointCount);
  auto record = [&](int j, int c, int made) {
    const VRInt k = ci[j];
    VertexRecord r;
    if (made < 0) {
      r.normal = vertexNormals ? vertexNormals + 3 * (ni ? ni[j] : c) : nullptr;
      r.color = vertexColors ? vertexColors + 3 * (cx ? cx[j] : k) : nullptr;
      r.texCoord = tv ? tv + 2 * (ti ? ti[j] : k) : nullptr;
      r.point = P + 3 * k;
    } else {
      const float* carried = &triangles->madeData[8 * static_cast<std::size_t>(made)];
      r.normal = vertexNormals ? carried : nullptr;
      r.color = vertexColors ? carried + 3 : nullptr;
      r.texCoord = tv ? carried + 6 : nullptr;
      r.point = &triangles->madePoints[3 * static_cast<std::size_t>(made)];
    }
    return r;
  };
  if (triangles && (vertexNormals || vertexColors || tv)) weighMade(*triangles, record);
  // All faces go out in one batch of triangles, since a primitive per face
  // costs more than its vertices on large sets. Nothing is allocated inside
  // the batch.
  bool batching = false;
  auto batch = [&] {
    if (!batching) glBegin(GL_TRIANGLES);
    batching = true;
  };

  // A set of more triangles than the driver is let queue goes in parts,
  // each drawn while the next is sent (glpace.h).
  std::uint64_t sent = 0;
  int f = 0, c = 0;
  forEachFace(ci, N, [&](int i, int end) {
    if (faceNormals) glNormal3fv(faceNormals + 3 * (ni ? ni[f] : f));
    if (faceColors) glColor3fv(faceColors + 3 * (cx ? cx[f] : f));
    if (collecting)
      for (int j = i; j < end; ++j) {
        const float* p = P + 3 * ci[j];
        accumulateBox(p[0], p[1], p[2]);
      }
    if (triangles) {
      const int from = triangles->faceStart[f], to = triangles->faceStart[f + 1];
      if (to > from) batch();
      for (int v = from; v < to; ++v) {
        const FaceSetTriangles::Corner& corner = triangles->corners[v];
        sendVertex(record(corner.position, c + (corner.position - i), corner.made));
      }
      sent += static_cast<std::uint64_t>(to - from) / 3;
    } else {
      // A convex face is the fan of triangles from its first corner, as a
      // polygon is drawn.
      const int n = end - i;
      if (n >= 3) batch();
      const VertexRecord first = record(i, c, -1);
      for (int v = 1; v + 1 < n; ++v) {
        sendVertex(first);
        sendVertex(record(i + v, c + v, -1));
        sendVertex(record(i + v + 1, c + v + 1, -1));
      }
      if (n >= 3) sent += static_cast<std::uint64_t>(n - 2);
    }
    c += end - i;
    ++f;
    if (batching && sent >= kTrianglesAhead) {
      glEnd();
      glpace::catchUp();
      batching = false;
      sent = 0;
    }
  });
  if (batching) glEnd();

  if (colorsUsed) {
    glstate::setColour(1, 1, 1);
    glstate::setEnabled(GL_COLOR_MATERIAL, false);
  }
}

void GLIndexedFaceSetProcess::renderFaceSet(VRNode* node) {
  static GLIndexedFaceSetProcess process("IndexedFaceSet");
  process.render(node);
}
