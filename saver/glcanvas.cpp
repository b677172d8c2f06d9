#include "saver/glcanvas.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "platform/random.h"
#include "platform/ticks.h"
#include "saver/glcontext.h"

namespace qm {

namespace {

std::atomic<int> g_frameSleeps{1};
std::atomic<bool> g_processEndsWithWindows{false};

// The stop waits 20 x 250 ms; at the end of the process, one such step.
constexpr std::uint32_t kStopWaitMs = 5000;
constexpr std::uint32_t kEndWaitMs = 250;

}  // namespace

std::recursive_mutex& glLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;   // never destroyed: the process ends with _exit
  return *lock;
}

void setFrameSleeps(int n) { g_frameSleeps = n; }
int frameSleeps() { return g_frameSleeps; }

FrameTiming frameTimingFor(float framesPerSecond, float maxTimeStep) {
  FrameTiming t;
  t.intervalMs = 0;
  t.maxStep = maxTimeStep;
  if (framesPerSecond > 0.001f) {
    t.intervalMs = static_cast<int>(1000.0f / framesPerSecond);
    float interval = static_cast<float>(t.intervalMs) / 1000.0f;
    if (interval > t.maxStep) t.maxStep = interval;   // never clamp tighter than one frame
  }
  return t;
}

float elapsedSeconds(std::uint32_t from, std::uint32_t to) { return static_cast<float>(to - from) * 0.001f; }

class GLCanvas::PaintHandler : public pf::EventHandler {
 public:
  bool handleEvent(pf::Window& window, pf::Event& event) override {
    auto* canvas = dynamic_cast<GLCanvas*>(&window);
    if (event.message == pf::msg::Destroy && canvas) canvas->windowDestroyed();
    if (event.message != pf::msg::Paint) return false;
    if (canvas) canvas->paintWindow();
    event.result = 0;
    return true;
  }
};

GLCanvas::PaintHandler& GLCanvas::paintHandler() {
  static PaintHandler* handler = new PaintHandler;   // shared by every canvas, for the life of the process
  return *handler;
}

GLCanvas::GLCanvas(int id, pf::Window* parent, pf::Window* owner, const pf::Rect& rect, bool doubleBuffered)
    : id_(id), swapBuffers_(doubleBuffered), doubleBuffered_(doubleBuffered) {
  create(parent, rect, false);   // the pixel format comes with the first paint
  setOwner(owner);
  addHandler(&paintHandler());
}

GLCanvas::~GLCanvas() {
  removeHandler(&paintHandler());
  finishRendering();
}

std::uint32_t GLCanvas::currentTimeMs() { return pf::tickCount(); }

// --- UI thread -------------------------------------------------------------------

void GLCanvas::paintWindow() {
  active_ = true;
  redrawRequested_ = true;
  clearRequested_ = true;
  wakeRenderThread();
  if (threadStarted_ || !handle()) return;
  threadStarted_ = true;
  setFrameRate(framesPerSecond());
  pf::Size size = clientSize();
  width_ = size.width;
  height_ = size.height;
  // The format is chosen for the size the canvas shows with (wider than a
  // preview: no unaccelerated formats); the window takes its visual.
  auto setFormat = [this](const pf::PixelFormat& format) { return changeVisual(format.visual); };
  pf::PixelFormat chosen;
  if (choosePixelFormat(doubleBuffered_, size.width > 160, setFormat, chosen)) format_ = chosen;
  renderWindow_ = handle();
  // Set here, not by the thread: a stop that comes before the thread runs must win.
  running_ = true;
  threadInside_ = true;
  if (!thread_.start([this] { renderThread(); }, kRenderThreadStack)) {
    threadInside_ = false;
    running_ = false;
    std::fprintf(stderr, "GLCanvas: cannot start the render thread\n");
  }
}

void GLCanvas::setActive(bool active) {
  active_ = active;
  if (!active) {
    frameLoop_ = false;
    if (threadStarted_) pf::setProcessPriority(pf::ProcessPriority::Normal);
  }
  wakeRenderThread();
}

void GLCanvas::wakeRenderThread() {
  // Under the lock: a thread about to wait has either not yet looked at the
  // flags, or waits already and is woken.
  std::lock_guard lock(wakeMutex_);
  wake_.notify_all();
}

void GLCanvas::moveTo(int x, int y) {
  moveX_ = x;
  moveY_ = y;
  movePending_ = true;
}

void GLCanvas::endProcessWithWindows() { g_processEndsWithWindows = true; }

bool GLCanvas::askToStop() {
  running_ = false;
  frameLoop_ = false;
  active_ = false;
  wakeRenderThread();
  if (!threadStarted_ || !threadInside_) return false;
  // Lets the lowest-priority render thread finish its frame and leave.
  pf::setProcessPriority(pf::ProcessPriority::RealTime);
  return true;
}

bool GLCanvas::waitForThread(std::uint32_t ms, bool boosted) {
  // Looked at often, so that a thread that leaves at once is not kept waiting for.
  const std::uint32_t start = currentTimeMs();
  while (threadInside_ && currentTimeMs() - start < ms) pf::sleepMilliseconds(5);
  if (boosted) pf::setProcessPriority(pf::ProcessPriority::Normal);
  if (threadInside_) return false;
  if (thread_.joinable()) thread_.join();   // it has left its body
  return true;
}

bool GLCanvas::stopRendering(bool wait) {
  const bool boosted = askToStop();
  if (!wait) return !threadInside_;
  return waitForThread(kStopWaitMs, boosted);
}

void GLCanvas::finishRendering() {
  if (stopRendering(true)) return;
  std::fprintf(stderr, "GLCanvas: waiting for the render thread to leave its frame\n");
  thread_.join();
}

void GLCanvas::windowDestroyed() {
  if (abandoned_) return;
  // When the process ends with the window, nothing is freed after the wait:
  // 5 s for a thread held up in a frame would only keep the process.
  const std::uint32_t ms = g_processEndsWithWindows ? kEndWaitMs : kStopWaitMs;
  if (waitForThread(ms, askToStop())) return;
  // The thread is stuck in a frame and may still use the canvas and what its
  // subclass holds (the model): all of it stays, and ends with the process.
  abandoned_ = true;
  setAutoDelete(false);
  const std::string within = ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
  std::fprintf(stderr, "GLCanvas: the render thread did not stop within %s; it is left to end with the process\n",
               within.c_str());
}

void GLCanvas::sizeChanged(int width, int height) {
  width_ = width;
  height_ = height;
  resizePending_ = true;
}

void GLCanvas::setFrameRate(float framesPerSecond) {
  FrameTiming t = frameTimingFor(framesPerSecond, maxTimeStep());
  frameInterval_ = t.intervalMs;
  maxStep_ = t.maxStep;
}

// --- Virtual operations (render thread) --------------------------------------------

void GLCanvas::reshape(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  double aspect = height ? static_cast<double>(width) / height : std::numeric_limits<double>::infinity();
  gluPerspective(40.0, aspect, 0.01, 2000.0);
  glMatrixMode(GL_MODELVIEW);
}

void GLCanvas::initGL() { glClearColor(0.0f, 0.0f, 1.0f, 1.0f); }
void GLCanvas::beginFrame() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
void GLCanvas::advance(float) {}
void GLCanvas::renderFrame() {}
void GLCanvas::restartFrameLoop() {
  frameLoop_ = false;
  wakeRenderThread();
}
float GLCanvas::framesPerSecond() { return 0.0f; }
float GLCanvas::maxTimeStep() { return 10.0f; }

// --- Render thread ---------------------------------------------------------------

void GLCanvas::renderThread() {
  // Floating-point traps are off by default here, so a zero height gives an
  // infinite aspect rather than a signal.

  // Lowest before the context is made: the driver's own threads (a software
  // renderer's) start at the priority of the thread that makes it.
  pf::setCurrentThreadLowestPriority();
  {
    int width = width_;
    GLContext context(renderWindow_, format_, doubleBuffered_, width > 160, [this] { return running_.load(); });
    context_ = &context;
    contextMade_ = context.valid();
    if (!contextMade_ && running_)
      std::fprintf(stderr, "GLCanvas: no OpenGL context could be made for the window; it stays black\n");
    while (running_) {
      // Without a context no OpenGL call is made: the window keeps its black background.
      if (active_ && contextMade_) {
        beginRendering();
        runFrameLoop();
        endRendering();
        // A deactivation set the whole process back to normal, this thread
        // too; it stays at the lowest priority.
        pf::setCurrentThreadLowestPriority();
      }
      std::unique_lock lock(wakeMutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running_; });
    }
    contextMade_ = false;
    context_ = nullptr;
  }
  // Only now: the driver may take seconds to finish the last frame as the
  // context goes, and the stop's bounded wait must cover that too.
  threadInside_ = false;
}

void GLCanvas::beginRendering() {
  std::lock_guard lock(glLock());
  frameStart_ = lastTime_ = currentTimeMs();
  pf::seedRandom(static_cast<unsigned>(std::time(nullptr)) + frameStart_ % 32767u);
  int w = 0, h = 0;
  if (pf::getClientSize(renderWindow_, w, h)) {
    width_ = w;
    height_ = h;
  }
  w = width_;
  h = height_;
  glPushAttrib(0xFFFFF);
  if (doubleBuffered_) {
    glDrawBuffer(swapBuffers_ ? GL_BACK : GL_FRONT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  initGL();   // before reshape: a model installed here receives the reshape
  resizePending_ = false;
  reshape(w, h);
  setFrameRate(framesPerSecond());
  frameStart_ = lastTime_ = currentTimeMs();
  pf::setProcessPriority(idlePriority_ ? pf::ProcessPriority::Idle : pf::ProcessPriority::Normal);
  pf::setCurrentThreadLowestPriority();
}

void GLCanvas::runFrameLoop() {
  frameLoop_ = true;
  frameLoop();
}

void GLCanvas::frameLoop() {
  while (frameLoop_) {
    if (!active_) {
      waitUntilActive();
      continue;
    }
    std::lock_guard lock(glLock());   // held for the whole frame
    redrawRequested_ = false;
    renderOneFrame();
    if (!active_) continue;
    applyMove();
    if (!active_) continue;
    if (swapBuffers_)
      context_->swapBuffers();
    else
      context_->flushFront();
    if (!active_) continue;
    if (frameInterval_ > 0) waitForFrameInterval();
  }
}

void GLCanvas::renderOneFrame() {
  for (int i = frameSleeps(); i > 0; --i) pf::sleepMilliseconds(1);   // the CPU limit
  std::lock_guard nested(glLock());
  if (active_ && resizePending_.exchange(false)) reshape(width_, height_);
  if (clearRequested_ && !doubleBuffered_) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  clearRequested_ = false;
  std::uint32_t now = currentTimeMs();
  frameStart_ = now;
  float dt = elapsedSeconds(lastTime_, now);
  secondAccumulator_ += dt;
  lastTime_ = now;
  checkVisibility();
  float limit = maxStep_;
  if (dt > limit) dt = limit;
  beginFrame();
  advance(dt);
  renderFrame();
}

void GLCanvas::checkVisibility() {
  if (secondAccumulator_ > 1.0f) {
    secondAccumulator_ -= 1.0f;
    active_ = pf::isWindowVisible(renderWindow_);
  }
}

void GLCanvas::waitForFrameInterval() {
  while (currentTimeMs() - frameStart_ < static_cast<std::uint32_t>(frameInterval_) && frameLoop_ &&
         !redrawRequested_)
    pf::sleepMilliseconds(1);
}

void GLCanvas::waitUntilActive() {
  {
    // A hidden canvas may wait long: woken by a paint or a stop, and looking
    // again now and then should a flag change without a wake-up.
    std::unique_lock lock(wakeMutex_);
    while (frameLoop_ && !active_) wake_.wait_for(lock, std::chrono::milliseconds(100));
  }
  frameStart_ = lastTime_ = currentTimeMs();   // the pause is no frame time
}

void GLCanvas::applyMove() {
  if (!movePending_.exchange(false)) return;
  bool redraw = redrawRequested_;
  if (pf::isOwnWindow(renderWindow_)) pf::setWindowPosition(renderWindow_, moveX_, moveY_);
  redrawRequested_ = redraw;   // a paint caused by the move does not cut the next wait short
}

void GLCanvas::endRendering() {
  if (running_) {
    std::lock_guard lock(glLock());
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPopAttrib();
  }
  malloc_trim(0);
}

}  // namespace qm
