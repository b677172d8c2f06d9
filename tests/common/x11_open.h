// Opening the test X server. Header-only.
#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qmtest {

// XOpenDisplay, tried again for a few seconds: a server that is busy or just
// starting can refuse a connection that a moment later succeeds. Without a
// DISPLAY (and no name) there is nothing to wait for.
inline Display* openDisplay(const char* name = nullptr, double seconds = 5.0) {
  if (!name && !std::getenv("DISPLAY")) return nullptr;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (Display* d = XOpenDisplay(name)) return d;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace qmtest
