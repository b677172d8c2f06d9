/*
 * Test fixtures that build their scenes from text. readScene puts the header in front of the text,
 * writes it to an in-memory file, parses it and then deletes the file. Vrml1RendererTest resets
 * the renderer's process-wide values before and after each test. Vrml1DisplayTest also makes a
 * shared pbuffer context current and puts it into a known GL state. Its load follows the read with
 * the fit pass, and pixel and project read the results back from the drawn frame.
 */
#include "render_fixture.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstdlib>

#include "platform/memfile.h"
#include "tests/common/gl_pbuffer.h"
#include "tests/common/test_io.h"
#include "vrml1/qvmesh.h"

namespace vrml1render {

QvGroup* readScene(const std::string& text) {
  std::string name = qmtest::memoryFileWith("#VRML V1.0 ascii\n" + text);
  FILE* file = pf::openFile(name.c_str(), "r");
  EXPECT_NE(file, nullptr);
  QvGroup* root = nullptr;
  if (file) {
    QvReader reader;
    reader.setFile(file);
    // A parse failure is recorded, but root is still returned, possibly null, so callers must
    // check it.
    EXPECT_TRUE(QvScene::read(reader, root)) << text;
    std::fclose(file);
  }
  pf::removeFile(name.c_str());
  return root;
}

void Vrml1RendererTest::SetUp() {
  QvScene::init();
  QvRenderer::reset();
  // reset keeps model options such as aspect and rotation, so they are set here to keep
  // projections the same from test to test.
  QvRenderParams& p = QvRenderer::params();
  p.aspect = 1.0f;
  p.rotationX = p.rotationY = 0.0f;
  p.viewpoints = true;
  QvRenderer::setActive(true);
}

void Vrml1RendererTest::TearDown() { QvRenderer::reset(); }

void Vrml1DisplayTest::SetUp() {
  Vrml1RendererTest::SetUp();
  // The context is shared, so GL state left by earlier tests carries over; the calls below put it
  // back to a known state.
  qmtest::PbufferContext* c = qmtest::sharedPbufferContext(kSize);
  ASSERT_NE(c->display, nullptr) << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(c->buffer && c->context) << "no GLX pbuffer context";
  ASSERT_TRUE(glXMakeContextCurrent(c->display, c->buffer, c->buffer, c->context));
  glViewport(0, 0, kSize, kSize);
  glDisable(GL_LIGHTING);
  for (int i = 0; i < 8; ++i) glDisable(GL_LIGHT0 + i);
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  const float black[4] = {0, 0, 0, 1};
  // With zero global ambient, anything no enabled light reaches reads as black.
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glClearColor(0, 0, 0, 0);
}

QvGroup* Vrml1DisplayTest::load(const std::string& text) {
  QvRenderer::reset();
  root = readScene(text);
  if (root) {
    // Bounds gathered while drawing this one frame decide the camera, so the frame must lie
    // between the two calls.
    QvRenderer::fitCamera(true);
    frame();
    QvRenderer::fitCamera(false);
  }
  return root;
}

void Vrml1DisplayTest::frame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Pushing every attribute keeps state changed by the traversal from leaking into later frames or
  // pixel reads.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  QvRenderer::setupView();
  {
    QvRenderState state;
    QvRenderer::traverse(root, &state);
  }
  glPopAttrib();
}

unsigned long Vrml1DisplayTest::pixel(int x, int y) {
  unsigned char rgb[4] = {0, 0, 0, 0};
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgb);
  // The bytes are packed as 0xRRGGBB and alpha is dropped; for example {255, 128, 0} gives
  // 0xFF8000.
  return (static_cast<unsigned long>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2];
}

void Vrml1DisplayTest::project(float x, float y, float z, int& wx, int& wy) {
  // The matrices are loaded again so the projection uses the current view values.
  QvRenderer::setupView();
  double mv[16], pr[16];
  GLint vp[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, mv);
  glGetDoublev(GL_PROJECTION_MATRIX, pr);
  glGetIntegerv(GL_VIEWPORT, vp);
  double ox = 0, oy = 0, oz = 0;
  gluProject(x, y, z, mv, pr, vp, &ox, &oy, &oz);
  wx = static_cast<int>(ox);
  wy = static_cast<int>(oy);
}

void Vrml1DisplayTest::moduleLight(float r, float g, float b) {
  const float colour[4] = {r, g, b, 1}, black[4] = {0, 0, 0, 1}, towardsViewer[4] = {0, 0, 1, 0};
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // Under the identity matrix the direction (0, 0, 1, 0) is stored in eye space, so the light
  // points toward the viewer whatever the view.
  glLoadIdentity();
  glLightfv(GL_LIGHT0, GL_POSITION, towardsViewer);
  glPopMatrix();
  glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glEnable(GL_LIGHT0);
}

}  // namespace vrml1render
