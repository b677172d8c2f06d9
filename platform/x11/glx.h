// OpenGL on X windows through GLX.
//
// The formats (GLX frame-buffer configurations) are listed on the UI
// connection when a window is made, so the window gets the visual of the
// chosen one. The context lives on a render thread, which opens a connection
// of its own (GlxWindowTarget) and finds the chosen format there again by its id.
#pragma once
#include <memory>
#include <vector>

#include "platform/x11/window.h"

namespace pf {

// Flag bits of a format description, as the pixel-format diagnostics print them.
namespace pfd {
constexpr unsigned DoubleBuffer = 0x1;
constexpr unsigned Stereo = 0x2;
constexpr unsigned DrawToWindow = 0x4;
constexpr unsigned DrawToBitmap = 0x8;
constexpr unsigned SupportGdi = 0x10;
constexpr unsigned SupportOpenGL = 0x20;
constexpr unsigned GenericFormat = 0x40;      // a slow (unaccelerated) configuration
constexpr unsigned NeedPalette = 0x80;        // a colour-index or pseudo-colour visual
constexpr unsigned NeedSystemPalette = 0x100;
constexpr unsigned SwapExchange = 0x200;
constexpr unsigned SwapCopy = 0x400;
constexpr unsigned SwapLayerBuffers = 0x800;
constexpr unsigned GenericAccelerated = 0x1000;
constexpr unsigned SupportDirectDraw = 0x2000;
constexpr int TypeRgba = 0;
constexpr int TypeColorIndex = 1;
}  // namespace pfd

struct PixelFormat {
  int index = 0;           // 1-based position in the list
  int version = 1;
  unsigned flags = 0;      // pfd:: bits
  int pixelType = pfd::TypeRgba;
  int colorBits = 0;       // red + green + blue (or the index size)
  int alphaBits = 0;
  int accumBits = 0;
  int depthBits = 0;
  int configId = 0;        // GLX_FBCONFIG_ID
  WindowVisual visual;     // the X visual of windows in this format
};

// The pixel formats of the default screen: the configurations with an X
// visual, except direct-colour visuals and multisampled ones (UI thread).
std::vector<PixelFormat> listPixelFormats();
// Bits per pixel of the default screen.
int screenColorBits();
// The format GLX itself picks for a window of that kind (deepest depth
// buffer first); its GLX id, 0 when there is none. UI thread.
int platformChoosePixelFormat(bool doubleBuffer, int colorBits);

// A render thread's view of one window: its own connection, the format found
// again by id, and the context. Use it on one thread only.
//
// A window inside another program's window is drawn through a pixmap of our
// own and copied after each frame: that program may destroy the window at any
// moment, and the software renderer crashes when the window it draws into
// goes from under it.
class GlxWindowTarget {
 public:
  // Connects to the display of the UI connection.
  GlxWindowTarget(WindowHandle window, int configId);
  ~GlxWindowTarget();   // destroys the context, closes the connection
  GlxWindowTarget(const GlxWindowTarget&) = delete;
  GlxWindowTarget& operator=(const GlxWindowTarget&) = delete;

  bool connected() const;
  bool hasFormat() const;
  bool createContext();          // false when no context could be made
  bool makeCurrent();
  void release();                // makes no context current
  void destroyContext();
  void swapBuffers();
  // The end of a frame drawn into the front buffer.
  void flushFront();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pf
