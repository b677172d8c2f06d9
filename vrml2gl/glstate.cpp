#include "vrml2gl/glstate.h"

#include <cstring>
#include <iterator>

namespace glstate {

namespace {

enum class Known : unsigned char { No, Off, On };

constexpr GLenum kCaps[] = {GL_LIGHTING, GL_BLEND,  GL_ALPHA_TEST, GL_TEXTURE_2D, GL_COLOR_MATERIAL,
                            GL_LIGHT0,   GL_LIGHT1, GL_LIGHT2,     GL_LIGHT3,     GL_LIGHT4,
                            GL_LIGHT5,   GL_LIGHT6, GL_LIGHT7};
constexpr GLenum kMaterials[] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION, GL_SHININESS};

struct Record {
  Known caps[std::size(kCaps)] = {};
  bool colourKnown = false;
  GLfloat colour[3] = {};
  bool materialKnown[std::size(kMaterials)] = {};
  GLfloat material[std::size(kMaterials)][4] = {};
  bool identityTexture = false;
  bool materialBegun = false;  // no part of the Material begun loaded yet
};

Record gRecord;
bool gInFrame = false;

int capSlot(GLenum cap) {
  for (std::size_t i = 0; i < std::size(kCaps); ++i)
    if (kCaps[i] == cap) return static_cast<int>(i);
  return -1;
}

int materialSlot(GLenum pname) {
  for (std::size_t i = 0; i < std::size(kMaterials); ++i)
    if (kMaterials[i] == pname) return static_cast<int>(i);
  return -1;
}

bool colourMaterialOff() { return gRecord.caps[capSlot(GL_COLOR_MATERIAL)] == Known::Off; }

void forgetMaterial() {
  for (bool& known : gRecord.materialKnown) known = false;
}

// While the material may follow the colour, what it holds is not known.
void colourSet() {
  if (!colourMaterialOff()) forgetMaterial();
}

// While GL_COLOR_MATERIAL is enabled OpenGL ignores a load of the part that
// follows the colour, so a load known to be made already is left out too.
void loadMaterial(GLenum pname, const GLfloat* value, int count) {
  const int slot = materialSlot(pname);
  const std::size_t bytes = sizeof(GLfloat) * static_cast<std::size_t>(count);
  if (slot >= 0 && gRecord.materialKnown[slot] && std::memcmp(gRecord.material[slot], value, bytes) == 0)
    return;
  if (gRecord.materialBegun) {
    gRecord.materialBegun = false;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    gRecord.identityTexture = true;
  }
  if (count == 1) glMaterialf(GL_FRONT_AND_BACK, pname, value[0]);
  else glMaterialfv(GL_FRONT_AND_BACK, pname, value);
  if (slot < 0 || !gInFrame) return;
  gRecord.materialKnown[slot] = true;
  std::memcpy(gRecord.material[slot], value, bytes);
}

}  // namespace

void beginFrame() {
  gRecord = Record();
  gInFrame = true;
}

void endFrame() {
  gRecord = Record();
  gInFrame = false;
}

void forget(GLenum cap) {
  const int slot = capSlot(cap);
  if (slot >= 0) gRecord.caps[slot] = Known::No;
}

void setEnabled(GLenum cap, bool on) {
  const int slot = capSlot(cap);
  const Known want = on ? Known::On : Known::Off;
  if (slot >= 0 && gRecord.caps[slot] == want) return;
  if (on) glEnable(cap);
  else glDisable(cap);
  if (slot < 0 || !gInFrame) return;
  // Enabled, it takes the current colour at once; and a material loaded while
  // it may have been enabled is not the one it leaves behind.
  if (cap == GL_COLOR_MATERIAL) forgetMaterial();
  gRecord.caps[slot] = want;
}

bool isEnabled(GLenum cap) {
  const int slot = capSlot(cap);
  if (slot >= 0 && gRecord.caps[slot] != Known::No) return gRecord.caps[slot] == Known::On;
  const bool on = glIsEnabled(cap) == GL_TRUE;
  if (slot >= 0 && gInFrame) gRecord.caps[slot] = on ? Known::On : Known::Off;
  return on;
}

void setColour(float r, float g, float b) {
  const GLfloat c[3] = {r, g, b};
  // The material that may follow it holds it already.
  if (gRecord.colourKnown && std::memcmp(gRecord.colour, c, sizeof c) == 0) return;
  glColor3f(r, g, b);
  colourSet();
  if (!gInFrame) return;
  std::memcpy(gRecord.colour, c, sizeof c);
  gRecord.colourKnown = true;
}

void colourChanged() {
  gRecord.colourKnown = false;
  colourSet();
}

void diffuseFollowsColour() {
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  forgetMaterial();
  setEnabled(GL_COLOR_MATERIAL, true);
}

void beginMaterial() { gRecord.materialBegun = gInFrame; }

void setMaterial(GLenum pname, const GLfloat value[4]) { loadMaterial(pname, value, 4); }

void setShininess(GLfloat exponent) { loadMaterial(GL_SHININESS, &exponent, 1); }

void resetTextureMatrix() {
  if (gRecord.identityTexture) return;
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  gRecord.identityTexture = gInFrame;
}

void textureMatrixChanged() { gRecord.identityTexture = false; }

}  // namespace glstate
