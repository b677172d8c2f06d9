/*
 * Applies the bindable nodes on the bind pass. The Viewpoint process first applies the first
 * Background, Fog and NavigationInfo listed in the world state, then builds the camera matrix from
 * its node and eases eye, centre, up and field of view from the previous camera toward it, a step
 * per call. The other processes set near and far distances, lights, fog and the clear colour, and
 * isBoxVisible tests boxes against the view volume those distances and the world state's angle and
 * aspect describe.
 */
#include "vrml2gl/glviewpoint.h"

#include <GL/gl.h>

#include <cmath>

#include "platform/glguard.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"

namespace {

// Starts at -2 so that the first sky colour seen counts as a change, unless it is itself (-2, -2,
// -2).
float gLastSky[3] = {-2.0f, -2.0f, -2.0f};

template <class F>
F* fieldOf(VRNode* node, const char* name) {
  // The dynamic_cast gives null when the field holds another type, and callers then fall back to
  // defaults.
  return dynamic_cast<F*>(node->field(name, false));
}

void renderFirst(const std::vector<VRNode*>& list) {
  // Only the first entry is applied; an empty list or a null first entry applies nothing.
  if (!list.empty() && list[0]) list[0]->render();
}

// previous × p + (camera × p − previous × p) × progress
Vector3f blend(const GLSceneData& sd, float progress, const Vector3f& p) {
  Vector3f from = sd.previousCamera.transformPoint(p);
  Vector3f to = sd.camera.transformPoint(p);
  Vector3f d;
  d.difference(to, from);
  d *= progress;
  return from += d;
}

// Up is the direction from the eye to a point ahead units above it, normalised. The field of view
// is interpolated linearly, like the points.
void setLookAt(GLSceneData& sd, float progress, float ahead) {
  sd.eye = blend(sd, progress, Vector3f(0, 0, 0));
  sd.center = blend(sd, progress, Vector3f(0, 0, -ahead));
  sd.up.difference(blend(sd, progress, Vector3f(0, ahead, 0)), sd.eye);
  sd.up.normalize();
  sd.fieldOfView =
      sd.previousFieldOfView + (sd.viewpointFieldOfView - sd.previousFieldOfView) * progress;
}

}  // namespace

void resetLastSkyColor() { gLastSky[0] = gLastSky[1] = gLastSky[2] = -2.0f; }

void GLViewpointProcess::render(VRNode* node) {
  if (RenderPass != kPassBind) return;
  VRWorldState* ws = currentWorldState();
  GLSceneData* sd = currentSceneData();
  if (!ws || !sd) return;
  renderFirst(ws->backgrounds);
  renderFirst(ws->fogs);
  renderFirst(ws->navigationInfos);
  if (!node) return;

  auto* fov = fieldOf<SFFloat>(node, "fieldOfView");
  auto* orientation = fieldOf<SFRotation>(node, "orientation");
  auto* position = fieldOf<SFVec3f>(node, "position");
  // Without a position field, or with one still at its library default, the eye stands
  // defaultViewDistance along +z.
  Vector3f pos(0, 0, ws->defaultViewDistance);
  if (position && !isLibraryDefault(node, position))
    pos = Vector3f(position->value[0], position->value[1], position->value[2]);

  // Far-off worlds are scaled once so that they fit inside the far distance.
  const float length = pos.length();
  // For example, length 250000 gives s = 100 (10 × 10000 is still short of it) and a factor of
  // 0.01, and 50000 gives 0.1. farScale makes this happen once per world.
  if (!ws->farScale && length > 10000.0f) {
    double s = 10.0;
    if (length > 100000.0f)
      while (s * 10000.0 < length) s *= 10.0;
    ws->farScale = true;
    ws->farScaleFactor = static_cast<float>(1.0 / s);
  }

  glMatrixMode(GL_MODELVIEW);
  if (!ws->boundingBoxRequest) {
    // A cycleTime of zero gives a step of 1, so the transition completes within one call.
    const float step = ws->cycleTime != 0.0f ? ws->timeStep / ws->cycleTime : 1.0f;

    {
      const pf::GLMatrixPush saved;
      glTranslatef(pos.x, pos.y, pos.z);
      if (orientation) {
        const float* r = orientation->value;
        // The constant is 1/π, turning the rotation angle from radians into the degrees glRotatef
        // takes.
        glRotatef(static_cast<float>(r[3] * 180 * 0.3183098861837907), r[0], r[1], r[2]);
      }
      glGetFloatv(GL_MODELVIEW_MATRIX, sd->camera.data());
    }
    sd->viewpointFieldOfView = fov ? fov->value : 0.785398f;
    ws->cameraSet = true;

    // On the first bind the previous camera equals the new one, so the view jumps straight to it
    // with no transition.
    if (!ws->firstBind) {
      ws->firstBind = true;
      ws->transitionProgress = 1.0f;
      sd->previousCamera = sd->camera;
      sd->previousFieldOfView = sd->viewpointFieldOfView;
      setLookAt(*sd, ws->transitionProgress, 1.0f);
    }
    if (!ws->automaticCamera) {
      float progress = ws->transitionProgress + step;
      if (progress > 1.0f) progress = 1.0f;
      ws->transitionProgress = progress;
      setLookAt(*sd, progress, 1000.0f);
      if (progress >= 0.999f) {
        sd->previousCamera = sd->camera;
        sd->previousFieldOfView = sd->viewpointFieldOfView;
        ws->cameraSet = false;
        ws->transitionProgress = 0.0f;
        ws->transitionEnded = true;
      }
    }
  }
  // Set only after the environment nodes ran, since each of those processes, and this one, does
  // nothing outside kPassBind.
  RenderPass = kPassBound;
}

void GLNavigationInfoProcess::render(VRNode* node) {
  if (RenderPass != kPassBind || !node) return;
  VRWorldState* ws = currentWorldState();
  GLSceneData* sd = currentSceneData();
  if (!ws) return;
  auto* avatar = fieldOf<MFFloat>(node, "avatarSize");
  // Without any avatar size the declared default width, 0.25, holds.
  float nearD = 0.5f * ((avatar && avatar->count() > 0) ? avatar->values()[0] : 0.25f);
  // The negated test also clamps NaN to 0.1. The default width of 0.25 gives a near distance of
  // 0.125.
  if (!(nearD >= 0.1f)) nearD = 0.1f;
  ws->nearDistance = nearD;
  auto* limit = fieldOf<SFFloat>(node, "visibilityLimit");
  ws->farDistance = (limit && limit->value > 0.2f) ? limit->value : 10000.0f;
  auto* headlight = fieldOf<SFBool>(node, "headlight");
  if (!headlight || headlight->value) {
    glstate::setEnabled(GL_LIGHT0, true);
    if (sd) sd->nextLight = GL_LIGHT1;
  } else if (sd) {
    sd->nextLight = GL_LIGHT0;
  }
}

void GLFogProcess::render(VRNode* node) {
  if (RenderPass != kPassBind || !node) return;
  auto* range = fieldOf<SFFloat>(node, "visibilityRange");
  // A missing, tiny or NaN range makes no fog calls at all.
  if (!range || !(range->value > 0.001f)) return;
  auto* color = fieldOf<SFColor>(node, "color");
  const float c[4] = {color ? color->value[0] : 1.0f, color ? color->value[1] : 1.0f,
                      color ? color->value[2] : 1.0f, 1.0f};
  glEnable(GL_FOG);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_DENSITY, 1.0f);
  glFogfv(GL_FOG_COLOR, c);
  glFogf(GL_FOG_START, 0.05f);
  glFogf(GL_FOG_END, 2.0f * range->value);
}

void GLBackgroundProcess::render(VRNode* node) {
  if (RenderPass != kPassBind || !node) return;
  auto* sky = fieldOf<MFColor>(node, "skyColor");
  if (!sky || sky->count() < 1 || !sky->values()) return;
  const float* c = sky->values();
  // scissorClearCounter is set only when the sky colour changes from the last one seen.
  if (c[0] != gLastSky[0] || c[1] != gLastSky[1] || c[2] != gLastSky[2]) {
    gLastSky[0] = c[0];
    gLastSky[1] = c[1];
    gLastSky[2] = c[2];
    scissorClearCounter = 2;
  }
  glClearColor(c[0], c[1], c[2], 0.0f);
}

// The box is bounded by a sphere around its transformed centre. Its radius is the transformed
// half-diagonal. For example, p = (5, 0, -10), r = 1, halfAngleTangent 0.4142 and aspect 1 give xr
// = 4.142, and 5 < 5.142, so the box counts as visible.
bool isBoxVisible(const SFVec3f* centerField, const SFVec3f* sizeField) {
  VRWorldState* ws = currentWorldState();
  if (!centerField || !sizeField || !ws) return true;
  Matrix4f m(true);
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  const Vector3f c(centerField->value[0], centerField->value[1], centerField->value[2]);
  const Vector3f h(sizeField->value[0] * 0.5f, sizeField->value[1] * 0.5f,
                   sizeField->value[2] * 0.5f);
  const Vector3f p = m.transformPoint(c);
  Vector3f corner;
  corner.sum(c, h);
  Vector3f d;
  d.difference(m.transformPoint(corner), p);
  const float r = d.length();
  if (p.z > 0 && p.z - r > 0) return false;
  if (p.z < -ws->farDistance && p.z + r < -ws->farDistance) return false;
  const float yr = std::fabs(p.z) * ws->halfAngleTangent;
  const float xr = yr * ws->aspect;
  return std::fabs(p.x) < xr + r && std::fabs(p.y) < yr + r;
}
