// OpenGL traversal of a VRML 1.0 scene: the traversal state with its twelve
// property stacks, the renderer's process-wide parameters, scene reset,
// camera fit and the per-frame projection. Render thread only.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vrml1/qvnodes.h"
#include "vrml2/vrmath.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glpace.h"

// How much one frame of a world may visit, counted at load: nodes, and the
// shapes among them. DEF and USE let a file of a few lines name billions,
// and such frames would never end. Worlds of 100,000 shapes with their
// property nodes fit. The VRML 97 reader's limits.
constexpr long kQvMaxExpandedNodes = kMaxExpandedNodes;
constexpr long kQvMaxExpandedShapes = kMaxExpandedShapes;

class QvRenderState {
 public:
  enum Stack {
    kCamera = 0,
    kCoordinate3,
    kLight,
    kMaterialBinding,
    kMaterial,
    kNormalBinding,
    kNormal,
    kShapeHints,
    kTexture2,
    kTexture2Transformation,
    kTextureCoordinate2,
    kTransformation,
    kStackCount
  };

  // Hostile files can chain USE references into very deep or exponentially
  // wide graphs; past these bounds the traversal stops descending. Worlds
  // are measured at load, so only a graph that was not stops here early.
  static constexpr int kMaxNesting = 512;
  static constexpr long kMaxVisits = kQvMaxExpandedNodes;

  QvRenderState() = default;
  // The traversal of a frame ends with it.
  ~QvRenderState() { glpace::endFrame(); }
  QvRenderState(const QvRenderState&) = delete;
  QvRenderState& operator=(const QvRenderState&) = delete;

  void push() { ++depth_; }
  void pop();
  void addElement(int stack, QvNode* node);
  void popElement(int stack);
  // The node on top of a stack, none when it is empty.
  QvNode* top(int stack) const;
  int stackSize(int stack) const { return static_cast<int>(stacks_[stack].size()); }
  // Removes elements above the first `size` ones.
  void truncate(int stack, int size);
  int depth() const { return depth_; }

  // Light 0 is the model module's own; each frame numbers its lights after it.
  static constexpr int kFirstLight = 1;

  // Bookkeeping of QvRenderer::traverse.
  int nesting = 0;
  long visits = 0;
  // The light the next light node takes, as an offset from GL_LIGHT0.
  int nextLight = kFirstLight;

 private:
  struct Element {
    QvNode* node;
    int depth;
  };
  int depth_ = 0;
  std::vector<Element> stacks_[kStackCount];  // top is the back
};

// Process-wide parameters: one set for the process, not per world.
struct QvRenderParams {
  float fieldOfView = 0.785398f;  // radians
  float aspect = 1.33f;
  float viewDistance = 10.0f;
  bool viewpoints = true;
  float rotationX = 0.0f, rotationY = 0.0f;  // degrees
  bool fitting = false;
  Vector3f sceneMin{1e10f, 1e10f, 1e10f}, sceneMax{-1e10f, -1e10f, -1e10f};
  Vector3f shapeMin{1e10f, 1e10f, 1e10f}, shapeMax{-1e10f, -1e10f, -1e10f};
  Vector3f centre{0, 0, 0}, size{0, 0, 0};
  float creaseAngle = 0.5f;
  float creaseCosine = 0.87758256f;  // cos(0.5)
  bool counterClockwise = true;
  bool active = false;
};

// What one traversal of a node visits at most: nodes, and the shapes among
// them. Counts stop at the largest value instead of wrapping.
struct QvExpansion {
  std::uint64_t nodes = 0;
  std::uint64_t shapes = 0;
  std::uint64_t triangles = 0;  // as vrml2/vrframecost.h counts them
};

struct QvRenderer {
  static QvRenderParams& params();

  // Counts each node once, shared ones included, so the work follows the
  // graph rather than its expansion. A cycle counts as endless.
  static QvExpansion expansion(QvNode* root);

  // Depth-first traversal of a node and what it holds.
  static void traverse(QvNode* node, QvRenderState* state);

  // Deletes the scene (QvScene::reset) and the mesh caches, and restores
  // the defaults that each world starts from.
  static void reset();
  // true begins the fit pass; false ends it and frames the measured box.
  static void fitCamera(bool start);
  static void setupView();
  static void setActive(bool flag) { params().active = flag; }

  // Widens the scene box by the point seen through the matrix.
  static void extendBox(const Matrix4f& matrix, const Vector3f& point);
  // Fit pass helpers for a shape's own box.
  static void emptyShapeBox();
  static void widenShapeBox(const float* p);
  // The eight corners of the shape box through the current model-view.
  static void shapeBoxToScene();

  // Numbers of the lights OpenGL offers; asked once.
  static int maxLights();
};

// The angle factor for every rotation handed to OpenGL.
constexpr float kQvDegrees = 57.29578f;

// A Material shininess OpenGL accepts once multiplied by 128 (it refuses
// exponents outside 0..128 and keeps the previous one).
inline float qvClampShininess(float shininess) { return std::clamp(shininess, 0.05f, 0.95f); }
