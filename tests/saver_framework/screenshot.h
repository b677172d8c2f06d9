// The screen as the X server holds it, read through a connection of the test's own.
#pragma once
#include <functional>

class Screenshot {
 public:
  Screenshot();
  ~Screenshot();
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  static bool available();
  static int width();
  static int height();
  // 0xRRGGBB at screen (x, y) from the top left; 0 outside the screen.
  unsigned long rgb(int x, int y) const;
  bool green(int x, int y) const { return rgb(x, y) == 0x00ff00; }
  bool black(int x, int y) const { return rgb(x, y) == 0; }
  bool white(int x, int y) const { return rgb(x, y) == 0xffffff; }

 private:
  void* image_ = nullptr;
};

// Closes the top-level window titled `title` as a window manager would
// (WM_DELETE_WINDOW) once it appears; false when it does not within the time.
// `shown` receives where it stood on the screen; `beforeClose` runs just
// before it is closed.
struct ShownWindow {
  int x = 0, y = 0, width = 0, height = 0;
};
bool closeWindowTitled(const char* title, int timeoutMs, ShownWindow* shown = nullptr,
                       const std::function<void()>& beforeClose = {});
