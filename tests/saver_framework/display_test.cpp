// The saver with a model module of the test's own, full screen under Xvfb:
// pixels are read back from the screen through a connection of the test's own.
#include <GL/gl.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/x11/window.h"
#include "saver/modelcanvas.h"
#include "saver/modelmodule.h"
#include "saver/modules.h"
#include "saver/overlay.h"
#include "saver/shell.h"
#include "screenshot.h"
#include "test_support.h"

#include <X11/Xlib.h>  // after the tests' headers, whose names its macros clash with
#include "tests/common/x11_open.h"

namespace {

// What the test models draw: their clear colour, then green over the whole viewport.
void clearThenFillGreen(float r, float g, float b) {
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(0, 1, 0);
  glRectf(-1, -1, 1, 1);
}

// Clears to black and fills its viewport green; records what the frame hands it.
class DisplayTestModule : public ModelModule {
 public:
  DisplayTestModule() : ModelModule("Display Test") {}

  void applySettings() override {
    std::lock_guard lock(mutex);
    ++applied;
    renderThread = std::this_thread::get_id();
    renderTid = static_cast<pid_t>(syscall(SYS_gettid));
  }
  void tick(float seconds) override {
    std::lock_guard lock(mutex);
    steps.push_back(seconds);
    if (failTicks > 0 && --failTicks >= 0) throw std::bad_alloc();
  }
  void draw() override {
    if (failDraws > 0 && --failDraws >= 0) throw std::bad_alloc();
    GLint vp[4], sc[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_SCISSOR_BOX, sc);
    {
      std::lock_guard lock(mutex);
      viewports.push_back({vp[0], vp[1], vp[2], vp[3]});
      scissors.push_back({sc[0], sc[1], sc[2], sc[3]});
    }
    clearThenFillGreen(0, 0, 0);
  }
  void unloadModel() override {
    std::lock_guard lock(mutex);
    ++unloaded;
    auto* module = static_cast<GLModelModule*>(currentModule());
    ModelCanvas* canvas = module->canvas();
    renderThreadGoneAtUnload = !canvas || !canvas->renderThreadRunning();
    unloadOnRenderThread = std::this_thread::get_id() == renderThread;
  }

  void reset() {
    std::lock_guard lock(mutex);
    applied = unloaded = 0;
    steps.clear();
    viewports.clear();
    scissors.clear();
    renderThreadGoneAtUnload = unloadOnRenderThread = false;
  }
  std::vector<float> stepsSoFar() {
    std::lock_guard lock(mutex);
    return steps;
  }
  std::vector<pf::Rect> viewportsSoFar() {
    std::lock_guard lock(mutex);
    return viewports;
  }
  std::vector<pf::Rect> scissorsSoFar() {
    std::lock_guard lock(mutex);
    return scissors;
  }

  std::mutex mutex;
  // Steps and frames still to run out of memory.
  std::atomic<int> failTicks{0}, failDraws{0};
  int applied = 0, unloaded = 0;
  std::thread::id renderThread;
  std::atomic<pid_t> renderTid{0};
  std::vector<float> steps;
  std::vector<pf::Rect> viewports;
  std::vector<pf::Rect> scissors;
  bool renderThreadGoneAtUnload = false, unloadOnRenderThread = false;
};

DisplayTestModule& testModule() {
  static DisplayTestModule* module = new DisplayTestModule;  // lives as long as the process, like a real one
  return *module;
}
[[maybe_unused]] const bool g_registered = (testModule(), true);

GLModelModule& glModule() { return *static_cast<GLModelModule*>(currentModule()); }

class SaverDisplayTest : public RegistryFileTest {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RegistryFileTest::SetUp();
    ASSERT_TRUE(pf::openDisplay());
    ASSERT_TRUE(Screenshot::available());
    testModule().reset();
    clearMessage();
    setShowTime(false);
    setFrameRate(&testModule(), 0.0f);
    setMaxTimeStep(&testModule(), 2.0f);
  }

  void store(const std::string& set, const std::string& key, int value) {
    settingsProfile().selectApplication(set);
    settingsProfile().addOrReplaceElementWithKey(key, value);
  }
  void storeModule(const std::string& key, int value) { store("QMRDisplay Test", key, value); }

  // Runs the saver window for `parent` (0: full screen); `step` runs on the UI
  // thread every 50 ms until it answers true (or the time is up), then `close`
  // ends it. Answers the saver's result.
  static int runSaverUntil(pf::WindowHandle parent, const std::function<bool()>& step, int timeoutMs,
                           const std::function<void()>& close) {
    const auto start = std::chrono::steady_clock::now();
    bool closing = false;
    pf::TimerId timer = pf::startTimer(50, [&] {
      if (closing) return;
      const bool timeUp = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs);
      if (timeUp) ADD_FAILURE() << "the saver did not get there in time";
      if (timeUp || step()) {
        closing = true;
        close();
      }
    });
    int code = runSaverWindow(parent);
    pf::stopTimer(timer);
    return code;
  }

  // The full-screen saver, closed as input would close it.
  int runSaver(const std::function<bool()>& step, int timeoutMs = 20000) {
    return runSaverUntil(0, step, timeoutMs, [] {
      pf::WindowHandle saver = pf::findWindow(kSaverClassName, kSaverTitle);
      if (saver) pf::postMessage(saver, pf::msg::KeyDown, 'q', 0);
    });
  }

  static ModelCanvas* canvas() { return glModule().canvas(); }
  static bool framesDrawn(std::size_t n) { return testModule().viewportsSoFar().size() >= n; }
  // Hands the model to the canvas once the saver has drawn two frames; true
  // from the step after that on.
  template <class M>
  static bool handedOver(std::unique_ptr<M>& owned) {
    if (!framesDrawn(2)) return false;
    if (!owned) return true;
    canvas()->setModel(std::move(owned));
    return false;
  }

  void expectCleanTeardown() {
    std::lock_guard lock(testModule().mutex);
    EXPECT_EQ(testModule().unloaded, 1);
    EXPECT_TRUE(testModule().renderThreadGoneAtUnload);
    EXPECT_FALSE(testModule().unloadOnRenderThread);
    EXPECT_EQ(canvas(), nullptr);  // went with the saver window
  }
};

TEST_F(SaverDisplayTest, ShowsTheModelCentredAtItsWindowSize) {
  storeModule("Floating", 0);
  storeModule("WinSize", 5);
  store("ZEVU", "Performance", 3);
  const pf::Rect want = windowRectForSize(Screenshot::width(), Screenshot::height(), 5.0f);
  bool checked = false;
  int code = runSaver([&] {
    if (!framesDrawn(5)) return false;
    EXPECT_EQ(testModule().applied, 1);
    EXPECT_EQ(frameSleeps(), 7);  // 10 - "Performance"
    EXPECT_FALSE(canvas()->bouncing());
    pf::Rect r = canvas()->modelWindow();
    EXPECT_EQ(r.x, want.x);
    EXPECT_EQ(r.y, want.y);
    EXPECT_EQ(r.width, want.width);
    EXPECT_EQ(r.height, want.height);
    Screenshot shot;
    EXPECT_TRUE(shot.green(want.x + 1, want.y + 1));
    EXPECT_TRUE(shot.green(want.x + want.width - 2, want.y + want.height - 2));
    EXPECT_TRUE(shot.black(want.x - 2, want.y + want.height / 2));
    EXPECT_TRUE(shot.black(want.x + want.width + 1, want.y + want.height / 2));
    checked = true;
    return true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked);
  expectCleanTeardown();
}

TEST_F(SaverDisplayTest, StepsAreScaledBySpeedAndClampedToTheModelsLimit) {
  struct Case {
    int speed;
    float maxStep;
    float expected;  // at 10 frames per second
  } cases[] = {{4, 5.0f, 0.2f}, {2, 5.0f, 0.1f}, {10, 0.05f, 0.05f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Speed " + std::to_string(c.speed));
    testModule().reset();
    storeModule("Speed", c.speed);
    setFrameRate(&testModule(), 10.0f);
    setMaxTimeStep(&testModule(), c.maxStep);
    runSaver([&] { return testModule().stepsSoFar().size() >= 12; });
    std::vector<float> steps = testModule().stepsSoFar();
    ASSERT_GE(steps.size(), 12u);
    steps.erase(steps.begin(), steps.begin() + 2);  // the first frames may be short
    for (float s : steps) EXPECT_LE(s, c.maxStep);
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], c.expected, c.expected * 0.25f);
    expectCleanTeardown();
  }
}

TEST_F(SaverDisplayTest, AModelThatRunsOutOfMemoryInAFrameLeavesTheSaverRunning) {
  testModule().failTicks = 1;
  testModule().failDraws = 1;
  std::string err;
  int code = -1;
  err = qmtest::stderrOf([&] { code = runSaver([&] { return framesDrawn(3); }); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(framesDrawn(3));
  EXPECT_NE(err.find("out of memory in a step of the model; the step is left out\n"), std::string::npos) << err;
  EXPECT_NE(err.find("out of memory in a frame of the model; the frame is left out\n"), std::string::npos) << err;
  expectCleanTeardown();
}

pf::Rect bounds(const pf::Rect& a, const pf::Rect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// Checks one axis of the bounce: the step stays as it was until the window
// meets an edge, where a new speed of 3 to 5 pixels turns it back.
void expectBounces(const std::vector<int>& at, int size, int room, const char* axis) {
  SCOPED_TRACE(axis);
  int turns = 0;
  for (std::size_t k = 2; k < at.size(); ++k) {
    const int step = at[k] - at[k - 1], before = at[k - 1] - at[k - 2];
    if (at[k - 1] <= 0) {
      ASSERT_TRUE(step >= 3 && step <= 5) << "frame " << k << " step " << step;
      ++turns;
    } else if (at[k - 1] + size >= room) {
      ASSERT_TRUE(step <= -3 && step >= -5) << "frame " << k << " step " << step;
      ++turns;
    } else {
      ASSERT_EQ(step, before) << "frame " << k;
    }
  }
  EXPECT_GE(turns, 2);
}

TEST_F(SaverDisplayTest, FloatingWindowBouncesAcrossTheScreen) {
  storeModule("Floating", 1);
  storeModule("WinSize", 9);
  const int sw = Screenshot::width(), sh = Screenshot::height();
  ASSERT_EQ(sw, 1024) << "speeds below are for a screen 1024 pixels wide";
  bool sawPicture = false;
  runSaver([&] {
    if (!framesDrawn(150)) return false;
    EXPECT_TRUE(canvas()->bouncing());
    pf::Rect r = canvas()->modelWindow();
    Screenshot shot;
    // The model's picture is where the canvas says.
    const int top = sh - (r.y + r.height);  // GL rows count from the bottom
    sawPicture = shot.green(r.x + r.width / 2, top + r.height / 2);
    return true;
  });
  EXPECT_TRUE(sawPicture);
  const std::vector<pf::Rect> seen = testModule().viewportsSoFar();
  const std::vector<pf::Rect> scissors = testModule().scissorsSoFar();
  ASSERT_GE(seen.size(), 150u);
  ASSERT_EQ(scissors.size(), seen.size());
  std::vector<int> xs, ys;
  for (const pf::Rect& v : seen) {
    ASSERT_EQ(v.width, sw * 9 / 10);
    ASSERT_EQ(v.height, sh * 9 / 10);
    // At most one step past an edge before it turns.
    ASSERT_GE(v.x, -5);
    ASSERT_GE(v.y, -5);
    ASSERT_LE(v.x + v.width, sw + 5);
    ASSERT_LE(v.y + v.height, sh + 5);
    xs.push_back(v.x);
    ys.push_back(v.y);
  }
  expectBounces(xs, sw * 9 / 10, sw, "x");
  expectBounces(ys, sh * 9 / 10, sh, "y");
  // Drawing is limited to the window's place two frames back (what the back
  // buffer still shows) and its new one.
  for (std::size_t k = 2; k < seen.size(); ++k) {
    const pf::Rect want = bounds(seen[k - 2], seen[k]);
    const pf::Rect& got = scissors[k];
    ASSERT_TRUE(got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height)
        << "frame " << k << ": scissor " << got.x << "," << got.y << " " << got.width << "x" << got.height
        << ", want " << want.x << "," << want.y << " " << want.width << "x" << want.height;
  }
  expectCleanTeardown();
}

// A model that clears with its sky colour and lets the scissor test go in its
// first frames, as the VRML renderer does for a new world; green in its window.
struct SkyModel : GLModel {
  SkyModel() : GLModel(nullptr) {}
  bool isFloating() override { return true; }
  float windowSize() override { return 5.0f; }
  void draw() override {
    if (frames++ < 2) glDisable(GL_SCISSOR_TEST);
    clearThenFillGreen(0.2f, 0.4f, 0.9f);
  }
  std::atomic<int> frames{0};
};

TEST_F(SaverDisplayTest, TheFloatingWindowLeavesTheScreenBlack) {
  const int sw = Screenshot::width(), sh = Screenshot::height();
  auto owned = std::make_unique<SkyModel>();
  SkyModel* sky = owned.get();
  bool checked = false;
  runSaver([&] {
    if (!handedOver(owned)) return false;
    if (sky->frames < 150) return false;
    EXPECT_TRUE(canvas()->bouncing());
    const pf::Rect r = canvas()->modelWindow();
    Screenshot shot;
    // Screen rows from the top; a margin for the frames drawn meanwhile.
    const int left = r.x, right = r.x + r.width, top = sh - (r.y + r.height), bottom = sh - r.y;
    const int margin = 24;
    int coloured = 0, points = 0;
    for (int y = 2; y < sh; y += 16)
      for (int x = 2; x < sw; x += 16) {
        if (x > left - margin && x < right + margin && y > top - margin && y < bottom + margin) continue;
        ++points;
        if (!shot.black(x, y)) ++coloured;
      }
    EXPECT_GT(points, 1000);
    EXPECT_EQ(coloured, 0) << "of " << points << " points outside the window";
    EXPECT_TRUE(shot.green((left + right) / 2, (top + bottom) / 2));
    checked = true;
    return true;
  });
  EXPECT_TRUE(checked);
}

// The saver as a preview inside a window of another program, made through a
// connection of the test's own; `step` as for runSaver. The preview ends as
// it does when that program takes its window down.
class PreviewDisplayTest : public SaverDisplayTest {
 protected:
  void SetUp() override {
    SaverDisplayTest::SetUp();
    if (IsSkipped()) return;
    host_ = qmtest::openDisplay(nullptr);
    ASSERT_NE(host_, nullptr);
    hostWindow_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 50, 60, 300, 200, 0, 0, 0);
    XMapWindow(host_, hostWindow_);
    XSync(host_, False);
  }
  void TearDown() override {
    if (host_) XCloseDisplay(host_);
    SaverDisplayTest::TearDown();
  }

  // The preview in the test's host window, which goes away at the end.
  void runPreview(const std::function<bool()>& step, int timeoutMs = 30000) {
    EXPECT_EQ(runSaverUntil(hostWindow_, step, timeoutMs, [this] {
                XDestroyWindow(host_, hostWindow_);
                XSync(host_, False);
              }),
              0);
  }
  static std::size_t frames() { return testModule().viewportsSoFar().size(); }
  // How often the render thread has given up the processor of its own accord
  // (each sleep or wait counts once).
  static long renderThreadWaits() {
    std::ifstream in("/proc/self/task/" + std::to_string(testModule().renderTid.load()) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
  }

  Display* host_ = nullptr;
  ::Window hostWindow_ = 0;
};

// While hidden it draws nothing, and its render thread waits for the host to
// show again instead of looking every millisecond.
TEST_F(PreviewDisplayTest, StopsDrawingWhileItsHostIsHiddenAndGoesOnWhenShown) {
  using Clock = std::chrono::steady_clock;
  int phase = 0;
  std::size_t stoppedAt = 0;
  long waitsBefore = 0;
  Clock::time_point since;
  runPreview([&] {
    switch (phase) {
      case 0:
        if (frames() < 5) return false;
        XUnmapWindow(host_, hostWindow_);
        XSync(host_, False);
        since = Clock::now();
        phase = 1;
        return false;
      case 1:
        // Within about a second of frames.
        if (canvas()->isActive()) {
          if (Clock::now() - since > std::chrono::seconds(10)) {
            ADD_FAILURE() << "still drawing while the host is hidden";
            return true;
          }
          return false;
        }
        stoppedAt = frames();
        waitsBefore = renderThreadWaits();
        EXPECT_GT(waitsBefore, 0) << "no render thread to look at";
        since = Clock::now();
        phase = 2;
        return false;
      case 2:
        if (Clock::now() - since < std::chrono::seconds(1)) return false;
        EXPECT_LE(frames(), stoppedAt + 1) << "frames while hidden";
        {
          // About ten a second at most (a few more for the last frame).
          const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
          EXPECT_LT(static_cast<double>(renderThreadWaits() - waitsBefore) / seconds, 30.0)
              << "the hidden preview keeps waking up";
        }
        XMapWindow(host_, hostWindow_);
        XSync(host_, False);
        since = Clock::now();
        phase = 3;
        return false;
      default:
        if (frames() >= stoppedAt + 5) return true;
        if (Clock::now() - since > std::chrono::seconds(10)) {
          ADD_FAILURE() << "no frames after the host was shown again";
          return true;
        }
        return false;
    }
  });
  EXPECT_EQ(phase, 3);
}

TEST_F(PreviewDisplayTest, TheCanvasFollowsItsResizedHost) {
  bool resized = false, checked = false;
  runPreview([&] {
    if (frames() < 3) return false;
    if (!resized) {
      const pf::Size first = canvas()->clientSize();
      EXPECT_EQ(first.width, 300);
      EXPECT_EQ(first.height, 200);
      XResizeWindow(host_, hostWindow_, 420, 260);
      XSync(host_, False);
      resized = true;
      return false;
    }
    const pf::Size now = canvas()->clientSize();
    if (now.width != 420 || now.height != 260) return false;
    const std::vector<pf::Rect> seen = testModule().viewportsSoFar();
    if (seen.back().width != 420 || seen.back().height != 260) return false;  // reshaped on the render thread
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // a frame or two on the screen
    Screenshot shot;
    EXPECT_TRUE(shot.green(50 + 410, 60 + 250)) << "the model does not fill the grown host";
    checked = true;
    return true;
  });
  EXPECT_TRUE(checked);
}

// Whether the dots of `c` stand at the overlay's first cell of the model
// window `r` (GL coordinates), lit white and dark black.
bool glyphAt(const Screenshot& shot, const pf::Rect& r, int cell, char c) {
  const unsigned char* g = dotGlyph(c);
  const int sh = Screenshot::height();
  for (int row = 0; row < kGlyphRows; ++row)
    for (int col = 0; col < kGlyphColumns; ++col) {
      int x = r.x + 4 + 12 * cell + 2 * col;
      int yGl = r.y + 4 + 18 - 2 * row;
      int y = sh - 1 - yGl;
      bool lit = g[row * kGlyphColumns + col];
      if (lit ? !shot.white(x, y) : !shot.black(x, y)) return false;
    }
  return true;
}

TEST_F(SaverDisplayTest, MessageShowsOverTheModelForItsTimeInUnscaledSeconds) {
  storeModule("Floating", 0);
  storeModule("WinSize", 10);
  storeModule("Speed", 10);  // the model runs five times as fast; the message must not
  std::chrono::steady_clock::time_point shownAt;
  bool shown = false, gone = false;
  int phase = 0;
  runSaver([&] {
    if (!framesDrawn(3)) return false;
    const pf::Rect r = canvas()->modelWindow();
    const pf::Rect gl{r.x, Screenshot::height() - r.y - r.height, r.width, r.height};
    if (phase == 0) {
      showMessage("Hi?");
      countDownMessage(3.5f);  // as if 3.5 s of frames had passed: 1.5 s left
      shownAt = std::chrono::steady_clock::now();
      phase = 1;
      return false;
    }
    Screenshot shot;
    const bool visible = glyphAt(shot, gl, 0, 'H') && glyphAt(shot, gl, 1, 'i') && glyphAt(shot, gl, 2, '?');
    const auto age = std::chrono::steady_clock::now() - shownAt;
    if (phase == 1) {
      if (visible) {
        shown = true;
        phase = 2;
      }
      return age > std::chrono::seconds(1);
    }
    if (age < std::chrono::milliseconds(1000)) {
      EXPECT_TRUE(visible) << "gone too early";
      return false;
    }
    if (!visible) {
      gone = true;
      EXPECT_TRUE(shot.green(gl.x + 6, Screenshot::height() - 1 - (gl.y + 4 + 10)));
      EXPECT_GT(age, std::chrono::milliseconds(1400));
      return true;
    }
    return age > std::chrono::seconds(4);
  });
  EXPECT_TRUE(shown);
  EXPECT_TRUE(gone);
  expectCleanTeardown();
}

std::time_t fixedClock() { return 896996948; }  // Thu Jun  4 21:49:08 1998 UTC

TEST_F(SaverDisplayTest, ClockShowsWhenTimeIsOn) {
  setenv("TZ", "UTC", 1);
  tzset();
  setOverlayClock(fixedClock);
  storeModule("Floating", 0);
  storeModule("WinSize", 10);
  store("ZEVU", "Time", 1);
  bool checked = false;
  runSaver([&] {
    if (!framesDrawn(3)) return false;
    EXPECT_TRUE(showTime());
    const pf::Rect r = canvas()->modelWindow();
    const pf::Rect gl{r.x, Screenshot::height() - r.y - r.height, r.width, r.height};
    Screenshot shot;
    const std::string text = "Thu Jun  4 21:49:08 1998";
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] != ' ') {
        EXPECT_TRUE(glyphAt(shot, gl, static_cast<int>(i), text[i])) << "cell " << i;
      }
    checked = true;
    return true;
  });
  setOverlayClock(nullptr);
  EXPECT_TRUE(checked);
}

TEST_F(SaverDisplayTest, ClockStaysOffWhenTimeIsOff) {
  storeModule("Floating", 0);
  storeModule("WinSize", 10);
  store("ZEVU", "Time", 0);
  runSaver([&] {
    if (!framesDrawn(3)) return false;
    EXPECT_FALSE(showTime());
    const pf::Rect r = canvas()->modelWindow();
    Screenshot shot;
    // Only the model's green where the text would stand.
    int other = 0;
    for (int x = r.x; x < r.x + 300; ++x)
      for (int y = r.y + r.height - 26; y < r.y + r.height; ++y) other += !shot.green(x, y);
    EXPECT_EQ(other, 0);
    return true;
  });
}

// A model that counts its life on its own.
struct CountedModel : GLModel {
  explicit CountedModel(std::atomic<int>& alive, std::atomic<int>& activated)
      : GLModel(nullptr), alive_(alive), activated_(activated) {
    ++alive_;
  }
  ~CountedModel() override {
    --alive_;
    if (std::this_thread::get_id() == uiThread) ++deletedOnUiThread;
  }
  void activate() override { ++activated_; }
  std::atomic<int>& alive_;
  std::atomic<int>& activated_;
  static inline std::thread::id uiThread;
  static inline std::atomic<int> deletedOnUiThread{0};
};

TEST_F(SaverDisplayTest, AModelReplacedBeforeItWasInstalledIsDeleted) {
  std::atomic<int> alive{0}, activatedA{0}, activatedB{0};
  CountedModel::uiThread = std::this_thread::get_id();
  CountedModel::deletedOnUiThread = 0;
  int phase = 0;
  runSaver([&] {
    if (!framesDrawn(2)) return false;
    if (phase == 0) {
      // Two models in a row: only the second is ever shown.
      canvas()->setModel(std::make_unique<CountedModel>(alive, activatedA));
      canvas()->setModel(std::make_unique<CountedModel>(alive, activatedB));
      phase = 1;
      return false;
    }
    if (activatedB == 0) return false;
    EXPECT_EQ(activatedA, 0);
    EXPECT_EQ(alive, 1);  // the first went without being shown,
    // and on the render thread: its module may be drawing the model shown.
    EXPECT_EQ(CountedModel::deletedOnUiThread, 0);
    return true;
  });
  EXPECT_EQ(alive, 0);  // and the second with the canvas
}

// A model that asks to jump to a random place now and then.
struct JumpingModel : GLModel {
  JumpingModel() : GLModel(nullptr) {}
  float windowSize() override { return 5.0f; }
  bool canJump() override { return true; }
  void draw() override {
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

TEST_F(SaverDisplayTest, JumpingWindowMovesElsewhereOnTheScreen) {
  storeModule("Floating", 0);
  storeModule("WinSize", 5);
  const int sw = Screenshot::width(), sh = Screenshot::height();
  int phase = 0, relocations = 0;
  pf::Point first;
  runSaver([&] {
    if (!framesDrawn(2)) return false;
    ModelCanvas* c = canvas();
    if (phase == 0) {
      c->setModel(std::make_unique<JumpingModel>());
      phase = 1;
      return false;
    }
    if (!c->jumping()) return false;
    const pf::Point at = c->position();
    const pf::Size size = c->clientSize();
    EXPECT_EQ(size.width, sw / 2);
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
    EXPECT_LE(at.x + size.width, sw);
    EXPECT_LE(at.y + size.height, sh);
    if (phase == 1) {
      first = at;
      phase = 2;
    }
    if (at.x != first.x || at.y != first.y) {
      Screenshot shot;
      EXPECT_TRUE(shot.green(at.x + size.width / 2, at.y + size.height / 2));
      return true;
    }
    if (relocations < 20) {
      c->relocate();  // as the minute's timer would
      ++relocations;
    }
    return false;
  });
  EXPECT_EQ(phase, 2);
}

// A model with the default reshape, which it runs itself in a frame.
struct ReshapeProbeModel : GLModel {
  ReshapeProbeModel() : GLModel(nullptr) {}
  void draw() override {
    if (done) return;
    for (auto [w, h] : {std::pair{300, 200}, std::pair{64, 0}}) {
      reshape(w, h);
      Result r;
      glGetIntegerv(GL_VIEWPORT, r.viewport);
      glGetFloatv(GL_PROJECTION_MATRIX, r.projection);
      glGetIntegerv(GL_MATRIX_MODE, &r.mode);
      results.push_back(r);
    }
    done = true;
  }
  struct Result {
    GLint viewport[4];
    GLfloat projection[16];
    GLint mode;
  };
  std::vector<Result> results;
  std::atomic<bool> done{false};
};

TEST_F(SaverDisplayTest, DefaultReshapeSetsViewportAndPerspective) {
  storeModule("Floating", 0);
  storeModule("WinSize", 10);
  auto owned = std::make_unique<ReshapeProbeModel>();
  ReshapeProbeModel* probe = owned.get();
  bool finished = false;
  runSaver([&] {
    if (!handedOver(owned)) return false;
    if (!probe->done) return false;
    finished = true;
    const auto& full = probe->results[0];
    EXPECT_THAT(full.viewport, testing::ElementsAre(0, 0, 300, 200));
    // 40 degrees up and down, near 0.01, far 2000.
    const float f = 1.0f / std::tan(20.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(full.projection[5], f, 1e-4);
    EXPECT_NEAR(full.projection[0], f * 200.0f / 300.0f, 1e-4);
    EXPECT_NEAR(full.projection[10], -(2000.0f + 0.01f) / (2000.0f - 0.01f), 1e-5);
    EXPECT_NEAR(full.projection[14], -2.0f * 2000.0f * 0.01f / (2000.0f - 0.01f), 1e-5);
    EXPECT_EQ(full.mode, GL_MODELVIEW);
    // No height: the viewport is what was asked for, the projection stays finite.
    const auto& flat = probe->results[1];
    EXPECT_THAT(flat.viewport, testing::ElementsAre(0, 0, 64, 0));
    for (float v : flat.projection) EXPECT_TRUE(std::isfinite(v));
    return true;
  });
  EXPECT_TRUE(finished);
}

}  // namespace
