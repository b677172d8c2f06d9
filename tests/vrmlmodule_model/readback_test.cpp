// What a frame asks OpenGL back. A read of its state may wait on what the
// driver holds, and asked per shape it would cost in proportion to the
// world; so a frame keeps what it set and asks for nothing but the
// model-view matrix (culling, billboards, sensors, the camera).
// The reads are wrapped for the whole program and counted while frames draw.
#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/test_io.h"
#include "vrml2gl/glprocesses.h"
#include "vrmlmodule/vrmlmodel.h"

// Last: Xlib's macros clash with names above.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "tests/common/gl_pbuffer.h"

namespace {

bool gCounting = false;
// "glIsEnabled" or "glGet", then the name asked for.
std::map<std::pair<std::string, GLenum>, int> gReads;

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void count(const char* call, GLenum what) {
  if (gCounting) ++gReads[{call, what}];
}

}  // namespace

extern "C" {
GLboolean glIsEnabled(GLenum cap) {
  static const auto f = real<GLboolean (*)(GLenum)>("glIsEnabled");
  count("glIsEnabled", cap);
  return f(cap);
}
void glGetBooleanv(GLenum pname, GLboolean* v) {
  static const auto f = real<void (*)(GLenum, GLboolean*)>("glGetBooleanv");
  count("glGet", pname);
  f(pname, v);
}
void glGetIntegerv(GLenum pname, GLint* v) {
  static const auto f = real<void (*)(GLenum, GLint*)>("glGetIntegerv");
  count("glGet", pname);
  f(pname, v);
}
void glGetFloatv(GLenum pname, GLfloat* v) {
  static const auto f = real<void (*)(GLenum, GLfloat*)>("glGetFloatv");
  count("glGet", pname);
  f(pname, v);
}
void glGetDoublev(GLenum pname, GLdouble* v) {
  static const auto f = real<void (*)(GLenum, GLdouble*)>("glGetDoublev");
  count("glGet", pname);
  f(pname, v);
}
void glGetMaterialfv(GLenum face, GLenum pname, GLfloat* v) {
  static const auto f = real<void (*)(GLenum, GLenum, GLfloat*)>("glGetMaterialfv");
  count("glGet", pname);
  f(face, pname, v);
}
}

namespace {

// Every kind of node that sets state between shapes, in shapes that share
// their material and in shapes that change it.
const char* const kWorld97 = R"(#VRML V2.0 utf8
Viewpoint { position 0 0 12 }
DirectionalLight { direction 0 0 -1 }
PointLight { location 0 4 4 }
DEF M Material { diffuseColor 0.8 0.2 0.2 }
Transform { translation -4 2 0 children [
  Shape { appearance Appearance { material USE M } geometry Box { } }
  Shape { appearance Appearance { material USE M } geometry Sphere { radius 0.5 } } ] }
Transform { translation -2 2 0 children [
  Shape { appearance Appearance { material Material { diffuseColor 0.2 0.8 0.2 shininess 0.9 } }
          geometry Cone { } }
  Shape { geometry Cylinder { radius 0.3 } } ] }
Transform { translation 0 2 0 children Shape {
  appearance Appearance { texture PixelTexture { image 2 1 3 0xFF0000 0x00FF00 }
                          textureTransform TextureTransform { translation 0.5 0 } }
  geometry Box { } } }
Transform { translation 2 2 0 children Shape {
  appearance Appearance { material Material { } texture PixelTexture { image 1 1 4 0x0000FF80 } }
  geometry Box { } } }
Transform { translation 4 2 0 children Shape {
  appearance Appearance { material Material { transparency 0.5 } } geometry Sphere { } } }
Transform { translation -4 -2 0 children Shape {
  appearance Appearance { material Material { } }
  geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    coordIndex [ 0 1 2 3 -1 ] color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 1 0 ] } } } }
Transform { translation -2 -2 0 children Shape {
  appearance Appearance { material Material { emissiveColor 1 1 0 } }
  geometry IndexedLineSet { coord Coordinate { point [ 0 0 0, 1 1 0, 1 0 0 ] }
    coordIndex [ 0 1 2 ] color Color { color [ 1 0 0, 0 1 0, 0 0 1 ] } } } }
Transform { translation 0 -2 0 children Shape {
  geometry PointSet { coord Coordinate { point [ 0 0 0, 0.5 0.5 0 ] } } } }
Transform { translation 2 -2 0 children Shape {
  appearance Appearance { material Material { } }
  geometry ElevationGrid { xDimension 2 zDimension 2 height [ 0 0.5 0.5 0 ]
    color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 1 1 ] } } } }
Billboard { children Shape { appearance Appearance { material USE M } geometry Box { size 0.2 0.2 0.2 } } }
)";

const char* const kWorld10 = R"(#VRML V1.0 ascii
Separator {
  PerspectiveCamera { position 0 0 12 }
  DirectionalLight { direction 0 0 -1 }
  Separator { PointLight { location 0 4 4 } Material { diffuseColor 1 0 0 } Cube { } }
  Separator { Transform { translation 2 0 0 scaleFactor 2 2 2 } Sphere { radius 0.5 } }
  Separator { Translation { translation -2 0 0 } Cylinder { } Cone { } }
  Separator {
    Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }
    IndexedFaceSet { coordIndex [ 0, 1, 2, 3, -1 ] }
    IndexedLineSet { coordIndex [ 0, 2, -1 ] }
  }
}
)";

class ReadBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qmtest::PbufferContext* gl = qmtest::sharedPbufferContext(64);
    ASSERT_TRUE(qmtest::makeCurrent(*gl)) << "needs an X display with GLX pbuffers (run under xvfb-run)";
    std::ifstream ini(QM_VRML2_INI, std::ios::binary);
    std::vector<unsigned char> text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    pf::putMemoryFile("vrml2.ini", std::move(text));
    registerOpenGLProcesses();
    glViewport(0, 0, 64, 64);
    setupWorldGLState(3);
  }
  void TearDown() override { gCounting = false; }

  // Two frames after the first, which reads what stays (textures, the
  // lights on offer): what they asked but the model-view matrix, one line
  // a name.
  std::string readsOfFrames(const std::string& world, bool texturing) {
    qmtest::TempDir dir;
    const std::string file = dir.path() + "/world.wrl";
    qmtest::writeText(file, world);
    std::unique_ptr<VrmlModel> model = loadWorldFile(file);
    EXPECT_TRUE(model->isLoaded()) << world;
    model->setAspect(1.0f);
    model->setActive(true);
    model->setTexturing(texturing);
    model->advance(0.1f);
    model->render();
    gReads.clear();
    gCounting = true;
    for (int frame = 0; frame < 2; ++frame) {
      model->advance(0.1f);
      model->render();
    }
    gCounting = false;
    std::string asked;
    for (const auto& [read, times] : gReads) {
      if (read.second == GL_MODELVIEW_MATRIX) continue;
      char line[80];
      std::snprintf(line, sizeof line, "%s(0x%04X) x%d\n", read.first.c_str(), read.second, times);
      asked += line;
    }
    return asked;
  }
};

TEST_F(ReadBackTest, VrmlFramesAskForNoStateButTheModelViewMatrix) {
  for (bool texturing : {true, false})
    EXPECT_EQ(readsOfFrames(kWorld97, texturing), "") << "texturing " << texturing;
}

TEST_F(ReadBackTest, Vrml1FramesAskTheSameFewWhateverTheirSize) {
  // None at all, not even how deep the caller's matrix stack is: the guards
  // count what they push.
  std::string tenfold = "#VRML V1.0 ascii\nSeparator {\n";
  for (int i = 0; i < 10; ++i) tenfold += std::string(kWorld10).substr(std::string(kWorld10).find('\n') + 1);
  tenfold += "}\n";
  EXPECT_EQ(readsOfFrames(kWorld10, true), "");
  EXPECT_EQ(readsOfFrames(tenfold, true), "");
}

}  // namespace
