// A module for the shell's own program tests: its window is a canvas that
// clears to green, so a test can see that the module window was made,
// rendered and taken down with the saver window.
//
// With QM_PROBE_MODEL=blocking the module is a model module instead, shown
// in the saver's own model canvas, whose tenth frame blocks for ever (as a
// world read from a FIFO or a stalled network mount would). With
// QM_PROBE_MODEL=slow-teardown that frame takes 2 s and the teardown of the
// OpenGL context then takes 20 s (as a software renderer's may, finishing a
// frame of millions of triangles). With QM_PROBE_END_MS=n the green canvas
// takes n ms to go once its render thread has stopped, so the process ends
// that much later than its window.
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "saver/glcanvas.h"
#include "saver/glcontext.h"
#include "saver/modelmodule.h"
#include "saver/shell.h"

namespace {

class GreenCanvas : public qm::GLCanvas {
 public:
  GreenCanvas(pf::Window* parent, const pf::Rect& rect) : GLCanvas(3, parent, parent, rect, true) {}
  ~GreenCanvas() override {
    finishRendering();
    if (const char* ms = std::getenv("QM_PROBE_END_MS"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  }
  void initGL() override { glClearColor(0.0f, 1.0f, 0.0f, 1.0f); }
  float framesPerSecond() override { return 20.0f; }
};

class ProbeModule : public qm::ScreenSaverModule {
 public:
  const char* name() const override { return "Probe"; }
  void configure() override {}
  void addSettingsPages(Gtk::Notebook&) override {}
  pf::Window* createWindow(pf::Window* parent) override {
    pf::Size size = parent->clientSize();
    return new GreenCanvas(parent, pf::Rect{0, 0, size.width, size.height});
  }
  void destroyWindow() override {}
  void reserved1() override {}
  void reserved2() override {}
  int isActive() override { return 1; }
};

class BlockingModelModule : public qm::ModelModule {
 public:
  // A frame of `blockMs` (0: for ever).
  explicit BlockingModelModule(int blockMs) : ModelModule("Probe"), blockMs_(blockMs) {
    qm::setFrameRate(this, 20.0f);
  }
  void defineSettings() override {
    qm::setFloatingDefault(this, false);
    qm::setWindowSizeDefault(this, 10);
  }
  void draw() override {
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (++frames_ < 10) return;
    if (frames_ > 10) return;
    std::fputs("probe: the frame blocks\n", stderr);
    if (blockMs_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(blockMs_));
      return;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  int blockMs_;
  int frames_ = 0;
};

const bool registered = [] {
  const char* model = std::getenv("QM_PROBE_MODEL");
  if (model && std::strcmp(model, "blocking") == 0) {
    new BlockingModelModule(0);  // registers itself, for the life of the process
  } else if (model && std::strcmp(model, "slow-teardown") == 0) {
    new BlockingModelModule(2000);
    qm::GLContext::setTeardownHookForTesting([] { std::this_thread::sleep_for(std::chrono::seconds(20)); });
  } else {
    qm::registerModule(new ProbeModule);
  }
  // The program ends without exit handlers; this line shows when it did not.
  std::atexit([] { std::fputs("probe: exit handlers ran\n", stderr); });
  return true;
}();

}  // namespace
