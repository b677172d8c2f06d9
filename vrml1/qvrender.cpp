#include "vrml1/qvrender.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>

#include "platform/glguard.h"
#include "vrml1/qvmesh.h"
#include "vrml2/vrframecost.h"

// ---------------------------------------------------------------------------
// Traversal state

void QvRenderState::pop() {
  --depth_;
  for (auto& s : stacks_)
    while (!s.empty() && s.back().depth > depth_) s.pop_back();
}

void QvRenderState::addElement(int stack, QvNode* node) { stacks_[stack].push_back({node, depth_}); }

void QvRenderState::popElement(int stack) {
  if (!stacks_[stack].empty()) stacks_[stack].pop_back();
}

QvNode* QvRenderState::top(int stack) const {
  return stacks_[stack].empty() ? nullptr : stacks_[stack].back().node;
}

void QvRenderState::truncate(int stack, int size) {
  auto& s = stacks_[stack];
  if (size >= 0 && size < static_cast<int>(s.size())) s.resize(size);
}

// ---------------------------------------------------------------------------
// Renderer parameters, reset, fit and view

QvRenderParams& QvRenderer::params() {
  static auto* p = new QvRenderParams;
  return *p;
}

namespace {

const Vector3f kEmptyMin{1e10f, 1e10f, 1e10f};
const Vector3f kEmptyMax{-1e10f, -1e10f, -1e10f};

bool boxEmpty(const Vector3f& mn, const Vector3f& mx) {
  return mn.x > mx.x || mn.y > mx.y || mn.z > mx.z;
}

float halfLength(float x, float y, float z) {
  return 0.5f * static_cast<float>(std::sqrt(double(x) * x + double(y) * y + double(z) * z));
}

}  // namespace

void QvRenderer::reset() {
  QvScene::reset();
  QvMeshCaches::empty();
  QvRenderParams& p = params();
  p.counterClockwise = true;
  p.creaseAngle = 0.5f;
  p.creaseCosine = std::cos(0.5f);
  p.viewDistance = 10.0f;
  p.fieldOfView = 0.785398f;
}

void QvRenderer::fitCamera(bool start) {
  QvRenderParams& p = params();
  if (start) {
    p.fitting = true;
    p.viewpoints = true;
    p.shapeMin = kEmptyMin;
    p.shapeMax = kEmptyMax;
    p.sceneMin = kEmptyMin;
    p.sceneMax = kEmptyMax;
    return;
  }
  p.fitting = false;
  // Nothing measured: look at the origin from where we stand.
  if (boxEmpty(p.sceneMin, p.sceneMax)) {
    p.centre = Vector3f(0, 0, 0);
    p.size = Vector3f(0, 0, 0);
    return;
  }
  p.centre.sum(p.sceneMin, p.sceneMax);
  p.centre *= 0.5f;
  p.size.difference(p.sceneMax, p.sceneMin);
  const double h = p.fieldOfView / 2.0;
  const double a = p.aspect;
  const double h2 = std::atan(std::tan(h) * a);
  const double ryz = halfLength(0, p.size.y, p.size.z);
  const double rxz = halfLength(p.size.x, 0, p.size.z);
  const double r = halfLength(p.size.x, p.size.y, p.size.z);
  const double sinH = std::tan(h) * std::cos(h), sinH2 = std::tan(h2) * std::cos(h2);
  double q = sinH / ryz;
  q = std::min(q, sinH2 / rxz);
  q = std::min(q, sinH2 / r);
  // A box of zero size gives no distance; the last one stays.
  if (!(q > 0.0) || !std::isfinite(q)) return;
  const double d = ((1.0 + a) / 2.0) / q;
  if (std::isfinite(d) && d > 0.0) p.viewDistance = static_cast<float>(d);
}

void QvRenderer::setupView() {
  const QvRenderParams& p = params();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(p.fieldOfView * kQvDegrees, p.aspect, p.viewDistance * 0.01, p.viewDistance * 10.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  if (p.fitting) return;
  glTranslatef(0, 0, -p.viewDistance);
  glRotatef(p.rotationX, 1, 0, 0);
  glRotatef(p.rotationY, 0, 1, 0);
  glTranslatef(-p.centre.x, -p.centre.y, -p.centre.z);
}

void QvRenderer::extendBox(const Matrix4f& matrix, const Vector3f& point) {
  Vector3f q = matrix.transformPoint(point);
  QvRenderParams& p = params();
  p.sceneMin.x = std::min(p.sceneMin.x, q.x);
  p.sceneMin.y = std::min(p.sceneMin.y, q.y);
  p.sceneMin.z = std::min(p.sceneMin.z, q.z);
  p.sceneMax.x = std::max(p.sceneMax.x, q.x);
  p.sceneMax.y = std::max(p.sceneMax.y, q.y);
  p.sceneMax.z = std::max(p.sceneMax.z, q.z);
}

void QvRenderer::emptyShapeBox() {
  params().shapeMin = kEmptyMin;
  params().shapeMax = kEmptyMax;
}

void QvRenderer::widenShapeBox(const float* v) {
  QvRenderParams& p = params();
  p.shapeMin.x = std::min(p.shapeMin.x, v[0]);
  p.shapeMin.y = std::min(p.shapeMin.y, v[1]);
  p.shapeMin.z = std::min(p.shapeMin.z, v[2]);
  p.shapeMax.x = std::max(p.shapeMax.x, v[0]);
  p.shapeMax.y = std::max(p.shapeMax.y, v[1]);
  p.shapeMax.z = std::max(p.shapeMax.z, v[2]);
}

void QvRenderer::shapeBoxToScene() {
  const QvRenderParams& p = params();
  // A shape that drew no point would stretch the scene box to 1e10.
  if (boxEmpty(p.shapeMin, p.shapeMax)) return;
  Matrix4f m(true);
  glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
  const Vector3f mn = p.shapeMin, mx = p.shapeMax;
  for (int c = 0; c < 8; ++c)
    extendBox(m, Vector3f(c & 1 ? mx.x : mn.x, c & 2 ? mx.y : mn.y, c & 4 ? mx.z : mn.z));
}

namespace {

// A limit of OpenGL's, asked for once: it never changes; `fallback` while
// OpenGL gives none.
int limitOf(GLenum pname, int fallback, int& kept) {
  if (kept <= 0) {
    GLint n = 0;
    glGetIntegerv(pname, &n);
    if (n <= 0) return fallback;
    kept = n;
  }
  return kept;
}

}  // namespace

int QvRenderer::maxLights() {
  static int lights = 0;
  return limitOf(GL_MAX_LIGHTS, 8, lights);
}


// ---------------------------------------------------------------------------
// Node traversals

namespace {

bool isSet(const QvField& f) { return !f.isDefault() && !f.isIgnored(); }

void rotate(const float* r) { glRotatef(r[3] * kQvDegrees, r[0], r[1], r[2]); }

void traverseChildren(QvGroup* g, QvRenderState* s) {
  for (int i = 0; i < g->getNumChildren(); ++i) QvRenderer::traverse(g->getChild(i), s);
}

void traverseGroup(QvNode* n, QvRenderState* s) { traverseChildren(static_cast<QvGroup*>(n), s); }

void traverseLOD(QvNode* n, QvRenderState* s) {
  auto* g = static_cast<QvGroup*>(n);
  if (g->getNumChildren() > 0) QvRenderer::traverse(g->getChild(0), s);
}

void traverseSeparator(QvNode* n, QvRenderState* s) {
  s->push();
  const int firstLight = s->nextLight;
  {
    const pf::GLMatrixPush matrix;
    traverseChildren(static_cast<QvGroup*>(n), s);
    // Only the lights turned on inside go out: the enclosing ones still shine.
    const int end = std::min(s->nextLight, QvRenderer::maxLights());
    for (int light = firstLight; light < end; ++light) glDisable(GL_LIGHT0 + light);
  }
  s->nextLight = firstLight;
  s->pop();
}

void traverseTransformSeparator(QvNode* n, QvRenderState* s) {
  s->addElement(QvRenderState::kTransformation, n);
  const int own = s->stackSize(QvRenderState::kTransformation);
  {
    const pf::GLMatrixPush matrix;
    traverseChildren(static_cast<QvGroup*>(n), s);
  }
  s->truncate(QvRenderState::kTransformation, own);
}

void traverseSwitch(QvNode* n, QvRenderState* s) {
  auto* sw = static_cast<QvSwitch*>(n);
  const int count = sw->getNumChildren();
  float& w = sw->whichChild.value;
  // Values no integer can hold select nothing.
  if (!(w > -2147483520.0f && w < 2147483520.0f)) return;
  long i = static_cast<long>(w);
  if (i == -1 && count > 0) i = 0;
  if (i == -1) return;
  if (i == -3) {
    traverseChildren(sw, s);
    return;
  }
  if (i < 0 || i >= count) return;
  QvRenderer::traverse(sw->getChild(static_cast<int>(i)), s);
  w += 0.1f;
  if (w > count - 0.05f) w = 0.0f;
}

void traverseTranslation(QvNode* n, QvRenderState* s) {
  auto* t = static_cast<QvTranslation*>(n);
  s->addElement(QvRenderState::kTransformation, n);
  if (isSet(t->translation)) glTranslatef(t->translation.value[0], t->translation.value[1], t->translation.value[2]);
}

void traverseRotation(QvNode* n, QvRenderState* s) {
  auto* r = static_cast<QvRotation*>(n);
  s->addElement(QvRenderState::kTransformation, n);
  if (isSet(r->rotation)) rotate(r->rotation.value);
}

void traverseScale(QvNode* n, QvRenderState* s) {
  auto* sc = static_cast<QvScale*>(n);
  s->addElement(QvRenderState::kTransformation, n);
  if (isSet(sc->scaleFactor)) glScalef(sc->scaleFactor.value[0], sc->scaleFactor.value[1], sc->scaleFactor.value[2]);
}

void traverseMatrixTransform(QvNode* n, QvRenderState* s) {
  auto* m = static_cast<QvMatrixTransform*>(n);
  s->addElement(QvRenderState::kTransformation, n);
  if (isSet(m->matrix)) glMultMatrixf(&m->matrix.value[0][0]);
}

void traverseTransform(QvNode* n, QvRenderState* s) {
  auto* t = static_cast<QvTransform*>(n);
  s->addElement(QvRenderState::kTransformation, n);
  const float* tr = t->translation.value;
  const float* c = t->center.value;
  const float* so = t->scaleOrientation.value;
  const float* sf = t->scaleFactor.value;
  if (isSet(t->translation)) glTranslatef(tr[0], tr[1], tr[2]);
  if (isSet(t->center)) glTranslatef(c[0], c[1], c[2]);
  if (isSet(t->rotation)) rotate(t->rotation.value);
  if (isSet(t->scaleOrientation)) rotate(so);
  if (isSet(t->scaleFactor)) {
    glEnable(GL_NORMALIZE);
    glScalef(sf[0], sf[1], sf[2]);
  }
  if (isSet(t->scaleOrientation)) glRotatef(so[3] * kQvDegrees, -so[0], -so[1], -so[2]);
  if (isSet(t->center)) glTranslatef(-c[0], -c[1], -c[2]);
}

void traverseOrthographicCamera(QvNode* n, QvRenderState* s) { s->addElement(QvRenderState::kCamera, n); }

void traversePerspectiveCamera(QvNode* n, QvRenderState* s) {
  QvRenderParams& p = QvRenderer::params();
  if (!p.viewpoints) return;
  auto* c = static_cast<QvPerspectiveCamera*>(n);
  s->addElement(QvRenderState::kCamera, n);
  const float* o = c->orientation.value;
  if (o[3] == 0.0f && o[1] != 0.0f && o[2] != 0.0f) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const float d = std::max(p.viewDistance, c->focalDistance.value);
  p.viewDistance = d;
  gluPerspective(c->heightAngle.value * kQvDegrees, p.aspect, d * 0.001, d * 100.0);
  p.fieldOfView = c->heightAngle.value;
  glMatrixMode(GL_MODELVIEW);
  if (!p.fitting) {
    glLoadIdentity();
    glRotatef(-o[3] * kQvDegrees, o[0], o[1], o[2]);
    const float* pos = c->position.value;
    glTranslatef(-pos[0], -pos[1], -pos[2]);
    glRotatef(p.rotationY, 0, 1, 0);
  }
}

// Common part of the three lights; `place` sets position and direction.
template <class Light, class Place>
void traverseLight(QvNode* n, QvRenderState* s, Place place) {
  auto* l = static_cast<Light*>(n);
  s->addElement(QvRenderState::kLight, n);
  if (!l->on.value) return;
  const int index = s->nextLight;
  // Names past the lights OpenGL offers would name other capabilities.
  if (index >= 0 && index < QvRenderer::maxLights()) {
    const GLenum L = GL_LIGHT0 + index;
    glEnable(L);
    const float k = l->intensity.value;
    const float c[4] = {k * l->color.value[0], k * l->color.value[1], k * l->color.value[2], 1.0f};
    glLightfv(L, GL_DIFFUSE, c);
    glLightfv(L, GL_SPECULAR, c);
    place(l, L);
    glEnable(GL_LIGHTING);
  }
  s->nextLight = index + 1;
}

void traverseDirectionalLight(QvNode* n, QvRenderState* s) {
  traverseLight<QvDirectionalLight>(n, s, [](QvDirectionalLight* l, GLenum L) {
    const float* d = l->direction.value;
    const float pos[4] = {-d[0], -d[1], -d[2], 0.0f};
    glLightfv(L, GL_POSITION, pos);
  });
}

void traversePointLight(QvNode* n, QvRenderState* s) {
  traverseLight<QvPointLight>(n, s, [](QvPointLight* l, GLenum L) {
    const float* d = l->location.value;
    const float pos[4] = {d[0], d[1], d[2], 1.0f};
    glLightfv(L, GL_POSITION, pos);
  });
}

void traverseSpotLight(QvNode* n, QvRenderState* s) {
  traverseLight<QvSpotLight>(n, s, [](QvSpotLight* l, GLenum L) {
    glLightfv(L, GL_SPOT_DIRECTION, l->direction.value);
    glLightf(L, GL_SPOT_CUTOFF, l->cutOffAngle.value * kQvDegrees);
    glLightf(L, GL_SPOT_EXPONENT, l->dropOffRate.value * 128.0f);
    const float* d = l->location.value;
    const float pos[4] = {d[0], d[1], d[2], 1.0f};
    glLightfv(L, GL_POSITION, pos);
  });
}

void traverseCoordinate3(QvNode* n, QvRenderState* s) { s->addElement(QvRenderState::kCoordinate3, n); }

void traverseNormal(QvNode* n, QvRenderState* s) {
  auto* nm = static_cast<QvNormal*>(n);
  s->addElement(QvRenderState::kNormal, n);
  if (nm->vector.getNum() > 0) glNormal3fv(nm->vector[0].data());
}

void traverseNormalBinding(QvNode* n, QvRenderState* s) { s->addElement(QvRenderState::kNormalBinding, n); }
void traverseMaterialBinding(QvNode* n, QvRenderState* s) {
  s->addElement(QvRenderState::kMaterialBinding, n);
}

void setMaterialColor(GLenum what, const QvMFColor& f, float alpha) {
  if (f.getNum() < 1) return;  // emptied in the file: leave the current value
  const float c[4] = {f[0][0], f[0][1], f[0][2], alpha};
  glMaterialfv(GL_FRONT_AND_BACK, what, c);
}

void traverseMaterial(QvNode* n, QvRenderState* s) {
  auto* m = static_cast<QvMaterial*>(n);
  s->addElement(QvRenderState::kMaterial, n);
  const float alpha = m->transparency.getNum() > 0 ? 1.0f - m->transparency[0] : 1.0f;
  setMaterialColor(GL_AMBIENT, m->ambientColor, alpha);
  if (m->diffuseColor.getNum() > 0) {
    const auto& d = m->diffuseColor[0];
    float c[4] = {d[0], d[1], d[2], alpha};
    // Black diffuse would make unlit-looking shapes; use the default grey.
    if (d[0] + d[1] + d[2] < 0.1f) c[0] = c[1] = c[2] = 0.8f;
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
  }
  setMaterialColor(GL_SPECULAR, m->specularColor, alpha);
  setMaterialColor(GL_EMISSION, m->emissiveColor, alpha);
  if (m->shininess.getNum() > 0)
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, qvClampShininess(m->shininess[0]) * 128.0f);
}

void traverseShapeHints(QvNode* n, QvRenderState* s) {
  auto* h = static_cast<QvShapeHints*>(n);
  QvRenderParams& p = QvRenderer::params();
  s->addElement(QvRenderState::kShapeHints, n);
  if (h->vertexOrdering.value == 1) {
    p.counterClockwise = false;
    glFrontFace(GL_CW);
  } else if (h->vertexOrdering.value == 2) {
    p.counterClockwise = true;
    glFrontFace(GL_CCW);
  }
  if (h->shapeType.value == 1) {
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  } else {
    glDisable(GL_CULL_FACE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
  }
  p.creaseAngle = h->creaseAngle.value;
  p.creaseCosine = std::cos(h->creaseAngle.value);
}

template <int S>
void record(QvNode* n, QvRenderState* s) {
  s->addElement(S, n);
}

void traverseFaceSet(QvNode* n, QvRenderState* s) {
  auto* f = static_cast<QvIndexedFaceSet*>(n);
  renderIndexedMesh(s, f->coordIndex, f->materialIndex, f->normalIndex, n, GL_POLYGON);
}

void traverseLineSet(QvNode* n, QvRenderState* s) {
  auto* f = static_cast<QvIndexedLineSet*>(n);
  renderIndexedMesh(s, f->coordIndex, f->materialIndex, f->normalIndex, n, GL_LINE_STRIP);
}

using Traversal = void (*)(QvNode*, QvRenderState*);

const std::unordered_map<std::type_index, Traversal>& traversals() {
  static const auto* table = new std::unordered_map<std::type_index, Traversal>{
      {typeid(QvGroup), traverseGroup},
      {typeid(QvLOD), traverseLOD},
      {typeid(QvSeparator), traverseSeparator},
      {typeid(QvTransformSeparator), traverseTransformSeparator},
      {typeid(QvSwitch), traverseSwitch},
      {typeid(QvTranslation), traverseTranslation},
      {typeid(QvRotation), traverseRotation},
      {typeid(QvScale), traverseScale},
      {typeid(QvMatrixTransform), traverseMatrixTransform},
      {typeid(QvTransform), traverseTransform},
      {typeid(QvOrthographicCamera), traverseOrthographicCamera},
      {typeid(QvPerspectiveCamera), traversePerspectiveCamera},
      {typeid(QvDirectionalLight), traverseDirectionalLight},
      {typeid(QvPointLight), traversePointLight},
      {typeid(QvSpotLight), traverseSpotLight},
      {typeid(QvCoordinate3), traverseCoordinate3},
      {typeid(QvNormal), traverseNormal},
      {typeid(QvNormalBinding), traverseNormalBinding},
      {typeid(QvMaterialBinding), traverseMaterialBinding},
      {typeid(QvMaterial), traverseMaterial},
      {typeid(QvShapeHints), traverseShapeHints},
      {typeid(QvTexture2), record<QvRenderState::kTexture2>},
      {typeid(QvTexture2Transform), record<QvRenderState::kTexture2Transformation>},
      {typeid(QvTextureCoordinate2), record<QvRenderState::kTextureCoordinate2>},
      {typeid(QvIndexedFaceSet), traverseFaceSet},
      {typeid(QvIndexedLineSet), traverseLineSet},
      {typeid(QvCube), [](QvNode* n, QvRenderState* s) { renderCube(static_cast<QvCube*>(n), s); }},
      {typeid(QvSphere), [](QvNode* n, QvRenderState* s) { renderSphere(static_cast<QvSphere*>(n), s); }},
      {typeid(QvCylinder),
       [](QvNode* n, QvRenderState* s) { renderCylinder(static_cast<QvCylinder*>(n), s); }},
      {typeid(QvCone), [](QvNode* n, QvRenderState* s) { renderCone(static_cast<QvCone*>(n), s); }},
      {typeid(QvPointSet),
       [](QvNode* n, QvRenderState* s) { renderPointSet(static_cast<QvPointSet*>(n), s); }},
      // AsciiText, BackgroundColor, Callback, FontStyle, Info, WWWAnchor,
      // WWWInline and extension nodes draw nothing.
  };
  return *table;
}

// The children a traversal goes into: all of them for the groups it
// enters, the first for a LOD, none for anchors, inlines and extensions.
int childrenVisited(QvGroup* group) {
  const std::type_info& type = typeid(*group);
  const int count = group->getNumChildren();
  if (type == typeid(QvLOD)) return std::min(count, 1);
  if (type == typeid(QvGroup) || type == typeid(QvSeparator) || type == typeid(QvTransformSeparator) ||
      type == typeid(QvSwitch))
    return count;
  return 0;
}

bool isShape(const QvNode* node) {
  const std::type_info& type = typeid(*node);
  return type == typeid(QvCube) || type == typeid(QvSphere) || type == typeid(QvCylinder) ||
         type == typeid(QvCone) || type == typeid(QvPointSet) || type == typeid(QvIndexedFaceSet) ||
         type == typeid(QvIndexedLineSet);
}

void addTo(QvExpansion& sum, const QvExpansion& more) {
  sum.nodes = saturatingSum(sum.nodes, more.nodes);
  sum.shapes = saturatingSum(sum.shapes, more.shapes);
  sum.triangles = saturatingSum(sum.triangles, more.triangles);
}

// A Switch shows one child a frame (all of them for -3): the largest counts.
bool showsOneChild(QvNode* node) {
  auto* sw = dynamic_cast<QvSwitch*>(node);
  return sw && sw->whichChild.value != -3.0f;
}

void takeLarger(QvExpansion& most, const QvExpansion& more) {
  most.nodes = std::max(most.nodes, more.nodes);
  most.shapes = std::max(most.shapes, more.shapes);
  most.triangles = std::max(most.triangles, more.triangles);
}

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  return a != 0 && b > kMost / a ? kMost : a * b;
}

// What a shape draws; a point set draws the points of the coordinates in
// force, which its place in the traversal gives (see Reach).
std::uint64_t trianglesOf(QvNode* node) {
  const std::type_info& type = typeid(*node);
  if (type == typeid(QvIndexedFaceSet) || type == typeid(QvIndexedLineSet)) {
    const QvMFLong& index = type == typeid(QvIndexedFaceSet) ? static_cast<QvIndexedFaceSet*>(node)->coordIndex
                                                             : static_cast<QvIndexedLineSet*>(node)->coordIndex;
    if (!index.hasArray() || index.getNum() <= 0) return 0;
    const auto count = static_cast<std::size_t>(index.getNum());
    return type == typeid(QvIndexedFaceSet) ? polygonTriangles(index.values(), count)
                                            : polylineSegments(index.values(), count);
  }
  if (type == typeid(QvCube)) return kBoxTriangles;
  if (type == typeid(QvSphere)) return kSphereTriangles;
  if (type == typeid(QvCylinder)) return kCylinderTriangles;
  if (type == typeid(QvCone)) return kConeTriangles;
  return 0;
}

// Point sets drawing from coordinates set before them, by where they start:
// of n points in force, weight w at start s draws w * (n - s) when n > s.
// Kept sorted by start and few: neighbours merge at the smaller start, which
// can only count more.
class PointSetStarts {
 public:
  static PointSetStarts one(std::uint64_t start) {
    PointSetStarts p;
    p.starts_.push_back({start, 1});
    return p;
  }
  bool empty() const { return starts_.empty(); }
  // The starts held in memory.
  std::size_t footprint() const { return starts_.capacity(); }
  // All at the first start.
  void collapse() {
    if (starts_.size() < 2) return;
    Start all = starts_[0];
    for (std::size_t i = 1; i < starts_.size(); ++i) all.weight = saturatingSum(all.weight, starts_[i].weight);
    starts_ = std::vector<Start>{all};  // not the old capacity
  }

  std::uint64_t pointsOf(std::uint64_t points) const {
    std::uint64_t sum = 0;
    for (const Start& s : starts_)
      if (points > s.start) sum = saturatingSum(sum, saturatingProduct(s.weight, points - s.start));
    return sum;
  }

  // Both drawn.
  void add(const PointSetStarts& other) {
    if (starts_.empty()) {
      starts_ = other.starts_;
      return;
    }
    std::vector<Start>& out = scratch();
    eachStart(other, [&](std::uint64_t at, std::uint64_t mine, std::uint64_t theirs) {
      out.push_back({at, saturatingSum(mine, theirs)});
    });
    keep(out);
  }

  // One of them drawn, whichever: from each start on, as many points a step
  // as the larger draws there, so at least either's count for any number of
  // points.
  void either(const PointSetStarts& other) {
    std::vector<Start>& out = scratch();
    std::uint64_t mine = 0, theirs = 0, most = 0;  // points a step
    eachStart(other, [&](std::uint64_t at, std::uint64_t a, std::uint64_t b) {
      mine = saturatingSum(mine, a);
      theirs = saturatingSum(theirs, b);
      const std::uint64_t next = std::max(mine, theirs);
      if (next > most) out.push_back({at, next - most});
      most = next;
    });
    keep(out);
  }

 private:
  static constexpr std::size_t kMostStarts = 32;
  struct Start {
    std::uint64_t start, weight;
  };
  // Where lists are made, so that a count allocates little.
  static std::vector<Start>& scratch() {
    thread_local std::vector<Start> list;
    list.clear();
    return list;
  }
  // Calls f(start, weight here, weight there) for the starts of both, in order.
  template <class F>
  void eachStart(const PointSetStarts& other, F f) const {
    auto a = starts_.cbegin(), b = other.starts_.cbegin();
    while (a != starts_.cend() || b != other.starts_.cend()) {
      const std::uint64_t at = b == other.starts_.cend() || (a != starts_.cend() && a->start < b->start)
                                   ? a->start
                                   : b->start;
      const std::uint64_t mine = a != starts_.cend() && a->start == at ? (a++)->weight : 0;
      const std::uint64_t theirs = b != other.starts_.cend() && b->start == at ? (b++)->weight : 0;
      f(at, mine, theirs);
    }
  }
  // Takes the list, bounded: past twice the most, down to the most, the
  // starts that add the fewest points when merged into the one before them
  // (w points a step for each step between them) go, in linear time.
  void keep(std::vector<Start>& list) {
    const std::size_t n = list.size();
    if (n > 2 * kMostStarts) {
      thread_local std::vector<std::pair<std::uint64_t, std::size_t>> cost;
      thread_local std::vector<char> goes;
      cost.clear();
      for (std::size_t i = 1; i < n; ++i)
        cost.push_back({saturatingProduct(list[i].weight, list[i].start - list[i - 1].start), i});
      const std::size_t merged = n - kMostStarts;
      std::nth_element(cost.begin(), cost.begin() + static_cast<std::ptrdiff_t>(merged - 1), cost.end());
      goes.assign(n, 0);
      for (std::size_t k = 0; k < merged; ++k) goes[cost[k].second] = 1;
      std::size_t kept = 0;
      for (std::size_t i = 1; i < n; ++i) {
        if (goes[i]) list[kept].weight = saturatingSum(list[kept].weight, list[i].weight);
        else list[++kept] = list[i];
      }
      list.resize(kept + 1);
    }
    starts_.assign(list.begin(), list.end());
  }
  std::vector<Start> starts_;
};

// What a traversal of a node visits, whatever state it starts from. Point
// sets drawing from the coordinates in force before the node are counted
// apart, since those depend on where the node is traversed; the
// coordinates in force after it may be those from before and at most
// `points` points set inside (a Switch may leave either).
struct Reach {
  QvExpansion sum;
  PointSetStarts pointSetsBefore;
  bool before = true;
  std::uint64_t points = 0;
};

// `next` traversed after what `reach` holds.
void follow(Reach& reach, const Reach& next) {
  addTo(reach.sum, next.sum);
  reach.sum.triangles = saturatingSum(reach.sum.triangles, next.pointSetsBefore.pointsOf(reach.points));
  if (reach.before && !next.pointSetsBefore.empty()) reach.pointSetsBefore.add(next.pointSetsBefore);
  reach.points = std::max(next.points, next.before ? reach.points : 0);
  reach.before = reach.before && next.before;
}

// One of them traversed, whichever: at most the largest of each.
void either(Reach& most, const Reach& other) {
  takeLarger(most.sum, other.sum);
  most.pointSetsBefore.either(other.pointSetsBefore);
  most.before = most.before || other.before;
  most.points = std::max(most.points, other.points);
}

}  // namespace

QvExpansion QvRenderer::expansion(QvNode* root) {
  if (!root) return {};
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Depth first without recursion: chains of USEs can nest very deep.
  struct Step {
    QvNode* node;
    int next, count;
    Reach reach;
    bool one;  // a Switch showing one child: the largest child counts
    bool found = false;
    Reach most;
  };
  // Adds a child's counts to the step.
  auto take = [](Step& step, const Reach& child) {
    if (!step.one) follow(step.reach, child);
    else if (!step.found) step.most = child;
    else either(step.most, child);
    step.found = step.found || step.one;
  };
  std::vector<Step> path;
  std::unordered_set<const QvNode*> onPath;
  std::unordered_map<const QvNode*, Reach> counted;
  constexpr std::size_t kMostKeptStarts = std::size_t{1} << 18;
  std::size_t keptStarts = 0;
  auto enter = [&](QvNode* node) {
    onPath.insert(node);
    auto* group = dynamic_cast<QvGroup*>(node);
    Reach own;
    own.sum = {1, isShape(node) ? 1u : 0u, trianglesOf(node)};
    // A point set draws from its startIndex to the last point; numPoints is not read.
    if (typeid(*node) == typeid(QvPointSet)) {
      const std::int32_t start = static_cast<QvPointSet*>(node)->startIndex.value;
      own.pointSetsBefore = PointSetStarts::one(static_cast<std::uint64_t>(std::max(start, 0)));
    }
    if (auto* c = dynamic_cast<QvCoordinate3*>(node)) {
      own.before = false;
      own.points = static_cast<std::uint64_t>(std::max(c->point.getNum(), 0));
    }
    path.push_back({node, 0, group ? childrenVisited(group) : 0, own, showsOneChild(node), false, {}});
  };
  enter(root);
  QvExpansion total;
  while (!path.empty()) {
    Step& step = path.back();
    if (step.next < step.count) {
      QvNode* child = static_cast<QvGroup*>(step.node)->getChild(step.next++);
      if (!child) continue;
      if (auto it = counted.find(child); it != counted.end()) {
        take(step, it->second);
      } else if (onPath.count(child)) {
        step.reach.sum = {kMost, kMost, kMost};
      } else {
        enter(child);  // step is not used after this
      }
      continue;
    }
    Step done = std::move(step);
    path.pop_back();
    onPath.erase(done.node);
    if (done.found) follow(done.reach, done.most);
    // A Separator restores the coordinates in force.
    if (typeid(*done.node) == typeid(QvSeparator)) {
      done.reach.before = true;
      done.reach.points = 0;
    }
    if (path.empty()) total = done.reach.sum;  // nothing is in force before the root
    else take(path.back(), done.reach);
    // The starts kept for later uses are bounded in all: past that, each
    // node keeps one, which counts no less.
    if (keptStarts > kMostKeptStarts) done.reach.pointSetsBefore.collapse();
    keptStarts += done.reach.pointSetsBefore.footprint();
    counted.emplace(done.node, std::move(done.reach));
  }
  return total;
}

void QvRenderer::traverse(QvNode* node, QvRenderState* state) {
  if (!node || !state) return;
  if (state->nesting >= QvRenderState::kMaxNesting || state->visits >= QvRenderState::kMaxVisits) return;
  const auto& table = traversals();
  auto it = table.find(typeid(*node));
  if (it == table.end()) return;
  ++state->visits;
  ++state->nesting;
  it->second(node, state);
  --state->nesting;
  // A mesh counts its own faces as it sends them.
  if (isShape(node)) {
    const std::type_info& type = typeid(*node);
    const bool mesh = type == typeid(QvIndexedFaceSet) || type == typeid(QvIndexedLineSet) || type == typeid(QvPointSet);
    glpace::sent(kTrianglesPerShape + (mesh ? 0 : trianglesOf(node)));
  }
}
