/*
 * Reads the X root window into an image once per Screenshot and looks up pixels in it. It also
 * finds, measures and closes a window by its title for UI tests. One display connection is opened
 * lazily and kept for the process, and width, height and available all go through it. Without a
 * display, every Screenshot is empty and rgb returns 0. Loading the file also sets the software GL
 * variable and the leak suppressions.
 */
#include "screenshot.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/x11_test.h"

namespace {

Display* connection() {
  // Opened on the first call and kept for the life of the process; null when no display can be
  // opened.
  static Display* d = qmtest::openDisplay(nullptr);
  return d;
}

}  // namespace

Screenshot::Screenshot() {
  // With no display, image_ stays null and every pixel reads 0.
  if (Display* d = connection())
    image_ = XGetImage(d, DefaultRootWindow(d), 0, 0, width(), height(), AllPlanes, ZPixmap);
}

Screenshot::~Screenshot() {
  if (image_) XDestroyImage(static_cast<XImage*>(image_));
}

bool Screenshot::available() { return connection() != nullptr; }
int Screenshot::width() { return connection() ? DisplayWidth(connection(), DefaultScreen(connection())) : 0; }
int Screenshot::height() { return connection() ? DisplayHeight(connection(), DefaultScreen(connection())) : 0; }

unsigned long Screenshot::rgb(int x, int y) const {
  if (!image_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Only the low 24 bits of the pixel are kept for comparison with 0xRRGGBB.
  return XGetPixel(static_cast<XImage*>(image_), x, y) & 0xffffff;
}

bool closeWindowTitled(const char* title, int timeoutMs, ShownWindow* shown, const std::function<void()>& beforeClose) {
  // This uses a connection of its own, closed before returning, not the cached one.
  Display* d = qmtest::openDisplay(nullptr);
  if (!d) return false;
  Window w = 0;
  XWindowAttributes a{};
  const bool up = qmtest::waitFor(
      [&] {
        w = qmtest::findTitled(d, DefaultRootWindow(d), title);
        return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
      },
      timeoutMs / 1000.0, 100);
  if (up) {
    usleep(300 * 1000);  // let it settle, as a user would
    // The attributes are read again after the pause, since the window may have moved or resized
    // while settling.
    XGetWindowAttributes(d, w, &a);
    if (shown) {
      Window child = 0;
      // The window's origin translated into root coordinates gives where it stands on the screen.
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &shown->x, &shown->y, &child);
      shown->width = a.width;
      shown->height = a.height;
    }
    if (beforeClose) beforeClose();
    qmtest::askToClose(d, w);
  }
  XCloseDisplay(d);
  return up;
}

// The tests draw with Mesa's software renderer, also when run by hand.
[[maybe_unused]] static const int g_softwareGl = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

// Caches that the desktop libraries keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer ignores leaks reported inside these libraries.
  return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libatk\n";
}
