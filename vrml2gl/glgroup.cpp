/*
 * Renders the grouping nodes by walking their children within the frame's render budget; every
 * render returns at once in the bound pass. A group culls with a box: the file-given bboxCenter
 * and bboxSize, or else one measured from its children, cached per instance key and geometry
 * generation. It measures by letting the children widen the world state's collected min and max
 * while collecting is set. Transform and Billboard apply a local transform under a pushed matrix
 * and then share renderGroup. Switch and LOD render their chosen node through renderChoice.
 */
#include "vrml2gl/glgroup.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/glguard.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"
#include "vrml2gl/glviewpoint.h"

namespace {

// Radians to degrees (180/π), since glRotatef takes degrees.
constexpr float kDegrees = 57.29578f;

// Renders the nodes of a children-like field within the frame's budget.
void renderField(VRField* field) {
  if (!field) return;
  // A single-node field counts as one node; a list spends its count, so five children spend five,
  // and an empty list or a spent budget renders nothing.
  long n = 1;
  if (auto* mf = dynamic_cast<VRMField*>(field)) n = mf->count();
  if (n <= 0 || !spendRenderBudget(n)) return;
  field->renderNodes();
}

// A field counts as given only when it exists and does not hold the library default.
bool given(VRNode* node, const VRField* f) { return f && !isLibraryDefault(node, f); }

// Bindable nodes act only as the first of their world's list, as in a
// node list; a choice renders them the same way.
void renderChoice(VRNode* n) {
  if (!n) return;
  if (n->bindable()) {
    VRWorldState* ws = n->worldState();
    // Without a world state, or when not first in viewpointList, a bindable node renders nothing.
    if (!ws || ws->viewpointList.empty() || ws->viewpointList[0] != n) return;
  }
  n->render();
}

template <class F>
F* givenField(VRNode* node, const char* name) {
  auto* f = dynamic_cast<F*>(node->field(name, false));
  return given(node, f) ? f : nullptr;
}

}  // namespace

// --------------------------------------------------------------------- Group

GLGroupProcess::GLGroupProcess(std::string name) : GLProcess(std::move(name)) {}

GLNodeData* GLGroupProcess::createData(VRNode*) { return new GLGroupData; }

void GLGroupProcess::applyLocalTransform(VRNode*) {}

void GLGroupProcess::render(VRNode* node) {
  if (RenderPass == kPassBound) return;
  renderGroup(node);
}

void GLGroupProcess::handBoxToParent(VRNode* node, const SFVec3f* center, const SFVec3f* size) {
  addBoxToParent(this, node, center, size);
}

namespace {

// The measurement becomes the node's own box fields, as a file would give
// them; not for a PROTO body node, which its instances share.
void keepInFields(VRNode* node, GLGroupData& data, const MeasuredBox& box) {
  // Once the fields hold a measurement, each later measurement overwrites them in place.
  if (data.measuredFields && data.bboxCenter && data.bboxSize) {
    data.bboxCenter->copyFrom(box.center);
    data.bboxSize->copyFrom(box.size);
    return;
  }
  for (const char* name : {"bboxCenter", "bboxSize"}) {
    VRField* own = node->ownField(name);
    // When either own field has a non-empty isName, the fields are left untouched.
    if (own && !own->isName().empty()) return;
  }
  auto* center = dynamic_cast<SFVec3f*>(node->field("bboxCenter", true));
  auto* size = dynamic_cast<SFVec3f*>(node->field("bboxSize", true));
  if (!center || !size) return;
  center->copyFrom(box.center);
  size->copyFrom(box.size);
  data.bboxCenter = center;
  data.bboxSize = size;
  data.measuredFields = true;
  // hasBox stays false, so later frames keep reading the cached measurement rather than treating
  // these fields as a file-given box.
  data.hasBox = false;
}

}  // namespace

void GLGroupProcess::renderGroup(VRNode* node) {
  auto* data = dynamic_cast<GLGroupData*>(getNodeData(this, node));
  if (!data) return;
  VRWorldState* ws = currentWorldState();
  // Other passes, or no world state, walk the children without culling or measuring.
  if (RenderPass != kPassDraw || !ws) {
    renderField(data->children);
    return;
  }

  // The box the group culls with and hands on: the world's own, else the
  // one measured from the children since geometry last changed; without
  // either it measures now and culls nothing.
  const SFVec3f* center = nullptr;
  const SFVec3f* size = nullptr;
  MeasuredBox* box = nullptr;
  InstanceKey key;
  if (data->hasBox && isBoxGiven(data->bboxCenter, data->bboxSize)) {
    center = data->bboxCenter;
    size = data->bboxSize;
  } else if (currentInstanceKey(key)) {
    // Each instance key keeps its own measurement.
    box = &data->measured[key];
    // A measurement from the current geometry generation is reused; when it found nothing, center
    // stays null and nothing is culled.
    if (box->measured && box->generation == geometryGeneration) {
      if (box->found) {
        center = &box->center;
        size = &box->size;
      }
      box = nullptr;
    } else if (DrawPhase == kDrawBlended) {
      box = nullptr;  // it draws only part of the subtree: nothing to measure
    }
  }

  bool visible = true;
  const bool outer = ws->collecting;
  const unsigned long generation = geometryGeneration;
  Vector3f savedMin, savedMax;
  // The enclosing collection is saved, and min and max start inverted so the first point a child
  // adds sets both.
  if (box) {
    ws->collecting = true;
    savedMin = ws->collectedMin;
    savedMax = ws->collectedMax;
    ws->collectedMin = Vector3f(1e20f, 1e20f, 1e20f);
    ws->collectedMax = Vector3f(-1e20f, -1e20f, -1e20f);
  } else if (center) {
    // With a known box the children add nothing to an outer collection; the group hands on its
    // whole box at the end instead.
    ws->collecting = false;
    visible = isBoxVisible(center, size);
  }

  const unsigned char saved = RenderPass;
  // A group out of view still walks its children, under the culled pass.
  if (!visible) RenderPass = kPassCulled;
  renderField(data->children);
  RenderPass = saved;

  if (box) {
    box->measured = true;
    box->generation = generation;
    // A min still near 1e20 means no child added a point.
    box->found = ws->collectedMin.x < 1e19f;
    const float* lo = &ws->collectedMin.x;
    const float* hi = &ws->collectedMax.x;
    for (int i = 0; i < 3; ++i) {
      // For lo (0,-1,2) and hi (2,1,4), center is (1,0,3) and size is (2,2,2).
      box->center.value[i] = (hi[i] + lo[i]) * 0.5f;
      box->size.value[i] = hi[i] - lo[i];
    }
    // Only an empty instance key writes the measurement into the node's fields.
    if (key.empty()) keepInFields(node, *data, *box);
    if (box->found) {
      center = &box->center;
      size = &box->size;
    }
    // The outer collection is restored first, so the handed-on box below lands in it.
    ws->collectedMin = savedMin;
    ws->collectedMax = savedMax;
  }
  ws->collecting = outer;
  if (!center) return;
  if (outer) handBoxToParent(node, center, size);
  if (ws->boundingBoxRequest) addWorldBoxCorners(center, size);
  if (ws->showBoundingBoxes) {
    // White marks a visible box, red a culled one.
    if (visible) glstate::setColour(1, 1, 1);
    else glstate::setColour(1, 0, 0);
    drawBoxOutline(center, size);
  }
}

// ----------------------------------------------------------------- Transform

void GLTransformData::bind(VRNode* node) {
  GLGroupData::bind(node);
  // Fields left at their defaults stay null, so they are skipped when the transform is applied.
  translation = givenField<SFVec3f>(node, "translation");
  center = givenField<SFVec3f>(node, "center");
  rotation = givenField<SFRotation>(node, "rotation");
  scaleOrientation = givenField<SFRotation>(node, "scaleOrientation");
  scale = givenField<SFVec3f>(node, "scale");
}

GLNodeData* GLTransformProcess::createData(VRNode*) { return new GLTransformData; }

void GLTransformProcess::render(VRNode* node) {
  if (RenderPass == kPassBound) return;
  auto* data = dynamic_cast<GLTransformData*>(getNodeData(this, node));
  std::optional<pf::GLMatrixPush> saved;
  // The matrix is pushed only when some transform field is given, and the push is held until
  // render returns.
  if (data && data->anyTransform()) {
    saved.emplace();
    applyLocalTransform(node);
  }
  renderGroup(node);
}

// Applied to a point, this scales it about center in the scaleOrientation frame, rotates it, then
// translates it, in the VRML Transform order.
void GLTransformProcess::applyLocalTransform(VRNode* node) {
  auto* d = dynamic_cast<GLTransformData*>(node->nodeData());
  if (!d) return;
  if (d->translation) glTranslatef(d->translation->value[0], d->translation->value[1], d->translation->value[2]);
  if (d->center) glTranslatef(d->center->value[0], d->center->value[1], d->center->value[2]);
  if (d->rotation) {
    const float* r = d->rotation->value;
    // The rotation's value is the axis x, y, z followed by the angle in radians.
    glRotatef(r[3] * kDegrees, r[0], r[1], r[2]);
  }
  if (d->scaleOrientation) {
    const float* r = d->scaleOrientation->value;
    glRotatef(r[3] * kDegrees, r[0], r[1], r[2]);
  }
  if (d->scale) glScalef(d->scale->value[0], d->scale->value[1], d->scale->value[2]);
  if (d->scaleOrientation) {
    const float* r = d->scaleOrientation->value;
    glRotatef(-r[3] * kDegrees, r[0], r[1], r[2]);
  }
  if (d->center) glTranslatef(-d->center->value[0], -d->center->value[1], -d->center->value[2]);
}

// ----------------------------------------------------------------- Billboard

void GLBillboardProcess::render(VRNode* node) {
  if (RenderPass == kPassBound) return;
  const pf::GLMatrixPush saved;
  applyLocalTransform(node);
  renderGroup(node);
}

void GLBillboardProcess::applyLocalTransform(VRNode* node) {
  Matrix4f m(true);
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  // Negating the modelview translation and applying the inverse upper 3x3 gives v, the direction
  // of the viewer in local coordinates.
  const float t[3] = {-m[12], -m[13], -m[14]};
  Matrix3f inv;
  // A singular upper 3x3, such as a zero scale, leaves the matrix unchanged.
  if (!m.invert3x3(inv)) return;
  auto apply = [&](const float a[3]) {
    return Vector3f(inv.m[0] * a[0] + inv.m[3] * a[1] + inv.m[6] * a[2],
                    inv.m[1] * a[0] + inv.m[4] * a[1] + inv.m[7] * a[2],
                    inv.m[2] * a[0] + inv.m[5] * a[1] + inv.m[8] * a[2]);
  };
  Vector3f v = apply(t);
  auto* axis = dynamic_cast<SFVec3f*>(node->field("axisOfRotation", false));
  Vector3f a;
  if (axis) a = Vector3f(axis->value[0], axis->value[1], axis->value[2]);
  // A zero axis aligns the node with the screen: the columns are the viewer's up mapped to local
  // space, their cross product, and the direction to the viewer.
  if (a.x == 0 && a.y == 0 && a.z == 0) {
    const float upIn[3] = {0, 1, 0};
    Vector3f u = apply(upIn);
    v.normalize();
    u.normalize();
    Vector3f x;
    x.cross(u, v);
    x.normalize();
    Matrix4f r(true);
    const Vector3f* cols[3] = {&x, &u, &v};
    for (int c = 0; c < 3; ++c) {
      r[4 * c] = cols[c]->x;
      r[4 * c + 1] = cols[c]->y;
      r[4 * c + 2] = cols[c]->z;
    }
    glMultMatrixf(r.data());
    return;
  }
  a.normalize();
  Vector3f n, p;
  // p is v projected onto the plane at right angles to the axis; theta turns local z onto p. For
  // axis (0,1,0) and v (1,0,0): n is (0,0,-1), p is (1,0,0), and theta is +90°.
  n.cross(a, v);
  n.normalize();
  p.cross(n, a);
  // Clamping keeps acos defined when rounding pushes p.z just past ±1.
  double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, double(p.z))));
  if (n.z > 0) theta = -theta;
  glRotatef(static_cast<float>(theta * 180.0 / 3.141592653589793), a.x, a.y, a.z);
}

// The Billboard turns with the viewer about its origin: its parent gets the
// box of every way it can turn.
void GLBillboardProcess::handBoxToParent(VRNode*, const SFVec3f* center, const SFVec3f* size) {
  // reach is the farthest corner's distance from the origin; for center 0 and size (2,2,2) it is
  // √3, so the box spans ±1.732.
  float reach = 0.0f;
  for (int i = 0; i < 8; ++i) {
    Vector3f corner(center->value[0] + ((i & 1) ? 0.5f : -0.5f) * size->value[0],
                    center->value[1] + ((i & 2) ? 0.5f : -0.5f) * size->value[1],
                    center->value[2] + ((i & 4) ? 0.5f : -0.5f) * size->value[2]);
    reach = std::max(reach, corner.length());
  }
  accumulateBox(-reach, -reach, -reach);
  accumulateBox(reach, reach, reach);
}

// ------------------------------------------------------------ Switch and LOD

void GLSwitchProcess::render(VRNode* node) {
  if (RenderPass == kPassBound) return;
  auto* choice = dynamic_cast<MFNode*>(node->field("choice", false));
  auto* which = dynamic_cast<SFInt32*>(node->field("whichChoice", false));
  if (!choice || choice->count() <= 0 || !choice->values()) return;
  const int count = choice->count();
  if (!spendRenderBudget(count)) return;
  // A missing whichChoice, or one outside the list, -1 included, chooses the first choice; the
  // budget is spent for every choice.
  const int w = which ? which->value : -1;
  VRNode* chosen = (w >= 0 && w < count) ? choice->values()[w] : choice->values()[0];
  VRFieldNodesScope frame(choice);
  const unsigned char saved = RenderPass;
  RenderPass = kPassCulled;
  // The other choices are walked under the culled pass before the chosen one renders in the saved
  // pass.
  for (int i = 0; i < count; ++i) {
    VRNode* n = choice->values()[i];
    if (n && n != chosen) renderChoice(n);
  }
  RenderPass = saved;
  renderChoice(chosen);
}

void GLLODProcess::render(VRNode* node) {
  if (RenderPass == kPassBound) return;
  auto* level = dynamic_cast<MFNode*>(node->field("level", false));
  if (!level || level->count() <= 0 || !level->values()) return;
  // Only the first level is rendered, at the cost of one.
  if (!spendRenderBudget(1)) return;
  VRFieldNodesScope frame(level);
  renderChoice(level->values()[0]);
}
