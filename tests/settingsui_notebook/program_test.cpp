// The notebook (configure mode) of the built program, as a user runs it: two
// of them at once on one settings file, a stored value its controls cannot
// hold whole, and no display at all. Keys are typed with XTest.
#include <gtest/gtest.h>  // before Xlib, whose macros clash with it

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/profile.h"
#include "tests/common/test_io.h"
#include "tests/saver_shell/x11_test_util.h"
#include "tests/setup/run_program.h"

namespace {

using shelltest::Process;
using shelltest::waitFor;
using qmtest::readText;

const char kTitle[] = "VRML Settings";

std::string element(const std::string& name, const std::string& type, const std::string& data) {
  return "[Software\\3D Quillmoor Demo\\QMRVRML\\" + name + "]\n\"DataType\" = text:\"" + type +
         "\"\n\"Data\" = " + data + "\n\n";
}

std::string registryWith(const std::string& elements) {
  return "QUILLMOOR-REGISTRY 1\n[Software\\3D Quillmoor Demo\\QMRVRML]\n\n" + elements;
}

// A value of the module's set as the file holds it now.
std::optional<std::int32_t> storedInteger(const std::string& file, const char* name) {
  pf::IProfile profile("3D Quillmoor Demo", file);
  profile.selectApplication("QMRVRML");
  return profile.integerWithKey(name);
}

std::optional<std::string> storedText(const std::string& file, const char* name) {
  pf::IProfile profile("3D Quillmoor Demo", file);
  profile.selectApplication("QMRVRML");
  return profile.elementWithKey(name);
}

class NotebookProgram : public testing::Test {
 protected:
  void SetUp() override {
    d_ = qmtest::openDisplay(nullptr);
    if (!d_) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    XSetErrorHandler(qmtest::ignoreXErrors);
    registry_ = tmp_ / "registry.txt";
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  std::unique_ptr<Process> open(const char* program) {
    return std::make_unique<Process>(program, std::vector<std::string>{"/c"},
                                     std::vector<std::string>{"QUILLMOOR_REGISTRY_FILE=" + registry_});
  }

  // The notebook window of that process, once it shows.
  Window notebookOf(const Process& p) {
    Window found = 0;
    waitFor(
        [&] {
          for (Window w : qmtest::children(d_, DefaultRootWindow(d_))) {
            XWindowAttributes a;
            if (qmtest::windowName(d_, w) == kTitle && pidOf(w) == p.pid() && XGetWindowAttributes(d_, w, &a) &&
                a.map_state == IsViewable)
              found = w;
          }
          return found != 0;
        },
        30.0);
    if (found) usleep(300 * 1000);  // let it settle, as a user would
    return found;
  }

  // Keys typed into the window, from where its focus starts (the tabs).
  void type(Window w, const std::vector<KeySym>& keys) {
    XRaiseWindow(d_, w);
    XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    XSync(d_, False);
    usleep(100 * 1000);
    for (KeySym k : keys) {
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, 0);
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), False, 0);
      XSync(d_, False);
      usleep(30 * 1000);
    }
  }

  // Closes the window as a window manager would; the program's exit code.
  std::optional<int> close(Window w, Process& p) {
    qmtest::askToClose(d_, w);
    return p.waitExit(30.0);
  }

  pid_t pidOf(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }

  Display* d_ = nullptr;
  qmtest::TempDir tmp_;
  std::string registry_;
};

// The "Settings" page shows Floating, Window Size and Speed, in that order.
const std::vector<KeySym> kRaiseSpeedByTwo = {XK_Tab, XK_Tab, XK_Tab, XK_Up, XK_Up};
const std::vector<KeySym> kUntickFloatingRaiseSpeedByTwo = {XK_Tab, XK_space, XK_Tab, XK_Tab, XK_Up, XK_Up};

// A value the notebook cannot use is repaired when it closes, but only while
// the file still holds it: what another notebook saved meanwhile stays.
TEST_F(NotebookProgram, ARepairNeverWritesOverAnotherProgramsChange) {
  const struct {
    const char* what;
    std::string stored;
    std::vector<KeySym> keysOfB;
    std::int32_t repairedFloating, repairedSpeed;  // when A is alone
    std::int32_t floatingOfB;
  } cases[] = {
      {"Speed stored as 99", element("Speed", "Integer", "integer:99"), kRaiseSpeedByTwo, 0, 2, 0},
      {"Speed stored as the text \"fast\"", element("Speed", "String", "text:\"fast\""), kRaiseSpeedByTwo, 0, 2, 0},
      {"Floating stored as 5", element("Floating", "Integer", "integer:5"), kUntickFloatingRaiseSpeedByTwo, 1, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string start = registryWith(c.stored);
    {
      SCOPED_TRACE("A alone");
      qmtest::writeText(registry_, start);
      auto a = open(SAVER_PROGRAM);
      Window wa = notebookOf(*a);
      ASSERT_TRUE(wa);
      EXPECT_EQ(close(wa, *a), 0);
      EXPECT_EQ(storedInteger(registry_, "Floating"), c.repairedFloating);
      EXPECT_EQ(storedInteger(registry_, "Speed"), c.repairedSpeed);
    }
    SCOPED_TRACE("A, and B saving before A closes");
    qmtest::writeText(registry_, start);
    auto a = open(SAVER_PROGRAM);
    Window wa = notebookOf(*a);
    ASSERT_TRUE(wa);
    auto b = open(SAVER_PROGRAM);
    Window wb = notebookOf(*b);
    ASSERT_TRUE(wb);
    type(wb, c.keysOfB);
    EXPECT_EQ(close(wb, *b), 0);
    ASSERT_EQ(storedInteger(registry_, "Speed"), 4) << "B's keys did not reach its Speed\n" << readText(registry_);
    EXPECT_EQ(close(wa, *a), 0);
    EXPECT_EQ(storedInteger(registry_, "Speed"), 4) << readText(registry_);
    EXPECT_EQ(storedInteger(registry_, "Floating"), c.floatingOfB) << readText(registry_);
  }
}

// The notebook saves what it shows when it closes; where that is what the
// file holds, the file stays as the user keeps it, comments and order
// included. Raising Speed and pressing Undo changes nothing either.
TEST_F(NotebookProgram, ACloseThatChangedNothingLeavesTheFileAsItWas) {
  {
    auto a = open(SAVER_PROGRAM);  // at first start: every setting written
    Window wa = notebookOf(*a);
    ASSERT_TRUE(wa);
    EXPECT_EQ(close(wa, *a), 0);
  }
  // As a user keeps it: without the keys above the sets (they are implied),
  // the module's set first, each set's elements in the reverse order, a
  // comment of their own, and Speed 7.
  const std::string written = readText(registry_);
  const std::string root = "[Software\\3D Quillmoor Demo";
  std::string top, module, moduleElements, common, commonElements;
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t next = written.find("\n[", at);
    const std::size_t end = next == std::string::npos ? written.size() : next + 1;
    const std::string key = written.substr(at, end - at);
    if (key.starts_with(root + "\\QMRVRML\\")) moduleElements.insert(0, key);
    else if (key.starts_with(root + "\\ZEVU\\")) commonElements.insert(0, key);
    else if (key.starts_with(root + "\\QMRVRML]")) module = key;
    else if (key.starts_with(root + "\\ZEVU]")) common = key;
    else if (key.starts_with("QUILLMOOR-REGISTRY")) top = key;
    at = end;
  }
  module += moduleElements;
  common += commonElements;
  const std::string speed = root + "\\QMRVRML\\Speed]\n\"DataType\" = text:\"Integer\"\n\"Data\" = integer:";
  const std::size_t speedAt = module.find(speed + "2\n");
  ASSERT_NE(speedAt, std::string::npos) << written;
  module.replace(speedAt + speed.size(), 1, "7");
  module.insert(speedAt, "# Speed set by hand\n");
  const std::string kept = top + module + common;
  ASSERT_EQ(pf::registry::KeyStore::LoadState::Loaded, [&] {
    qmtest::writeText(registry_, kept);
    pf::registry::KeyStore store(registry_);
    return store.load();
  }()) << kept;

  const struct {
    const char* what;
    std::vector<KeySym> keys;
  } cases[] = {
      {"opened and closed", {}},
      {"Speed raised, then Undo", {XK_Tab, XK_Tab, XK_Tab, XK_Up, XK_Up, XK_Tab, XK_space}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::writeText(registry_, kept);
    auto a = open(SAVER_PROGRAM);
    Window wa = notebookOf(*a);
    ASSERT_TRUE(wa);
    type(wa, c.keys);
    EXPECT_EQ(close(wa, *a), 0);
    EXPECT_EQ(readText(registry_), kept);
  }
  // A change is saved.
  qmtest::writeText(registry_, kept);
  auto a = open(SAVER_PROGRAM);
  Window wa = notebookOf(*a);
  ASSERT_TRUE(wa);
  type(wa, kRaiseSpeedByTwo);
  EXPECT_EQ(close(wa, *a), 0);
  EXPECT_EQ(storedInteger(registry_, "Speed"), 9) << readText(registry_);
}

// A directory of 5,008 bytes is more than its control takes (4,095
// characters): it stays whole while the user leaves that control alone.
TEST_F(NotebookProgram, AStoredValueItsControlCannotHoldStaysUnlessChanged) {
  const std::string longPath = "/worlds/" + std::string(5000, 'w');
  ASSERT_EQ(longPath.size(), 5008u);
  const struct {
    const char* what;
    std::vector<KeySym> keys;
    std::int32_t speed;
  } cases[] = {
      {"opened and closed", {}, 7},
      {"Speed raised", kRaiseSpeedByTwo, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::writeText(registry_, registryWith(element("VRMLDirPath", "String", "text:\"" + longPath + "\"") +
                                              element("Speed", "Integer", "integer:7")));
    auto a = open(SAVER_WITH_DIRECTORY);
    Window wa = notebookOf(*a);
    ASSERT_TRUE(wa);
    type(wa, c.keys);
    EXPECT_EQ(close(wa, *a), 0);
    EXPECT_EQ(storedText(registry_, "VRMLDirPath"), longPath);
    EXPECT_EQ(storedInteger(registry_, "Speed"), c.speed);
    // The program shows the directory setting: it stores its other parts.
    EXPECT_EQ(storedText(registry_, "VRMLDirFilter"), "*wr*") << readText(registry_);
  }
}

// Without a display the notebook cannot show: the program says so and fails,
// as its other modes do, and writes no settings.
TEST(NotebookProgramWithoutDisplay, FailsAndSaysSo) {
  qmtest::TempDir tmp;
  const std::string registry = tmp / "registry.txt";
  for (const char* args : {"/c", ""}) {
    SCOPED_TRACE(args);
    std::vector<std::string> arguments;
    if (*args) arguments.push_back(args);
    auto result = setuptest::run(SAVER_PROGRAM, arguments,
                                 setuptest::environmentWith({"QUILLMOOR_REGISTRY_FILE=" + registry}, {"DISPLAY"}));
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.err.find("cannot open the display"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(registry));
  }
}

}  // namespace
