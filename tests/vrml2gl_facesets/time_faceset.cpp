// Times a world's load and its first frames in an off-screen context: the
// first frame generates the normals of its face sets, later ones only draw.
// Then says how much work its faces took.
//   time_faceset WORLD.wrl [FRAMES]
#include <GL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/gl_pbuffer.h"
#include "vrml2/vrworld.h"
#include "vrml2gl/gloutline.h"
#include "vrml2gl/glprocesses.h"

namespace {

// Seconds since `since` as a double, on the steady clock so changes to the wall clock do not skew
// a timing.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: time_faceset WORLD.wrl [FRAMES]\n");
    return 2;
  }
  // Three frames unless given; atoi gives 0 for text that is not a number, and then no frame is
  // timed.
  const int frames = argc > 2 ? std::atoi(argv[2]) : 3;
  // The prototype library is read whole into memory under the name vrml2.ini; a file that cannot
  // be opened leaves the text empty.
  std::ifstream ini(QM_VRML2_INI, std::ios::binary);
  std::vector<unsigned char> text((std::istreambuf_iterator<char>(ini)),
                                  std::istreambuf_iterator<char>());
  pf::putMemoryFile("vrml2.ini", std::move(text));
  registerOpenGLProcesses();

  // XOpenDisplay gives null without an X display, which the check below reports.
  const qmtest::PbufferContext gl = qmtest::makePbufferContext(XOpenDisplay(nullptr), 640, 480);
  if (!gl.display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  if (!qmtest::makeCurrent(gl)) return 1;
  glViewport(0, 0, 640, 480);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);

  auto start = std::chrono::steady_clock::now();
  VRScene scene;
  if (!scene.load(argv[1], argv[1])) {
    std::fprintf(stderr, "%s: not loaded\n", argv[1]);
    return 1;
  }
  std::printf("load      %.3f s\n", seconds(start));
  // Matches the 640 by 480 buffer.
  scene.worldState()->aspect = 640.0f / 480.0f;
  for (int f = 0; f < frames; ++f) {
    start = std::chrono::steady_clock::now();
    // Each frame moves the world 0.1 s on; glFinish waits for the drawing to end so the time
    // covers it, not only the queued calls.
    scene.advanceTime(0.1);
    scene.render();
    glFinish();
    std::printf("frame %d   %.3f s\n", f + 1, seconds(start));
  }
  const faceset::TessellationCounts& c = faceset::tessellationCounts();
  std::printf("tessellated %lu faces, %lu crossings; swept %lu faces; %lu sweep steps\n", c.faces, c.crossings,
              c.swept, c.sweepSteps);
  return 0;
}
