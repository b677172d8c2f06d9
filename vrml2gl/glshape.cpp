#include "vrml2gl/glshape.h"

#include <GL/gl.h>

#include <new>
#include <string>

#include "platform/glguard.h"
#include "vrml2/vrfieldtypes.h"
#include "vrml2/vrinput.h"
#include "vrml2/vrnode.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/glscene.h"
#include "vrml2gl/glstate.h"

namespace {

template <class F>
F* fieldOf(VRNode* node, const char* name) {
  return dynamic_cast<F*>(node->field(name, false));
}

bool holdsNode(const SFNode* f) { return f && f->node(); }

bool texturingOn() {
  VRWorldState* ws = currentWorldState();
  return ws && ws->texturing;
}

using glstate::setEnabled;

// A Material type redeclared without these fields still draws, with the
// values the standard declaration would give.
float floatOr(const SFFloat* f, float fallback) { return f ? f->value : fallback; }
void colorOr(const SFColor* f, float r, float g, float b, float out[3]) {
  if (f) {
    out[0] = f->value[0];
    out[1] = f->value[1];
    out[2] = f->value[2];
  } else {
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
}

// Set by a Material that asks for blending, for the Shape that renders it.
bool gMaterialBlends = false;
// Set by every Material drawn, for the Appearance that renders it.
bool gMaterialLoaded = false;

// Renders the geometry for its box alone: nothing reaches the picture, also
// when the geometry does not fit the world and throws.
void measureOnly(SFNode* geometry) {
  struct Hidden {
    pf::GLAttribPush saved{GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT};
    // The pop sets these two again.
    ~Hidden() {
      glstate::forget(GL_BLEND);
      glstate::forget(GL_ALPHA_TEST);
    }
  } hidden;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  geometry->renderNodes();
}

// Without a material a shape is unlit white and opaque.
void drawUnlitWhite() {
  setEnabled(GL_LIGHTING, false);
  setEnabled(GL_BLEND, false);
  setEnabled(GL_ALPHA_TEST, false);
  glstate::setColour(1, 1, 1);
}

}  // namespace

void GLShapeData::bind(VRNode* node) {
  appearance = fieldOf<SFNode>(node, "appearance");
  geometry = fieldOf<SFNode>(node, "geometry");
}

void GLAppearanceData::bind(VRNode* node) {
  material = fieldOf<SFNode>(node, "material");
  texture = fieldOf<SFNode>(node, "texture");
  textureTransform = fieldOf<SFNode>(node, "textureTransform");
}

void GLMaterialData::bind(VRNode* node) {
  ambientIntensity = fieldOf<SFFloat>(node, "ambientIntensity");
  diffuseColor = fieldOf<SFColor>(node, "diffuseColor");
  emissiveColor = fieldOf<SFColor>(node, "emissiveColor");
  shininess = fieldOf<SFFloat>(node, "shininess");
  specularColor = fieldOf<SFColor>(node, "specularColor");
  transparency = fieldOf<SFFloat>(node, "transparency");
}

float shininessExponent(float shininess) {
  float s = shininess * 128.0f;
  if (!(s >= 5.0f)) return 5.0f;  // NaN included
  if (s > 123.0f) return 123.0f;
  return s;
}

GLNodeData* GLShapeProcess::createData(VRNode*) { return new GLShapeData; }

namespace {

// The node a field holds, USE followed.
VRNode* heldNode(const SFNode* f) { return holdsNode(f) ? f->node()->resolveUse() : nullptr; }

// `piece` is the node being drawn, for a piece that runs out of memory.
void drawShape(GLShapeData* data, VRNode*& piece) {
  const bool cached = !currentProtoInstance() && data->seenInPass == drawPassCount;
  // An opaque shape is not set up again for the blended phase.
  if (DrawPhase == kDrawBlended && cached && !data->blended) return;
  gMaterialBlends = false;
  if (holdsNode(data->appearance)) {
    piece = heldNode(data->appearance);
    data->appearance->renderNodes();
  } else {
    drawUnlitWhite();
    if (texturingOn()) setEnabled(GL_TEXTURE_2D, false);
  }
  // An opaque texture image wins over a transparent material.
  const bool blended = gMaterialBlends && glstate::isEnabled(GL_BLEND);
  data->seenInPass = drawPassCount;
  data->blended = blended;
  if (!holdsNode(data->geometry)) return;
  piece = heldNode(data->geometry);
  if (DrawPhase == kDrawOpaque && blended) {
    blendedShapesLeft = true;
    VRWorldState* ws = currentWorldState();
    if (ws && ws->collecting) measureOnly(data->geometry);
    return;
  }
  if (DrawPhase == kDrawBlended && !blended) return;
  data->geometry->renderNodes();
}

}  // namespace

void GLShapeProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* data = static_cast<GLShapeData*>(getNodeData(this, node));
  // A shape whose geometry or appearance ran out of memory is left out.
  if (GLSceneData* sd = currentSceneData(); sd && !sd->leftOut.empty() &&
      (sd->leftOut.count(heldNode(data->geometry)) || sd->leftOut.count(heldNode(data->appearance))))
    return;
  VRNode* piece = nullptr;
  try {
    drawShape(data, piece);
  } catch (const std::bad_alloc&) {
    leaveOutOfMemory(piece, piece ? piece->typeName() : "Shape", "out of memory while drawing");
  } catch (const VRWorldTooLarge&) {
    leaveOutOfMemory(piece, piece ? piece->typeName() : "Shape", VRLoadBudget::shortOf().c_str());
  }
}

GLNodeData* GLAppearanceProcess::createData(VRNode*) { return new GLAppearanceData; }

void GLAppearanceProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* data = static_cast<GLAppearanceData*>(getNodeData(this, node));
  bool lit = false;
  if (holdsNode(data->material)) {
    setEnabled(GL_LIGHTING, true);
    gMaterialLoaded = false;
    data->material->renderNodes();
    // A USE of nothing, or a node that is no Material, would leave the last
    // shape's material in place.
    lit = gMaterialLoaded;
  }
  if (!lit) drawUnlitWhite();
  if (!texturingOn()) return;
  if (holdsNode(data->texture)) data->texture->renderNodes();
  else setEnabled(GL_TEXTURE_2D, false);
  if (holdsNode(data->textureTransform)) data->textureTransform->renderNodes();
  else glstate::resetTextureMatrix();
}

GLNodeData* GLMaterialProcess::createData(VRNode*) { return new GLMaterialData; }

void GLMaterialProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw) return;
  auto* data = static_cast<GLMaterialData*>(getNodeData(this, node));
  gMaterialLoaded = true;
  float alpha = data->transparency ? 1.0f - data->transparency->value : 1.0f;
  setEnabled(GL_ALPHA_TEST, false);
  gMaterialBlends = alpha < 0.99f;
  setEnabled(GL_BLEND, gMaterialBlends);

  float ambient = floatOr(data->ambientIntensity, 0.2f);
  float diffuse[3], specular[3], emissive[3];
  colorOr(data->diffuseColor, 0.8f, 0.8f, 0.8f, diffuse);
  colorOr(data->specularColor, 0, 0, 0, specular);
  colorOr(data->emissiveColor, 0, 0, 0, emissive);
  const float amb4[4] = {ambient * diffuse[0], ambient * diffuse[1], ambient * diffuse[2], alpha};
  const float dif4[4] = {diffuse[0], diffuse[1], diffuse[2], alpha};
  const float spe4[4] = {specular[0], specular[1], specular[2], alpha};
  const float emi4[4] = {emissive[0], emissive[1], emissive[2], alpha};
  // Shapes in a row mostly share their material: it is loaded only when it changes.
  glstate::beginMaterial();
  glstate::setMaterial(GL_AMBIENT, amb4);
  glstate::setMaterial(GL_DIFFUSE, dif4);
  glstate::setMaterial(GL_SPECULAR, spe4);
  glstate::setMaterial(GL_EMISSION, emi4);
  glstate::setColour(emissive[0], emissive[1], emissive[2]);
  glstate::setShininess(shininessExponent(floatOr(data->shininess, 0.2f)));
}

void GLTextureTransformProcess::render(VRNode* node) {
  if (RenderPass != kPassDraw || !texturingOn()) return;
  auto* center = fieldOf<SFVec2f>(node, "center");
  auto* rotation = fieldOf<SFFloat>(node, "rotation");
  auto* scale = fieldOf<SFVec2f>(node, "scale");
  auto* translation = fieldOf<SFVec2f>(node, "translation");
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (translation) glTranslatef(translation->value[0], translation->value[1], 0);
  if (center) glTranslatef(center->value[0], center->value[1], 0);
  if (rotation) glRotatef(rotation->value * 57.29578f, 0, 0, 1);
  if (scale) glScalef(scale->value[0], scale->value[1], 1.0f);
  if (center) glTranslatef(-center->value[0], -center->value[1], 0);
  glMatrixMode(GL_MODELVIEW);
  glstate::textureMatrixChanged();
}
