// The saver window's input rules, driven by messages with a cursor of our own.
#include <gtest/gtest.h>

#include <vector>

#include "saver/shell.h"

namespace {

// Every message goes to baseSaverWindowProc with this one handle; the hooks below record messages
// only, so the handle never takes part in a check.
constexpr pf::WindowHandle kWindow = 0x600001;

// Replaces the shell's platform hooks. The window procedure then reads the cursor from cursorX and
// cursorY, and its calls to the default procedure and its posted messages are recorded in
// reachedDefault and posted instead of reaching the platform.
class SaverRules : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::ShellHooks hooks;
    hooks.cursorPos = [this](int& x, int& y) {
      x = cursorX;
      y = cursorY;
      return true;
    };
    hooks.defaultProc = [this](pf::WindowHandle, unsigned message, pf::WParam, pf::LParam) -> pf::LResult {
      reachedDefault.push_back(message);
      return 0;
    };
    hooks.postMessage = [this](pf::WindowHandle, unsigned message, pf::WParam, pf::LParam) {
      posted.push_back(message);
      return true;
    };
    qm::setShellHooksForTesting(hooks);
    start(false);
  }
  // The hooks capture this fixture, so they are cleared before it is destroyed; otherwise a later
  // test could call into a dead object.
  void TearDown() override { qm::setShellHooksForTesting({}); }

  // A fresh window whose start point is the cursor at creation.
  void start(bool preview) {
    qm::resetSaverStateForTesting(preview, -1000, -1000);
    // The cursor is set before Create because the window takes its start point from the cursor at
    // that moment, here (100, 100).
    cursorX = 100;
    cursorY = 100;
    send(pf::msg::Create);
    // Create's own traffic is dropped so each test counts only what it sends itself.
    posted.clear();
    reachedDefault.clear();
  }
  pf::LResult send(unsigned message, pf::WParam wParam = 0) {
    return qm::baseSaverWindowProc(kWindow, message, wParam, 0);
  }
  pf::LResult moveTo(int x, int y) {
    cursorX = x;
    cursorY = y;
    return send(pf::msg::MouseMove);
  }
  int closes() const {
    int n = 0;
    for (unsigned m : posted) n += m == pf::msg::Close;
    return n;
  }

  int cursorX = 0, cursorY = 0;
  std::vector<unsigned> posted;
  std::vector<unsigned> reachedDefault;
};

// The rule adds the horizontal and vertical distance from the start point and closes only when the
// sum is above 4. After the close at (103, 102) that point becomes the new start, so (106, 102) is
// 3 away and keeps the window, while (106, 107) is 3 + 5 = 8 away and closes again.
TEST_F(SaverRules, MouseDistanceAboveFourPixelsCloses) {
  moveTo(103, 101);   // 3 + 1 = 4
  EXPECT_EQ(closes(), 0);
  moveTo(97, 99);     // 3 + 1 the other way
  EXPECT_EQ(closes(), 0);
  moveTo(103, 102);   // 3 + 2 = 5
  EXPECT_EQ(closes(), 1);
  // The start point moved to where the rule fired.
  moveTo(106, 102);
  EXPECT_EQ(closes(), 1);
  moveTo(106, 107);
  EXPECT_EQ(closes(), 2);
  // Every move still reaches the default procedure.
  EXPECT_EQ(reachedDefault, std::vector<unsigned>(5, pf::msg::MouseMove));
}

TEST_F(SaverRules, KeysButtonsAndLostActivationClose) {
  // Each input message alone must post exactly one Close and still reach the default procedure;
  // both lists are cleared per message so the counts do not add up.
  for (unsigned m : {pf::msg::KeyDown, pf::msg::SysKeyDown, pf::msg::LButtonDown, pf::msg::RButtonDown,
                     pf::msg::MButtonDown}) {
    posted.clear();
    reachedDefault.clear();
    send(m);
    EXPECT_EQ(closes(), 1) << m;
    EXPECT_EQ(reachedDefault, std::vector<unsigned>{m}) << m;
  }
  posted.clear();
  // A non-zero wParam keeps the window open; zero closes it.
  send(pf::msg::ActivateApp, 1);
  EXPECT_EQ(closes(), 0);
  send(pf::msg::ActivateApp, 0);
  EXPECT_EQ(closes(), 1);
}

// With preview on, nothing posts Close, and each of the seven messages reaches the default
// procedure: one move, five inputs and the activation change.
TEST_F(SaverRules, PreviewIgnoresInput) {
  start(true);
  moveTo(400, 300);
  for (unsigned m : {pf::msg::KeyDown, pf::msg::SysKeyDown, pf::msg::LButtonDown, pf::msg::RButtonDown,
                     pf::msg::MButtonDown})
    send(m);
  send(pf::msg::ActivateApp, 0);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(reachedDefault.size(), 7u);   // all of it goes to the platform as it is
}

// SetText and the three listed system commands return 0 and SetCursor returns 1, all without
// reaching the default procedure or posting anything.
TEST_F(SaverRules, SwallowedMessages) {
  EXPECT_EQ(send(pf::msg::SetText), 0);
  for (pf::WParam command : {pf::sc::NextWindow, pf::sc::PrevWindow, pf::sc::ScreenSave})
    EXPECT_EQ(send(pf::msg::SysCommand, command), 0);
  EXPECT_EQ(send(pf::msg::SetCursor), 1);
  EXPECT_TRUE(reachedDefault.empty());
  EXPECT_TRUE(posted.empty());

  send(pf::msg::SysCommand, pf::sc::Close);   // not one of the swallowed commands
  EXPECT_EQ(reachedDefault, std::vector<unsigned>{pf::msg::SysCommand});

  start(true);   // a preview swallows no system command, only the title change
  EXPECT_EQ(send(pf::msg::SetText), 0);
  send(pf::msg::SysCommand, pf::sc::ScreenSave);
  EXPECT_EQ(reachedDefault, std::vector<unsigned>{pf::msg::SysCommand});
}

// The handler reports NcHitTest as handled and writes kHitTransparent into the event's result; any
// other message, such as Paint, comes back unhandled.
TEST(TransparentHitTest, AnswersTransparentOnlyToTheHitTest) {
  qm::TransparentHitTestHandler handler;
  pf::Window window(0);
  pf::Event hit{pf::msg::NcHitTest, 0, 0, 0};
  EXPECT_TRUE(handler.handleEvent(window, hit));
  EXPECT_EQ(hit.result, pf::kHitTransparent);
  pf::Event paint{pf::msg::Paint, 0, 0, 0};
  EXPECT_FALSE(handler.handleEvent(window, paint));
}

}  // namespace
