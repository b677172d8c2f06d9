// Loads a world as the saver does (unpacking, the VRML 97 reader, then the
// VRML 1.0 reader) in an off-screen context and draws a few frames in the
// saver's OpenGL state for worlds, in which Inline worlds are fetched. For
// the load benchmarks and to compare pictures; not a test.
//   time_world WORLD [FRAMES]
// Prints "loaded" or "refused", then the load and the frames in seconds; a
// world dropped in a frame ends the frames and the status is 1.
// TIME_WORLD_SIZE=WxH draws at that size (default 320x240);
// TIME_WORLD_SAVE=PREFIX writes each frame to PREFIX<frame>.ppm, so that
// the pictures of two builds can be compared.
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
#include "vrml2gl/glprocesses.h"
#include "vrmlmodule/vrmlmodel.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The frame as a binary PPM, top row first.
void savePicture(const std::string& name, int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  std::ofstream out(name, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  for (int y = height - 1; y >= 0; --y)
    out.write(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(y) * width * 3]), width * 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: time_world WORLD [FRAMES]\n");
    return 2;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 3;
  std::ifstream ini(QM_VRML2_INI, std::ios::binary);
  std::vector<unsigned char> text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  pf::putMemoryFile("vrml2.ini", std::move(text));
  registerOpenGLProcesses();

  int width = 320, height = 240;
  if (const char* size = std::getenv("TIME_WORLD_SIZE")) std::sscanf(size, "%dx%d", &width, &height);
  const char* savePrefix = std::getenv("TIME_WORLD_SAVE");
  const qmtest::PbufferContext gl = qmtest::makePbufferContext(XOpenDisplay(nullptr), width, height);
  if (!gl.display) {
    std::fprintf(stderr, "time_world: no X display\n");
    return 2;
  }
  if (!qmtest::makeCurrent(gl)) return 2;
  glViewport(0, 0, width, height);

  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<VrmlModel> model = loadWorldFile(argv[1]);
  const double load = seconds(start);
  const bool loaded = model->isLoaded();
  bool dropped = false;
  std::printf("%s\n", loaded ? "loaded" : "refused");
  std::printf("load %.3f s\n", load);
  if (loaded) {
    // What the saver sets up for each world it changes to (light 0,
    // lighting, normalising, filled faces): without it most worlds are
    // nearly black, and a change of shading rounds away.
    setupWorldGLState(3);
    model->setAspect(static_cast<float>(width) / static_cast<float>(height));
    model->setTexturing(true);  // as the saver's default settings have it
    for (int f = 0; f < frames; ++f) {
      start = std::chrono::steady_clock::now();
      // A world that runs out of memory, or past its budget, in a frame is
      // dropped, as the saver drops it.
      std::string refused = refusalOfStep([&] { model->advance(0.1f); }, "playing");
      if (refused.empty()) refused = refusalOfStep([&] { model->render(); }, "drawing");
      glFinish();
      if (!refused.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], refused.c_str());
        std::printf("dropped in frame %d\n", f + 1);
        dropped = true;
        break;
      }
      std::printf("frame %d %.3f s\n", f + 1, seconds(start));
      if (savePrefix) savePicture(savePrefix + std::to_string(f + 1) + ".ppm", width, height);
    }
  }
  std::fflush(stdout);
  model.reset();
  glXMakeContextCurrent(gl.display, 0, 0, nullptr);
  glXDestroyContext(gl.display, gl.context);
  glXDestroyPbuffer(gl.display, gl.buffer);
  XCloseDisplay(gl.display);
  return loaded && !dropped ? 0 : 1;
}
