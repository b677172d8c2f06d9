// Timing tool (not a test): reads a grid of N x N quads as one
// IndexedFaceSet, runs the fit pass (which computes the smooth normals) and
// draws frames into an off-screen buffer. Run under xvfb-run.
//   vrml1_mesh_timing [N] [frames]
#include <GL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/gl_pbuffer.h"
#include "vrml1/qvrender.h"

namespace {

// Milliseconds elapsed on the steady clock since t, as a fraction, so short phases do not round to
// zero.
double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for text that is not a number, so a bad N makes n 0 and the program returns
  // 1 below; a bad frame count makes frames 0.
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 10;
  const qmtest::PbufferContext gl = qmtest::makePbufferContext(XOpenDisplay(nullptr), 256, 256);
  if (n < 1 || !qmtest::makeCurrent(gl)) return 1;

  // The grid has (n + 1) * (n + 1) points; the height (x * y) % 7 makes neighbouring faces tilt
  // differently, so the smooth normals have real work to do.
  std::string text = "#VRML V1.0 ascii\nSeparator { DirectionalLight { } Coordinate3 { point [\n";
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x)
      text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 7) + ",\n";
  text += "] } IndexedFaceSet { coordIndex [\n";
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // a is the corner at (x, y); the quad runs a, a + 1, a + n + 2, a + n + 1 around its cell.
      // With n = 2, x = 1, y = 1 this gives 4, 5, 8, 7.
      const int a = y * (n + 1) + x;
      text += std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + n + 2) + "," +
              std::to_string(a + n + 1) + ",-1,\n";
    }
  text += "] } }\n";
  const std::string name = "vrml1-timing.wrl";
  // The scene stays in memory under this name and is read back through pf::openFile like a file on
  // disk.
  pf::putMemoryFile(name, std::vector<unsigned char>(text.begin(), text.end()));

  QvScene::init();
  QvRenderer::reset();
  QvRenderer::setActive(true);
  auto start = std::chrono::steady_clock::now();
  FILE* file = pf::openFile(name.c_str(), "r");
  QvReader reader;
  reader.setFile(file);
  QvGroup* root = nullptr;
  QvScene::read(reader, root);
  std::fclose(file);
  const double readMs = msSince(start);
  // glFinish inside each frame makes the timings include the GL work, not just the calls that
  // queue it.
  auto render = [root] {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    QvRenderer::setupView();
    QvRenderState state;
    QvRenderer::traverse(root, &state);
    glFinish();
  };
  start = std::chrono::steady_clock::now();
  // The fit pass wraps exactly one frame, in the same order as Vrml1DisplayTest::load, so fitMs
  // covers the first frame as well.
  QvRenderer::fitCamera(true);
  render();
  QvRenderer::fitCamera(false);
  const double fitMs = msSince(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) render();
  // With no frames there is no average, and 0 avoids a division by zero.
  const double frameMs = frames > 0 ? msSince(start) / frames : 0.0;
  std::printf("%d faces: read %.1f ms, fit pass with normals %.1f ms, frame %.1f ms\n", n * n, readMs,
              fitMs, frameMs);
  QvRenderer::reset();
  pf::removeFile(name.c_str());
  // The context is released before it and its pbuffer are destroyed.
  glXMakeContextCurrent(gl.display, None, None, nullptr);
  glXDestroyContext(gl.display, gl.context);
  glXDestroyPbuffer(gl.display, gl.buffer);
  return 0;
}
