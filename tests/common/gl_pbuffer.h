// An off-screen GLX buffer for drawing tests and timing tools. Header-only;
// include after <gtest/gtest.h>, whose names Xlib's macros would clash with.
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

// A width x height buffer with 8-bit colour channels and a depth buffer, and
// a context for it, on `display`; buffer and context stay null where GLX
// failed.
inline PbufferContext makePbufferContext(Display* display, int width, int height) {
  PbufferContext c;
  c.display = display;
  if (!display) return c;
  const int attrs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                       GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16,
                       None};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attrs, &n);
  if (!configs || n <= 0) return c;
  const int dims[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  c.buffer = glXCreatePbuffer(display, configs[0], dims);
  c.context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  XFree(configs);
  return c;
}

// Makes the buffer and its context current on this thread; false when either
// is missing or GLX refuses.
inline bool makeCurrent(const PbufferContext& c) {
  return c.display && c.buffer && c.context && glXMakeContextCurrent(c.display, c.buffer, c.buffer, c.context);
}

// One size x size buffer and context for the whole run (the size of the first
// call holds): closing the display would unload the driver, whose allocations
// then look leaked. Fields stay null where the display or GLX failed.
inline PbufferContext* sharedPbufferContext(int size) {
  static PbufferContext* shared = [size] {
    // Mesa's shader cache writes from a thread of its own that may still run
    // at exit, where the leak checker then crashes reading its thread data.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    return new PbufferContext(makePbufferContext(openDisplay(), size, size));
  }();
  return shared;
}

}  // namespace qmtest
