// A child window with its own OpenGL context on a render thread of its own.
//
// The UI thread makes the canvas, shows it and sets flags on it; the render
// thread (started by the first paint) makes every OpenGL call. The two threads
// meet only in the atomic fields below and in the process-wide GL lock, which
// the render thread holds around the start of rendering, each whole frame and
// the end of rendering.
//
// Subclasses put a model behind the virtual operations; those run on the
// render thread. A subclass must call finishRendering() first thing in its
// destructor, so the render thread has left before the subclass's members go.
//
// When the canvas's window is destroyed (with its parent, say) the render
// thread is stopped at once. A thread that does not stop within 5 s (a frame
// that blocks, or a driver that takes that long to tear the context down) is
// left to end with the process: the canvas is then not deleted with its
// window, so nothing the thread uses is freed. In a process that ends with
// its windows (endProcessWithWindows) the thread gets 250 ms: nothing is
// freed after that, so only a frame that is about to end is waited for.
// State that a subclass hands from the UI thread to the render thread (a
// pending model, say) must be handed over under a lock of its own.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "platform/x11/glx.h"
#include "platform/x11/window.h"

namespace qm {

class GLContext;

// The process-wide, re-entrant GL lock.
std::recursive_mutex& glLock();

// Number of 1 ms sleeps before every frame of every canvas (start value 1).
void setFrameSleeps(int n);
int frameSleeps();

// The frame interval and the largest time step for a frame rate.
struct FrameTiming {
  int intervalMs = 0;     // 0 = no limit
  float maxStep = 10.0f;  // seconds
};
FrameTiming frameTimingFor(float framesPerSecond, float maxTimeStep);
// Seconds between two readings of the 32-bit millisecond timer (wraps).
float elapsedSeconds(std::uint32_t from, std::uint32_t to);

class GLCanvas : public pf::Window {
 public:
  static constexpr std::size_t kRenderThreadStack = 3000000;

  // Makes the canvas window (hidden) inside `parent`. Its pixel format is
  // chosen at the first paint, for the size it then has; the window's handle
  // changes then (it takes the format's visual).
  GLCanvas(int id, pf::Window* parent, pf::Window* owner, const pf::Rect& rect, bool doubleBuffered);
  ~GLCanvas() override;

  int id() const { return id_; }

  // --- UI thread ---
  // Called for every paint of the canvas: activates it and, the first time,
  // starts the render thread.
  void paintWindow();
  void setActive(bool active);
  void requestRedraw() { redrawRequested_ = true; }
  // The render thread moves the canvas (parent coordinates) in its next frame.
  void moveTo(int x, int y);
  // Stops the render thread; with `wait`, waits up to 20 x 250 ms for it to
  // end. Answers whether it has ended (or never ran).
  bool stopRendering(bool wait);
  // Stops the render thread and waits however long it takes: for destructors,
  // which free what the thread uses.
  void finishRendering();
  // Whether the render thread was left running when the window went.
  bool abandoned() const { return abandoned_; }
  // The program's entry says so: the process ends once the windows of its
  // canvases have gone (with the saver or preview window).
  static void endProcessWithWindows();

  void setIdlePriority(bool idle) { idlePriority_ = idle; }
  void setSwapBuffers(bool swap) { swapBuffers_ = swap; }
  bool swapBuffers() const { return swapBuffers_; }
  bool doubleBuffered() const { return doubleBuffered_; }
  bool isActive() const { return active_; }
  bool threadStarted() const { return threadStarted_; }
  // Whether the render thread is inside its body (started and not yet left).
  bool renderThreadRunning() const { return threadInside_; }
  // Whether the render thread has a current OpenGL context.
  bool hasContext() const { return contextMade_; }
  int frameIntervalMs() const { return frameInterval_; }
  float maxStep() const { return maxStep_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The format chosen at the first paint (0 before, or when none qualified).
  int pixelFormatIndex() const { return format_.index; }

  // --- Render thread (virtual operations, with their defaults) ---
  virtual void reshape(int width, int height);
  virtual void initGL();
  virtual void beginFrame();
  virtual void advance(float seconds);
  virtual void renderFrame();
  virtual void restartFrameLoop();   // also UI thread: ends the frame loop
  virtual float framesPerSecond();
  virtual float maxTimeStep();

  // Sets the frame interval and the largest step from a frame rate.
  void setFrameRate(float framesPerSecond);
  static std::uint32_t currentTimeMs();

 protected:
  void sizeChanged(int width, int height) override;

 private:
  class PaintHandler;
  static PaintHandler& paintHandler();

  void windowDestroyed();
  // Asks the render thread to stop; true when the process's priority was
  // raised for it, to be put back by waitForThread.
  bool askToStop();
  // Waits up to `ms` for the render thread to leave; whether it has.
  bool waitForThread(std::uint32_t ms, bool boosted);
  // Wakes the render thread from a wait (after a flag it waits on changed).
  void wakeRenderThread();
  void renderThread();
  void beginRendering();
  void runFrameLoop();
  void frameLoop();
  void renderOneFrame();
  void waitForFrameInterval();
  void waitUntilActive();
  void endRendering();
  void checkVisibility();
  void applyMove();

  const int id_;
  pf::PixelFormat format_;   // index 0: none qualified
  std::atomic<pf::WindowHandle> renderWindow_{0};
  std::atomic<bool> threadStarted_{false};
  std::atomic<bool> threadInside_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> frameLoop_{false};
  std::atomic<bool> active_{false};
  std::atomic<bool> redrawRequested_{false};
  std::atomic<bool> resizePending_{false};
  std::atomic<bool> clearRequested_{false};
  std::atomic<bool> movePending_{false};
  std::atomic<bool> contextMade_{false};
  std::atomic<bool> idlePriority_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> swapBuffers_;
  const bool doubleBuffered_;
  std::atomic<int> moveX_{0}, moveY_{0};
  std::atomic<int> frameInterval_{100};
  std::atomic<float> maxStep_{10.0f};
  std::atomic<int> width_{0}, height_{0};
  // What an idle render thread waits on: running, frame loop or active changed.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  // Render thread only.
  float secondAccumulator_ = 0.0f;
  std::uint32_t frameStart_ = 0;
  std::uint32_t lastTime_ = 0;
  GLContext* context_ = nullptr;
  pf::Thread thread_;
};

}  // namespace qm
