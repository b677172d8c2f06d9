// Times a world's load and its first frames in an off-screen context: the
// first frame generates the normals of its face sets, later ones only draw.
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
#include "vrml2/vrworld.h"
#include "vrml2gl/glprocesses.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: time_faceset WORLD.wrl [FRAMES]\n");
    return 2;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream ini(QM_VRML2_INI, std::ios::binary);
  std::vector<unsigned char> text((std::istreambuf_iterator<char>(ini)),
                                  std::istreambuf_iterator<char>());
  pf::putMemoryFile("vrml2.ini", std::move(text));
  registerOpenGLProcesses();

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                       GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16,
                       None};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attrs, &n);
  if (!configs || n <= 0) return 1;
  const int size[] = {GLX_PBUFFER_WIDTH, 640, GLX_PBUFFER_HEIGHT, 480, None};
  GLXPbuffer buffer = glXCreatePbuffer(display, configs[0], size);
  GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  if (!glXMakeContextCurrent(display, buffer, buffer, context)) return 1;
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
  scene.worldState()->aspect = 640.0f / 480.0f;
  for (int f = 0; f < frames; ++f) {
    start = std::chrono::steady_clock::now();
    scene.advanceTime(0.1);
    scene.render();
    glFinish();
    std::printf("frame %d   %.3f s\n", f + 1, seconds(start));
  }
  return 0;
}
