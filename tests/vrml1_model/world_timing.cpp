// Timing tool (not a test): loads a VRML 1.0 world that DEF and USE expand
// (see big_worlds.h) as the model does, then draws frames into an
// off-screen buffer of the saver's usual size. Run under xvfb-run.
//   vrml1_world_timing doubling|grid LEVELS [frames] [width height]
#include <GL/gl.h>
#include <GL/glx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memfile.h"
#include "tests/common/gl_pbuffer.h"
#include "tests/vrml1_model/big_worlds.h"
#include "vrmlmodule/vrml1model.h"

namespace {

// Milliseconds on the steady clock since t, kept as a double so fractions of a millisecond show in
// the report.
double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s doubling|grid LEVELS [frames] [width height]\n", argv[0]);
    return 2;
  }
  // Any first argument other than "doubling" builds the grid world.
  const bool doubling = std::strcmp(argv[1], "doubling") == 0;
  const int levels = std::atoi(argv[2]);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 3;
  // Width and height are read only when both are given: "grid 3 10 800" still draws at 1024x768.
  const int width = argc > 5 ? std::atoi(argv[4]) : 1024, height = argc > 5 ? std::atoi(argv[5]) : 768;
  if (levels < 0 || width < 1 || height < 1) return 1;
  const qmtest::PbufferContext gl = qmtest::makePbufferContext(XOpenDisplay(nullptr), width, height);
  if (!qmtest::makeCurrent(gl)) return 1;
  glViewport(0, 0, width, height);
  glEnable(GL_DEPTH_TEST);

  const std::string text = doubling ? vrml1worlds::doublingWorld(levels) : vrml1worlds::gridWorld(levels);
  const std::string name = "vrml1-world-timing.wrl";
  // The world text goes into a memory file so the model opens it by name, as it opens a world
  // file.
  pf::putMemoryFile(name, std::vector<unsigned char>(text.begin(), text.end()));
  {
    auto start = std::chrono::steady_clock::now();
    // The load time is the constructor alone, before any frame is drawn.
    Vrml1Model model(name);
    const double loadMs = msSince(start);
    model.setAspect(static_cast<float>(width) / height);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      model.render();
      // glFinish makes each frame's time include the drawing itself, not only the queuing of
      // commands.
      glFinish();
    }
    // With zero frames the frame time reports 0 rather than dividing by zero.
    const double frameMs = frames > 0 ? msSince(start) / frames : 0.0;
    std::printf("%s %d (%zu bytes): %s, load %.1f ms, frame %.1f ms at %dx%d\n", argv[1], levels, text.size(),
                model.isLoaded() ? "loaded" : "refused", loadMs, frameMs, width, height);
  }
  // The model's scope has closed by now, so it is gone before its file is removed and the context
  // is released.
  pf::removeFile(name.c_str());
  // The context is unbound before it and its pbuffer are destroyed.
  glXMakeContextCurrent(gl.display, None, None, nullptr);
  glXDestroyContext(gl.display, gl.context);
  glXDestroyPbuffer(gl.display, gl.buffer);
  return 0;
}
