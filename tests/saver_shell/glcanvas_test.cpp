// The GL canvas in this process: frames drawn on its render thread, read
// back; moves, resizes, pacing, stopping, and a context that cannot be made.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/x11/window.h"
#include "saver/glcanvas.h"
#include "saver/glcontext.h"
#include "tests/common/test_io.h"
#include "x11_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether a thread other than the caller would find the GL lock taken.
bool lockHeldElsewhere() {
  // The probe runs on a new thread, because a try_lock on the caller's own thread says nothing
  // about whether the caller holds it. A successful try_lock is undone at once, so probing leaves
  // the lock as it was.
  bool held = false;
  std::thread([&] {
    if (qm::glLock().try_lock())
      qm::glLock().unlock();
    else
      held = true;
  }).join();
  return held;
}

// Left half red, right half blue; the back buffer is read before each swap.
class TestCanvas : public qm::GLCanvas {
 public:
  // fps and maxStep are what framesPerSecond and maxTimeStep report to the base class.
  TestCanvas(pf::Window* parent, const pf::Rect& rect, float fps = 50.0f, float maxStep = 0.05f)
      : GLCanvas(9, parent, parent, rect, true), fps_(fps), maxStep_(maxStep) {}
  // The render thread is finished here, while the members that renderFrame and advance use still
  // exist; they are destroyed before the base destructor runs.
  ~TestCanvas() override {
    if (deleted) *deleted = true;
    finishRendering();
  }

  // Counted so tests can check initGL ran once per context, or never without one.
  void initGL() override {
    ++initCount;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  void reshape(int w, int h) override {
    GLCanvas::reshape(w, h);
    std::lock_guard lock(mutex);
    shapes.emplace_back(w, h);
  }
  // Only the first step probes the GL lock, from inside the frame. Every step length is recorded
  // for the clamping checks.
  void advance(float dt) override {
    if (!lockLooked.exchange(true)) lockHeldInFrame = lockHeldElsewhere();
    std::lock_guard lock(mutex);
    steps.push_back(dt);
  }
  // Records the render thread's id for the priority tests; block and slowFrameMs let a test stall
  // this thread at a known point.
  void renderFrame() override {
    renderTid = static_cast<pid_t>(syscall(SYS_gettid));
    while (block) {
      blocked = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (slowFrameMs > 0) {
      // exchange(0) makes only one frame slow, however many are drawn afterwards.
      int ms = slowFrameMs.exchange(0);
      inSlowFrame = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      slowFrameDone = true;
    }
    int w = width(), h = height();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A unit square projection, so x = 0.5 splits the canvas in two at any size.
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glBegin(GL_QUADS);
    glColor3f(1, 0, 0);
    glVertex2f(0, 0), glVertex2f(0.5f, 0), glVertex2f(0.5f, 1), glVertex2f(0, 1);
    glColor3f(0, 0, 1);
    glVertex2f(0.5f, 0), glVertex2f(1, 0), glVertex2f(1, 1), glVertex2f(0.5f, 1);
    glEnd();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3);
    glReadBuffer(GL_BACK);
    // Rows packed at w*3 bytes to match the buffer. With the default alignment of 4, a width of
    // 161 (483 bytes a row) would pad every row past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // The lock only guards publishing; drawing and reading back happen outside it.
    std::lock_guard lock(mutex);
    lastPixels = std::move(pixels);
    lastSize = {w, h};
    frameTimes.push_back(Clock::now());
    ++frames;
  }
  float framesPerSecond() override { return fps_; }
  float maxTimeStep() override { return maxStep_; }

  // Guards the vectors and lastSize, which the render thread writes and the test thread reads; the
  // atomics are read without it.
  std::mutex mutex;
  std::vector<std::pair<int, int>> shapes;
  std::vector<float> steps;
  std::vector<unsigned char> lastPixels;
  std::pair<int, int> lastSize;
  std::vector<Clock::time_point> frameTimes;
  std::atomic<int> frames{0};
  std::atomic<pid_t> renderTid{0};
  std::atomic<bool> lockLooked{false};
  std::atomic<bool> lockHeldInFrame{false};
  std::atomic<int> initCount{0};
  std::atomic<int> slowFrameMs{0};
  std::atomic<bool> inSlowFrame{false};
  std::atomic<bool> slowFrameDone{false};
  std::atomic<bool> block{false};   // frames wait while set
  std::atomic<bool> blocked{false};
  std::atomic<bool>* deleted = nullptr;   // set when the canvas is deleted

 private:
  float fps_, maxStep_;
};

pf::LResult parentProc(pf::WindowHandle w, unsigned m, pf::WParam wp, pf::LParam lp) {
  return pf::defaultWindowProc(w, m, wp, lp);
}

class CanvasTest : public ::testing::Test {
 protected:
  // The parent class is registered once for the suite; without a display each SetUp skips instead.
  static void SetUpTestSuite() {
    if (!pf::openDisplay()) return;
    pf::WindowClass cls;
    cls.name = "ShellCanvasTestParent";
    cls.proc = parentProc;
    pf::registerWindowClass(cls);
  }
  void SetUp() override {
    if (!pf::displayOpen()) GTEST_SKIP() << "no X display";
    // Messages left over from an earlier test would otherwise be dispatched into this one.
    pf::resetMessageQueueForTesting();
    makeParent();
  }
  void makeParent() {
    parentHandle_ = pf::createWindow("ShellCanvasTestParent", "canvas test", pf::kStyleVisible, 0, 10, 10, 200, 150, 0);
    ASSERT_TRUE(parentHandle_);
    parent_ = std::make_unique<pf::Window>(parentHandle_);
  }
  void TearDown() override {
    // The wrapper goes before its window. Tests that destroy the parent themselves set
    // parentHandle_ to 0 so it is not destroyed twice.
    parent_.reset();
    if (parentHandle_) pf::destroyWindow(parentHandle_);
    pf::resetMessageQueueForTesting();
  }

  // Runs the UI side (paints, marshalled moves) until `done` or the timeout.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 30.0) {
    return shelltest::waitFor(
        [&] {
          // All pending messages are dispatched on each poll before done is checked, since paints
          // and moves only happen on this thread.
          pf::Message m;
          while (pf::peekMessage(m)) pf::dispatchMessage(m);
          return done();
        },
        seconds, 5);
  }

  pf::WindowHandle parentHandle_ = 0;
  std::unique_ptr<pf::Window> parent_;
};

// Allows 8 per channel for the driver's rounding.
bool near(unsigned char a, int b) { return std::abs(static_cast<int>(a) - b) <= 8; }

TEST_F(CanvasTest, RendersFramesThatReadBackAsDrawnAndStopsCleanly) {
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 160, 120});
  ASSERT_TRUE(canvas->handle());
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 5; })) << "no frames";
  EXPECT_GT(canvas->pixelFormatIndex(), 0);
  EXPECT_TRUE(canvas->hasContext());
  EXPECT_EQ(canvas->initCount, 1);
  {
    std::lock_guard lock(canvas->mutex);
    ASSERT_EQ(canvas->lastSize, (std::pair<int, int>{160, 120}));
    const auto& p = canvas->lastPixels;
    // glReadPixels rows start at the bottom; each pixel is 3 bytes in a 160-wide image. The points
    // at x 10 and 70 lie left of 80, those at 90 and 150 right of it.
    auto at = [&](int x, int y) { return &p[(static_cast<std::size_t>(y) * 160 + x) * 3]; };
    for (auto [x, y] : {std::pair{10, 10}, std::pair{70, 100}}) {
      EXPECT_TRUE(near(at(x, y)[0], 255) && near(at(x, y)[1], 0) && near(at(x, y)[2], 0)) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{90, 10}, std::pair{150, 110}}) {
      EXPECT_TRUE(near(at(x, y)[0], 0) && near(at(x, y)[1], 0) && near(at(x, y)[2], 255)) << x << "," << y;
    }
    EXPECT_EQ(canvas->shapes.front(), (std::pair<int, int>{160, 120}));
  }
  // And the window shows it after the swap.
  Display* d = pf::uiDisplay();
  // This time the window's contents are read from the server, which shows the frame only after the
  // swap.
  EXPECT_TRUE(pumpUntil([&] {
    return shelltest::pixelAt(d, canvas->handle(), 20, 60) == 0xFF0000u &&
           shelltest::pixelAt(d, canvas->handle(), 140, 60) == 0x0000FFu;
  }));

  canvas->stopRendering(true);
  EXPECT_FALSE(canvas->renderThreadRunning());
  EXPECT_FALSE(canvas->isActive());
}

// The formats listed must be numbered 1, 2, 3... and match exactly the screen's configs that have
// a visual, are not direct colour and have no sample buffers.
TEST_F(CanvasTest, PixelFormatsAreTheWindowFormatsOfTheScreen) {
  Display* d = pf::uiDisplay();
  auto get = [d](GLXFBConfig c, int name) {
    int v = 0;
    glXGetFBConfigAttrib(d, c, name, &v);
    return v;
  };
  // Plain single-sampled colour visuals are formats; direct-colour and
  // multisampled ones have no counterpart in a format description.
  std::set<int> windowFormats;
  int n = 0;
  GLXFBConfig* configs = glXGetFBConfigs(d, DefaultScreen(d), &n);
  for (int i = 0; i < n; ++i)
    if (get(configs[i], GLX_VISUAL_ID) && get(configs[i], GLX_X_VISUAL_TYPE) != GLX_DIRECT_COLOR &&
        get(configs[i], GLX_SAMPLE_BUFFERS) == 0)
      windowFormats.insert(get(configs[i], GLX_FBCONFIG_ID));
  if (configs) XFree(configs);

  std::set<int> listed;
  int index = 0;
  for (const pf::PixelFormat& f : pf::listPixelFormats()) {
    EXPECT_EQ(f.index, ++index);
    listed.insert(f.configId);
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, windowFormats);
}

TEST_F(CanvasTest, TheChosenFormatIsReportedOnceItIsSet) {
  for (bool sets : {true, false}) {
    testing::internal::CaptureStdout();
    pf::PixelFormat chosen;
    int offered = 0;
    bool ok = qm::choosePixelFormat(
        true, true, [&](const pf::PixelFormat& f) { return offered = f.index, sets; }, chosen);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(offered, 0);
    EXPECT_EQ(ok, sets);
    const std::string sending = "  pixel format sending to SetPixelFormat " + std::to_string(offered) + "\n";
    ASSERT_NE(out.find(sending), std::string::npos) << out.substr(out.size() - 400);
    std::size_t reported = out.find("PixelFormatChosen");
    if (sets) {
      EXPECT_EQ(chosen.index, offered);
      const std::string expected = "PixelFormatChosen " + std::to_string(offered) + "\n   Version      1\n";
      ASSERT_NE(reported, std::string::npos);
      EXPECT_EQ(out.substr(reported, expected.size()), expected);
    } else {
      EXPECT_EQ(reported, std::string::npos) << "reported although it could not be set";
      // When setting fails, the attempt is the last thing printed.
      EXPECT_EQ(out.substr(out.size() - sending.size()), sending);
    }
  }
}

// The "pixel format quality" lines of a text.
std::vector<std::string> qualityLines(const std::string& text) {
  // A last line without a newline is taken to the end. at then becomes npos and the next find ends
  // the loop.
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find("pixel format quality ", at)) != std::string::npos) {
    std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The shown width decides, not the made width: 300 and 161 avoid generic formats, 160 does not.
// The test is skipped where that choice makes no difference to the scores.
TEST_F(CanvasTest, TheFormatIsChosenForTheWidthOfTheFirstPaint) {
  const std::vector<pf::PixelFormat> formats = pf::listPixelFormats();
  auto expected = [&](bool avoidGeneric) {
    std::FILE* f = std::tmpfile();
    qm::pickPixelFormat(formats, pf::screenColorBits(), true, avoidGeneric, f);
    std::rewind(f);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    std::fclose(f);
    return qualityLines(text);
  };
  if (expected(true) == expected(false)) GTEST_SKIP() << "no unaccelerated format competes on this display";

  // Made at one width, shown at another (as the model canvas is).
  const struct {
    int madeWidth, shownWidth;
  } cases[] = {{128, 300}, {400, 160}, {120, 161}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, c.madeWidth, 100});
    // The rect changes before show, so the first paint sees the shown width.
    canvas->setRect(pf::Rect{0, 0, c.shownWidth, 100});
    canvas->show();
    bool drew = pumpUntil([&] { return canvas->frames >= 1; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(drew) << c.shownWidth;
    EXPECT_EQ(qualityLines(out), expected(c.shownWidth > 160)) << c.madeWidth << " -> " << c.shownWidth;
    // The window took the visual of the format chosen.
    ASSERT_GT(canvas->pixelFormatIndex(), 0);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(pf::uiDisplay(), canvas->handle(), &a));
    // pixelFormatIndex is 1-based, hence the -1 into the list.
    EXPECT_EQ(XVisualIDFromVisual(a.visual),
              formats[static_cast<std::size_t>(canvas->pixelFormatIndex() - 1)].visual.visualId);
  }
}

// At 50 fps the interval is 20 ms. The step limit stays 0.05, since it is larger than 0.02. A 300
// ms frame then arrives as a step of 0.05.
TEST_F(CanvasTest, StepsAreClampedAndMovesAndResizesArrive) {
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 100, 80}, 50.0f, 0.05f);
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 3; }));
  EXPECT_EQ(canvas->frameIntervalMs(), 20);
  EXPECT_FLOAT_EQ(canvas->maxStep(), 0.05f);

  // A slow frame reaches the model as the largest step, not as its length.
  canvas->slowFrameMs = 300;
  int before = canvas->frames;
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= before + 3; }));
  {
    std::lock_guard lock(canvas->mutex);
    float largest = 0;
    for (float s : canvas->steps) largest = std::max(largest, s);
    EXPECT_FLOAT_EQ(largest, 0.05f);
  }

  // The render thread asks for the move; the UI thread carries it out.
  canvas->moveTo(30, 40);
  Display* d = pf::uiDisplay();
  EXPECT_TRUE(pumpUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, canvas->handle(), &a) && a.x == 30 && a.y == 40;
  }));
  EXPECT_EQ(canvas->position().x, 30);
  EXPECT_EQ(canvas->position().y, 40);

  canvas->setRect(pf::Rect{30, 40, 120, 90});
  // Waits for both the reshape and a frame drawn at the new size.
  EXPECT_TRUE(pumpUntil([&] {
    std::lock_guard lock(canvas->mutex);
    return canvas->shapes.back() == std::pair<int, int>{120, 90} && canvas->lastSize == std::pair<int, int>{120, 90};
  }));
}

// 0.5 fps means a 2000 ms wait between frames. After 100 ms the first frame is done and the render
// thread is waiting; the paint must wake it well before the 2 s are up.
TEST_F(CanvasTest, APaintCutsTheFrameWaitShort) {
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64}, 0.5f, 10.0f);
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 1; }));
  EXPECT_EQ(canvas->frameIntervalMs(), 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The render thread draws, and waits for the interval, holding the GL lock.
  EXPECT_TRUE(canvas->lockHeldInFrame) << "the frame was drawn without the GL lock";
  EXPECT_TRUE(lockHeldElsewhere()) << "the GL lock is free during the wait for the frame interval";
  int before = canvas->frames;
  auto asked = Clock::now();
  canvas->paintWindow();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames > before; }, 10.0));
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500)) << "the paint did not shorten the 2 s wait";
}

TEST_F(CanvasTest, AHiddenCanvasStopsDrawingAndAPaintStartsItAgain) {
  // No step limit to speak of: the pause must not reach the model at all.
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64}, 50.0f, 10.0f);
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 3; }));
  canvas->hide();
  ASSERT_TRUE(pumpUntil([&] { return !canvas->isActive(); }, 10.0)) << "still active while hidden";
  int stopped = canvas->frames;
  std::size_t stepsBefore;
  {
    std::lock_guard lock(canvas->mutex);
    stepsBefore = canvas->steps.size();
  }
  pumpUntil([] { return false; }, 0.5);
  // One frame may still be in flight when the canvas goes inactive.
  EXPECT_LE(canvas->frames, stopped + 1);
  canvas->show();   // the server's expose paints it
  EXPECT_TRUE(pumpUntil([&] { return canvas->frames >= stopped + 3; }, 10.0));
  std::lock_guard lock(canvas->mutex);
  ASSERT_GT(canvas->steps.size(), stepsBefore);
  float largest = 0;
  for (std::size_t i = stepsBefore; i < canvas->steps.size(); ++i) largest = std::max(largest, canvas->steps[i]);
  EXPECT_LT(largest, 0.25f) << "the pause reached the model as frame time";
}

// The target is the process's own nice value plus 2, capped at 19: a process at 0 expects 2, one
// at 18 expects 19.
TEST_F(CanvasTest, ADeactivatedRenderThreadStaysAtTheLowestPriority) {
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64});
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 2; }));
  const id_t tid = static_cast<id_t>(canvas->renderTid.load());
  canvas->setActive(false);   // the process goes back to the normal class
  const int lowest = std::min(19, getpriority(PRIO_PROCESS, 0) + 2);
  EXPECT_TRUE(pumpUntil([&] { return getpriority(PRIO_PROCESS, tid) == lowest; }, 3.0))
      << "render thread at " << getpriority(PRIO_PROCESS, tid) << ", lowest is " << lowest;
}

// The stop waits about 5 s (4.9 to 6) for a 6.5 s frame, then returns false with the thread still
// inside. The reset afterwards must wait out the rest of that frame.
TEST_F(CanvasTest, StopGivesUpAfterFiveSecondsButTheDestructorWaits) {
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64});
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 1; }));
  canvas->slowFrameMs = 6500;
  ASSERT_TRUE(pumpUntil([&] { return canvas->inSlowFrame.load(); }));
  const auto asked = Clock::now();
  EXPECT_FALSE(canvas->stopRendering(true));
  const auto waited = Clock::now() - asked;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  EXPECT_TRUE(canvas->renderThreadRunning());
  EXPECT_FALSE(canvas->slowFrameDone);
  canvas.reset();   // waits for the frame before it frees what the thread uses; the sanitizers watch
}

// The window goes (with its parent) while the render thread is held up: by a
// frame that blocks, or by a slow last frame and then a context teardown that
// waits for the driver. The stop gives up after 5 s either way, and the
// canvas, which the thread still uses, is not deleted.
TEST_F(CanvasTest, ARenderThreadHeldUpKeepsItsCanvasWhenTheWindowGoes) {
  const struct {
    const char* name;
    bool blockFrame;
    int slowFrameMs;
    bool blockTeardown;
  } cases[] = {
      {"a frame that blocks", true, 0, false},
      {"a slow frame, then a teardown that blocks", false, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case destroys the parent, so the second makes a new one.
    if (!parentHandle_) makeParent();
    std::atomic<bool> inTeardown{false}, letTeardownEnd{false}, deleted{false};
    if (c.blockTeardown)
      qm::GLContext::setTeardownHookForTesting([&] {
        inTeardown = true;
        for (int i = 0; i < 1000 && !letTeardownEnd; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
    auto* canvas = new TestCanvas(parent_.get(), pf::Rect{0, 0, 64, 64});
    canvas->deleted = &deleted;
    // With auto-delete, destroying the parent would normally delete the canvas; here it must not
    // while the thread is still inside.
    canvas->setAutoDelete(true);
    canvas->show();
    ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 1; }));
    if (c.blockFrame) {
      canvas->block = true;
      ASSERT_TRUE(pumpUntil([&] { return canvas->blocked.load(); }));
    } else {
      canvas->slowFrameMs = c.slowFrameMs;
      ASSERT_TRUE(pumpUntil([&] { return canvas->inSlowFrame.load(); }));
    }
    parent_.reset();
    const auto asked = Clock::now();
    // The message about the stop giving up goes to stderr, so it is captured.
    std::string err = qmtest::stderrOf([&] { pf::destroyWindow(parentHandle_); });
    parentHandle_ = 0;
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(6000));
    EXPECT_EQ(inTeardown.load(), c.blockTeardown);
    letTeardownEnd = true;
    // The hook captures locals of this iteration by reference, so it is cleared before they go.
    qm::GLContext::setTeardownHookForTesting(nullptr);
    ASSERT_FALSE(deleted) << "deleted while its render thread was still inside: " << err;
    EXPECT_NE(err.find("did not stop within 5 s"), std::string::npos) << err;
    EXPECT_TRUE(canvas->abandoned());
    EXPECT_TRUE(canvas->renderThreadRunning());
    EXPECT_EQ(canvas->handle(), 0u);   // its window went, the object stayed
    // Here the process would end; the test lets the thread go and tidies up.
    canvas->block = false;
    EXPECT_TRUE(pumpUntil([&] { return !canvas->renderThreadRunning(); }, 10.0));
    // An abandoned canvas is not deleted for the test, so it is deleted here once its thread has
    // ended.
    delete canvas;
  }
}

// The software renderer's threads start with the context, on the render
// thread: they run as low as the render thread does.
TEST_F(CanvasTest, TheDriversThreadsRunAtTheRenderThreadsPriority) {
  auto threads = [] {
    std::set<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      out.insert(static_cast<pid_t>(std::stoi(e.path().filename().string())));
    return out;
  };
  // Threads the UI connection's driver starts appear here first, so they fall into before and are
  // not judged.
  pf::listPixelFormats();   // the UI connection's own driver threads come first
  const std::set<pid_t> before = threads();
  auto canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64});
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 3; }));
  const int lowest = std::min(19, getpriority(PRIO_PROCESS, 0) + 2);
  int started = 0;
  for (pid_t tid : threads()) {
    if (before.count(tid)) continue;
    ++started;
    std::string name = qmtest::readText("/proc/self/task/" + std::to_string(tid) + "/comm");
    // Some pick a lower one of their own (a disk cache's, say).
    EXPECT_GE(getpriority(PRIO_PROCESS, static_cast<id_t>(tid)), lowest) << "thread " << tid << " " << name;
  }
  // The render thread itself is one new thread; fewer than two means the driver started none. The
  // skip comes after the checks, so those that ran still count.
  if (started < 2) GTEST_SKIP() << "the driver starts no threads of its own";
}

TEST_F(CanvasTest, WithoutAContextTheWindowStaysBlackAndNothingIsDrawn) {
  // Failure is switched off again before any ASSERT, so an early return cannot leave later tests
  // without a context.
  qm::GLContext::setFailForTesting(true);
  std::unique_ptr<TestCanvas> canvas;
  bool started = false;
  std::string errors = qmtest::stderrOf([&] {
    canvas = std::make_unique<TestCanvas>(parent_.get(), pf::Rect{0, 0, 64, 64});
    canvas->show();
    started = pumpUntil([&] { return canvas->threadStarted(); });
    pumpUntil([] { return false; }, 0.5);
  });
  qm::GLContext::setFailForTesting(false);
  ASSERT_TRUE(started);
  EXPECT_FALSE(canvas->hasContext());
  EXPECT_NE(errors.find("no OpenGL context"), std::string::npos) << errors;
  EXPECT_EQ(canvas->initCount, 0);
  EXPECT_EQ(canvas->frames, 0);
  // Black, since nothing was drawn.
  EXPECT_EQ(shelltest::pixelAt(pf::uiDisplay(), canvas->handle(), 32, 32), 0u);
  canvas->stopRendering(true);
  EXPECT_FALSE(canvas->renderThreadRunning());
}

TEST_F(CanvasTest, AnAutoDeletedCanvasGoesWithItsParent) {
  auto* canvas = new TestCanvas(parent_.get(), pf::Rect{0, 0, 64, 64});
  canvas->setAutoDelete(true);
  canvas->show();
  ASSERT_TRUE(pumpUntil([&] { return canvas->frames >= 2; }));
  parent_.reset();
  pf::destroyWindow(parentHandle_);   // deletes the canvas, which stops its thread first
  parentHandle_ = 0;
  // Lets the destruction's remaining messages be handled before TearDown resets the queue.
  pumpUntil([] { return false; }, 0.2);
}

}  // namespace
