#include "saver/overlay.h"

#include <GL/gl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/glguard.h"

namespace qm {

namespace {

// Messages come from the render thread (model ticks) and, in tests and at
// start-up, from the UI thread: the text is guarded.
std::mutex g_messageMutex;
std::string g_message;
std::atomic<float> g_secondsLeft{0.0f};
std::atomic<bool> g_showTime{true};
std::atomic<OverlayClock> g_clock{nullptr};

}  // namespace

void showMessage(std::string_view text) {
  std::lock_guard lock(g_messageMutex);
  g_message.assign(text);
  // The countdown restarts on every call, even for the same text.
  g_secondsLeft = kMessageSeconds;
}

// The text stays; only the timer is zeroed, which hides it at once.
void clearMessage() { g_secondsLeft = 0.0f; }
void setShowTime(bool show) { g_showTime = show; }
bool showTime() { return g_showTime; }

void countDownMessage(float seconds) {
  float left = g_secondsLeft.load();
  // On failure, compare_exchange_weak reloads left, so concurrent countdowns are not lost. There
  // is no floor: the value goes below zero, which messageShowing and drawOverlay treat as hidden.
  while (!g_secondsLeft.compare_exchange_weak(left, left - seconds)) {
  }
}

bool messageShowing() { return g_secondsLeft.load() > 0.0f; }

std::string currentMessage() {
  std::lock_guard lock(g_messageMutex);
  return g_message;
}

void setOverlayClock(OverlayClock clock) { g_clock = clock; }

std::string overlayTimeText() {
  OverlayClock clock = g_clock.load();
  std::time_t now = clock ? clock() : std::time(nullptr);
  std::tm tm{};
  // If the local time cannot be worked out, only the newline is returned.
  if (!localtime_r(&now, &tm)) return "\n";
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // The modulo keeps out-of-range fields inside the tables, "%3d" right-aligns the day as in "Jun
  // 3", and tm_year counts from 1900.
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[(tm.tm_wday % 7 + 7) % 7],
                months[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

void drawDotCharacter(char c) {
  const unsigned char* glyph = dotGlyph(c);
  if (!glyph) return;
  glBegin(GL_POINTS);
  // Row 0 lands at y 18.5 and row 9 at y 0.5, with columns at x 0.5 to 8.5; unlit dots are drawn
  // black, so each character sits on a black block.
  for (int r = 0; r < kGlyphRows; ++r)
    for (int col = 0; col < kGlyphColumns; ++col) {
      if (glyph[r * kGlyphColumns + col])
        glColor3f(1.0f, 1.0f, 1.0f);
      else
        glColor3f(0.0f, 0.0f, 0.0f);
      // Half a unit in, so each dot falls on one pixel's centre.
      glVertex2f(2.0f * col + 0.5f, 18.0f - 2.0f * r + 0.5f);
    }
  glEnd();
}

void drawOverlayText(std::string_view text) {
  for (char c : text) {
    drawDotCharacter(c);
    // Characters without a glyph still advance 12 units; the translations accumulate on the
    // current matrix, which drawOverlay restores afterwards.
    glTranslatef(12.0f, 0.0f, 0.0f);
  }
}

void drawOverlayTime() { drawOverlayText(overlayTimeText()); }

void drawOverlay() {
  const bool message = g_secondsLeft.load() > 0.0f;
  const bool time = g_showTime.load();
  if (!message && !time) return;

  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Taking width and height from the viewport makes one unit one pixel.
  const double w = viewport[2], h = viewport[3];

  const pf::GLProjectionPush projection;
  glLoadIdentity();
  glOrtho(0.0, w, 0.0, h, -10.0, 10.0);
  glMatrixMode(GL_MODELVIEW);
  const pf::GLMatrixPush view;
  glLoadIdentity();

  // All attributes are saved, so the state changes below are undone when the guards go out of
  // scope, in reverse order.
  const pf::GLAttribPush state(GL_ALL_ATTRIB_BITS);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  // Whatever the model left on must not tint or thin the dots.
  glDisable(GL_TEXTURE_1D);
  glDisable(GL_FOG);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_POINT_SMOOTH);
  glPointSize(1.0f);
  glColor3f(1.0f, 1.0f, 1.0f);

  const pf::GLMatrixPush text;
  glTranslatef(4.0f, 4.0f, 0.0f);
  if (message)
    drawOverlayText(currentMessage());
  else
    drawOverlayTime();
}

}  // namespace qm
