// Shapes of a VRML 1.0 scene: material and normal bindings, the indexed
// face and line sets with computed normals, the primitives and point sets.
#pragma once
#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include "vrml1/qvrender.h"

// Applies the current Material node's values as a shape's binding asks.
class MaterialBinder {
 public:
  MaterialBinder(QvRenderState* state, int defaultBinding, const QvMFLong* index);
  ~MaterialBinder();
  MaterialBinder(const MaterialBinder&) = delete;
  MaterialBinder& operator=(const MaterialBinder&) = delete;

  void bindPart(int i);
  void bindFace(int i);
  void bindVertex(int v, int p);
  int binding() const { return binding_; }
  void apply(int i);

 private:
  QvMaterial* material_ = nullptr;
  int binding_;
  const QvMFLong* index_;
  int last_ = -1;
};

class NormalBinder {
 public:
  NormalBinder(QvRenderState* state, int defaultBinding, const QvMFLong* index);
  ~NormalBinder();
  NormalBinder(const NormalBinder&) = delete;
  NormalBinder& operator=(const NormalBinder&) = delete;

  void bindPart(int i);
  void bindFace(int i);
  void bindVertex(int v, int p);
  bool hasEnoughValues(int parts, int faces, int vertices) const;
  int binding() const { return binding_; }
  void apply(int i);

 private:
  QvNormal* normal_ = nullptr;
  int binding_;
  const QvMFLong* index_;
  int last_ = -1;
};

// Normals computed for one mesh node: one per face when flat, else one per
// vertex entry of its coordIndex.
struct MeshNormalCache {
  const QvNode* node = nullptr;
  // The list the normals were made from: a node at the address of one a
  // scene reset deleted must not inherit its cache.
  const std::int32_t* index = nullptr;
  int entries = 0;
  bool flat = false;
  std::vector<Vector3f> normals;
  std::size_t charged = 0;  // bytes charged to the world's budget
  bool outOfMemory = false;  // the normals could not be made: the mesh is left out
};

struct QvMeshCaches {
  static MeshNormalCache* find(const QvNode* node);
  static void add(MeshNormalCache* cache);
  static void empty();
  static int size();
};

// Computes the normals of a coordIndex list over `points` (`count` of them).
// Entries outside the points count as missing.
void computeMeshNormals(const std::int32_t* coordIndex, int entries,
                        const std::array<float, 3>* points, int count, bool flat,
                        bool counterClockwise, float creaseCosine, MeshNormalCache& out);

// GL_POLYGON for face sets, GL_LINE_STRIP for line sets.
void renderIndexedMesh(QvRenderState* state, QvMFLong& coordIndex, QvMFLong& materialIndex,
                       QvMFLong& normalIndex, QvNode* mesh, GLenum primitive);

void renderCube(QvCube* node, QvRenderState* state);
void renderSphere(QvSphere* node, QvRenderState* state);
void renderCylinder(QvCylinder* node, QvRenderState* state);
void renderCone(QvCone* node, QvRenderState* state);
void renderPointSet(QvPointSet* node, QvRenderState* state);
