#include "vrml2gl/glscene.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

#include "platform/glguard.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glgroup.h"
#include "vrml2gl/glpace.h"
#include "vrml2gl/glstate.h"
#include "vrml2gl/glviewpoint.h"

unsigned char RenderPass = kPassDraw;
unsigned char DrawPhase = kDrawEverything;
bool blendedShapesLeft = false;
unsigned long drawPassCount = 0;
int scissorClearCounter = 0;
long maxRendersPerFrame = static_cast<long>(kMaxExpandedNodes);

namespace {

VRWorldState* gWorldState = nullptr;
GLSceneData* gSceneData = nullptr;
long gRenderBudget = static_cast<long>(kMaxExpandedNodes);
bool gBudgetReported = false;
const VRWorld* gPassWorld = nullptr;
std::uint64_t gTrianglesAllowed = kLeastFrameTriangles;
std::uint64_t gTrianglesLeft = kLeastFrameTriangles;
std::uint64_t gTrianglesReserved = 0;
bool gTrianglesReported = false;

// What the pass's world and the Inline worlds read for it may draw.
std::uint64_t trianglesAllowed() {
  const std::uint64_t inlined = gSceneData ? gSceneData->inlineNodesRead : 0;
  return frameTriangleAllowance((gPassWorld ? gPassWorld->nodesRead() : 0) + inlined);
}

// Each pass starts with its full allowance; the world's own count is
// reserved for it before any Inline world asks.
void newPass(const VRWorld* world) {
  gPassWorld = world;
  gRenderBudget = maxRendersPerFrame;
  gTrianglesAllowed = gTrianglesLeft = trianglesAllowed();
  gTrianglesReserved = world ? world->frameTriangles() : 0;
}

constexpr float kDegreesPerRadian = 180.0f * 0.3183098861837907f;

Vector3f fieldVector(const SFVec3f* f) {
  return f ? Vector3f(f->value[0], f->value[1], f->value[2]) : Vector3f();
}

void extend(Vector3f& lo, Vector3f& hi, const Vector3f& p) {
  lo.x = std::min(lo.x, p.x);
  lo.y = std::min(lo.y, p.y);
  lo.z = std::min(lo.z, p.z);
  hi.x = std::max(hi.x, p.x);
  hi.y = std::max(hi.y, p.y);
  hi.z = std::max(hi.z, p.z);
}

// The 8 corners centre ± size / 2.
void boxCorners(const Vector3f& c, const Vector3f& s, Vector3f out[8]) {
  for (int i = 0; i < 8; ++i)
    out[i] = Vector3f(c.x + ((i & 1) ? 0.5f : -0.5f) * s.x, c.y + ((i & 2) ? 0.5f : -0.5f) * s.y,
                      c.z + ((i & 4) ? 0.5f : -0.5f) * s.z);
}

Matrix4f modelView() {
  Matrix4f m(true);
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  return m;
}

void resetBox(Vector3f& lo, Vector3f& hi) {
  lo = Vector3f(1e20f, 1e20f, 1e20f);
  hi = Vector3f(-1e20f, -1e20f, -1e20f);
}

// The scene node's own box field; made once per name when missing.
SFVec3f* sceneBoxField(VRNode* scene, const char* name) {
  if (auto* f = dynamic_cast<SFVec3f*>(scene->ownField(name))) return f;
  if (scene->ownField(name)) return nullptr;  // taken by a field of another type
  static VRInterface* centerDecl = [] {
    auto* d = new VRInterface("bboxCenter");
    d->kind = VRInterface::Field;
    d->typeName = "SFVec3F";
    return d;
  }();
  static VRInterface* sizeDecl = [] {
    auto* d = new VRInterface("bboxSize");
    d->kind = VRInterface::Field;
    d->typeName = "SFVec3F";
    return d;
  }();
  auto* f = new SFVec3f;
  f->setDeclaration(std::string_view(name) == "bboxCenter" ? centerDecl : sizeDecl);
  f->setOwner(scene);
  scene->addField(f);
  return f;
}

// Near and far planes around a sphere of `radius` whose centre lies
// `distance` ahead of the eye, with room on both sides.
void depthRangeAround(float distance, float radius, float& nearD, float& farD) {
  farD = 2.0f * (distance + radius);
  nearD = std::max(0.5f * (distance - radius), farD * 1e-4f);
}

}  // namespace

GLSceneData::GLSceneData() : nextLight(GL_LIGHT1) {}
GLSceneData::~GLSceneData() {
  // Sensors may tick between worlds; they must not meet a deleted world.
  if (gSceneData == this) {
    gSceneData = nullptr;
    gWorldState = nullptr;
    gPassWorld = nullptr;
  }
}

VRWorldState* currentWorldState() { return gWorldState; }
GLSceneData* currentSceneData() { return gSceneData; }
void setCurrentWorldState(VRWorldState* ws) {
  gWorldState = ws;
  gSceneData = ws ? dynamic_cast<GLSceneData*>(ws->sceneData.get()) : nullptr;
}

namespace {

// Takes `amount` from what the pass has left; past it the rest of the world
// is left out, said once per world.
template <class T>
bool spend(T& left, T amount, bool GLSceneData::*worldReported, bool& reported, T most, const char* what) {
  if (amount <= left) {
    left -= amount;
    return true;
  }
  left = 0;
  bool& once = gSceneData ? gSceneData->*worldReported : reported;
  if (!once) {
    std::cerr << "more than " << most << " " << what << " in one frame; the rest of the world is left out"
              << std::endl;
    once = true;
  }
  return false;
}

}  // namespace

bool spendRenderBudget(long renders) {
  return spend(gRenderBudget, renders, &GLSceneData::budgetReported, gBudgetReported, maxRendersPerFrame,
               "nodes to render");
}

bool spendTriangles(std::uint64_t triangles) {
  // What the shapes before sent, as the one about to draw is counted.
  glpace::sent(triangles + kTrianglesPerShape);
  return spend(gTrianglesLeft, triangles, &GLSceneData::trianglesReported, gTrianglesReported,
               gTrianglesAllowed, "triangles to draw");
}

bool trianglesLeft() { return gTrianglesLeft > 0; }

void inlineWorldRead(GLSceneData* sd, const VRWorld& world) {
  sd->inlineNodesRead += world.nodesRead();
  if (sd != gSceneData) return;
  // The pass under way may draw more from now on.
  const std::uint64_t allowed = trianglesAllowed();
  if (allowed <= gTrianglesAllowed) return;
  gTrianglesLeft += allowed - gTrianglesAllowed;
  gTrianglesAllowed = allowed;
}

std::string reserveInline(const VRWorld& world) {
  // Triangles only: the load counts every node a copy holds, but a pass
  // spends its renders on the list entries it walks, and they bound it there.
  const std::uint64_t triangles = world.frameTriangles();
  if (triangles > gTrianglesAllowed || gTrianglesReserved > gTrianglesAllowed - triangles)
    return "draw more than " + std::to_string(gTrianglesAllowed) + " triangles";
  gTrianglesReserved += triangles;
  return {};
}

void leaveOutOfMemory(const VRNode* node, const std::string& type, const char* why) {
  if (!gSceneData) return;
  if (node) gSceneData->leftOut.insert(node);
  if (gSceneData->memoryReported) return;
  gSceneData->memoryReported = true;
  std::cerr << (gWorldState ? gWorldState->displayName : std::string()) << ": " << why << "; " << type
            << " left out, and whatever else does not fit" << std::endl;
}

void accumulateBox(float x, float y, float z) {
  if (!gWorldState) return;
  extend(gWorldState->collectedMin, gWorldState->collectedMax, Vector3f(x, y, z));
}

void addWorldBoxCorners(const SFVec3f* center, const SFVec3f* size) {
  if (!gWorldState || !center || !size) return;
  Matrix4f m = modelView();
  Vector3f corners[8];
  boxCorners(fieldVector(center), fieldVector(size), corners);
  for (const Vector3f& c : corners)
    extend(gWorldState->sceneBoxMin, gWorldState->sceneBoxMax, m.transformPoint(c));
}

void addBoxToParent(GLGroupProcess* process, VRNode* node, const SFVec3f* center,
                    const SFVec3f* size) {
  if (!process || !center || !size) return;
  glMatrixMode(GL_MODELVIEW);
  Matrix4f local;
  {
    const pf::GLMatrixPush saved;
    glLoadIdentity();
    process->applyLocalTransform(node);
    local = modelView();
  }
  Vector3f corners[8];
  boxCorners(fieldVector(center), fieldVector(size), corners);
  for (const Vector3f& c : corners) {
    Vector3f p = local.transformPoint(c);
    accumulateBox(p.x, p.y, p.z);
  }
}

void drawSceneBox() {
  if (!gWorldState) return;
  const Vector3f& lo = gWorldState->sceneBoxMin;
  const Vector3f& hi = gWorldState->sceneBoxMax;
  const float x[2] = {lo.x, hi.x}, y[2] = {lo.y, hi.y}, z[2] = {lo.z, hi.z};
  glstate::setEnabled(GL_LIGHTING, false);
  glstate::setColour(1, 1, 1);
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      glBegin(GL_LINE_LOOP);
      static const int loop[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& q : loop) {
        int i = axis == 0 ? side : q[0];
        int j = axis == 1 ? side : (axis == 0 ? q[0] : q[1]);
        int k = axis == 2 ? side : q[1];
        glVertex3f(x[i], y[j], z[k]);
      }
      glEnd();
    }
  }
  glstate::setEnabled(GL_LIGHTING, true);
}

void drawBoxOutline(const SFVec3f* center, const SFVec3f* size) {
  if (!center || !size) return;
  Vector3f c = fieldVector(center), s = fieldVector(size);
  const float x0 = c.x - s.x / 2, x1 = c.x + s.x / 2, y0 = c.y - s.y / 2, y1 = c.y + s.y / 2,
              z0 = c.z - s.z / 2, z1 = c.z + s.z / 2;
  // One strip over all 12 edges (some run twice).
  const float v[16][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                          {x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0},
                          {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {x1, y1, z1},
                          {x0, y1, z1}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}};
  glstate::setEnabled(GL_LIGHTING, false);
  glBegin(GL_LINE_STRIP);
  for (const auto& p : v) glVertex3fv(p);
  glEnd();
  glstate::setEnabled(GL_LIGHTING, true);
}

float fitForBox(const Vector3f& s, float aspect, float fieldOfView) {
  const double v = fieldOfView * 0.5;
  const double h = std::atan(std::tan(v) * aspect);
  const double rV = 10.0 * std::tan(v) * std::cos(v);
  const double rH = 10.0 * std::tan(h) * std::cos(h);
  const double dXZ = std::sqrt(double(s.x) * s.x + double(s.z) * s.z) * 0.5;
  const double dYZ = std::sqrt(double(s.y) * s.y + double(s.z) * s.z) * 0.5;
  const double dAll = std::sqrt(double(s.x) * s.x + double(s.y) * s.y + double(s.z) * s.z) * 0.5;
  // A box without extent (a single point) has no size to fit: leave it unscaled.
  if (!(dAll > 0.0)) return 1.0f;
  const double horizontal = dXZ > 0.0 ? rH / dXZ : HUGE_VAL;
  const double vertical = dYZ > 0.0 ? rV / dYZ : HUGE_VAL;
  double k = horizontal < vertical ? horizontal : vertical;
  if (rH / dAll <= k) k = rH / dAll;
  return static_cast<float>(k / ((1.0 + aspect) * 0.5));
}

GLSceneProcess::GLSceneProcess(std::string name) : GLProcess(std::move(name)) {}

void GLSceneProcess::render(VRNode* node) {
  try {
    renderRun(node, 0);
  } catch (...) {
    // A frame cut short (its world ran out of memory) leaves no pass behind.
    DrawPhase = kDrawEverything;
    RenderPass = kPassDraw;
    glstate::endFrame();
    glpace::endFrame();
    throw;
  }
  glpace::endFrame();
}

void GLSceneProcess::renderRun(VRNode* node, int depth) {
  auto* world = dynamic_cast<VRWorld*>(node);
  if (!world || !world->topLevel()) return;
  VRNodes* top = world->topLevel();
  VRWorldState* ws = world->worldState();
  if (!ws) {
    top->render();
    return;
  }

  // 1. The world's state and render record become current.
  if (!dynamic_cast<GLSceneData*>(ws->sceneData.get())) {
    ws->sceneData = std::make_unique<GLSceneData>();
    scissorClearCounter = 2;
  }
  setCurrentWorldState(ws);
  GLSceneData* sd = gSceneData;

  // 2. Without viewpoints the scene is measured and framed.
  if (!ws->automaticCamera && ws->viewpointList.empty()) {
    ws->automaticCamera = true;
    ws->boundingBoxRequest = true;
  }

  // 3. The automatic camera looks down -z from 10 units away.
  if (ws->automaticCamera && !ws->cameraSet) {
    glMatrixMode(GL_MODELVIEW);
    {
      const pf::GLMatrixPush saved;
      glTranslatef(0, 0, 10);
      glGetFloatv(GL_MODELVIEW_MATRIX, sd->camera.data());
    }
    sd->previousCamera = sd->camera;
    sd->viewpointFieldOfView = sd->previousFieldOfView = 0.785398f;
    ws->firstBind = true;
    ws->cameraSet = true;
    sd->fieldOfView = 0.785398f;
    sd->eye = sd->camera.transformPoint(Vector3f(0, 0, 0));
    sd->center = sd->camera.transformPoint(Vector3f(0, 0, -1));
    sd->up.difference(sd->camera.transformPoint(Vector3f(0, 1, 0)), sd->eye);
    sd->up.normalize();
  }

  // 4. A finished transition hands the tour on to the next viewpoint.
  if (ws->transitionEnded) {
    auto& list = ws->viewpointList;
    if (list.size() > 1) std::rotate(list.begin(), list.begin() + 1, list.end());
    ws->transitionEnded = false;
  }

  // 5. Boxes.
  if (ws->boundingBoxRequest) {
    resetBox(ws->sceneBoxMin, ws->sceneBoxMax);
    ws->sceneBoxCenter = Vector3f(0, 0, 0);
    ws->fitScale = Vector3f(1, 1, 1);
    ws->collecting = true;
    resetBox(ws->collectedMin, ws->collectedMax);
  } else if (ws->automaticCamera) {
    auto* c = dynamic_cast<SFVec3f*>(world->ownField("bboxCenter"));
    auto* s = dynamic_cast<SFVec3f*>(world->ownField("bboxSize"));
    if (isBoxGiven(c, s)) {
      ws->sceneBoxCenter = fieldVector(c);
      Vector3f size = fieldVector(s);
      ws->sceneBoxMin = Vector3f(-size.x / 2, -size.y / 2, -size.z / 2);
      ws->sceneBoxMax = Vector3f(size.x / 2, size.y / 2, size.z / 2);
      float fit = fitForBox(size, ws->aspect, ws->fieldOfView);
      ws->fitScale = Vector3f(fit, fit, fit);
    }
  }

  // 6. The state and the matrix are put back however the run ends: a run
  // cut short must not leave the next frames, or worlds, in its state.
  std::optional<pf::GLAttribPush> frameState(std::in_place, 0xFFFFF);
  glstate::beginFrame();
  // Off, as the face sets leave it: the materials loaded from here on are
  // then known to take.
  glstate::setEnabled(GL_COLOR_MATERIAL, false);
  glMatrixMode(GL_MODELVIEW);
  std::optional<pf::GLMatrixPush> frameMatrix(std::in_place);
  sd->nextLight = GL_LIGHT1;

  // 7. Bind pass, projection, camera and lights (not in a measuring run).
  if (!ws->boundingBoxRequest) {
    // Each pass has an allowance of its own: the walks before the draw pass
    // cannot leave the picture out.
    newPass(world);
    RenderPass = kPassBind;
    if (!ws->automaticCamera) {
      std::size_t tries = ws->viewpointList.size();
      while (tries > 0) {
        --tries;
        {
          const pf::GLMatrixPush tried;
          top->render();
        }
        if (RenderPass != kPassBind || tries == 0) break;
        auto& list = ws->viewpointList;
        if (list.size() > 1) std::rotate(list.begin(), list.begin() + 1, list.end());
      }
    } else {
      GLViewpointProcess environment("");
      environment.render(nullptr);
    }

    float nearD = ws->nearDistance, farD = ws->farDistance;
    if (ws->automaticCamera) {
      auto* c = dynamic_cast<SFVec3f*>(world->ownField("bboxCenter"));
      auto* s = dynamic_cast<SFVec3f*>(world->ownField("bboxSize"));
      if (isBoxGiven(c, s)) {
        // The framed box, whatever the world's own units, lies within this
        // sphere in front of the eye.
        const float scale = ws->farScale ? ws->farScaleFactor : 1.0f;
        const float radius = ws->fitScale.z * fieldVector(s).length() * 0.5f * scale;
        depthRangeAround(sd->eye.length() * scale, radius, nearD, farD);
      } else {
        nearD *= ws->fitScale.z;
        farD *= ws->fitScale.z;
      }
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(sd->fieldOfView * kDegreesPerRadian, ws->aspect, nearD, farD);
    ws->fieldOfView = sd->fieldOfView;
    ws->halfAngleTangent = std::tan(sd->fieldOfView * 0.5f);
    glstate::resetTextureMatrix();  // not known at the start of a frame: loaded

    if (scissorClearCounter > 0) glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (ws->farScale) glScalef(ws->farScaleFactor, ws->farScaleFactor, ws->farScaleFactor);
    gluLookAt(sd->eye.x, sd->eye.y, sd->eye.z, sd->center.x, sd->center.y, sd->center.z, sd->up.x,
              sd->up.y, sd->up.z);
    if (ws->automaticCamera) {
      glRotatef(ws->xRotation, 1, 0, 0);
      glRotatef(ws->yRotation, 0, 1, 0);
      glScalef(ws->fitScale.x, ws->fitScale.y, ws->fitScale.z);
      if (ws->showBoundingBoxes) drawSceneBox();
      glTranslatef(-ws->sceneBoxCenter.x, -ws->sceneBoxCenter.y, -ws->sceneBoxCenter.z);
    }

    const pf::GLMatrixPush lit;
    newPass(world);
    RenderPass = kPassLights;
    top->render();
  }

  // 8. Draw pass: the opaque shapes, then the blended ones over them.
  newPass(world);
  RenderPass = kPassDraw;
  DrawPhase = kDrawOpaque;
  blendedShapesLeft = false;
  ++drawPassCount;
  top->render();
  if (blendedShapesLeft && !ws->boundingBoxRequest) {
    newPass(world);
    DrawPhase = kDrawBlended;
    glDepthMask(GL_FALSE);
    {
      const pf::GLMatrixPush blended;
      top->render();
    }
    glDepthMask(GL_TRUE);
  }
  DrawPhase = kDrawEverything;
  sd->nextLight = GL_LIGHT1;

  // 9. Geometry outside every group joins the scene box.
  if (ws->collecting && ws->collectedMin.x < 1e19f) {
    SFVec3f c, s;
    for (int i = 0; i < 3; ++i) {
      const float lo = (&ws->collectedMin.x)[i], hi = (&ws->collectedMax.x)[i];
      c.value[i] = (lo + hi) / 2;
      s.value[i] = hi - lo;
    }
    addWorldBoxCorners(&c, &s);
  }
  ws->collecting = false;

  // 10, 11.
  glMatrixMode(GL_MODELVIEW);
  frameMatrix.reset();
  frameState.reset();
  glstate::endFrame();
  if (scissorClearCounter > 0) {
    --scissorClearCounter;
    glDisable(GL_SCISSOR_TEST);
  }

  // 12. After a measuring run the scene keeps its box and renders framed by it.
  if (ws->boundingBoxRequest) {
    Vector3f center;
    center.sum(ws->sceneBoxMin, ws->sceneBoxMax);
    center *= 0.5f;
    ws->sceneBoxCenter = center;
    if (SFVec3f* f = sceneBoxField(world, "bboxCenter")) {
      f->value[0] = center.x;
      f->value[1] = center.y;
      f->value[2] = center.z;
    }
    if (SFVec3f* f = sceneBoxField(world, "bboxSize")) {
      f->value[0] = (ws->sceneBoxMax.x - center.x) * 2.0f;
      f->value[1] = (ws->sceneBoxMax.y - center.y) * 2.0f;
      f->value[2] = (ws->sceneBoxMax.z - center.z) * 2.0f;
    }
    ws->boundingBoxRequest = false;
    if (depth < 1) renderRun(node, depth + 1);
  }
}
