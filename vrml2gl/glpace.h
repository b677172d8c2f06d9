// Keeps the graphics driver's queue of what it was sent and has not yet
// drawn short (see kTrianglesAhead in vrml2/vrframecost.h): each time the
// renderers have sent that many triangles they mark the point with a fence
// and wait until the driver has drawn up to the mark before, so that it draws
// one part while the next is sent. Without fences they wait for all of it.
// Header-only: the VRML 1.0 renderer paces itself with it too.
#pragma once
#include <GL/gl.h>

#include <cstdint>

#include "vrml2/vrframecost.h"

extern "C" {
GLAPI GLsync APIENTRY glFenceSync(GLenum condition, GLbitfield flags);
GLAPI GLenum APIENTRY glClientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout);
GLAPI void APIENTRY glDeleteSync(GLsync sync);
}

namespace glpace {

// The mark of the part before, in the context the frame draws in.
inline GLsync gMark = nullptr;

inline void catchUp() {
  GLsync mark = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!mark) {
    glFinish();
    return;
  }
  glFlush();  // the part goes to be drawn now
  if (gMark) {
    glClientWaitSync(gMark, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(gMark);
  }
  gMark = mark;
}

// Counts triangles sent (outside glBegin and glEnd), and waits when they are due.
inline void sent(std::uint64_t triangles) {
  if (rendererDue(triangles)) catchUp();
}

// A frame leaves no mark behind: the next may draw in another context, and
// starts its count afresh.
inline void endFrame() {
  if (gMark) glDeleteSync(gMark);
  gMark = nullptr;
  trianglesAhead = 0;
}

}  // namespace glpace
