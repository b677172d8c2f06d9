/*
 * Sets up the renderer tests. installRenderer registers the prototype library, the OpenGL
 * processes and a probe process once. loadWorld puts a text world, behind the VRML header and a
 * PassProbe PROTO, in a memory file, loads it and removes the file. The probe appends each
 * PassProbe render to one static ProbeRecord. SetUp clears that record, restores the frame limits,
 * and makes a shared off-screen context current and cleared.
 */
#include "render_support.h"

#include "vrml2/vrframecost.h"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib>

#include "platform/memfile.h"
#include "tests/common/gl_pbuffer.h"

namespace {

class ProbeProcess : public GLProcess {
 public:
  ProbeProcess() : GLProcess("PassProbe") {}
  void render(VRNode* node) override {
    if (DrawPhase == kDrawBlended) return;  // that phase only draws shapes again
    ProbeRecord& r = probe();
    ++r.renders;
    r.passes.push_back(RenderPass);
    if (RenderPass == kPassDraw) {
      Matrix4f m(true);
      glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
      r.drawMatrices.push_back(m);
      r.drawn.push_back(node->defName());
      // One bit per light: lights 0 and 1 on give 0x3.
      unsigned mask = 0;
      for (unsigned i = 0; i < 8; ++i)
        if (glIsEnabled(GL_LIGHT0 + i)) mask |= 1u << i;
      r.lightsOn.push_back(mask);
    }
  }
};

}  // namespace

ProbeRecord& probe() {
  // One record for the whole program; tests clear it before the frames they check.
  static ProbeRecord r;
  return r;
}

void installRenderer() {
  // The static's initializer runs once, so the library and processes are registered once however
  // many tests call this.
  static const bool done = [] {
    qmtest::putPrototypeLibrary(QM_VRML2_INI);
    registerOpenGLProcesses();
    registerProcess(new ProbeProcess);
    return true;
  }();
  (void)done;
}

std::unique_ptr<VRScene> loadWorld(const std::string& text) {
  installRenderer();
  // The header and PassProbe declaration come first, so test texts can use the probe without
  // declaring it.
  std::string name = qmtest::memoryFileWith("#VRML V2.0 utf8\nPROTO PassProbe [ ] { }\n" + text);
  auto scene = std::make_unique<VRScene>();
  EXPECT_TRUE(scene->load(name, name)) << text;
  pf::removeFile(name.c_str());
  return scene;
}

RenderTest::RenderTest() = default;
RenderTest::~RenderTest() = default;

void RenderTest::SetUp() {
  installRenderer();
  // Tests lower the frame limits; each starts from the defaults again.
  probe() = ProbeRecord();
  resetLastSkyColor();
  maxRendersPerFrame = 2000000;
  leastFrameTriangles = kLeastFrameTriangles;
  trianglesPerNodeRead = kTrianglesPerNodeRead;
  mostFrameTriangles = kMostFrameTriangles;
  qmtest::PbufferContext* shared = qmtest::sharedPbufferContext(kSize);
  ASSERT_NE(shared->display, nullptr) << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(shared->buffer && shared->context) << "no GLX pbuffer context";
  ASSERT_TRUE(glXMakeContextCurrent(shared->display, shared->buffer, shared->buffer, shared->context));
  glViewport(0, 0, kSize, kSize);
  for (GLenum m : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
    glMatrixMode(m);
    glLoadIdentity();
  }
  for (GLenum cap : {GL_FOG, GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_SCISSOR_TEST}) glDisable(cap);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

void RenderTest::TearDown() { setCurrentWorldState(nullptr); }

unsigned long RenderTest::pixel(int x, int y) {
  unsigned char rgb[4] = {0, 0, 0, 0};
  glFinish();
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgb);
  // Alpha is read but dropped; red goes to bits 16 to 23.
  return (static_cast<unsigned long>(rgb[0]) << 16) | (rgb[1] << 8) | rgb[2];
}

void RenderTest::frame(VRScene& scene, double dt) {
  scene.advanceTime(dt);
  scene.render();
}
