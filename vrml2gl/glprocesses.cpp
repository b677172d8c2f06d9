/*
 * Lights take consecutive OpenGL light numbers during the lights pass, starting from the scene
 * data's nextLight. The shared render sets colour and intensity, and each light kind then sets its
 * own position, direction or spot parameters. Registration pairs two parallel tables index by
 * index, a name with a maker, and registers each process once, before main.
 */
#include "vrml2gl/glprocesses.h"

#include <GL/gl.h>

#include <cmath>
#include <memory>

#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glstate.h"

// -------------------------------------------------------------------- lights

void GLLightProcess::render(VRNode* node) {
  if (RenderPass != kPassLights || !node) return;
  GLSceneData* sd = currentSceneData();
  if (!sd) return;
  auto* on = dynamic_cast<SFBool*>(node->field("on", false));
  // A light that is off or has no "on" field does not advance nextLight, so the next light that is
  // on reuses the same number.
  if (!on || !on->value) return;
  // Lights beyond what the implementation offers are left out.
  static const GLint maxLights = [] {
    GLint n = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &n);
    return n > 0 ? n : 8;
  }();
  const unsigned light = sd->nextLight;
  // nextLight starts at GL_LIGHT1, so with 8 lights GL_LIGHT1 to GL_LIGHT7 give seven scene
  // lights; once the limit is reached every later light returns here.
  if (light < GL_LIGHT0 || light >= GL_LIGHT0 + static_cast<unsigned>(maxLights)) return;
  glstate::setEnabled(light, true);
  auto* color = dynamic_cast<SFColor*>(node->field("color", false));
  auto* ambient = dynamic_cast<SFFloat*>(node->field("ambientIntensity", false));
  auto* intensity = dynamic_cast<SFFloat*>(node->field("intensity", false));
  const float rgb[3] = {color ? color->value[0] : 1.0f, color ? color->value[1] : 1.0f,
                        color ? color->value[2] : 1.0f};
  const float a = ambient ? ambient->value : 0.0f;
  const float i = intensity ? intensity->value : 1.0f;
  // Ambient is ambientIntensity times colour: 0.2 with colour (1, 0.5, 0) gives (0.2, 0.1, 0, 1).
  // Specular reuses the diffuse value.
  const float amb[4] = {a * rgb[0], a * rgb[1], a * rgb[2], 1.0f};
  const float dif[4] = {i * rgb[0], i * rgb[1], i * rgb[2], 1.0f};
  glLightfv(light, GL_AMBIENT, amb);
  glLightfv(light, GL_DIFFUSE, dif);
  glLightfv(light, GL_SPECULAR, dif);
  // OpenGL transforms the position by the modelview in effect at this call, so the light sits in
  // the node's current frame.
  placeLight(node, light);
  glstate::setEnabled(GL_LIGHTING, true);
  sd->nextLight = light + 1;
}

namespace {

// Returns the fallback when the field is missing or has another type.
const float* vec3(VRNode* node, const char* name, const float* fallback) {
  auto* f = dynamic_cast<SFVec3f*>(node->field(name, false));
  return f ? f->value : fallback;
}

float scalar(VRNode* node, const char* name, float fallback) {
  auto* f = dynamic_cast<SFFloat*>(node->field(name, false));
  return f ? f->value : fallback;
}

const float kDown[3] = {0, 0, -1};
const float kOrigin[3] = {0, 0, 0};

}  // namespace

void GLDirectionalLightProcess::placeLight(VRNode* node, unsigned light) {
  const float* d = vec3(node, "direction", kDown);
  // With w = 0 OpenGL treats the position as the direction toward the light, hence the negation:
  // direction (0, 0, -1) gives (0, 0, 1, 0).
  const float pos[4] = {-d[0], -d[1], -d[2], 0.0f};
  glLightfv(light, GL_POSITION, pos);
}

void GLPointLightProcess::placeLight(VRNode* node, unsigned light) {
  const float* l = vec3(node, "location", kOrigin);
  const float pos[4] = {l[0], l[1], l[2], 1.0f};
  glLightfv(light, GL_POSITION, pos);
}

// Solves cos(b)^e = √0.5 as e = log √0.5 / log cos b, using the narrower of the two angles. For b
// = 0.785398, cos b ≈ 0.7071, so e ≈ 1. The result is clamped to OpenGL's 0 to 128, and NaN takes
// the 128 branch.
float spotExponent(float beamWidth, float cutOffAngle) {
  const double b = std::fmin(beamWidth, cutOffAngle);
  const double c = std::cos(b);
  // No falloff is defined for a beam of no width or of a right angle or more:
  // the narrowest and the widest beam OpenGL offers stand in.
  if (!(b > 0.0)) return 128.0f;
  if (!(c > 0.0)) return 0.0f;
  const double e = (0.5 * std::log10(0.5)) / std::log10(c);
  return static_cast<float>(std::fmin(128.0, std::fmax(0.0, e)));
}

void GLSpotLightProcess::placeLight(VRNode* node, unsigned light) {
  const float cutOff = scalar(node, "cutOffAngle", 0.785398f);
  const float beam = scalar(node, "beamWidth", 1.570796f);
  // Radians to degrees, since 0.3183… is 1/π: the default 0.785398 gives 45. A negative or NaN
  // angle becomes 0.
  float degrees = static_cast<float>(cutOff * 180 * 0.3183098861837907);
  if (!(degrees >= 0.0f)) degrees = 0.0f;
  if (degrees > 90.0f) degrees = 90.0f;  // OpenGL takes 0 to 90 (or 180)
  glLightf(light, GL_SPOT_CUTOFF, degrees);
  glLightf(light, GL_SPOT_EXPONENT, spotExponent(beam, cutOff));
  const float* d = vec3(node, "direction", kDown);
  const float dir[4] = {d[0], d[1], d[2], 0.0f};
  glLightfv(light, GL_SPOT_DIRECTION, dir);
  const float* l = vec3(node, "location", kOrigin);
  const float pos[4] = {l[0], l[1], l[2], 1.0f};
  glLightfv(light, GL_POSITION, pos);
}

void GLInterpolatorProcess::interpolate(VRNode*, int, int, float, long double) {}

// -------------------------------------------------------------- registration

namespace {

// Index i here must name the process made by kMakers[i]. The name also decides, through the
// GLProcess constructor, whether events into that type bump geometryGeneration.
const char* const kNames[] = {
    "OpenGL", "Group", "Anchor", "Billboard", "Collision", "Transform", "Inline", "LOD", "Switch",
    "Appearance", "FontStyle", "ImageTexture", "Material", "MovieTexture", "PixelTexture",
    "TextureTransform", "Color", "Coordinate", "Normal", "TextureCoordinate", "Shape", "Box", "Cone",
    "Cylinder", "IndexedFaceSet", "IndexedLineSet", "ElevationGrid", "Extrusion", "PointSet",
    "Sphere", "Text", "DirectionalLight", "PointLight", "SpotLight", "Scene", "Background", "Fog",
    "NavigationInfo", "Viewpoint", "ColorInterpolator", "CoordinateInterpolator",
    "NormalInterpolator", "OrientationInterpolator", "PositionInterpolator", "ScalarInterpolator",
    "CylinderSensor", "PlaneSensor", "ProximitySensor", "SphereSensor", "TimeSensor", "TouchSensor",
    "VisibilitySensor", "Script", "WorldInfo"};
// This count and the one below pin both tables to the literal 54 used by the registration loop and
// by openGLProcessNames; all four must change together.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == 54);

// An ordinary function template instance, so each one converts to the Maker pointer type used in
// the table.
template <class P>
std::unique_ptr<VRProcess> make(const char* name) {
  return std::make_unique<P>(name);
}

using Maker = std::unique_ptr<VRProcess> (*)(const char*);

const Maker kMakers[] = {
    make<GLProcess>, make<GLGroupProcess>, make<GLAnchorProcess>, make<GLBillboardProcess>,
    make<GLCollisionProcess>, make<GLTransformProcess>, make<GLInlineProcess>, make<GLLODProcess>,
    make<GLSwitchProcess>, make<GLAppearanceProcess>, make<GLFontStyleProcess>,
    make<GLImageTextureProcess>, make<GLMaterialProcess>, make<GLMovieTextureProcess>,
    make<GLPixelTextureProcess>, make<GLTextureTransformProcess>, make<GLColorProcess>,
    make<GLCoordinateProcess>, make<GLNormalProcess>, make<GLTextureCoordinateProcess>,
    make<GLShapeProcess>, make<GLBoxProcess>, make<GLConeProcess>, make<GLCylinderProcess>,
    make<GLIndexedFaceSetProcess>, make<GLIndexedLineSetProcess>, make<GLElevationGridProcess>,
    make<GLExtrusionProcess>, make<GLPointSetProcess>, make<GLSphereProcess>, make<GLTextProcess>,
    make<GLDirectionalLightProcess>, make<GLPointLightProcess>, make<GLSpotLightProcess>,
    make<GLSceneProcess>, make<GLBackgroundProcess>, make<GLFogProcess>,
    make<GLNavigationInfoProcess>, make<GLViewpointProcess>, make<GLColorInterpolatorProcess>,
    make<GLCoordinateInterpolatorProcess>, make<GLNormalInterpolatorProcess>,
    make<GLOrientationInterpolatorProcess>, make<GLPositionInterpolatorProcess>,
    make<GLScalarInterpolatorProcess>, make<GLCylinderSensorProcess>, make<GLPlaneSensorProcess>,
    make<GLProximitySensorProcess>, make<GLSphereSensorProcess>, make<GLTimeSensorProcess>,
    make<GLTouchSensorProcess>, make<GLVisibilitySensorProcess>, make<GLScriptProcess>,
    make<GLWorldInfoProcess>};
static_assert(sizeof(kMakers) / sizeof(kMakers[0]) == 54);

// Before main, like the other registries.
const bool gRegistered = (registerOpenGLProcesses(), true);

}  // namespace

void registerOpenGLProcesses() {
  static bool done = false;
  if (done) return;
  done = true;
  // The done flag makes the static initialiser's call and any later explicit call register only
  // once.
  for (int i = 0; i < 54; ++i) registerProcess(kMakers[i](kNames[i]));
}

// Returns the table itself, whose entries are string literals; count may be null.
const char* const* openGLProcessNames(int* count) {
  if (count) *count = 54;
  (void)gRegistered;
  return kNames;
}
