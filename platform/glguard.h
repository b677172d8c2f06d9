// Pushes onto OpenGL's stacks that are popped however their scope ends, an
// exception included: a frame cut short must leave the stacks as its caller
// had them, or every later frame and world draws in the state it left.
// The guards count what they push, so no draw asks OpenGL for a depth.
// Render thread only. Header-only.
#pragma once
#include <GL/gl.h>

#include <exception>

namespace pf {

// glPushAttrib (mask) until the scope ends.
class GLAttribPush {
 public:
  explicit GLAttribPush(GLbitfield mask) { glPushAttrib(mask); }
  ~GLAttribPush() { glPopAttrib(); }
  GLAttribPush(const GLAttribPush&) = delete;
  GLAttribPush& operator=(const GLAttribPush&) = delete;
};

// Saves the model-view matrix, which must be current, and puts it back when
// the scope ends, with model-view current again. OpenGL's stack holds as few
// as 32 matrices: past the room the guards leave it, a guard keeps the
// matrix itself, so worlds nested deeper still draw as they should.
class GLMatrixPush {
 public:
  GLMatrixPush() : unwinding_(std::uncaught_exceptions()) {
    onStack_ = pushed() < room();
    if (onStack_) {
      glPushMatrix();
      ++pushed();
    } else {
      glGetFloatv(GL_MODELVIEW_MATRIX, saved_);
    }
  }
  ~GLMatrixPush() {
    // A throw may come while another matrix is current.
    if (std::uncaught_exceptions() > unwinding_) glMatrixMode(GL_MODELVIEW);
    if (onStack_) {
      glPopMatrix();
      --pushed();
    } else {
      glLoadMatrixf(saved_);
    }
  }
  GLMatrixPush(const GLMatrixPush&) = delete;
  GLMatrixPush& operator=(const GLMatrixPush&) = delete;

  // Matrices the guards hold on OpenGL's stack now.
  static int& pushed() {
    static int count = 0;
    return count;
  }

 private:
  // What the stack takes beyond the matrix at its bottom, less a few for
  // callers that push without a guard; asked of OpenGL once.
  static int room() {
    static int most = 0;
    if (most <= 0) {
      GLint depth = 0;
      glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &depth);
      if (depth <= 0) return kLeastDepth - 1 - kCallersOwn;  // no context yet
      most = depth;
    }
    return most - 1 - kCallersOwn;
  }
  static constexpr int kLeastDepth = 32;
  static constexpr int kCallersOwn = 2;

  int unwinding_;
  bool onStack_ = false;
  GLfloat saved_[16];
};

// The projection matrix saved on its stack, and put back when the scope
// ends, with model-view current again.
class GLProjectionPush {
 public:
  GLProjectionPush() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
  }
  ~GLProjectionPush() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  GLProjectionPush(const GLProjectionPush&) = delete;
  GLProjectionPush& operator=(const GLProjectionPush&) = delete;
};

}  // namespace pf
