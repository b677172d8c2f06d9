/*
 * Draws VRML 1.0 shapes with immediate-mode OpenGL: indexed face and line sets, point sets and the
 * Sphere, Cylinder, Cone and Cube primitives. MaterialBinder and NormalBinder take the binding
 * node on top of the render state. As a shape walks its parts, faces and vertices, they send the
 * material or normal that binding selects, skipping repeats. When an indexed mesh lacks enough
 * given normals, computeMeshNormals builds flat or crease-smoothed ones into a MeshNormalCache
 * kept per node until QvMeshCaches::empty, charged against the world's load budget. In fitting
 * passes the drawn points also widen the scene box.
 */
#include "vrml1/qvmesh.h"

#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/glguard.h"
#include "vrml2/vrinput.h"

// ---------------------------------------------------------------------------
// Bindings

namespace {

template <class Binding>
int chooseBinding(QvRenderState* state, int stack, int fallback) {
  // The binding node on top of the given stack decides unless it says DEFAULT; with no node there
  // the shape's own fallback is used.
  auto* node = static_cast<Binding*>(state->top(stack));
  if (node && node->value.value != QV_BINDING_DEFAULT) return node->value.value;
  return fallback;
}

// Value of an index list at min(i, n - 1); false when there is none.
bool indexAt(const QvMFLong* list, int i, int& out) {
  const int n = list->getNum();
  // Positions past the list's end reuse its last entry and an empty list gives false. Example:
  // list {4, 7} and i = 5 give 7.
  const int j = std::min(i, n - 1);
  if (j < 0) return false;
  out = (*list)[j];
  return true;
}

// Hands apply() the value element i takes when the binding is `plain` (its
// own) or `indexed` (the index list's entry at p, or its own without a list).
template <class Apply>
void bindElement(int binding, int plain, int indexed, const QvMFLong* index, int i, int p,
                 Apply apply) {
  // Bindings other than the two given do nothing here, and neither does an indexed binding whose
  // index list is empty.
  int x = 0;
  if (binding == plain) apply(i);
  else if (binding == indexed) {
    if (!index) apply(i);
    else if (indexAt(index, p, x)) apply(x);
  }
}

}  // namespace

MaterialBinder::MaterialBinder(QvRenderState* state, int defaultBinding, const QvMFLong* index)
    : material_(static_cast<QvMaterial*>(state->top(QvRenderState::kMaterial))),
      binding_(chooseBinding<QvMaterialBinding>(state, QvRenderState::kMaterialBinding, defaultBinding)),
      index_(index) {}

MaterialBinder::~MaterialBinder() {
  // If the last material sent was not the first, material 0 is sent again on destruction, so the
  // next shape starts from it.
  if (last_ > 0) apply(0);
}

void MaterialBinder::apply(int i) {
  // Negative numbers from an index list name no material.
  if (!material_ || i == last_ || i < 0) return;
  QvMaterial* m = material_;
  // Each material field is indexed on its own and clamped to its last value: with 3 diffuse
  // colours and 1 shininess, every index uses shininess 0.
  auto pick = [i](const auto& field) { return std::min(i, field.getNum() - 1); };
  const int t = pick(m->transparency);
  // Transparency becomes the alpha of every colour as 1 - t; with no transparency values alpha is
  // 1.
  const float alpha = t >= 0 ? 1.0f - m->transparency[t] : 1.0f;
  auto color = [&](GLenum what, const QvMFColor& f) {
    const int j = pick(f);
    // An empty colour list sends nothing for that colour.
    if (j < 0) return;
    const float c[4] = {f[j][0], f[j][1], f[j][2], alpha};
    glMaterialfv(GL_FRONT_AND_BACK, what, c);
  };
  color(GL_AMBIENT, m->ambientColor);
  color(GL_DIFFUSE, m->diffuseColor);
  color(GL_SPECULAR, m->specularColor);
  color(GL_EMISSION, m->emissiveColor);
  const int s = pick(m->shininess);
  if (s >= 0) {
    float& shine = m->shininess[s];
    // The clamped shininess is written back into the node, then scaled by 128 for GL_SHININESS.
    shine = qvClampShininess(shine);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shine * 128.0f);
  }
  // Recorded so a repeated index is not sent again.
  last_ = i;
}

void MaterialBinder::bindPart(int i) {
  bindElement(binding_, QV_BINDING_PER_PART, QV_BINDING_PER_PART_INDEXED, index_, i, i,
              [this](int j) { apply(j); });
}

void MaterialBinder::bindFace(int i) {
  bindElement(binding_, QV_BINDING_PER_FACE, QV_BINDING_PER_FACE_INDEXED, index_, i, i,
              [this](int j) { apply(j); });
}

void MaterialBinder::bindVertex(int v, int p) {
  // v numbers the vertex for the plain binding and p is the position in the index list for the
  // indexed one.
  bindElement(binding_, QV_BINDING_PER_VERTEX, QV_BINDING_PER_VERTEX_INDEXED, index_, v, p,
              [this](int j) { apply(j); });
}

NormalBinder::NormalBinder(QvRenderState* state, int defaultBinding, const QvMFLong* index)
    : normal_(static_cast<QvNormal*>(state->top(QvRenderState::kNormal))),
      binding_(chooseBinding<QvNormalBinding>(state, QvRenderState::kNormalBinding, defaultBinding)),
      index_(index) {}

NormalBinder::~NormalBinder() {
  if (last_ > 0) apply(0);
}

void NormalBinder::apply(int i) {
  if (!normal_ || i == last_) return;
  // Clamped like materials; an empty normal list sends nothing but still records i.
  const int j = std::min(i, normal_->vector.getNum() - 1);
  if (j >= 0) glNormal3fv(normal_->vector[j].data());
  last_ = i;
}

void NormalBinder::bindPart(int i) {
  bindElement(binding_, QV_BINDING_PER_PART, QV_BINDING_PER_PART_INDEXED, index_, i, i,
              [this](int j) { apply(j); });
}

void NormalBinder::bindFace(int i) {
  bindElement(binding_, QV_BINDING_PER_FACE, QV_BINDING_PER_FACE_INDEXED, index_, i, i,
              [this](int j) { apply(j); });
}

void NormalBinder::bindVertex(int v, int p) {
  bindElement(binding_, QV_BINDING_PER_VERTEX, QV_BINDING_PER_VERTEX_INDEXED, index_, v, p,
              [this](int j) { apply(j); });
}

bool NormalBinder::hasEnoughValues(int parts, int faces, int vertices) const {
  // With no normals at all the mesh gets computed ones, whatever the binding.
  if (!normal_ || normal_->vector.getNum() < 1) return false;
  const int m = normal_->vector.getNum();
  const int k = index_ ? index_->getNum() : 0;
  // Indexed bindings are judged by the index list's length, plain ones by the normal count;
  // OVERALL and any other binding give false.
  switch (binding_) {
    case QV_BINDING_PER_PART: return m >= parts;
    case QV_BINDING_PER_PART_INDEXED: return k >= parts;
    case QV_BINDING_PER_FACE: return m >= faces;
    case QV_BINDING_PER_FACE_INDEXED: return k >= faces;
    case QV_BINDING_PER_VERTEX: return m >= vertices;
    case QV_BINDING_PER_VERTEX_INDEXED: return k >= vertices;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Normal caches

namespace {

struct CacheRegistry {
  // owned holds the caches; byNode maps each node to the cache last added for it.
  QvRegistry<MeshNormalCache> owned;
  std::unordered_map<const QvNode*, MeshNormalCache*> byNode;
};

// A mesh of the current world was left out for memory, and said so.
bool memoryReported = false;

void leaveMeshOut(MeshNormalCache& cache, int corners, const std::string& why) {
  cache.outOfMemory = true;
  // Assigning a fresh vector releases the memory, which clear would keep.
  cache.normals = std::vector<Vector3f>();
  // Only the first left-out mesh is reported until QvMeshCaches::empty clears the flag.
  if (memoryReported) return;
  memoryReported = true;
  std::fprintf(stderr, "%s; a mesh of %d corners is left out, and whatever else does not fit\n", why.c_str(),
               corners);
}

CacheRegistry& caches() {
  // Made on first use and never destroyed.
  static auto* r = new CacheRegistry;
  return *r;
}

}  // namespace

MeshNormalCache* QvMeshCaches::find(const QvNode* node) {
  auto it = caches().byNode.find(node);
  return it == caches().byNode.end() ? nullptr : it->second;
}

void QvMeshCaches::add(MeshNormalCache* cache) {
  caches().owned.append(cache);
  caches().byNode[cache->node] = cache;
}

void QvMeshCaches::empty() {
  // Forgets every cache and re-arms the out-of-memory message.
  caches().byNode.clear();
  caches().owned.empty();
  memoryReported = false;
}

int QvMeshCaches::size() { return caches().owned.size(); }

void computeMeshNormals(const std::int32_t* coordIndex, int entries,
                        const std::array<float, 3>* points, int count, bool flat,
                        bool counterClockwise, float creaseCosine, MeshNormalCache& out) {
  constexpr int kMaxAdjacent = 16;
  // Coordinate indices outside 0 to count - 1 are never read from points.
  auto valid = [count](std::int32_t c) { return c >= 0 && c < count; };
  auto point = [points](std::int32_t c) { return Vector3f(points[c][0], points[c][1], points[c][2]); };

  // Face normals, and the face number of each entry.
  std::vector<Vector3f> faceNormals;
  std::vector<int> faceOf(entries, -1);
  int largest = -1;
  // coordIndex is split at each negative entry into faces. Example: {0,1,2,-1,2,1,3} gives two
  // faces and faceOf {0,0,0,-1,1,1,1}.
  for (int start = 0; start < entries;) {
    int end = start;
    while (end < entries && coordIndex[end] >= 0) ++end;
    Vector3f n(0, 0, 0);
    // Only the first three corners decide a face's normal; a face with fewer than three, or an
    // invalid one among them, keeps a zero normal. Clockwise input swaps the first and third
    // corners to turn it round.
    if (end - start >= 3 && valid(coordIndex[start]) && valid(coordIndex[start + 1]) &&
        valid(coordIndex[start + 2])) {
      const Vector3f P = point(coordIndex[start]), Q = point(coordIndex[start + 1]),
                     R = point(coordIndex[start + 2]);
      if (counterClockwise) n.triangleNormal(P, Q, R);
      else n.triangleNormal(R, Q, P);
    }
    // Each run, even an empty one between two negatives, gets a face number, matching how
    // renderIndexedMesh counts faces.
    const int face = static_cast<int>(faceNormals.size());
    faceNormals.push_back(n);
    for (int k = start; k < end; ++k) {
      faceOf[k] = face;
      if (valid(coordIndex[k])) largest = std::max(largest, static_cast<int>(coordIndex[k]));
    }
    start = end + 1;  // past the -1; a -1 at the very end starts no face
  }

  out.flat = flat;
  // Flat shading keeps one normal per face and stops here.
  if (flat) {
    out.normals = std::move(faceNormals);
    return;
  }
  // Faces around each coordinate, at most 16 of them.
  const std::size_t slots = static_cast<std::size_t>(largest + 1);
  std::vector<std::uint8_t> around(slots, 0);
  std::vector<int> adjacent(slots * kMaxAdjacent);
  for (int k = 0; k < entries; ++k) {
    const std::int32_t c = coordIndex[k];
    if (!valid(c) || around[c] >= kMaxAdjacent) continue;
    adjacent[static_cast<std::size_t>(c) * kMaxAdjacent + around[c]++] = faceOf[k];
  }
  out.normals.clear();
  // One normal per non-negative entry in entry order, so renderIndexedMesh's vertex counter v
  // indexes it directly.
  for (int k = 0; k < entries; ++k) {
    const std::int32_t c = coordIndex[k];
    if (c < 0) continue;
    const Vector3f& own = faceNormals[faceOf[k]];
    Vector3f n = own;
    if (valid(c)) {
      for (int a = 0; a < around[c]; ++a) {
        const int other = adjacent[static_cast<std::size_t>(c) * kMaxAdjacent + a];
        if (other == faceOf[k]) continue;
        // A neighbour joins the sum when the dot product of the two face normals is above
        // creaseCosine; if the normals are unit length, 0.5 blends faces less than 60 degrees
        // apart.
        if (Vector3f::dot(faceNormals[other], own) > creaseCosine) n += faceNormals[other];
      }
    }
    n.normalize();
    out.normals.push_back(n);
  }
}

// ---------------------------------------------------------------------------
// Indexed face and line sets

void renderIndexedMesh(QvRenderState* state, QvMFLong& coordIndex, QvMFLong& materialIndex,
                       QvMFLong& normalIndex, QvNode* mesh, GLenum primitive) {
  auto* coords = static_cast<QvCoordinate3*>(state->top(QvRenderState::kCoordinate3));
  // Without a Coordinate3 in the state nothing is drawn.
  if (!coords) return;
  QvRenderParams& params = QvRenderer::params();
  // Defaults used when no binding node says otherwise: OVERALL for material, PER_VERTEX_INDEXED
  // for normals.
  MaterialBinder material(state, QV_BINDING_OVERALL, &materialIndex);
  NormalBinder normal(state, QV_BINDING_PER_VERTEX_INDEXED, &normalIndex);
  if (!params.active) return;

  const bool lineSet = primitive != GL_POLYGON;
  const int entries = coordIndex.getNum();
  const std::int32_t* index = coordIndex.values();
  const int points = coords->point.getNum();
  const std::array<float, 3>* point = coords->point.values();
  int faces = 0, vertices = 0, segments = 0;
  // One pass counts: each negative entry closes a face, each non-negative entry is a vertex, each
  // pair of adjacent non-negative entries a segment. Example: {0,1,2,-1,3,4} gives 2 faces, 5
  // vertices and 3 segments.
  for (int k = 0; k < entries; ++k) {
    if (index[k] < 0) {
      ++faces;
      continue;
    }
    ++vertices;
    if (k + 1 < entries && index[k + 1] >= 0) ++segments;
  }
  if (entries > 0 && index[entries - 1] >= 0) ++faces;
  // A line set's parts are its segments, a face set's parts its faces.
  const int parts = lineSet ? segments : faces;
  const bool normalsGiven = normal.hasEnoughValues(parts, faces, vertices);
  // A crease angle at or below 0.015 gives per-face normals.
  const bool flat = params.creaseAngle <= 0.015f;

  MeshNormalCache* cache = nullptr;
  if (!normalsGiven) {
    cache = QvMeshCaches::find(mesh);
    if (!cache) {
      cache = new MeshNormalCache;
      cache->node = mesh;
      QvMeshCaches::add(cache);
    }
    // A mesh once left out for memory stays undrawn until the caches are emptied.
    if (cache->outOfMemory) return;
    // Normals are rebuilt when the index array moves, its length changes or none are held.
    if (cache->index != index || cache->entries != entries || cache->normals.empty()) {
      cache->index = index;
      cache->entries = entries;
      try {
        // Within the world's budget: the normals kept, one per corner at
        // most, and the buffers that make them while they live.
        const std::size_t corners = static_cast<std::size_t>(entries);
        // The cache's charged total and the normals' size go to chargeUpTo; the hold covers
        // computeMeshNormals' buffers for this scope: per corner an int and a Vector3f, per point
        // a byte and 16 ints.
        VRLoadBudget::chargeUpTo(cache->charged, corners * sizeof(Vector3f));
        const VRBudgetHold buffers(corners * (sizeof(int) + sizeof(Vector3f)) +
                                   static_cast<std::size_t>(points) * (1 + 16 * sizeof(int)));
        computeMeshNormals(index, entries, point, points, flat, params.counterClockwise,
                           params.creaseCosine, *cache);
      } catch (const std::bad_alloc&) {
        // Either failure drops this mesh's normals and draws nothing of it.
        leaveMeshOut(*cache, vertices, "out of memory while drawing");
        return;
      } catch (const VRWorldTooLarge&) {
        leaveMeshOut(*cache, vertices, VRLoadBudget::shortOf());
        return;
      }
    }
    // A cache made for other lists would be read past its end: draw unlit normals.
    const std::size_t need = cache->flat ? faces : vertices;
    if (cache->normals.size() < need) cache = nullptr;
  }

  auto perPart = [](int binding) {
    return binding == QV_BINDING_PER_PART || binding == QV_BINDING_PER_PART_INDEXED;
  };
  // A line set sends its joining vertex twice only when a per-part binding is in use.
  const bool segmentParts =
      lineSet && (perPart(material.binding()) || (normalsGiven && perPart(normal.binding())));

  // During fitting the shape box is rebuilt from the drawn points.
  if (params.fitting) QvRenderer::emptyShapeBox();
  int v = 0, D = 0, k = 0;
  // Drawing stops between faces once params.active turns false.
  for (int face = 0; face < faces && params.active; ++face) {
    material.bindFace(face);
    // In a face set each face is also a part.
    if (!lineSet) material.bindPart(face);
    if (normalsGiven) {
      normal.bindFace(face);
      if (!lineSet) normal.bindPart(face);
    } else if (cache && cache->flat) {
      glNormal3fv(cache->normals[face].data());
    }
    glBegin(primitive);
    const int first = k;
    for (; k < entries && index[k] >= 0; ++k) {
      // Coordinates the point list does not hold are left out.
      const std::int32_t c = index[k];
      // Negative entries end the inner loop, so only coordinates at or past the point count are
      // left out here.
      const bool held = c < points;
      // A binder acts on parts or on vertices, never both, so the vertex's
      // own values may come before its segment's.
      material.bindVertex(v, k);
      if (normalsGiven) normal.bindVertex(v, k);
      else if (cache && !cache->flat) glNormal3fv(cache->normals[v].data());
      // v advances even for a left-out coordinate, keeping bindings and computed normals in step
      // with coordIndex.
      ++v;
      // Each vertex with a following vertex starts segment D, whose part is bound before the
      // vertex is sent so the segment takes its values.
      if (lineSet && k + 1 < entries && index[k + 1] >= 0) {
        // Smooth shading would blend a segment into the next one's part:
        // the vertex between them ends the first before the next is bound.
        if (segmentParts && k > first && held) glVertex3fv(point[c].data());
        material.bindPart(D);
        if (normalsGiven) normal.bindPart(D);
        ++D;
      }
      if (!held) continue;
      glVertex3fv(point[c].data());
      if (params.fitting) QvRenderer::widenShapeBox(point[c].data());
    }
    glEnd();
    // A polygon of n corners is n - 2 triangles, a polyline n - 1 segments.
    const int sent = k - first - (lineSet ? 1 : 2);
    if (sent > 0) glpace::sent(static_cast<std::uint64_t>(sent));
    ++k;  // past the -1 that ended the face
  }
  if (params.fitting) QvRenderer::shapeBoxToScene();
}

// ---------------------------------------------------------------------------
// Primitives

namespace {

// The scene box through the node's own coordinate system.
void fitPoints(const Vector3f& a, const Vector3f& b) {
  // Only during fitting: both corners are taken through the current modelview matrix into the
  // scene box.
  if (!QvRenderer::params().fitting) return;
  Matrix4f m(true);
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  QvRenderer::extendBox(m, a);
  QvRenderer::extendBox(m, b);
}

struct Quadric {
  // A failed gluNewQuadric leaves q null, and each shape using it then draws nothing.
  Quadric() : q(gluNewQuadric()) {
    if (!q) return;
    gluQuadricNormals(q, GLU_SMOOTH);
    gluQuadricOrientation(q, GLU_OUTSIDE);
    gluQuadricDrawStyle(q, GLU_FILL);
  }
  ~Quadric() {
    if (q) gluDeleteQuadric(q);
  }
  Quadric(const Quadric&) = delete;
  Quadric& operator=(const Quadric&) = delete;
  GLUquadric* q;
};

}  // namespace

void renderSphere(QvSphere* node, QvRenderState* state) {
  const float r = node->radius.value;
  fitPoints(Vector3f(r, r, r), Vector3f(-r, -r, -r));
  Quadric quadric;
  if (!quadric.q) return;
  const pf::GLMatrixPush matrix;
  // Turns the quadric's z axis onto y; 16 slices and 16 stacks.
  glRotatef(-90.0f, 1, 0, 0);
  gluSphere(quadric.q, r, 16, 16);
}

void renderCylinder(QvCylinder* node, QvRenderState* state) {
  const float r = node->radius.value, h = node->height.value;
  const int parts = node->parts.value;
  // The box of what is drawn: the quadrics below are turned upright and
  // moved down by half the height, which centres the shape on the y axis.
  // These corners taken inside that turn and move instead would frame a
  // box lying beside the shape, its top left outside.
  fitPoints(Vector3f(r, h / 2, r), Vector3f(-r, -h / 2, -r));
  Quadric quadric;
  if (!quadric.q) return;
  MaterialBinder material(state, QV_BINDING_OVERALL, nullptr);
  const pf::GLMatrixPush matrix;
  glRotatef(-90.0f, 1, 0, 0);
  glTranslatef(0, 0, -h / 2);
  // Bit 1 is the side (material part 0), bit 2 the top (part 1), bit 4 the bottom (part 2).
  if (parts & 1) {
    material.bindPart(0);
    gluCylinder(quadric.q, r, r, h, 16, 4);
  }
  if (parts & 4) {
    material.bindPart(2);
    const pf::GLMatrixPush bottom;
    // The bottom disk is flipped to face down inside its own push, so the top's move starts from
    // the base again.
    glRotatef(180.0f, 1, 0, 0);
    gluDisk(quadric.q, 0, r, 16, 4);
  }
  if (parts & 2) {
    material.bindPart(1);
    const pf::GLMatrixPush top;
    glTranslatef(0, 0, h);
    gluDisk(quadric.q, 0, r, 16, 4);
  }
}

void renderCone(QvCone* node, QvRenderState* state) {
  const float r = node->bottomRadius.value, h = node->height.value;
  const int parts = node->parts.value;
  // The box of what is drawn, as for the Cylinder.
  fitPoints(Vector3f(r, h / 2, r), Vector3f(-r, -h / 2, -r));
  Quadric quadric;
  if (!quadric.q) return;
  MaterialBinder material(state, QV_BINDING_OVERALL, nullptr);
  const pf::GLMatrixPush matrix;
  glRotatef(-90.0f, 1, 0, 0);
  glTranslatef(0, 0, -h / 2);
  // Bit 1 is the side, narrowing to radius 0 at the top; bit 2 is the bottom.
  if (parts & 1) {
    material.bindPart(0);
    gluCylinder(quadric.q, r, 0, h, 16, 4);
  }
  if (parts & 2) {
    material.bindPart(1);
    // Flipped to face down; the outer push undoes the turn.
    glRotatef(180.0f, 1, 0, 0);
    gluDisk(quadric.q, 0, r, 16, 4);
  }
}

void renderCube(QvCube* node, QvRenderState* state) {
  // Half extents, so a cube 2 wide spans -1 to 1 in x.
  const float w = node->width.value / 2, h = node->height.value / 2, d = node->depth.value / 2;
  const float corner[8][3] = {{-w, -h, -d}, {-w, -h, d}, {-w, h, d}, {-w, h, -d},
                              {w, -h, -d},  {w, -h, d},  {w, h, d},  {w, h, -d}};
  // Each row lists one face's four corners, matched by the normal on the same row of normals: +z,
  // -z, -x, +x, +y, -y.
  static const int faces[6][4] = {{5, 6, 2, 1}, {7, 4, 0, 3}, {0, 1, 2, 3},
                                  {7, 6, 5, 4}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  MaterialBinder material(state, QV_BINDING_OVERALL, nullptr);
  for (int f = 0; f < 6; ++f) {
    // Both calls use f, so PER_PART and PER_FACE bindings, plain or indexed, give face f its
    // material.
    material.bindPart(f);
    material.bindFace(f);
    glNormal3fv(normals[f]);
    glBegin(GL_QUADS);
    for (int c : faces[f]) glVertex3fv(corner[c]);
    glEnd();
  }
  // Placed after the last glEnd, since fitPoints reads the modelview matrix with glGetFloatv.
  fitPoints(Vector3f(w, h, d), Vector3f(-w, -h, -d));
}

void renderPointSet(QvPointSet* node, QvRenderState* state) {
  auto* coords = static_cast<QvCoordinate3*>(state->top(QvRenderState::kCoordinate3));
  if (!coords) return;
  const bool fitting = QvRenderer::params().fitting;
  // The inner block ends after glEnd, so the binders' closing material call runs outside glBegin.
  glBegin(GL_POINTS);
  {
    MaterialBinder material(state, QV_BINDING_OVERALL, nullptr);
    NormalBinder normal(state, QV_BINDING_PER_VERTEX, nullptr);
    if (fitting) QvRenderer::emptyShapeBox();
    // A negative startIndex starts at 0; a start at or past the point count draws nothing.
    const int count = coords->point.getNum(), first = std::max(0, static_cast<int>(node->startIndex.value));
    for (int i = first; i < count; ++i) {
      // In parts, each drawn while the next is sent (glpace.h).
      if (i > first && (i - first) % static_cast<int>(kTrianglesAhead) == 0) {
        glEnd();
        glpace::catchUp();
        glBegin(GL_POINTS);
      }
      // Point i is its own part, face and vertex, so whichever binding is active picks entry i.
      material.bindPart(i);
      material.bindFace(i);
      material.bindVertex(i, i);
      normal.bindPart(i);
      normal.bindFace(i);
      normal.bindVertex(i, i);
      glVertex3fv(coords->point[i].data());
      if (fitting) QvRenderer::widenShapeBox(coords->point[i].data());
    }
    glEnd();
  }
  // glGetFloatv is not allowed between glBegin and glEnd.
  if (fitting) QvRenderer::shapeBoxToScene();
}
