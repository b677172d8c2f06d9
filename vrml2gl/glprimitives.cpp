/*
 * Draws the VRML 2.0 box, sphere, cylinder and cone, and point and indexed line sets, in
 * immediate-mode OpenGL during the draw pass only. Before drawing, each shape charges what it will
 * draw to the frame's budget through spendTriangles and draws nothing when refused. Solids cull
 * back faces wound clockwise; the round ones are drawn by a GLU quadric made per call, in a matrix
 * scope that turns its z axis into the node's y axis. While the world state collects bounds, each
 * shape hands points that enclose it to accumulateBox. Points and lines are drawn unlit, with
 * lighting restored afterwards.
 */
#include "vrml2gl/glprimitives.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "platform/glguard.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrframecost.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glpace.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"

namespace {

template <class F>
F* fieldOf(VRNode* node, const char* name) {
  // The cast yields null when the node has no such field or it is of another type, so the callers
  // below fall back to a default or skip the shape.
  return dynamic_cast<F*>(node->field(name, false));
}

float floatOr(VRNode* node, const char* name, float fallback) {
  auto* f = fieldOf<SFFloat>(node, name);
  return f ? f->value : fallback;
}

bool boolOr(VRNode* node, const char* name, bool fallback) {
  auto* f = fieldOf<SFBool>(node, name);
  return f ? f->value : fallback;
}

bool collecting() {
  VRWorldState* ws = currentWorldState();
  return ws && ws->collecting;
}

// The array of the node held in `holder`'s field, only when that node has
// the expected type; any other node counts as absent.
template <class F>
F* arrayOf(VRNode* holder, const char* nodeField, const char* typeName, const char* arrayField) {
  auto* f = fieldOf<SFNode>(holder, nodeField);
  if (!f || !f->node()) return nullptr;
  VRNode* n = f->node();
  if (n->typeName() != typeName) return nullptr;
  return fieldOf<F>(n, arrayField);
}

// One quadric per render, as the solids are drawn rarely enough.
class Quadric {
 public:
  // When gluNewQuadric fails, q_ stays null and every caller checks get() before drawing, so the
  // shape is charged but draws nothing. Texture coordinates are generated only while the world is
  // texturing.
  Quadric() : q_(gluNewQuadric()) {
    if (!q_) return;
    gluQuadricNormals(q_, GLU_SMOOTH);
    gluQuadricOrientation(q_, GLU_OUTSIDE);
    VRWorldState* ws = currentWorldState();
    gluQuadricTexture(q_, ws && ws->texturing ? GL_TRUE : GL_FALSE);
    gluQuadricDrawStyle(q_, GLU_FILL);
  }
  ~Quadric() {
    if (q_) gluDeleteQuadric(q_);
  }
  Quadric(const Quadric&) = delete;
  Quadric& operator=(const Quadric&) = delete;
  GLUquadric* get() const { return q_; }

 private:
  GLUquadric* q_;
};

// With counter-clockwise faces in front and back faces culled, the box's corner lists and the
// quadrics turned outside are drawn only from outside.
void solidSetup() {
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glEnable(GL_CULL_FACE);
}

constexpr int kSlices = 16;

// Lines and points are unlit; the lighting state comes back afterwards.
class UnlitScope {
 public:
  // Lighting is re-enabled on leaving only when it was on at entry.
  UnlitScope() : wasLit_(glstate::isEnabled(GL_LIGHTING)) { glstate::setEnabled(GL_LIGHTING, false); }
  ~UnlitScope() {
    if (wasLit_) glstate::setEnabled(GL_LIGHTING, true);
  }
  UnlitScope(const UnlitScope&) = delete;
  UnlitScope& operator=(const UnlitScope&) = delete;

 private:
  bool wasLit_;
};

}  // namespace

void GLBoxProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw || !spendTriangles(kBoxTriangles)) return;
  // Without a size field the box is 2 across, as a VRML Box defaults to.
  float half[3] = {1, 1, 1};
  if (auto* size = fieldOf<SFVec3f>(node, "size"))
    for (int i = 0; i < 3; ++i) half[i] = size->value[i] * 0.5f;
  solidSetup();
  float corner[8][3];
  for (int i = 0; i < 8; ++i) {
    // 0 (-,-,-) 1 (-,-,+) 2 (-,+,+) 3 (-,+,-) 4 (+,-,-) 5 (+,-,+) 6 (+,+,+) 7 (+,+,-)
    const bool px = i >= 4;
    // Bit 2 of i picks +x; the low two bits 0, 1, 2, 3 walk (-y,-z), (-y,+z), (+y,+z), (+y,-z).
    // For example, i = 6 has bit 2 set and low bits 2, so it is (+,+,+).
    const bool py = (i & 3) == 2 || (i & 3) == 3;
    const bool pz = (i & 3) == 1 || (i & 3) == 2;
    corner[i][0] = px ? half[0] : -half[0];
    corner[i][1] = py ? half[1] : -half[1];
    corner[i][2] = pz ? half[2] : -half[2];
  }
  // Each face lists its corners counter-clockwise seen from outside: face 0, at +z, goes (-,-),
  // (+,-), (+,+), (-,+) in x and y. The texture coordinates follow that order, so each face shows
  // the whole texture once.
  static const int faces[6][4] = {{1, 5, 6, 2}, {4, 0, 3, 7}, {0, 1, 2, 3},
                                  {5, 4, 7, 6}, {2, 6, 7, 3}, {0, 4, 5, 1}};
  static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0},
                                      {1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
  static const float texCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int f = 0; f < 6; ++f) {
    glNormal3fv(normals[f]);
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
      glTexCoord2fv(texCoords[k]);
      glVertex3fv(corner[faces[f][k]]);
    }
    glEnd();
  }
  if (collecting()) {
    // The two opposite corners are enough to enclose the box.
    accumulateBox(half[0], half[1], half[2]);
    accumulateBox(-half[0], -half[1], -half[2]);
  }
}

void GLSphereProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw || !spendTriangles(kSphereTriangles)) return;
  const float r = floatOr(node, "radius", 1.0f);
  solidSetup();
  Quadric q;
  const pf::GLMatrixPush saved;
  glRotatef(-90, 1, 0, 0);  // the quadric's z axis becomes the node's y axis
  if (q.get()) gluSphere(q.get(), r, kSlices, 16);
  if (collecting()) {
    accumulateBox(r, r, r);
    accumulateBox(-r, -r, -r);
  }
}

void GLCylinderProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw || !spendTriangles(kCylinderTriangles)) return;
  const float h = floatOr(node, "height", 2.0f);
  const float r = floatOr(node, "radius", 1.0f);
  solidSetup();
  Quadric q;
  const pf::GLMatrixPush saved;
  glRotatef(-90, 1, 0, 0);
  // gluCylinder spans quadric z from 0 to h, so this shift centres it on the node's origin, from
  // -h/2 to h/2 along y.
  glTranslatef(0, 0, -h / 2);
  if (q.get() && boolOr(node, "side", true)) gluCylinder(q.get(), r, r, h, kSlices, 4);
  if (collecting()) {
    accumulateBox(r, h / 2, r);
    accumulateBox(-r, -h / 2, -r);
  }
  if (q.get() && boolOr(node, "bottom", true)) {
    // A disk faces +z, which is up here; turned half round x it faces down and is not culled from
    // below. Its own scope keeps that turn from reaching the top disk.
    const pf::GLMatrixPush bottom;
    glRotatef(180, 1, 0, 0);
    gluDisk(q.get(), 0, r, kSlices, 4);
  }
  if (q.get() && boolOr(node, "top", true)) {
    const pf::GLMatrixPush top;
    glTranslatef(0, 0, h);
    gluDisk(q.get(), 0, r, kSlices, 4);
  }
}

void GLConeProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw || !spendTriangles(kConeTriangles)) return;
  const float h = floatOr(node, "height", 2.0f);
  const float r = floatOr(node, "bottomRadius", 1.0f);
  solidSetup();
  Quadric q;
  const pf::GLMatrixPush saved;
  glRotatef(-90, 1, 0, 0);
  glTranslatef(0, 0, -h / 2);
  if (q.get() && boolOr(node, "side", true)) gluCylinder(q.get(), r, 0, h, kSlices, 4);
  if (collecting()) {
    accumulateBox(r, h / 2, r);
    accumulateBox(-r, -h / 2, -r);
  }
  if (q.get() && boolOr(node, "bottom", true)) {
    // No scope of its own is needed, as nothing is drawn after it before saved restores the
    // matrix.
    glRotatef(180, 1, 0, 0);
    gluDisk(q.get(), 0, r, kSlices, 4);
  }
}

void GLPointSetProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* points = arrayOf<MFVec3f>(node, "coord", "Coordinate", "point");
  // Each point costs one unit of the budget, as a triangle does.
  if (!points || points->count() <= 0 || !spendTriangles(static_cast<std::uint64_t>(points->count()))) return;
  auto* colors = arrayOf<MFColor>(node, "color", "Color", "color");
  const int n = points->count();
  const bool perPoint = colors && colors->count() >= n;
  const bool collect = collecting();
  UnlitScope unlit;
  if (perPoint) glstate::colourChanged();
  // In parts, each drawn while the next is sent (as a face set's triangles).
  for (int from = 0; from < n; from += static_cast<int>(kTrianglesAhead)) {
    // For example, with n of two and a half times kTrianglesAhead there are three parts, the last
    // one half full, and catchUp runs before the second and the third.
    const int to = n - from > static_cast<int>(kTrianglesAhead) ? from + static_cast<int>(kTrianglesAhead) : n;
    if (from > 0) glpace::catchUp();
    glBegin(GL_POINTS);
    for (int i = from; i < to; ++i) {
      const float* p = points->values() + 3 * i;
      if (perPoint) glColor3fv(colors->values() + 3 * i);
      glVertex3fv(p);
      if (collect) accumulateBox(p[0], p[1], p[2]);
    }
    glEnd();
  }
}

void GLIndexedLineSetProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  VRWorldState* ws = currentWorldState();
  if (ws && !ws->active) return;
  auto* points = arrayOf<MFVec3f>(node, "coord", "Coordinate", "point");
  auto* coordIndex = fieldOf<MFInt32>(node, "coordIndex");
  if (!points || points->count() <= 0 || !coordIndex || !trianglesLeft()) return;
  auto* colors = arrayOf<MFColor>(node, "color", "Color", "color");
  auto* colorIndex = fieldOf<MFInt32>(node, "colorIndex");
  const bool perVertex = boolOr(node, "colorPerVertex", true);

  const int n = coordIndex->count();
  const VRInt* index = coordIndex->values();
  // An empty coordIndex charges nothing and draws no vertex.
  if (n > 0 && !spendTriangles(polylineSegments(index, static_cast<std::size_t>(n)))) return;
  int polylines = 0;
  long largest = -1;
  bool inLine = false;
  // Counts the runs of non-negative indices and the largest index: {0, 1, 2, -1, 3, 4} gives 2
  // polylines and a largest of 4.
  for (int i = 0; i < n; ++i) {
    if (index[i] < 0) {
      inLine = false;
      continue;
    }
    if (!inLine) ++polylines;
    inLine = true;
    if (index[i] > largest) largest = index[i];
  }

  const int colorCount = colors ? colors->count() : 0;
  const int needed = perVertex ? n : polylines;
  bool useColors;
  // colorIndex is used when it holds one entry per coordIndex entry (per vertex) or one per
  // polyline.
  if (colorIndex && colorIndex->count() > 0 && colors && colorIndex->count() >= needed) {
    useColors = true;
  } else {
    // Too short to use: emptied for good, and the colours go in order.
    if (colorIndex && colorIndex->count() > 0) colorIndex->copyFrom(MFInt32());
    // Without an index, per-vertex colours are looked up by point number, so they need more
    // colours than the largest index; per-polyline ones need one colour per polyline.
    useColors = perVertex ? colorCount > largest : colorCount >= polylines;
  }
  const bool indexed = colorIndex && colorIndex->count() > 0;
  const int indexCount = indexed ? colorIndex->count() : 0;
  const int pointCount = points->count();
  // Indices come from the file: a colour or point outside its array is skipped.
  auto color = [&](long which) {
    if (indexed) {
      if (which < 0 || which >= indexCount) return;
      which = colorIndex->values()[which];
    }
    if (which >= 0 && which < colorCount) glColor3fv(colors->values() + 3 * which);
  };
  const bool collect = collecting();

  UnlitScope unlit;
  if (useColors) glstate::colourChanged();
  int group = 0;
  // Each pass draws one strip, from i up to the next -1 or the end. For {0, 1, -1, 2, 3} the
  // strips are 0 1, then 2 3, after which i becomes 6 and the loop ends; for {0, 1, -1}, i becomes
  // 3 after the first strip and the break stops it.
  for (int i = 0; i <= n; ++group) {
    if (useColors && !perVertex) color(group);
    glBegin(GL_LINE_STRIP);
    for (; i < n && index[i] >= 0; ++i) {
      const VRInt k = index[i];
      // A point past the array is left out and the strip goes on to the next one.
      if (k >= pointCount) continue;
      if (useColors && perVertex) color(indexed ? i : k);
      const float* p = points->values() + 3 * k;
      glVertex3fv(p);
      if (collect) accumulateBox(p[0], p[1], p[2]);
    }
    glEnd();
    ++i;  // past the -1, or past the end
    if (i == n) break;  // a final -1 opens no group
  }
}
