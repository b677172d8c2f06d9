// An off-screen GLX buffer for drawing tests. Header-only; include after
// <gtest/gtest.h>, whose names Xlib's macros would clash with.
#pragma once
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "tests/common/x11_open.h"

namespace qmtest {

struct PbufferContext {
  Display* display = nullptr;
  GLXPbuffer buffer = 0;
  GLXContext context = nullptr;
};

// One size x size buffer and context for the whole run (the size of the first
// call holds): closing the display would unload the driver, whose allocations
// then look leaked. Fields stay null where the display or GLX failed.
inline PbufferContext* sharedPbufferContext(int size) {
  static PbufferContext* shared = [size] {
    auto* c = new PbufferContext;
    // Mesa's shader cache writes from a thread of its own that may still run
    // at exit, where the leak checker then crashes reading its thread data.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    c->display = openDisplay();
    if (!c->display) return c;
    const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                         GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16,
                         None};
    int n = 0;
    GLXFBConfig* configs = glXChooseFBConfig(c->display, DefaultScreen(c->display), attrs, &n);
    if (!configs || n <= 0) return c;
    const int dims[] = {GLX_PBUFFER_WIDTH, size, GLX_PBUFFER_HEIGHT, size, None};
    c->buffer = glXCreatePbuffer(c->display, configs[0], dims);
    c->context = glXCreateNewContext(c->display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    return c;
  }();
  return shared;
}

}  // namespace qmtest
