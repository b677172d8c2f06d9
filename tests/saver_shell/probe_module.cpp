// A module for the shell's own program tests: its window is a canvas that
// clears to green, so a test can see that the module window was made,
// rendered and taken down with the saver window.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "saver/glcanvas.h"
#include "saver/shell.h"

namespace {

class GreenCanvas : public qm::GLCanvas {
 public:
  GreenCanvas(pf::Window* parent, const pf::Rect& rect) : GLCanvas(3, parent, parent, rect, true) {}
  ~GreenCanvas() override { stopRendering(true); }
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

const bool registered = [] {
  qm::registerModule(new ProbeModule);
  // The program ends without exit handlers; this line shows when it did not.
  std::atexit([] { std::fputs("probe: exit handlers ran\n", stderr); });
  return true;
}();

}  // namespace
