// Looking at the X server from outside the code under test: waiting for
// something to show, finding windows, reading pixels back. Header-only;
// include after <gtest/gtest.h>, whose names Xlib's macros would clash with.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/x11_open.h"

namespace qmtest {

// Polls `done` every `everyMs` for up to `seconds`; asks once more at the end.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0, int everyMs = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return done();
}

inline std::string windowName(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

inline std::string windowClass(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

inline std::vector<Window> children(Display* d, Window parent) {
  Window root, p;
  Window* list = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, parent, &root, &p, &list, &n)) {
    out.assign(list, list + n);
    if (list) XFree(list);
  }
  return out;
}

// Children of `parent` with this class and title.
inline std::vector<Window> findChildren(Display* d, Window parent, const std::string& cls, const std::string& title) {
  std::vector<Window> out;
  for (Window w : children(d, parent))
    if (windowClass(d, w) == cls && windowName(d, w) == title) out.push_back(w);
  return out;
}

// `w` or the first window below it titled `title`, looking `depth` levels
// down (a window manager's frames sit between the root and the window); 0
// when there is none.
inline Window findTitled(Display* d, Window w, const std::string& title, int depth = 4) {
  if (windowName(d, w) == title) return w;
  if (depth <= 0) return 0;
  for (Window child : children(d, w))
    if (Window found = findTitled(d, child, title, depth - 1)) return found;
  return 0;
}

// The pixel at (x, y) of a window, as 0xRRGGBB; nothing when unreadable.
inline std::optional<unsigned long> pixelAt(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// Asks a top-level window to close, as a window manager does when the user
// closes it (WM_DELETE_WINDOW).
inline void askToClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// Swallows X errors: windows come and go while the tests look at them.
inline int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace qmtest
