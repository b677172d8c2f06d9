// The saver program on an X server: full screen, second instance, input that
// ends it, the preview inside a window of another program.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <poll.h>

#include <fstream>
#include <sstream>

#include "tests/common/test_io.h"
#include "x11_test_util.h"

namespace {

using shelltest::Process;
using shelltest::waitFor;

constexpr unsigned long kGreen = 0x00FF00;

class SaverProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server may still be busy with a client that just went.
    for (int attempt = 0; attempt < 20 && !d_; ++attempt) {
      d_ = qmtest::openDisplay(nullptr);
      if (!d_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!d_) GTEST_SKIP() << "no X display";
    XSetErrorHandler(shelltest::ignoreXErrors);
    root_ = DefaultRootWindow(d_);
    int screen = DefaultScreen(d_);
    width_ = DisplayWidth(d_, screen);
    height_ = DisplayHeight(d_, screen);
    XWarpPointer(d_, 0, root_, 0, 0, 0, 0, width_ / 2, height_ / 2);
    XSync(d_, False);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  std::vector<Window> saverWindows() { return shelltest::findChildren(d_, root_, "WindowsScreenSaverClass", "Screen Saver"); }

  // Waits for the one saver window and for its module canvas to show green.
  Window waitForSaver() {
    Window w = 0;
    EXPECT_TRUE(waitFor([&] {
      auto found = saverWindows();
      if (found.size() != 1) return false;
      w = found[0];
      return shelltest::pixelAt(d_, root_, width_ / 2, height_ / 2) == kGreen;
    })) << "no saver window drawing its module";
    return w;
  }

  Display* d_ = nullptr;
  Window root_ = 0;
  int width_ = 0, height_ = 0;
};

TEST_F(SaverProgram, FullScreenWindowWithHiddenCursorEndsOnAKey) {
  Process saver(SAVER_PROBE, {"/s"});
  ASSERT_TRUE(saver.started());
  Window w = waitForSaver();
  ASSERT_TRUE(w);

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d_, w, &attrs));
  EXPECT_EQ(attrs.x, 0);
  EXPECT_EQ(attrs.y, 0);
  EXPECT_EQ(attrs.width, width_);
  EXPECT_EQ(attrs.height, height_);
  EXPECT_TRUE(attrs.override_redirect);
  EXPECT_EQ(attrs.map_state, IsViewable);
  // The module's canvas is a child of the saver window.
  EXPECT_EQ(shelltest::children(d_, w).size(), 1u);

  int event, error;
  ASSERT_TRUE(XFixesQueryExtension(d_, &event, &error));
  XFixesCursorImage* cursor = XFixesGetCursorImage(d_);
  ASSERT_TRUE(cursor);
  bool invisible = true;
  for (int i = 0; i < cursor->width * cursor->height; ++i)
    if ((cursor->pixels[i] >> 24) & 0xFF) invisible = false;
  XFree(cursor);
  EXPECT_TRUE(invisible) << "the cursor is not hidden";

  // A second saver brings the first forward and ends at once with 0.
  Process second(SAVER_PROBE, {"-S"});
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_TRUE(saver.running());
  EXPECT_EQ(saverWindows().size(), 1u);

  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
  XSync(d_, False);
  EXPECT_EQ(saver.waitExit(), 0);
  EXPECT_TRUE(saverWindows().empty());
}

// The render thread is held up, by a frame that never ends or by a slow frame
// and then a context teardown that takes 20 s: a key still gives the screen
// and the input back at once, and the process, which frees nothing after its
// window went, gives the thread 250 ms and ends within 3 s.
TEST_F(SaverProgram, AKeyEndsItWhileTheRenderThreadIsHeldUp) {
  for (const char* model : {"blocking", "slow-teardown"}) {
    SCOPED_TRACE(model);
    qmtest::TempDir tmp;
    const std::string errors = tmp / "stderr.txt";
    Process saver(SAVER_PROBE, {"/s"}, {std::string("QM_PROBE_MODEL=") + model}, errors);
    Window w = waitForSaver();
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return qmtest::readText(errors).find("the frame blocks") != std::string::npos; }));

    const auto pressed = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
    XSync(d_, False);
    EXPECT_TRUE(waitFor(
        [&] {
          XWindowAttributes a;
          return !XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable;
        },
        1.0))
        << "the saver window still covers the screen";
    EXPECT_TRUE(waitFor(
        [&] {
          if (XGrabKeyboard(d_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) return false;
          XUngrabKeyboard(d_, CurrentTime);
          return true;
        },
        1.0))
        << "the keyboard is still grabbed";
    EXPECT_EQ(saver.waitExit(3.0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(3));
    EXPECT_TRUE(saverWindows().empty());
    EXPECT_NE(qmtest::readText(errors).find("did not stop within 250 ms"), std::string::npos) << qmtest::readText(errors);
  }
}

// A key ends a saver whose end takes a while: its process lingers with its
// window unmapped. A saver started meanwhile shows itself.
TEST_F(SaverProgram, ASaverStartedWhileTheLastOneEndsIsShown) {
  Process first(SAVER_PROBE, {"/s"}, {"QM_PROBE_END_MS=5000"});
  const Window old = waitForSaver();
  ASSERT_TRUE(old);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
  XSync(d_, False);
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, old, &a) && a.map_state == IsUnmapped;
  })) << "the old saver window did not go out of sight (or went away at once)";
  ASSERT_TRUE(first.running());

  Process second(SAVER_PROBE, {"/s"});
  Window shown = 0;
  EXPECT_TRUE(waitFor([&] {
    for (Window w : saverWindows()) {
      XWindowAttributes a;
      if (w != old && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) shown = w;
    }
    return shown && shelltest::pixelAt(d_, root_, width_ / 2, height_ / 2) == kGreen;
  })) << "the second saver shows nothing"
      << (second.running() ? "" : " (it has ended)");
  EXPECT_TRUE(second.running());

  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
  XSync(d_, False);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(first.waitExit(), 0);
}

TEST_F(SaverProgram, AButtonOverTheModuleWindowEndsIt) {
  Process saver(SAVER_PROBE, {"/s"});
  ASSERT_TRUE(waitForSaver());
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XSync(d_, False);
  EXPECT_EQ(saver.waitExit(), 0);
}

TEST_F(SaverProgram, MovingTheMouseMoreThanFourPixelsEndsIt) {
  Process saver(SAVER_PROBE, {"/s"});
  ASSERT_TRUE(waitForSaver());
  int x = width_ / 2, y = height_ / 2;
  XTestFakeMotionEvent(d_, DefaultScreen(d_), x + 3, y + 1, 0);
  XSync(d_, False);
  EXPECT_FALSE(saver.waitExit(0.5)) << "a move of 4 pixels ended the saver";
  XTestFakeMotionEvent(d_, DefaultScreen(d_), x + 3, y + 2, 0);
  XSync(d_, False);
  EXPECT_EQ(saver.waitExit(), 0);
}

TEST_F(SaverProgram, LosingTheFocusEndsIt) {
  Window other = XCreateSimpleWindow(d_, root_, 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(d_, other);
  XSync(d_, False);
  Process saver(SAVER_PROBE, {"/s"});
  ASSERT_TRUE(waitForSaver());
  EXPECT_FALSE(saver.waitExit(0.3));
  XSetInputFocus(d_, other, RevertToParent, CurrentTime);
  XSync(d_, False);
  EXPECT_EQ(saver.waitExit(), 0);
  XDestroyWindow(d_, other);
}

TEST_F(SaverProgram, PreviewFollowsItsParentIgnoresInputAndEndsWithIt) {
  Window parent = XCreateSimpleWindow(d_, root_, 50, 60, 320, 240, 0, 0, 0);
  XMapWindow(d_, parent);
  XSync(d_, False);
  Process preview(SAVER_PROBE, {"/p", std::to_string(parent)});
  Window child = 0;
  ASSERT_TRUE(waitFor([&] {
    auto found = shelltest::findChildren(d_, parent, "WindowsScreenSaverClass", "Preview");
    if (found.size() != 1) return false;
    child = found[0];
    return shelltest::pixelAt(d_, child, 160, 120) == kGreen;
  })) << "no preview drawing inside the parent";
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d_, child, &attrs));
  EXPECT_EQ(attrs.width, 320);
  EXPECT_EQ(attrs.height, 240);

  XResizeWindow(d_, parent, 400, 300);
  XSync(d_, False);
  EXPECT_TRUE(waitFor([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, child, &a) && a.width == 400 && a.height == 300;
  }));

  // Keys, buttons and moves do not end a preview.
  XWarpPointer(d_, 0, parent, 0, 0, 0, 0, 100, 100);
  XSetInputFocus(d_, child, RevertToParent, CurrentTime);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), True, 0);
  XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_a), False, 0);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XTestFakeMotionEvent(d_, DefaultScreen(d_), 300, 300, 0);
  XSync(d_, False);
  EXPECT_FALSE(preview.waitExit(0.5)) << "input ended the preview";

  XDestroyWindow(d_, parent);
  XSync(d_, False);
  EXPECT_EQ(preview.waitExit(), 0);
}

TEST_F(SaverProgram, PreviewOfSomethingThatIsNoWindowFails) {
  Pixmap pixmap = XCreatePixmap(d_, root_, 4, 4, DefaultDepth(d_, DefaultScreen(d_)));
  XSync(d_, False);
  for (std::string id : {std::string("0"), std::to_string(pixmap), std::string("4000000000"), std::string("abc")}) {
    Process preview(SAVER_PROBE, {"/p", id});
    EXPECT_EQ(preview.waitExit(), 255) << id;
  }
  XFreePixmap(d_, pixmap);
}

// An X server of the test's own, as it is shut down under the saver.
class OwnServer {
 public:
  OwnServer() {
    const char* xvfb = "/usr/bin/Xvfb";
    int fds[2];
    if (access(xvfb, X_OK) != 0 || pipe(fds) != 0) return;
    server_.emplace(xvfb, std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                   "640x480x24", "-nolisten", "tcp"});
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  void stop() {
    if (!server_ || !server_->started()) return;
    kill(server_->pid(), SIGTERM);
    server_->waitExit();
  }

  std::string display;   // empty when no server runs

 private:
  std::optional<Process> server_;
};

TEST(SaverAndServer, EndsAtOnceWithoutExitHandlersWhenTheServerGoesAway) {
  OwnServer server;
  if (server.display.empty()) GTEST_SKIP() << "no Xvfb of our own";
  const std::string errorFile = testing::TempDir() + "saver-server-gone.txt";
  Process saver(SAVER_PROBE, {"/s"}, {"DISPLAY=" + server.display}, errorFile);
  Display* d = qmtest::openDisplay(server.display.c_str());
  ASSERT_TRUE(d);
  XSetErrorHandler(shelltest::ignoreXErrors);
  Window root = DefaultRootWindow(d);
  // Drawing: its render thread has a connection of its own too.
  EXPECT_TRUE(waitFor([&] { return shelltest::pixelAt(d, root, 320, 240) == kGreen; })) << "the saver did not draw";
  XCloseDisplay(d);

  server.stop();
  std::optional<int> code = saver.waitExit(20.0);
  std::ostringstream errors;
  errors << std::ifstream(errorFile).rdbuf();
  ASSERT_TRUE(code) << "still running without its server";
  EXPECT_EQ(*code, 1) << errors.str();
  EXPECT_EQ(errors.str().find("exit handlers ran"), std::string::npos) << errors.str();
  EXPECT_EQ(errors.str().find("Sanitizer"), std::string::npos) << errors.str();
}

}  // namespace
