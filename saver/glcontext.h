// The pixel format of a canvas and the OpenGL context of its render thread.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/glx.h"

namespace qm {

// Score of a format for the wish, or nothing when it does not qualify
// (OpenGL, window, double-buffered exactly as wished, RGBA, the wanted
// colour bits, at least 15 depth bits). 0 is perfect; penalties lower it.
std::optional<int> scorePixelFormat(const pf::PixelFormat& format, int wantedColorBits, bool doubleBuffer,
                                    bool avoidGeneric);
// Position in `formats` of the format to take, -1 when none qualifies. The
// first scoring 0 or more wins at once, else the best (the earlier at a tie).
// Each scored format gives a "pixel format quality" line on `out`.
int pickPixelFormat(const std::vector<pf::PixelFormat>& formats, int wantedColorBits, bool doubleBuffer,
                    bool avoidGeneric, std::FILE* out);
// The description lines of a format; the " Pixel Format" line only with `header`.
void describePixelFormat(const pf::PixelFormat& format, std::FILE* out, bool header);

// Chooses the format for a canvas on the UI thread and hands it to
// `setFormat`, writing the diagnostics to the standard output. false when
// there is none or setting it failed.
bool choosePixelFormat(bool doubleBuffer, bool avoidGeneric,
                       const std::function<bool(const pf::PixelFormat&)>& setFormat, pf::PixelFormat& chosen);

// The render thread's context for one canvas window.
class GLContext {
 public:
  // Connects, finds the format again (retrying up to five more times, a
  // second apart, while keepTrying answers true), makes the context and
  // makes it current.
  GLContext(pf::WindowHandle window, const pf::PixelFormat& format, bool doubleBuffer, bool avoidGeneric,
            std::function<bool()> keepTrying);
  virtual ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  bool makeCurrent();
  void release();
  void swapBuffers();
  // Ends a frame drawn into the front buffer (flushes it, and shows it).
  void flushFront();
  // A context exists and is current on this thread.
  bool valid() const { return current_; }

  // For tests: every context made from now on fails.
  static void setFailForTesting(bool fail);
  // For tests: runs first in every teardown of a context, where a driver
  // waits for the last frame to finish (nothing to stop it).
  static void setTeardownHookForTesting(std::function<void()> hook);

 private:
  bool create();
  bool makePalette();

  pf::WindowHandle window_;
  pf::PixelFormat format_;
  std::function<bool()> keepTrying_;
  std::unique_ptr<pf::GlxWindowTarget> target_;
  bool current_ = false;
};

}  // namespace qm
